#!/usr/bin/env python3
"""Figures of the Python module, each one measured on whole processes paired in A B B A quartets
(bench/compare/abba.py), and the delay from SIGINT to KeyboardInterrupt.

    PYTHONPATH=build/python bench/studies/python_api.py pairs FILE [-n QUARTETS] [--only TEXT]
    PYTHONPATH=build/python bench/studies/python_api.py tar FILE [-n QUARTETS] [--option N]
    PYTHONPATH=build/python bench/studies/python_api.py sigint [-n RUNS]
    PYTHONPATH=build/python bench/studies/python_api.py task NAME FILE    (one task, as the pairs run it)

pairs times, on FILE:
  - writing through ZarvoFile against zarvo.compress at option 0, one worker (the file object's
    overhead), and reading through ZarvoFile against zarvo.decompress;
  - 4 threads each compressing FILE in the plain format against the 4 calls in a row;
  - the Dask block recipe on a LocalCluster of 4 single-threaded worker processes against the
    threaded engine with 4 workers, same block size (the Dask task needs an interpreter with
    dask.distributed: DASK_PYTHON, default /usr/bin/python3); and two calls of the recipe at once
    from two threads on one client against the same two calls in a row.

tar cuts FILE into a tar of 31 members, compresses it at option N (default 6, the default block
size), and times listing it through tarfile in "r:" mode over a ZarvoFile against one
decompression of the file, with one worker and with every processor; then, in one process, a
seek inside the block in hand and a seek to another block.
Each task reads FILE and writes to /dev/null or a scratch file, so the figures include the
interpreter's start and the library's load (about 0.05 s; the cluster's start for Dask).
"""

import argparse
import os
import shlex
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BLOCK = 1 << 20


def _read(path):
    with open(path, "rb") as file:
        return file.read()


def task(name, path):
    import zarvo

    data = _read(path)
    scratch = os.path.join(tempfile.gettempdir(), "zarvo-bench-%d.zv" % os.getpid())
    try:
        if name == "oneshot-write":
            with open(scratch, "wb") as file:
                file.write(zarvo.compress(data, 0, threads=1))
        elif name == "file-write":
            with zarvo.open(scratch, "wb", option=0, threads=1) as file:
                for start in range(0, len(data), 1 << 16):
                    file.write(data[start:start + (1 << 16)])
        elif name in ("oneshot-read", "file-read"):
            packed = path + ".bench.zv"
            if name == "oneshot-read":
                zarvo.decompress(_read(packed), threads=1)
            else:
                with zarvo.open(packed, threads=1) as file:
                    while file.read(1 << 16):
                        pass
        elif name in ("pool4", "serial4"):
            work = lambda: zarvo.compress(data, 0, framed=False)
            if name == "serial4":
                for _ in range(4):
                    work()
            else:
                workers = [threading.Thread(target=work) for _ in range(4)]
                for worker in workers:
                    worker.start()
                for worker in workers:
                    worker.join()
        elif name == "engine4":
            zarvo.compress_file(path, scratch, 0, threads=4, block_size=BLOCK)
        elif name == "dask4":
            from distributed import Client, LocalCluster
            import zarvo.dask
            with LocalCluster(n_workers=4, threads_per_worker=1, host="127.0.0.1", dashboard_address=None) as cluster, \
                    Client(cluster) as client:
                zarvo.dask.compress_blocks(client, path, scratch, option=0, block_size=BLOCK)
        elif name in ("dask2-at-once", "dask2-in-a-row"):
            from distributed import Client, LocalCluster
            import zarvo.dask
            with LocalCluster(n_workers=4, threads_per_worker=1, host="127.0.0.1", dashboard_address=None) as cluster, \
                    Client(cluster) as client:
                calls = [lambda target=target: zarvo.dask.compress_blocks(client, path, target, option=0,
                                                                          block_size=BLOCK)
                         for target in (scratch, scratch + ".second")]
                try:
                    if name == "dask2-in-a-row":
                        for call in calls:
                            call()
                    else:
                        workers = [threading.Thread(target=call) for call in calls]
                        for worker in workers:
                            worker.start()
                        for worker in workers:
                            worker.join()
                finally:
                    if os.path.exists(scratch + ".second"):
                        os.remove(scratch + ".second")
        elif name in ("tar-list", "tar-decompress1", "tar-decompress"):
            import tarfile
            if name == "tar-list":
                with zarvo.open(path) as file, tarfile.open(fileobj=file, mode="r:") as archive:
                    if len(archive.getnames()) != TAR_MEMBERS:
                        raise SystemExit("the listing did not find every member")
            else:
                zarvo.decompress_file(path, os.devnull, threads=1 if name == "tar-decompress1" else 0)
        else:
            raise SystemExit("unknown task %s" % name)
    finally:
        if os.path.exists(scratch):
            os.remove(scratch)


def pairs(path, quartets, only=None):
    import zarvo

    with open(path + ".bench.zv", "wb") as file:
        file.write(zarvo.compress(_read(path), 0))
    me = [sys.executable, os.path.abspath(__file__), "task"]
    dask_python = os.environ.get("DASK_PYTHON", "/usr/bin/python3")
    comparisons = [
        ("ZarvoFile write / compress()", me + ["file-write", path], me + ["oneshot-write", path]),
        ("ZarvoFile read / decompress()", me + ["file-read", path], me + ["oneshot-read", path]),
        ("4 threads / 4 calls in a row", me + ["pool4", path], me + ["serial4", path]),
        ("Dask blocks, 4 workers / engine, 4 workers",
         [dask_python, os.path.abspath(__file__), "task", "dask4", path], me + ["engine4", path]),
        ("Dask blocks, two calls at once / in a row",
         [dask_python, os.path.abspath(__file__), "task", "dask2-at-once", path],
         [dask_python, os.path.abspath(__file__), "task", "dask2-in-a-row", path]),
    ]
    try:
        for title, a, b in comparisons:
            if only and only not in title:
                continue
            print("==", title, flush=True)
            subprocess.run([sys.executable, os.path.join(HERE, "..", "compare", "abba.py"), "-n", str(quartets), shlex.join(a),
                            shlex.join(b)], check=False)
    finally:
        os.remove(path + ".bench.zv")


TAR_MEMBERS = 31


def tar_pairs(path, quartets, option):
    """The tar of 31 members cut from path, listed through tarfile against one decompression,
    then the seeks timed in one process."""
    import io
    import tarfile
    import zarvo

    data = _read(path)
    archive_path = path + ".bench.tar.zv"
    piece = -(-len(data) // TAR_MEMBERS)
    packed = io.BytesIO()
    with tarfile.open(fileobj=packed, mode="w:") as archive:
        for index in range(TAR_MEMBERS):
            member = data[index * piece:(index + 1) * piece]
            info = tarfile.TarInfo("member-%02d" % index)
            info.size = len(member)
            archive.addfile(info, io.BytesIO(member))
    with zarvo.open(archive_path, "wb", option=option) as file:
        file.write(packed.getvalue())
    me = [sys.executable, os.path.abspath(__file__), "task"]
    try:
        print("== tar of %d members, %d bytes, option %d: %d bytes compressed"
              % (TAR_MEMBERS, len(packed.getvalue()), option, os.path.getsize(archive_path)), flush=True)
        for title, other in (("tar r: listing / decompression, 1 worker", "tar-decompress1"),
                             ("tar r: listing / decompression, every worker", "tar-decompress")):
            print("==", title, flush=True)
            subprocess.run([sys.executable, os.path.join(HERE, "..", "compare", "abba.py"), "-n", str(quartets),
                            shlex.join(me + ["tar-list", archive_path]), shlex.join(me + [other, archive_path])],
                           check=False)
        block = zarvo.default_block_size(option)
        with zarvo.open(archive_path) as file:
            middle = min(block, len(packed.getvalue())) // 2
            started = time.perf_counter()
            file.seek(middle)  # the first seek: the block in hand is kept from here on
            file.read(1)
            end = file.seek(middle + (1 << 20))
            decoded = time.perf_counter() - started
            seeks = []
            for step in range(1000):
                target = middle + (step * 7919) % max(end - middle - 4096, 1)
                started = time.perf_counter()
                file.seek(target)
                file.read(4096)
                seeks.append(time.perf_counter() - started)
            print("== seek and read 4 KiB inside the block in hand: median %.1f us, max %.1f us over %d seeks "
                  "(decoding the first 1 MiB past the middle of block 0 took %.2f s)"
                  % (statistics.median(seeks) * 1e6, max(seeks) * 1e6, len(seeks), decoded))
            if len(packed.getvalue()) > block:
                started = time.perf_counter()
                file.seek(block + 4096)
                file.read(4096)
                print("== seek to 4 KiB into block 1 and read 4 KiB: %.2f s" % (time.perf_counter() - started))
    finally:
        os.remove(archive_path)


def sigint(runs):
    """SIGINT 1 s into a 30 MB compression in a child: the time from sending the signal to the
    line the child prints on catching KeyboardInterrupt."""
    script = ("import io, os, sys, zarvo\n"
              "data = os.urandom(1 << 20) * 30\n"
              "print('ready', flush=True)\n"
              "try:\n"
              "    %s\n"
              "except KeyboardInterrupt:\n"
              "    print('interrupted', flush=True)\n")
    calls = {"plain call": "zarvo.compress(data, 0, threads=2)",
             "with progress": "zarvo.compress(data, 0, threads=2, progress=lambda d, t: None)",
             "stream call": "zarvo.compress_stream(io.BytesIO(data), open(os.devnull, 'wb'), None, 0, threads=2)"}
    for name, call in calls.items():
        delays = []
        for _ in range(runs):
            child = subprocess.Popen([sys.executable, "-c", script % call], stdout=subprocess.PIPE, text=True)
            child.stdout.readline()
            time.sleep(1)
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            line = child.stdout.readline()
            delay = time.monotonic() - sent
            child.communicate(timeout=120)
            if line.strip() != "interrupted":
                raise SystemExit("%s: the child did not stop with KeyboardInterrupt" % name)
            delays.append(delay)
        print("%-14s signal to KeyboardInterrupt: median %.3f s, max %.3f s over %d runs"
              % (name, statistics.median(delays), max(delays), runs))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("pairs")
    p.add_argument("file")
    p.add_argument("-n", type=int, default=5)
    p.add_argument("--only", help="only the comparisons whose title holds this text (e.g. Dask)")
    r = sub.add_parser("tar")
    r.add_argument("file")
    r.add_argument("-n", type=int, default=3)
    r.add_argument("--option", type=int, default=6)
    s = sub.add_parser("sigint")
    s.add_argument("-n", type=int, default=5)
    t = sub.add_parser("task")
    t.add_argument("name")
    t.add_argument("file")
    args = parser.parse_args()
    if args.command == "pairs":
        pairs(args.file, args.n, args.only)
    elif args.command == "tar":
        tar_pairs(args.file, args.n, args.option)
    elif args.command == "sigint":
        sigint(args.n)
    else:
        task(args.name, args.file)


if __name__ == "__main__":
    main()

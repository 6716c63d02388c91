"""The Dask recipes on a LocalCluster of 2 worker processes (loopback only), byte for byte against
the threaded engine: one task per file of a folder, and one file as blocks; then two calls of each
at once from two threads on the same client, over inputs of the same names and other contents.
Run by an interpreter that has dask.distributed (CTest picks it); exits with status 77 where none
does."""

import os
import subprocess
import sys
import tempfile
import threading

try:
    from distributed import Client, LocalCluster
except ImportError as error:
    print("skipped: dask.distributed is missing (%s)" % error)
    sys.exit(77)

import zarvo
import zarvo.dask

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_zarvo import sample_binary, sample_text  # noqa: E402

BLOCK = 4096


def threaded_engine(path, block_size=None):
    target = path + ".expected"
    zarvo.compress_file(path, target, 0, threads=2, block_size=block_size)
    with open(target, "rb") as file:
        expected = file.read()
    os.remove(target)
    return expected


def at_once(calls):
    """Runs each call on a thread of its own, all released together; re-raises the first failure."""
    start = threading.Barrier(len(calls))
    failures = []

    def run(call):
        start.wait()
        try:
            call()
        except BaseException as failure:  # reported below, on the main thread
            failures.append(failure)

    threads = [threading.Thread(target=run, args=(call,)) for call in calls]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        raise failures[0]


def concurrent_calls(client, folder):
    """Two folders with the same file names and two inputs of the same name, other contents each:
    the two calls of a pair run at once and must not take each other's tasks."""
    sides = [os.path.join(folder, side) for side in ("left", "right")]
    for seed, side in enumerate(sides):
        os.makedirs(os.path.join(side, "out"))
        for index, name in enumerate(("one.txt", "two.bin", "three.txt")):
            with open(os.path.join(side, name), "wb") as file:
                file.write(sample_text(6000 + 100 * index, 40 + 10 * seed + index))
        with open(os.path.join(side, "big.txt"), "wb") as file:
            file.write(sample_text(11 * BLOCK + 77, 60 + seed) + sample_binary(BLOCK, 70 + seed))
    outputs = {}

    def folder_call(side):
        return lambda: outputs.__setitem__(side, zarvo.dask.compress_folder(client, side, os.path.join(side, "out"),
                                                                            option=0))

    at_once([folder_call(side) for side in sides])
    for side in sides:
        for output in outputs[side]:
            assert os.path.exists(output), "%s: missing after two calls at once" % output
            source = os.path.join(side, os.path.basename(output)[: -len(".zv")])
            with open(output, "rb") as file:
                assert file.read() == threaded_engine(source), "%s: not its own input's frame" % output

    def blocks_call(side):
        return lambda: zarvo.dask.compress_blocks(client, os.path.join(side, "big.txt"),
                                                  os.path.join(side, "big.txt.zv"), option=0, block_size=BLOCK)

    at_once([blocks_call(side) for side in sides])
    for side in sides:
        with open(os.path.join(side, "big.txt.zv"), "rb") as file:
            assert file.read() == threaded_engine(os.path.join(side, "big.txt"), BLOCK), \
                "%s: the frame mixes blocks of the two inputs" % side


def main():
    with tempfile.TemporaryDirectory() as folder:
        files = {"a.txt": sample_text(20000, 31), "b.bin": sample_binary(9000, 32), "empty": b""}
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as file:
                file.write(data)
        big = os.path.join(folder, "big.txt")
        with open(big, "wb") as file:
            file.write(sample_text(7 * BLOCK + 999, 33) + sample_binary(2 * BLOCK, 34))
        os.makedirs(os.path.join(folder, "out"))
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=None) as cluster, Client(cluster) as client:
            outputs = zarvo.dask.compress_folder(client, folder, os.path.join(folder, "out"), option=0)
            zarvo.dask.compress_blocks(client, big, os.path.join(folder, "big.dask.zv"), option=0, profile="b",
                                       block_size=BLOCK)
            concurrent_calls(client, folder)
        for name, output in zip(sorted(list(files) + ["big.txt"]), outputs):
            zarvo.compress_file(os.path.join(folder, name), os.path.join(folder, "expected.zv"), 0)
            with open(output, "rb") as one, open(os.path.join(folder, "expected.zv"), "rb") as other:
                assert one.read() == other.read(), name
        zarvo.compress_file(big, os.path.join(folder, "big.zv"), 0, "b", threads=2, block_size=BLOCK)
        with open(os.path.join(folder, "big.dask.zv"), "rb") as one, open(os.path.join(folder, "big.zv"), "rb") as other:
            assembled, expected = one.read(), other.read()
        assert assembled == expected, "the assembled frame differs from the threaded engine's"
        program = os.environ.get("ZARVO_PROGRAM")
        if program:
            written = subprocess.run([program, "-T8", "-0", "--profile=b", "--block-size=%d" % BLOCK, "-c", big],
                                     check=True, stdout=subprocess.PIPE).stdout
            assert assembled == written, "the assembled frame differs from what zarvo -T8 writes"
        with open(big, "rb") as file:
            assert zarvo.decompress(assembled) == file.read()
        print("both recipes byte-identical: %d files, one frame of %d bytes" % (len(outputs), len(assembled)))


if __name__ == "__main__":
    main()

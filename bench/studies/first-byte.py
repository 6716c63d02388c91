#!/usr/bin/env python3
"""How soon decoding gives its first bytes, against a build that gave a block only once it had all
decoded, and what that costs the whole decode and its memory.

    python3 bench/studies/first-byte.py BUILD BEFORE CORPUS [--out bench/results/first-byte.md]
        [--pairs N] [--slow-pairs N] [--threads-list 1,2,15] [--before-label TEXT] [--work DIR]

BUILD and BEFORE: two Release build folders with the zarvo program at their top, the one measured
and the one it is compared with. CORPUS: the folder bench/corpus/corpus.py builds. Two inputs:
text-log.txt (one block at option 6) and the corpus's 15 files concatenated in name order, each
compressed once by BUILD at option 6 with the default block size (BEFORE must write the same
bytes: checked). Every figure is a whole process timed from outside, the two builds run in pairs
in A B, B A, ... order, so that neither always runs first on a shared machine:

- the first 100 bytes: `zarvo -dc FILE | head -c 100` as a shell runs it, the wall time of the
  whole pipeline (zarvo ends on SIGPIPE at its first write after head has gone), head's bytes
  compared with the input's;
- the first byte and the whole output at each of --threads-list: `zarvo -dc -T N FILE`, its
  standard output read here, the time of its first byte and of its end, the output's digest
  compared with the input's; the ratio after / before of each pair's whole time, and their median;
- peak memory: `zarvo -d -T 15` of the concatenation into a file, the process's peak resident set
  from the kernel's accounting of the finished child (wait4), the file compared with the input.

--pairs pairs of runs per figure (default 2); --slow-pairs (default 1) for the concatenation at
fewer than 4 threads, where one run takes a minute or more. The medians, and each figure's smallest
and largest, go into a Markdown table (--out), with the machine's load average before and after,
since the machine is shared; --before-label names the BEFORE build there (for example its commit).
With the defaults the whole run takes about 15 minutes on 15 processors.
"""
import argparse
import hashlib
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "compare"))
from measuring import paired_order  # noqa: E402

CHUNK = 1 << 16


def digest_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for chunk in iter(lambda: file.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def load_average():
    with open("/proc/loadavg") as file:
        return " ".join(file.read().split()[:3])


def first_100_pipeline(zarvo, packed, expected):
    command = f"{shlex.quote(zarvo)} -dc {shlex.quote(packed)} | head -c 100"
    start = time.perf_counter()
    result = subprocess.run(["sh", "-c", command], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    if result.stdout != expected:
        raise SystemExit(f"{command}: the first 100 bytes differ from the input's")
    return wall


def decode_to_pipe(zarvo, packed, threads, expected_digest):
    """Seconds to the first byte and to the end of the output, read from a pipe."""
    start = time.perf_counter()
    child = subprocess.Popen([zarvo, "-dc", "-T", str(threads), packed], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    digest = hashlib.sha256()
    first = None
    descriptor = child.stdout.fileno()
    while True:
        chunk = os.read(descriptor, CHUNK)
        if not chunk:
            break
        if first is None:
            first = time.perf_counter() - start
        digest.update(chunk)
    _, status, _ = os.wait4(child.pid, 0)
    whole = time.perf_counter() - start
    child.stdout.close()
    if status != 0 or digest.hexdigest() != expected_digest:
        raise SystemExit(f"{zarvo} -dc -T {threads} {packed}: status {status}, or the output differs")
    return first, whole


def decode_to_file(zarvo, packed, threads, target, expected_digest):
    """Seconds and the peak resident set in bytes of a decoding into a file."""
    start = time.perf_counter()
    child = subprocess.Popen([zarvo, "-d", "-f", "-T", str(threads), "-o", target, packed],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if status != 0 or digest_of(target) != expected_digest:
        raise SystemExit(f"{zarvo} -d -T {threads} {packed}: status {status}, or the output differs")
    os.unlink(target)
    return wall, usage.ru_maxrss * 1024


def spread(values, unit=""):
    return f"{statistics.median(values):.3f}{unit} ({min(values):.3f}–{max(values):.3f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("before")
    parser.add_argument("corpus")
    parser.add_argument("--out", default=None)
    parser.add_argument("--pairs", type=int, default=2, help="pairs of runs per figure (default 2)")
    parser.add_argument("--slow-pairs", type=int, default=1,
                        help="pairs of runs of the concatenation at fewer than 4 threads (default 1)")
    parser.add_argument("--before-label", default="the build given as BEFORE")
    parser.add_argument("--threads-list", default="1,2,15")
    parser.add_argument("--work", default=None, help="folder for the compressed inputs (default: a temporary one)")
    arguments = parser.parse_args()
    builds = {"after": os.path.join(arguments.build, "zarvo"), "before": os.path.join(arguments.before, "zarvo")}
    threads_list = [int(count) for count in arguments.threads_list.split(",")]
    loads = [load_average()]

    with tempfile.TemporaryDirectory(dir=arguments.work) as work:
        names = sorted(os.listdir(arguments.corpus))
        concat = os.path.join(work, "concat")
        with open(concat, "wb") as joined:
            for name in names:
                with open(os.path.join(arguments.corpus, name), "rb") as part:
                    joined.write(part.read())
        inputs = {"text-log.txt": os.path.join(arguments.corpus, "text-log.txt"), "concatenated corpus": concat}
        packed, digests, heads, sizes = {}, {}, {}, {}
        for label, path in inputs.items():
            packed[label] = os.path.join(work, os.path.basename(path) + ".zv")
            for build, zarvo in builds.items():
                target = packed[label] + "." + build
                with open(target, "wb") as out:
                    subprocess.run([zarvo, "-6", "-c", path], stdout=out, check=True)
            if digest_of(packed[label] + ".after") != digest_of(packed[label] + ".before"):
                raise SystemExit(f"{label}: the two builds write different framed bytes")
            os.replace(packed[label] + ".after", packed[label])
            os.unlink(packed[label] + ".before")
            digests[label] = digest_of(path)
            with open(path, "rb") as file:
                heads[label] = file.read(100)
            sizes[label] = (os.path.getsize(path), os.path.getsize(packed[label]))
            print(f"{label}: {sizes[label][0]} -> {sizes[label][1]} bytes", flush=True)

        rows = []
        for label in inputs:
            times = {build: [] for build in builds}
            for build in paired_order(list(builds), 2 * arguments.pairs):
                times[build].append(first_100_pipeline(builds[build], packed[label], heads[label]))
            rows.append((f"`zarvo -dc` &#124; `head -c 100`, {label}", "—", times))
            print(rows[-1], flush=True)
            for threads in threads_list:
                first = {build: [] for build in builds}
                whole = {build: [] for build in builds}
                pairs = arguments.slow_pairs if label != "text-log.txt" and threads < 4 else arguments.pairs
                for build in paired_order(list(builds), 2 * pairs):
                    seconds_first, seconds_whole = decode_to_pipe(builds[build], packed[label], threads, digests[label])
                    first[build].append(seconds_first)
                    whole[build].append(seconds_whole)
                ratios = [a / b for a, b in zip(whole["after"], whole["before"])]
                rows.append((f"first byte, {label}", threads, first))
                rows.append((f"whole output, {label}", threads, whole, ratios))
                print(rows[-2:], flush=True)

        memory = {build: [] for build in builds}
        seconds = {build: [] for build in builds}
        target = os.path.join(work, "restored")
        for build in paired_order(list(builds), 2 * arguments.pairs):
            wall, peak = decode_to_file(builds[build], packed["concatenated corpus"], 15, target,
                                        digests["concatenated corpus"])
            memory[build].append(peak / (1 << 20))
            seconds[build].append(wall)
        print(memory, seconds, flush=True)
    loads.append(load_average())

    commit = subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    lines = [
        "# The first bytes of a decoding",
        "",
        f"`bench/studies/first-byte.py`, after = {commit}, before = {arguments.before_label}; "
        f"{os.cpu_count()} processors, load average {loads[0]} before and {loads[1]} after (a shared "
        f"machine: other work ran beside). Option 6, the default block size; "
        f"whole-process runs in pairs, A B then B A: {arguments.pairs} pairs per row "
        f"({arguments.slow_pairs} for the concatenation at 1 and 2 threads); seconds, median "
        "(smallest–largest); every output compared with the input.",
        "",
    ]
    for label, (raw, compressed) in sizes.items():
        lines.append(f"- {label}: {raw:,} bytes, {compressed:,} compressed")
    lines += ["", "| what | threads | before | after | after / before, each pair |", "|---|---|---|---|---|"]
    for row in rows:
        what, threads, times = row[:3]
        ratio = spread(row[3]) if len(row) > 3 else ""
        lines.append(f"| {what} | {threads} | {spread(times['before'])} | {spread(times['after'])} | {ratio} |")
    lines += [
        "",
        "| `zarvo -d -T 15`, concatenated corpus | before | after |",
        "|---|---|---|",
        f"| peak resident set, MiB | {spread(memory['before'])} | {spread(memory['after'])} |",
        f"| seconds | {spread(seconds['before'])} | {spread(seconds['after'])} |",
    ]
    text = "\n".join(lines) + "\n"
    if arguments.out:
        with open(arguments.out, "w") as file:
            file.write(text)
    print(text)


if __name__ == "__main__":
    main()

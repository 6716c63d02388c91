#!/usr/bin/env python3
"""A read of 1 MB from the middle of a 100 MB framed file against one block's decode time.

    python3 bench/studies/range-read.py BUILD CORPUS_FULL [-n RUNS] [--out bench/results/range-read.md]

BUILD is a build folder (its zarvo and its python/ package); CORPUS_FULL the 15 files of
bench/corpus/corpus.py. Their concatenation in name order, cut to 100,000,000 bytes, is compressed
once at option 6 with the default block size on every processor, into a temporary folder (removed
at the end). Then, each RUNS times in turn (default 5), whole processes timed from outside:

- block: `zarvo -dc --range=` the whole block that holds the middle byte, decoding that block alone
  (the yardstick: one block's decode time, with its output thrown away);
- range: `zarvo -dc --range=MID:MID+1MB`, the C range function behind it;
- python: a Python process that opens the file with zarvo.open, seeks to MID and reads 1 MB;
- python start: the same process opening the file and reading nothing, what Python and the
  module's loading cost before any decoding.

Each range's bytes are checked against the input once before timing. Medians of wall seconds
(min and max beside them) go into a Markdown table. The machine may be shared: the spread says how
quiet it was.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

SIZE = 100_000_000
READ = 1_000_000

PYTHON_READ = """
import sys, zarvo
with zarvo.open(sys.argv[1]) as f:
    f.seek(int(sys.argv[2]))
    data = f.read(int(sys.argv[3]))
if sys.argv[4:]:
    sys.stdout.buffer.write(data)
"""


def build_input(corpus, path):
    left = SIZE
    with open(path, "wb") as out:
        while left:
            for name in sorted(os.listdir(corpus)):
                with open(os.path.join(corpus, name), "rb") as source:
                    piece = source.read(left)
                out.write(piece)
                left -= len(piece)
                if not left:
                    break


def blocks_of(zarvo, packed):
    """(start, size) of every block, from zarvo -lv."""
    listing = subprocess.run([zarvo, "-lv", packed], check=True, capture_output=True, text=True).stdout
    found = []
    for line in listing.splitlines():
        words = line.split()
        if words[:1] == ["block"]:
            # block N at offset O: C -> U bytes (from S), ...
            size = int(words[7])
            start = int(words[10].strip("),"))
            found.append((start, size))
    return found


def timed(command, env):
    began = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, env=env)
    return time.monotonic() - began


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("corpus")
    parser.add_argument("-n", "--runs", type=int, default=5)
    parser.add_argument("--out")
    args = parser.parse_args()
    zarvo = os.path.abspath(os.path.join(args.build, "zarvo"))
    env = dict(os.environ, PYTHONPATH=os.path.abspath(os.path.join(args.build, "python")))

    with tempfile.TemporaryDirectory(prefix="range-read-") as work:
        raw, packed = os.path.join(work, "in.bin"), os.path.join(work, "in.zv")
        build_input(args.corpus, raw)
        with open(raw, "rb") as source, open(packed, "wb") as out:
            subprocess.run([zarvo, "-6", "-T0", "-c"], stdin=source, stdout=out, check=True)
        middle = SIZE // 2
        block = next((start, size) for start, size in blocks_of(zarvo, packed) if start <= middle < start + size)
        with open(raw, "rb") as source:
            source.seek(middle)
            expected = source.read(READ)
            source.seek(block[0])
            whole_block = source.read(block[1])

        commands = {
            "block": [zarvo, "-dc", "--range=%d:%d" % (block[0], block[0] + block[1]), packed],
            "range": [zarvo, "-dc", "--range=%d:%d" % (middle, middle + READ), packed],
            "python": [sys.executable, "-c", PYTHON_READ, packed, str(middle), str(READ)],
            "python start": [sys.executable, "-c", PYTHON_READ, packed, "0", "0"],
        }
        checks = {"block": whole_block, "range": expected, "python": expected}
        for name, want in checks.items():
            extra = ["out"] if name == "python" else []
            got = subprocess.run(commands[name] + extra, check=True, capture_output=True, env=env).stdout
            if got != want:
                sys.exit("%s: other bytes than the input's" % name)

        times = {name: [] for name in commands}
        for _ in range(args.runs):
            for name, command in commands.items():
                times[name].append(timed(command, env))

    lines = [
        "# A 1 MB read from the middle of a 100 MB file",
        "",
        "`python3 bench/studies/range-read.py BUILD CORPUS_FULL -n %d`: the corpus concatenated and cut to "
        "%d bytes, compressed at option 6 with the default block size; the middle byte %d lies in the "
        "block of %d bytes from %d. Whole processes, wall seconds over %d runs in turn, on a shared "
        "machine." % (args.runs, SIZE, middle, block[1], block[0], args.runs),
        "",
        "| What | Median s | Min s | Max s |",
        "|---|---:|---:|---:|",
    ]
    for name, runs in times.items():
        lines.append("| %s | %.3f | %.3f | %.3f |" % (name, statistics.median(runs), min(runs), max(runs)))
    text = "\n".join(lines) + "\n"
    print(text, end="")
    if args.out:
        with open(args.out, "w", encoding="utf-8") as out:
            out.write(text)


if __name__ == "__main__":
    main()

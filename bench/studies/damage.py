#!/usr/bin/env python3
"""What damage to a compressed file goes undetected: decompresses damaged copies of compressed files
and counts the runs that end with status 0 although the output differs from the original.

Usage: python3 bench/studies/damage.py BUILD_DIR [--inputs DIR] [--options 0,5] [--flips N] [--jobs N]

  BUILD_DIR   a build holding zarvo-a and zarvo-b
  --inputs    a folder of inputs (default: the test data's reference inputs, tests/data/golden/
              inputs, where NAME.hex stands for the bytes it spells); inputs under 1000 bytes are
              left out, as their streams are mostly header
  --options   memory options to compress with, comma-separated (default 0,5)
  --flips N   bit flips per stream at seeded random places of the coded body (default 20)
  --jobs N    runs at once (default 8)
  --details   also list every undetected run on standard error

Every input is compressed by both programs at every option; each such stream is then damaged in
these ways, one at a time, and decompressed by the program that made it:

  cut K        the last K bytes removed, K = 1..16
  appended     1 or 2 bytes appended: 00, FF, 5A; 00 00, FF FF, 5A A5
  size +K      the header's size raised by K = 1..8
  flip body    one bit flipped at a random place after the header and before the last 4 bytes
  flip end     each of the 32 bits of the last 4 bytes flipped, one at a time

A run "passes undetected" when it exits with status 0 and its output is not the original. For cut
runs the table also gives the wrong bytes at the end of the output: its length less the length of
the prefix it shares with the original, for detected and undetected cuts alike. Exit status 1
when a program fails on an undamaged stream. The figures do not depend on the machine.
"""

import argparse
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
CUTS = range(1, 17)
APPENDED = [b"\x00", b"\xff", b"\x5a", b"\x00\x00", b"\xff\xff", b"\x5a\xa5"]
RAISES = range(1, 9)
MIN_INPUT_BYTES = 1000


def read_input(path):
    if path.suffix == ".hex":
        return bytes.fromhex("".join(path.read_text().split()))
    return path.read_bytes()


def common_prefix(a, b):
    n = min(len(a), len(b))
    i = 0
    while i < n and a[i] == b[i]:
        i += 1
    return i


def decompress(program, data, work, tag):
    damaged = work / f"{tag}.zv"
    restored = work / f"{tag}.out"
    damaged.write_bytes(data)
    result = subprocess.run([str(program), "d", str(damaged), str(restored)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    output = restored.read_bytes() if restored.exists() else b""
    damaged.unlink()
    if restored.exists():
        restored.unlink()
    return result.returncode, output


def damaged_copies(stream, flips, rng):
    """(kind, label, damaged bytes) for one stream."""
    copies = []
    for k in CUTS:
        if len(stream) - k >= 8:
            copies.append(("cut", k, stream[:-k]))
    for extra in APPENDED:
        copies.append(("appended", len(extra), stream + extra))
    size = int.from_bytes(stream[4:8], "big")
    for k in RAISES:
        copies.append(("size", k, stream[:4] + (size + k).to_bytes(4, "big") + stream[8:]))
    for _ in range(flips if len(stream) > 12 else 0):
        position = rng.randrange(8, len(stream) - 4)
        flipped = bytearray(stream)
        flipped[position] ^= 1 << rng.randrange(8)
        copies.append(("flip body", position, bytes(flipped)))
    for position in range(max(8, len(stream) - 4), len(stream)):
        for bit in range(8):
            flipped = bytearray(stream)
            flipped[position] ^= 1 << bit
            copies.append(("flip end", position, bytes(flipped)))
    return copies


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--inputs", default=str(REPO / "tests/data/golden/inputs"))
    parser.add_argument("--options", default="0,5")
    parser.add_argument("--flips", type=int, default=20)
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--details", action="store_true")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    programs = {name: build / name for name in ("zarvo-a", "zarvo-b")}
    for name, path in programs.items():
        if not os.access(path, os.X_OK):
            sys.exit(f"no {name} in {build}")
    options = [int(o) for o in args.options.split(",")]
    inputs = {}
    for path in sorted(Path(args.inputs).iterdir()):
        if path.is_file():
            data = read_input(path)
            if len(data) >= MIN_INPUT_BYTES:
                inputs[path.name.removesuffix(".hex")] = data

    with tempfile.TemporaryDirectory(prefix="zarvo-damage-") as folder, \
            concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        work = Path(folder)
        # Compress every input with both programs at every option.
        streams = {}
        jobs = {}
        for name, data in inputs.items():
            source = work / name
            source.write_bytes(data)
            for program in programs:
                for option in options:
                    target = work / f"{name}.{program}.{option}.zv"
                    jobs[(name, program, option)] = pool.submit(
                        subprocess.run, [str(programs[program]), str(option), str(source), str(target)],
                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        for key, job in jobs.items():
            if job.result().returncode != 0:
                sys.exit(f"compressing {key} failed: {job.result().stderr.decode()}")
            name, program, option = key
            streams[key] = (work / f"{name}.{program}.{option}.zv").read_bytes()

        # Damage and decompress.
        rng = random.Random(20)
        runs = []
        for index, (key, stream) in enumerate(streams.items()):
            name, program, option = key
            copies = damaged_copies(stream, args.flips, rng)
            copies.insert(0, ("none", 0, stream))
            for copy_index, (kind, label, data) in enumerate(copies):
                tag = f"{index}-{copy_index}"
                runs.append((key, kind, label, pool.submit(decompress, programs[program], data, work, tag)))

        counts = {}  # (kind, label) -> [runs, undetected]
        wrong_tail = {"detected": [], "undetected": []}
        failed_clean = []
        kinds_seen = []
        for key, kind, label, job in runs:
            status, output = job.result()
            original = inputs[key[0]]
            if kind == "none":
                if status != 0 or output != original:
                    failed_clean.append(key)
                continue
            group = (kind, label) if kind in ("cut", "size", "appended") else (kind, None)
            if group not in counts:
                counts[group] = [0, 0]
                kinds_seen.append(group)
            counts[group][0] += 1
            undetected = status == 0 and output != original
            if undetected:
                counts[group][1] += 1
                if args.details:
                    print(f"undetected: {key} {kind} {label}, stream {len(streams[key])} bytes, "
                          f"{len(output) - common_prefix(output, original)} wrong bytes at the end", file=sys.stderr)
            if kind == "cut" and output != original:
                wrong_tail["undetected" if status == 0 else "detected"].append(
                    len(output) - common_prefix(output, original))

    print(f"{len(inputs)} inputs of {MIN_INPUT_BYTES} bytes or more from {args.inputs}, zarvo-a and zarvo-b, "
          f"options {args.options}: {len(streams)} streams\n")
    print("| damage | runs | passed undetected (status 0, wrong output) |")
    print("|---|---|---|")

    def row(label, groups):
        total = sum(counts[g][0] for g in groups if g in counts)
        passed = sum(counts[g][1] for g in groups if g in counts)
        print(f"| {label} | {total} | {passed} |")

    for k in CUTS:
        row(f"cut of {k} byte{'s' if k > 1 else ''}", [("cut", k)])
    row("1 byte appended", [("appended", 1)])
    row("2 bytes appended", [("appended", 2)])
    for k in RAISES:
        row(f"size raised by {k}", [("size", k)])
    row("one bit flipped in the coded body", [("flip body", None)])
    row("one bit flipped in the last 4 bytes", [("flip end", None)])
    print()
    for which, tails in wrong_tail.items():
        if tails:
            tails.sort()
            print(f"Cut runs {which}, with output: {len(tails)}; wrong bytes at the end of the output "
                  f"{tails[0]} to {tails[-1]}, median {tails[len(tails) // 2]}, "
                  f"9 in 10 at most {tails[(len(tails) * 9) // 10]}")
    if failed_clean:
        print(f"FAILED on undamaged streams: {failed_clean}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

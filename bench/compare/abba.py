#!/usr/bin/env python3
"""Time two commands against each other in A B B A quartets.

    bench/compare/abba.py [-n QUARTETS] 'COMMAND A' 'COMMAND B'

Each quartet runs A, B, B, A as whole processes and takes (A1 + A2) / (B1 + B2), so that neither
command always runs first or always runs second: on a shared virtual machine the first of two
back-to-back runs was measured up to 20 % faster, whichever command it was. Prints the median
ratio over the quartets and its quartiles, wall and user time; below 1 means A is faster. One
unpaired warm-up run of each first. The commands are split as a shell splits words and run
without a shell; their output is discarded.
"""
import argparse
import os
import shlex
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # the shared part is imported from the source tree: no cache folder there

from measuring import paired_order  # noqa: E402


def run(command):
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        raise SystemExit(f"abba: {shlex.join(command)} failed with status {status}")
    return wall, usage.ru_utime


def main():
    parser = argparse.ArgumentParser(description="Time two commands in A B B A quartets.")
    parser.add_argument("-n", type=int, default=11, help="quartets (default 11)")
    parser.add_argument("a", help="command A, one string")
    parser.add_argument("b", help="command B, one string")
    args = parser.parse_args()
    a, b = shlex.split(args.a), shlex.split(args.b)
    run(a)
    run(b)
    wall_ratios, user_ratios = [], []
    for _ in range(max(args.n, 2)):
        quartet = {"a": [], "b": []}
        for name in paired_order("ab", 2):
            quartet[name].append(run(a if name == "a" else b))
        (a1, a2), (b1, b2) = quartet["a"], quartet["b"]
        wall_ratios.append((a1[0] + a2[0]) / (b1[0] + b2[0]))
        user_ratios.append((a1[1] + a2[1]) / (b1[1] + b2[1]))
    low, _, high = statistics.quantiles(wall_ratios, n=4)
    print(f"A/B wall {statistics.median(wall_ratios):.4f} (quartiles {low:.4f} {high:.4f}), "
          f"user {statistics.median(user_ratios):.4f}, {len(wall_ratios)} quartets")


if __name__ == "__main__":
    main()

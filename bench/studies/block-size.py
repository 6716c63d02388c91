#!/usr/bin/env python3
"""The block-size table of the framed format, with bench/studies/frame_measure.cpp.

    python3 bench/studies/block-size.py BUILD CORPUS_FULL [--out bench/results/block-size.md] [--jobs 12]

BUILD is a build folder configured with -DZARVO_BENCHMARKS=ON; CORPUS_FULL the 15 files of
bench/corpus/corpus.py. The files are concatenated in name order (136,349,517 bytes for the public
corpus) into a temporary file. For options 0, 3, 6 and 9 and block sizes 1 .. 256 MiB, the
concatenation is cut into nominal ranges of the block size, and each range into blocks at the
runaway watch, as the framed engine does; sizes do not depend on threads, so the ranges are
compressed in parallel, several consecutive ranges to a process. Beside them: one plain stream of
the concatenation, the 15 files one by one as plain streams, and every file on its own as a framed
file at each block size (the check that no file comes out more than max(0.1%, 256 bytes) larger than
its plain stream). Framed sizes include the frame's own bytes: 16 head + 25 per block record + 29 +
20 per block end record + 12 footer. At most --jobs processes, at most 6 of them at option 9.
"""
import argparse
import concurrent.futures
import json
import math
import os
import subprocess
import sys
import tempfile
import threading

MIB = 1 << 20
OPTIONS = "0369"
# 20 MiB besides the powers of two: the smallest whole number of MiB that holds the corpus's largest
# file (data-json.json, 20,621,633 bytes) in one range and still cuts the concatenation into 7.
BLOCKS = [1, 2, 4, 8, 16, 20, 32, 64, 128, 256]
SEGMENT = 8 * MIB  # consecutive ranges given to one process for the small block sizes
CORES = 15


def frame_bytes(payload, blocks):
    return payload + 16 + 45 * blocks + 29 + 12


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("corpus")
    ap.add_argument("--out")
    ap.add_argument("--jobs", type=int, default=12)
    ap.add_argument("--raw", help="JSON of the raw results, written as they come; the runs it holds are not run again")
    a = ap.parse_args()
    tool = os.path.join(a.build, "frame_measure")
    files = sorted(os.listdir(a.corpus))
    sizes = {n: os.path.getsize(os.path.join(a.corpus, n)) for n in files}
    total = sum(sizes.values())
    with tempfile.TemporaryDirectory() as tmp:
        concat = os.path.join(tmp, "concat")
        with open(concat, "wb") as out:
            for n in files:
                with open(os.path.join(a.corpus, n), "rb") as f:
                    out.write(f.read())
        raw = measure(tool, a.corpus, files, sizes, concat, total, a.jobs, a.raw)
    text = report(raw, files, sizes, total)
    if a.out:
        with open(a.out, "w") as f:
            f.write(text)
    sys.stdout.write(text)


def measure(tool, corpus, files, sizes, concat, total, jobs, raw_path):
    raw = {}
    if raw_path and os.path.exists(raw_path):
        with open(raw_path) as f:
            raw = json.load(f)
    work = []  # (key, option, args, input bytes)
    for o in OPTIONS:
        work.append((f"plain|{o}", o, ["size", "A", o, "0", concat, "--no-watch"], total))
        for n in files:
            path = os.path.join(corpus, n)
            work.append((f"alone|{o}|{n}", o, ["size", "A", o, "0", path, "--no-watch"], sizes[n]))
            work.append((f"alonewatch|{o}|{n}", o, ["size", "A", o, "0", path], sizes[n]))
            for b in BLOCKS:
                if sizes[n] > b * MIB:
                    work.append((f"file|{o}|{b}|{n}", o, ["size", "A", o, str(b * MIB), path], sizes[n]))
        for b in BLOCKS:
            step = max(b * MIB, SEGMENT)
            for i, start in enumerate(range(0, total, step)):
                length = min(step, total - start)
                work.append((f"concat|{o}|{b}|{i}", o, ["size", "A", o, str(b * MIB), concat, "--offset",
                                                      str(start), "--length", str(length)], length))
    work = [w for w in work if w[0] not in raw]
    # Longest first, so that the whole-file runs do not come last.
    work.sort(key=lambda w: -w[3])
    heavy = threading.Semaphore(6)
    done = [0]
    lock = threading.Lock()

    def run(item):
        key, option, args, _ = item
        if option == "9":
            heavy.acquire()
        try:
            out = subprocess.run([tool] + args, check=True, capture_output=True, text=True).stdout
        finally:
            if option == "9":
                heavy.release()
        with lock:
            raw[key] = json.loads(out)
            done[0] += 1
            print(f"[{done[0]}/{len(work)}] {key}", file=sys.stderr, flush=True)
            if raw_path:
                with open(raw_path + ".tmp", "w") as f:
                    json.dump(raw, f)
                os.replace(raw_path + ".tmp", raw_path)

    with concurrent.futures.ThreadPoolExecutor(jobs) as ex:
        list(ex.map(run, work))
    return raw


def report(raw, files, sizes, total):
    lines = ["# Block size of the framed format", "",
             "Generated by `bench/studies/block-size.py` (sizes from `frame_measure`, bench/studies/; the wall times",
             "of the engine are in `framed-engine.md`). Input: the 15 files of the public corpus concatenated in",
             f"name order, {total:,} bytes. Profile A. Framed sizes include the frame's own bytes (57 + 45 per",
             "block); every range is cut at the runaway watch as the engine cuts it. \"vs one by one\": against",
             "the 15 files compressed one by one as plain streams; \"vs plain\": against one plain stream of the",
             "concatenation. Speed-up bound: the number of blocks and the parallelism they allow on 15 cores, that",
             "is total bytes / (bytes of the largest range × rounds of 15 ranges), data-kind speed differences",
             "left out. Worst file: the largest excess of a corpus file framed on its own over its plain stream,",
             "in bytes and percent; allowed is max(0.1%, 256 bytes).", ""]
    choice = {}
    for o in OPTIONS:
        plain = raw[f"plain|{o}"]["payload"]
        alone = sum(raw[f"alone|{o}|{n}"]["payload"] for n in files)
        lines += [f"## Option {o}", "",
                  f"One plain stream: {plain:,} bytes ({plain / alone - 1:+.1%} over one by one). "
                  f"Files one by one: {alone:,} bytes.", "",
                  "| block size | framed bytes | vs one by one | vs plain | ranges | blocks (watch cuts) | speed-up bound | worst file |",
                  "|---:|---:|---:|---:|---:|---:|---:|---|"]
        ok = []
        for b in BLOCKS:
            parts = sorted((k for k in raw if k.startswith(f"concat|{o}|{b}|")), key=lambda k: int(k.split("|")[3]))
            payload = sum(raw[k]["payload"] for k in parts)
            blocks = sum(raw[k]["blocks"] for k in parts)
            ranges = math.ceil(total / (b * MIB))
            framed = frame_bytes(payload, blocks)
            rounds = math.ceil(ranges / CORES)
            bound = total / (min(b * MIB, total) * rounds)
            worst, worst_name = None, ""
            for n in files:
                key = f"file|{o}|{b}|{n}" if f"file|{o}|{b}|{n}" in raw else f"alonewatch|{o}|{n}"
                f = raw[key]
                excess = frame_bytes(f["payload"], f["blocks"]) - raw[f"alone|{o}|{n}"]["payload"]
                allowed = max(0.001 * raw[f"alone|{o}|{n}"]["payload"], 256)
                score = excess / allowed
                if worst is None or score > worst[0]:
                    worst = (score, excess, excess / raw[f"alone|{o}|{n}"]["payload"])
                    worst_name = n
            vs_alone = framed / alone - 1
            passes = vs_alone <= 0.03 and worst[0] <= 1 and (o != "6" or ranges >= 7)
            if passes:
                ok.append(b)
            mark = "" if worst[0] <= 1 else " ✗"
            lines.append(f"| {b} MiB | {framed:,} | {vs_alone:+.2%} | {framed / plain - 1:+.1%} | {ranges} | "
                         f"{blocks} ({blocks - ranges}) | {bound:.1f}× | {worst_name} {worst[1]:+,} ({worst[2]:+.3%}){mark} |")
        # The smallest block size that passes every rule: the most ranges, so the most threads at
        # work, while every passing size is within 3% of one by one anyway.
        best = None
        if ok:
            b = ok[0]
            parts = [k for k in raw if k.startswith(f"concat|{o}|{b}|")]
            best = (b, frame_bytes(sum(raw[k]["payload"] for k in parts), sum(raw[k]["blocks"] for k in parts)))
        choice[o] = best
        lines += ["", f"Passing every rule: {', '.join(f'{b} MiB' for b in ok) or 'none'}.", ""]
    lines += ["## Chosen defaults", "", "The smallest block size that passes every rule (within 3% of one by one on the",
              "concatenation, no file over max(0.1%, 256 bytes) above its plain stream, at option 6 at least 7 ranges):",
              "", "| option | block size | framed bytes of the concatenation | vs one by one |", "|---:|---:|---:|---:|"]
    for o in OPTIONS:
        b = choice[o]
        alone = sum(raw[f"alone|{o}|{n}"]["payload"] for n in files)
        lines.append(f"| {o} | {b[0]} MiB ({b[0] * MIB:,} bytes) | {b[1]:,} | {b[1] / alone - 1:+.2%} |" if b
                     else f"| {o} | none passes | | |")
    lines.append("")
    return "\n".join(lines)


if __name__ == "__main__":
    main()

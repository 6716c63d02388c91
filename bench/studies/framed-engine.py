#!/usr/bin/env python3
"""The framed engine against one plain stream, on the public corpus concatenated.

    python3 bench/studies/framed-engine.py BUILD CONCAT [--out bench/results/framed-engine.md]
        [--one-by-one BYTES] [--quartets N] [--threads-list 1,2,4,8,12,15,16] [--huge DIR]

BUILD: a Release build folder (zarvo-a at its top, the shared library in lib/). CONCAT: the 15 files
of bench/corpus/corpus.py concatenated in name order. Everything is a whole process, timed from
outside (wall clock; peak resident memory from the kernel's accounting of the finished child); the
framed runs go through the C interface (bench/studies/frame_run.py, ctypes) at option 6, the default
block size and, unless said, every processor.

- Sizes: the framed file against one plain stream and against the 15 files one by one
  (--one-by-one, the sum of their plain streams at option 6).
- Speed: zarvo-a against the framed engine in A B B A quartets, both directions, the ratio of
  each quartet's sums and the median over quartets; the restored file compared byte for byte.
- Scaling: 1 .. 16 threads, both directions, once each (the median of --quartets runs for 1 and 2
  threads, paired A B B A), and a plot beside the output (when the interpreter has matplotlib,
  as Debian's /usr/bin/python3 with python3-matplotlib does).
- Cancellation: a progress callback that starts returning non-zero after 3 s; the delay from
  its first non-zero return to the call's return, 5 runs each way.
- --huge DIR: a 4.6 GB input (the concatenation 34 times, past 2^32 bytes) in DIR, compressed at
  option 0 on every processor, restored and compared byte for byte, then removed. Needs about
  10 GB free in DIR; not run otherwise.
"""
import argparse
import ctypes
import json
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run_measured(command):
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        raise SystemExit(f"{shlex.join(command)} failed with status {status}: {out.decode()[-300:]}")
    return {"wall": wall, "user": usage.ru_utime, "sys": usage.ru_stime, "rss": usage.ru_maxrss * 1024,
            "out": out.decode()}


def same_file(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def quartets(a, b, n):
    """A B B A quartets: per quartet (A1 + A2) / (B1 + B2); medians of the walls and the ratio."""
    ratios, walls_a, walls_b, rss_a, rss_b = [], [], [], [], []
    for _ in range(n):
        a1, b1, b2, a2 = run_measured(a), run_measured(b), run_measured(b), run_measured(a)
        ratios.append((a1["wall"] + a2["wall"]) / (b1["wall"] + b2["wall"]))
        walls_a += [a1["wall"], a2["wall"]]
        walls_b += [b1["wall"], b2["wall"]]
        rss_a += [a1["rss"], a2["rss"]]
        rss_b += [b1["rss"], b2["rss"]]
    return {"ratio": statistics.median(ratios), "ratios": ratios, "a": statistics.median(walls_a),
            "b": statistics.median(walls_b), "rss_a": max(rss_a), "rss_b": max(rss_b)}


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("concat")
    ap.add_argument("--out")
    ap.add_argument("--one-by-one", type=int, default=22282343)
    ap.add_argument("--quartets", type=int, default=1)
    ap.add_argument("--threads-list", default="1,2,4,8,12,15,16")
    ap.add_argument("--huge")
    ap.add_argument("--block", type=int, default=0, help="block bytes at option 6 (0: the library's default)")
    ap.add_argument("--huge-block", type=int, default=0, help="block bytes at option 0 for --huge")
    ap.add_argument("--skip", default="", help="comma-separated parts to leave out: speed,scaling,cancel")
    ap.add_argument("--from-json", help="report and plot again from the JSON a run wrote beside --out")
    a = ap.parse_args()
    if a.from_json:
        with open(a.from_json) as f:
            res = json.load(f)
        if "scaling" in res and a.out:
            plot(res["scaling"], a.out.rsplit(".", 1)[0] + ".png")
        text = report(res, a)
        if a.out:
            with open(a.out, "w") as f:
                f.write(text)
        sys.stdout.write(text)
        return
    skip = set(filter(None, a.skip.split(",")))
    lib = os.path.join(a.build, "lib", "libzarvo.so")
    zarvo_a = os.path.join(a.build, "zarvo-a")
    driver = [sys.executable, os.path.join(HERE, "frame_run.py"), lib]
    block = ["--block", str(a.block)] if a.block else []
    tmp = tempfile.mkdtemp(prefix="framed-engine-")
    plain_zv, framed_zv = os.path.join(tmp, "plain.zv"), os.path.join(tmp, "framed.zv")
    plain_out, framed_out = os.path.join(tmp, "plain.out"), os.path.join(tmp, "framed.out")
    cores = len(os.sched_getaffinity(0))
    with open("/proc/meminfo") as f:
        mem_total = int(f.readline().split()[1]) * 1024
    limit = mem_total // 4
    default_block = ctypes.CDLL(lib).zarvo_default_block_bytes(6)
    res = {"block": a.block or default_block, "cores": cores, "mem_total": mem_total, "limit": limit, "input": os.path.getsize(a.concat),
           "load_before": load()}
    compress_framed = driver + ["compress", a.concat, framed_zv] + block
    decompress_framed = driver + ["decompress", framed_zv, framed_out]
    compress_plain = [zarvo_a, "6", a.concat, plain_zv]
    decompress_plain = [zarvo_a, "d", plain_zv, plain_out]

    first = run_measured(compress_framed)
    res["framed_bytes"] = os.path.getsize(framed_zv)
    run_measured(decompress_framed)
    res["framed_restored"] = same_file(a.concat, framed_out)
    if "speed" not in skip:
        res["compress"] = quartets(compress_plain, compress_framed, a.quartets)
        res["plain_bytes"] = os.path.getsize(plain_zv)
        res["decompress"] = quartets(decompress_plain, decompress_framed, a.quartets)
        res["plain_restored"] = same_file(a.concat, plain_out)
        res["framed_restored"] = res["framed_restored"] and same_file(a.concat, framed_out)
        os.remove(plain_out)
    res["load_after_speed"] = load()

    if "scaling" not in skip:
        scaling = {}
        threads = [int(t) for t in a.threads_list.split(",")]
        for t in threads:
            c = run_measured(driver + ["compress", a.concat, framed_zv, "--threads", str(t)] + block)
            d = run_measured(driver + ["decompress", framed_zv, framed_out, "--threads", str(t)])
            scaling[t] = {"compress": c["wall"], "decompress": d["wall"], "rss_c": c["rss"], "rss_d": d["rss"],
                          "bytes": os.path.getsize(framed_zv), "restored": same_file(a.concat, framed_out)}
        res["scaling"] = scaling
        one = driver + ["compress", a.concat, framed_zv, "--threads", "1"] + block
        two = driver + ["compress", a.concat, framed_zv, "--threads", "2"] + block
        res["two_threads_compress"] = quartets(one, two, a.quartets)
        one = driver + ["decompress", framed_zv, framed_out, "--threads", "1"]
        two = driver + ["decompress", framed_zv, framed_out, "--threads", "2"]
        res["two_threads_decompress"] = quartets(one, two, a.quartets)
        plot(scaling, (a.out or os.path.join(tmp, "x.md")).rsplit(".", 1)[0] + ".png")
    res["load_after_scaling"] = load()

    if "cancel" not in skip:
        delays = {"compress": [], "decompress": []}
        for _ in range(5):
            for direction, args in (("compress", [a.concat, framed_zv + ".c"]), ("decompress", [framed_zv, framed_out])):
                extra = block if direction == "compress" else []
                r = json.loads(run_measured(driver + [direction] + args + extra + ["--cancel-after", "3"])["out"])
                if r["status"] != "cancelled":
                    raise SystemExit(f"cancel: {r}")
                delays[direction].append(r["cancel_delay"])
        res["cancel"] = delays

    if a.huge:
        res["huge"] = huge(a, driver)
    for name in (plain_zv, framed_zv, framed_zv + ".c", framed_out):
        if os.path.exists(name):
            os.remove(name)
    os.rmdir(tmp)
    text = report(res, a)
    if a.out:
        with open(a.out, "w") as f:
            f.write(text)
        with open(a.out.rsplit(".", 1)[0] + ".json", "w") as f:
            json.dump(res, f, indent=1)
    sys.stdout.write(text)


def huge(a, driver):
    big = os.path.join(a.huge, "huge.in")
    zv, out = big + ".zv", big + ".out"
    with open(big, "wb") as f, open(a.concat, "rb") as src:
        data = src.read()
        for _ in range(34):
            f.write(data)
    r = {"input": os.path.getsize(big), "load_before": load()}
    c = run_measured(driver + ["compress", big, zv, "--option", "0"] + (["--block", str(a.huge_block)] if a.huge_block else []))
    r["compress"] = {"wall": c["wall"], "rss": c["rss"], "cpu": c["user"] + c["sys"]}
    r["compressed"] = os.path.getsize(zv)
    d = run_measured(driver + ["decompress", zv, out])
    r["decompress"] = {"wall": d["wall"], "rss": d["rss"], "cpu": d["user"] + d["sys"]}
    r["restored"] = same_file(big, out)
    r["load_after"] = load()
    for name in (big, zv, out):
        os.remove(name)
    return r


def plot(scaling, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return
    scaling = {int(t): v for t, v in scaling.items()}
    threads = sorted(scaling)
    fig, ax = plt.subplots(figsize=(5, 3.4), dpi=100)
    for key, label in (("compress", "compress"), ("decompress", "decompress")):
        base = scaling[threads[0]][key]
        ax.plot(threads, [base / scaling[t][key] for t in threads], marker="o", label=label)
    ax.plot(threads, threads, linestyle=":", color="grey", label="linear")
    ax.set_xlabel("threads")
    ax.set_ylabel("speed-up over 1 thread")
    ax.set_title("framed engine, option 6, corpus concatenated", fontsize=9)
    ax.grid(alpha=0.3)
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path)


def report(r, a):
    mib = 1 << 20
    lines = ["# The framed engine on the public corpus concatenated", "",
             "Generated by `bench/studies/framed-engine.py`. Whole processes timed from outside; framed runs through the",
             f"C interface (bench/studies/frame_run.py) at option 6, block size {r['block'] / 2**20:g} MiB. Input {r['input']:,} bytes;",
             f"{r['cores']} processors; memory limit by default a quarter of {r['mem_total'] / 2**30:.1f} GiB = "
             f"{r['limit'] / 2**30:.1f} GiB. Load average (1, 5, 15 min) before: {r['load_before']}; after the speed "
             f"runs: {r['load_after_speed']}; after scaling: {r['load_after_scaling']}. A shared machine: other "
             "developers built and tested at the same time.", ""]
    one = a.one_by_one
    lines += ["## Size", "", "| | bytes | vs one by one |", "|---|---:|---:|"]
    if "plain_bytes" in r:
        lines.append(f"| one plain stream (zarvo-a 6) | {r['plain_bytes']:,} | {r['plain_bytes'] / one - 1:+.1%} |")
    lines.append(f"| framed, default block size | {r['framed_bytes']:,} | {r['framed_bytes'] / one - 1:+.2%} |")
    lines += [f"| 15 files one by one | {one:,} | |", "",
              f"Restored byte for byte: framed {'yes' if r['framed_restored'] else 'NO'}"
              + (f", plain {'yes' if r.get('plain_restored') else 'NO'}." if "plain_restored" in r else "."), ""]
    if "compress" in r:
        lines += ["## Speed against zarvo-a", "",
                  f"A B B A quartets ({len(r['compress']['ratios'])}), A = zarvo-a, B = framed on every processor; "
                  "median wall seconds and the median of the quartets' ratios A/B.", "",
                  "| direction | zarvo-a s | framed s | speed-up | peak RSS zarvo-a | peak RSS framed |",
                  "|---|---:|---:|---:|---:|---:|"]
        for d in ("compress", "decompress"):
            q = r[d]
            lines.append(f"| {d} | {q['a']:.2f} | {q['b']:.2f} | {q['ratio']:.2f}× | {q['rss_a'] / mib:,.0f} MiB | "
                         f"{q['rss_b'] / mib:,.0f} MiB |")
        lines.append("")
    if "scaling" in r:
        s = r["scaling"]
        t0 = min(s, key=int)
        lines += ["## Scaling", "", "One run per thread count (![plot](framed-engine.png)).", "",
                  "| threads | compress s | speed-up | decompress s | speed-up | peak RSS c / d |", "|---:|---:|---:|---:|---:|---:|"]
        for t in sorted(s, key=int):
            x = s[t]
            lines.append(f"| {t} | {x['compress']:.2f} | {s[t0]['compress'] / x['compress']:.2f}× | {x['decompress']:.2f} | "
                         f"{s[t0]['decompress'] / x['decompress']:.2f}× | {x['rss_c'] / mib:,.0f} / {x['rss_d'] / mib:,.0f} MiB |")
        bytes_same = len({x["bytes"] for x in s.values()}) == 1
        lines += ["", f"Same framed bytes at every thread count: {'yes' if bytes_same else 'NO'}; restored every time: "
                  f"{'yes' if all(x['restored'] for x in s.values()) else 'NO'}.", ""]
        for d in ("compress", "decompress"):
            q = r[f"two_threads_{d}"]
            lines.append(f"Two threads against one, {d} (A B B A, {len(q['ratios'])} quartets): {q['ratio']:.2f}× "
                         f"({q['a']:.1f} s against {q['b']:.1f} s).")
        lines.append("")
    if "cancel" in r:
        lines += ["## Cancellation", "", "A progress callback that returns non-zero from 3 s on; delay from its first "
                  "non-zero return to the call's return, 5 runs:", ""]
        for d, v in r["cancel"].items():
            lines.append(f"- {d}: median {statistics.median(v):.3f} s (max {max(v):.3f} s)")
        lines.append("")
    if "huge" in r:
        h = r["huge"]
        lines += ["## Past 2^32 bytes", "", f"Input {h['input']:,} bytes (the concatenation 34 times), option 0, every processor: "
                  f"compressed to {h['compressed']:,} bytes in {h['compress']['wall']:.1f} s ({h['compress']['cpu']:.0f} s CPU, peak "
                  f"{h['compress']['rss'] / mib:,.0f} MiB); restored in {h['decompress']['wall']:.1f} s ({h['decompress']['cpu']:.0f} s CPU, "
                  f"peak {h['decompress']['rss'] / mib:,.0f} MiB); byte for byte: {'yes' if h['restored'] else 'NO'}. "
                  f"Load before / after: {h['load_before']} / {h['load_after']}.", ""]
    return "\n".join(lines)


if __name__ == "__main__":
    main()

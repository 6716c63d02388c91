"""The report: the heading of a run (date, machine, commit, load) and the comparison's totals,
Markdown tables, CSV and plot.

Units: MB/s counts 10^6 input bytes per second; memory is in MiB (2^20 bytes); bits per byte is
8 * compressed bytes / input bytes.
"""

import csv
import math
import os
import platform
import re
import subprocess
from dataclasses import dataclass
from pathlib import Path
from typing import List

from measuring import BenchError, Measurement, bits_per_byte, mbps, median, mib
from peers import package_version

REPO_ROOT = Path(__file__).resolve().parents[2]

# The paths that go into the programs: an uncommitted change there makes a result "-dirty".
PROGRAM_SOURCE_PATHS = ["CMakeLists.txt", "base", "model", "coder", "driver", "frame", "lib", "programs"]


# --- machine, commit ------------------------------------------------------------------------------

def machine_description() -> str:
    model = platform.processor() or platform.machine()
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    memory = ""
    try:
        for line in Path("/proc/meminfo").read_text().splitlines():
            if line.startswith("MemTotal:"):
                memory = f", {int(line.split()[1]) / 2**20:.0f} GiB memory"
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} cores{memory}"


def build_source_dir(build_dir) -> Path:
    cache = build_dir / "CMakeCache.txt"
    if cache.exists():
        match = re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", cache.read_text(), re.M)
        if match:
            return Path(match.group(1))
    return REPO_ROOT


def build_type(build_dir) -> str:
    cache = build_dir / "CMakeCache.txt"
    if cache.exists():
        match = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", cache.read_text(), re.M)
        if match:
            return match.group(1)
    return ""


def commit_description(source_dir) -> str:
    def git(*args):
        return subprocess.run(["git", "-C", str(source_dir), *args], capture_output=True, text=True)

    head = git("rev-parse", "--short=10", "HEAD")
    if head.returncode != 0:
        return "unknown"  # the source folder is gone or not a git checkout
    dirty = git("status", "--porcelain", "--", *PROGRAM_SOURCE_PATHS).stdout.strip()
    return head.stdout.strip() + ("-dirty" if dirty else "")



# --- totals --------------------------------------------------------------------------------------

@dataclass
class Total:
    program: str
    files: int
    input_bytes: int
    packed_bytes: int
    compress_seconds: float  # sum of the per-file medians
    decompress_seconds: float
    compress_peak_kib: int  # largest over the files
    decompress_peak_kib: int
    failed: int

    @property
    def bits_per_byte(self):
        return 8 * self.packed_bytes / self.input_bytes if self.input_bytes else 0.0


def totals(measurements: List[Measurement], program_names: List[str]) -> List[Total]:
    result = []
    for name in program_names:
        rows = [m for m in measurements if m.program == name]
        good = [m for m in rows if m.ok]
        result.append(Total(
            name, len(good),
            sum(m.input_bytes for m in good), sum(m.packed_bytes for m in good),
            sum(median(m.compress_seconds) for m in good), sum(median(m.decompress_seconds) for m in good),
            max((max(m.compress_peak_kib) for m in good), default=0),
            max((max(m.decompress_peak_kib) for m in good), default=0),
            len(rows) - len(good)))
    return result


# --- output ---------------------------------------------------------------------------------------

@dataclass
class Context:
    corpus: Path
    date: str
    machine: str
    commit: str
    runs: int
    jobs: int
    load_average: float  # of the whole machine over the minute before the start: others' work slows ours

    def heading(self):
        jobs_note = "one file at a time" if self.jobs == 1 else \
            f"{self.jobs} files in parallel (timings are noisier than one at a time)"
        return (f"Measured {self.date} on {self.machine} (load average {self.load_average:.1f} at the start); "
                f"zarvo at commit {self.commit}; median of {self.runs} run{'s' if self.runs != 1 else ''}, "
                f"{jobs_note}.")


def write_csv(path: Path, measurements, total_rows, programs):
    commands = {p.name: p.command for p in programs}
    with open(path, "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["file", "program", "command", "input_bytes", "compressed_bytes", "bits_per_byte",
                         "compress_seconds", "decompress_seconds", "compress_mb_per_s", "decompress_mb_per_s",
                         "compress_peak_mib", "decompress_peak_mib", "runs", "status"])
        for m in measurements:
            if m.ok:
                c, d = median(m.compress_seconds), median(m.decompress_seconds)
                writer.writerow([m.file, m.program, commands[m.program], m.input_bytes, m.packed_bytes,
                                 f"{bits_per_byte(m):.4f}", f"{c:.4f}", f"{d:.4f}",
                                 f"{mbps(m.input_bytes, c):.4f}", f"{mbps(m.input_bytes, d):.4f}",
                                 f"{mib(max(m.compress_peak_kib)):.1f}", f"{mib(max(m.decompress_peak_kib)):.1f}",
                                 len(m.compress_seconds), "ok"])
            else:
                writer.writerow([m.file, m.program, commands[m.program], m.input_bytes, "", "", "", "", "", "",
                                 "", "", "", "FAILED: " + (m.error or "incomplete")])
        for t in total_rows:
            writer.writerow(["TOTAL", t.program, commands[t.program], t.input_bytes, t.packed_bytes,
                             f"{t.bits_per_byte:.4f}", f"{t.compress_seconds:.4f}", f"{t.decompress_seconds:.4f}",
                             f"{mbps(t.input_bytes, t.compress_seconds):.4f}",
                             f"{mbps(t.input_bytes, t.decompress_seconds):.4f}",
                             f"{mib(t.compress_peak_kib):.1f}", f"{mib(t.decompress_peak_kib):.1f}", "",
                             "ok" if not t.failed else f"FAILED on {t.failed} file(s)"])


def markdown_table(header, rows, align_right):
    lines = ["| " + " | ".join(header) + " |",
             "|" + "|".join("---:" if right else "---" for right in align_right) + "|"]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return "\n".join(lines)


def write_markdown(path: Path, context: Context, measurements, total_rows, programs, files, plot_name):
    by_key = {(m.file, m.program): m for m in measurements}
    names = [p.name for p in programs]
    corpus_bytes = sum(f.stat().st_size for f in files)
    out = [f"# zarvo and peers on corpus `{context.corpus.name}`", "",
           f"{len(files)} files, {corpus_bytes:,} bytes. {context.heading()}", "",
           "Totals: bits per byte over all files; MB/s is 10^6 input bytes over the summed per-file median "
           "times; peak is the largest resident set over the files (compress / decompress).", ""]
    rows = []
    for t in total_rows:
        if t.failed:
            rows.append([t.program, f"FAILED on {t.failed} file(s)", "", "", "", ""])
            continue
        rows.append([t.program, f"{t.packed_bytes:,}", f"{t.bits_per_byte:.3f}",
                     f"{mbps(t.input_bytes, t.compress_seconds):.3f}",
                     f"{mbps(t.input_bytes, t.decompress_seconds):.3f}",
                     f"{mib(t.compress_peak_kib):.0f} / {mib(t.decompress_peak_kib):.0f}"])
    totals_table = markdown_table(["Program", "Compressed bytes", "Bits/byte", "Compress MB/s", "Decompress MB/s",
                                   "Peak MiB"], rows, [False, True, True, True, True, True])
    out.append(totals_table)
    out += ["", f"![bits per byte against compression speed]({plot_name})", "", "Bits per byte per file:", ""]
    rows = []
    for f in files:
        cells = [f.name]
        for name in names:
            m = by_key.get((f.name, name))
            cells.append(f"{bits_per_byte(m):.3f}" if m and m.ok else "FAILED")
        rows.append(cells)
    out.append(markdown_table(["File"] + names, rows, [False] + [True] * len(names)))
    out += ["", "Per file and program:", ""]
    rows = []
    for f in files:
        for name in names:
            m = by_key.get((f.name, name))
            if m is None:
                continue
            if not m.ok:
                rows.append([f.name, name, f"{m.input_bytes:,}", "FAILED", "", "", "", ""])
                continue
            c, d = median(m.compress_seconds), median(m.decompress_seconds)
            rows.append([f.name, name, f"{m.input_bytes:,}", f"{m.packed_bytes:,}", f"{bits_per_byte(m):.3f}",
                         f"{mbps(m.input_bytes, c):.3f}", f"{mbps(m.input_bytes, d):.3f}",
                         f"{mib(max(m.compress_peak_kib)):.0f} / {mib(max(m.decompress_peak_kib)):.0f}"])
    out.append(markdown_table(["File", "Program", "Input bytes", "Compressed bytes", "Bits/byte", "Compress MB/s",
                               "Decompress MB/s", "Peak MiB"], rows,
                              [False, False, True, True, True, True, True, True]))
    out += ["", "Commands:", ""]
    rows = []
    for p in programs:
        version = package_version(p.package) if p.package else ""
        rows.append([p.name, f"`{p.command}`", f"`{p.restore_command}`",
                     f"{p.package} {version}" if version else "this build"])
    out.append(markdown_table(["Program", "Compress", "Decompress", "Debian package"], rows, [False] * 4))
    path.write_text("\n".join(out) + "\n")
    return totals_table


def gnuplot_quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


# Plot geometry for placing labels: the plot area of a 1100x750 picture is about 990x620 pixels, and
# a character of the 11-point font about 7x16 pixels.
CHAR_WIDTH, CHAR_HEIGHT = 7 / 990, 16 / 620


def place_labels(points):
    """Label offsets in characters, each label beside its point and clear of the others and the points.

    points: (label, u, v) in plot-area units 0..1. Returns [(dx, dy, align_right)]."""
    candidates = [(1, 0.6, False), (1, -0.6, False), (-1, 0.6, True), (-1, -0.6, True),
                  (1, 1.6, False), (1, -1.6, False), (-1, 1.6, True), (-1, -1.6, True)]
    marker = 0.6  # half a point's size, in characters
    boxes = [(u - marker * CHAR_WIDTH, v - marker * CHAR_HEIGHT, u + marker * CHAR_WIDTH, v + marker * CHAR_HEIGHT)
             for _, u, v in points]
    placed = []
    for label, u, v in points:
        width = len(label) * CHAR_WIDTH
        best = None
        for dx, dy, right in candidates:
            x0 = u + dx * CHAR_WIDTH - (width if right else 0)
            y0 = v + (dy - 0.5) * CHAR_HEIGHT
            box = (x0, y0, x0 + width, y0 + CHAR_HEIGHT)
            overlaps = sum(1 for b in boxes if box[0] < b[2] and b[0] < box[2] and box[1] < b[3] and b[1] < box[3])
            if best is None or overlaps < best[0]:
                best = (overlaps, (dx, dy, right), box)
            if overlaps == 0:
                break
        boxes.append(best[2])
        placed.append(best[1])
    return placed


def write_plot(path: Path, context: Context, total_rows):
    points = [t for t in total_rows if not t.failed and t.compress_seconds > 0]
    if not points:
        return
    speeds = [mbps(t.input_bytes, t.compress_seconds) for t in points]
    ratios = [t.bits_per_byte for t in points]
    x_min, x_max = min(speeds) / 1.6, max(speeds) * 2.5
    y_span = max(max(ratios) - min(ratios), 0.1)
    y_min, y_max = min(ratios) - 0.06 * y_span, max(ratios) + 0.08 * y_span
    log_range = math.log(x_max / x_min)
    uv = [(t.program, math.log(x / x_min) / log_range, (y - y_min) / (y_max - y_min))
          for t, x, y in zip(points, speeds, ratios)]
    title = (f"{context.corpus.name} corpus, totals over its files, {context.date}, commit {context.commit}\\n"
             f"{context.machine}, median of {context.runs}" + (f", {context.jobs} jobs" if context.jobs > 1 else ""))
    lines = [
        "set terminal pngcairo size 1100,750 font 'sans,11'",
        f"set output {gnuplot_quote(str(path))}",
        f"set title \"{title}\"",
        "set logscale x",
        f"set xrange [{x_min:.6g}:{x_max:.6g}]",
        f"set yrange [{y_min:.6g}:{y_max:.6g}]",
        "set xlabel 'compression speed, MB/s (log scale)'",
        "set ylabel 'bits per byte'",
        "set grid",
        "set key bottom right box opaque",
    ]
    for (t, x, y), (dx, dy, right) in zip(zip(points, speeds, ratios), place_labels(uv)):
        lines.append(f"set label {gnuplot_quote(t.program)} at {x:.6g},{y:.6g} offset char {dx},{dy} "
                     f"{'right' if right else 'left'}")
    for block, wanted in (("$zarvo", True), ("$peers", False)):
        lines.append(f"{block} << EOD")
        lines += [f"{x:.6g} {y:.6g}" for t, x, y in zip(points, speeds, ratios)
                  if t.program.startswith("zarvo-") == wanted] or ["NaN NaN"]
        lines.append("EOD")
    lines += ["plot $zarvo using 1:2 title 'zarvo' with points pointtype 7 pointsize 1.6 linecolor rgb '#c0392b', "
              "$peers using 1:2 title 'other compressors' with points pointtype 7 pointsize 1.6 "
              "linecolor rgb '#2c6fbb'", ""]
    result = subprocess.run(["gnuplot"], input="\n".join(lines), capture_output=True, text=True)
    if result.returncode != 0:
        raise BenchError(f"gnuplot failed: {result.stderr.strip()}")

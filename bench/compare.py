#!/usr/bin/env python3
"""Compare zarvo with the compressors users would pick instead, over a folder of corpus files.

For every file and program: compressed size, compress and decompress wall time (median of --runs),
peak resident memory (/usr/bin/time %M) and a byte compare of every restored file. Writes a
Markdown table, a CSV and a PNG plot (bits per byte against compression MB/s) into --out.
With --targets it instead measures the side-by-side figures of the speed targets.

Units: MB/s counts 10^6 input bytes per second; memory is in MiB (2^20 bytes); bits per byte is
8 * compressed bytes / input bytes. Standard library only; the peers come from Debian packages.
"""

import argparse
import concurrent.futures
import csv
import datetime
import fnmatch
import math
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, List, Optional

REPO_ROOT = Path(__file__).resolve().parent.parent
TIME_PROGRAM = "/usr/bin/time"

# The paths that go into the programs: an uncommitted change there makes a result "-dirty".
PROGRAM_SOURCE_PATHS = ["CMakeLists.txt", "driver", "coder", "model"]


class BenchError(Exception):
    pass


@dataclass
class Invocation:
    argv: List[str]
    stdoutPath: Optional[Path] = None  # the command's standard output goes to this file
    cwd: Optional[Path] = None


@dataclass
class Program:
    name: str
    command: str  # how a user types it, for the tables
    restoreCommand: str
    tool: str  # executable name (looked up on PATH) or absolute path
    package: Optional[str]  # Debian package that provides the tool; None for the zarvo builds
    compress: Callable[[str, Path, Path], Invocation]  # (tool, source, packed)
    decompress: Callable[[str, Path, Path, Path], Invocation]  # (tool, source, packed, restored)
    zarvoOption: Optional[int] = None
    extension: str = ""  # archivers append theirs to a name that lacks it
    resolvedTool: str = ""


def streamProgram(name, tool, package, compressFlags, decompressFlags):
    """A compressor that reads a file and writes its result on standard output."""
    return Program(
        name, " ".join([tool, *compressFlags]), " ".join([tool, *decompressFlags]), tool, package,
        lambda exe, src, packed: Invocation([exe, *compressFlags, "-c", str(src)], packed),  # -c: to stdout
        lambda exe, src, packed, restored: Invocation([exe, *decompressFlags, "-c", str(packed)], restored),
    )


def zarvoExecutable(buildDir, profile) -> Path:
    """The program in a build folder: at its top in older builds, in driver/ since the layers."""
    top = buildDir / f"zarvo-{profile}"
    nested = buildDir / "driver" / f"zarvo-{profile}"
    return nested if not os.access(top, os.X_OK) and os.access(nested, os.X_OK) else top


def zarvoProgram(profile, option, buildDir):
    exe = str(zarvoExecutable(buildDir, profile))
    return Program(
        f"zarvo-{profile}-{option}", f"zarvo-{profile} {option} IN OUT", f"zarvo-{profile} d OUT IN", exe, None,
        lambda exe, src, packed: Invocation([exe, str(option), str(src), str(packed)]),
        lambda exe, src, packed, restored: Invocation([exe, "d", str(packed), str(restored)]),
        zarvoOption=option,
    )


def sevenZipProgram():
    # PPMd is single-threaded. The archive stores only the file's base name.
    return Program(
        "7z-ppmd", "7z a -m0=PPMd:o=16:mem=1g OUT.7z IN", "7z e -so OUT.7z", "7z", "7zip",
        lambda exe, src, packed: Invocation(
            [exe, "a", "-bd", "-bso0", "-bsp0", "-m0=PPMd:o=16:mem=1g", str(packed), str(src)]),
        lambda exe, src, packed, restored: Invocation([exe, "e", "-bd", "-so", str(packed)], restored),
        extension=".7z",
    )


def zpaqProgram(method):
    # Run in the file's folder so the archive stores its base name, which extraction then renames.
    return Program(
        f"zpaq-m{method}", f"zpaq a OUT.zpaq IN -m{method} -t1", "zpaq x OUT.zpaq IN -to RESTORED -t1", "zpaq",
        "zpaq",
        lambda exe, src, packed: Invocation(
            [exe, "a", str(packed), src.name, f"-m{method}", "-t1"], cwd=src.parent),
        lambda exe, src, packed, restored: Invocation(
            [exe, "x", str(packed), src.name, "-to", str(restored), "-t1"], cwd=restored.parent),
        extension=".zpaq",
    )


def allPrograms(buildDir) -> List[Program]:
    return [
        zarvoProgram("a", 6, buildDir),
        zarvoProgram("a", 9, buildDir),
        zarvoProgram("b", 6, buildDir),
        zarvoProgram("b", 9, buildDir),
        streamProgram("gzip-9", "gzip", "gzip", ["-9"], ["-d"]),
        streamProgram("bzip2-9", "bzip2", "bzip2", ["-9"], ["-d"]),
        streamProgram("xz-9e", "xz", "xz-utils", ["-9e"], ["-d"]),
        streamProgram("zstd-19", "zstd", "zstd", ["-19", "-q"], ["-d", "-q"]),
        streamProgram("zstd-22-long", "zstd", "zstd", ["--ultra", "-22", "--long=27", "-q"],
                      ["-d", "--long=27", "-q"]),
        streamProgram("brotli-11", "brotli", "brotli", ["-q", "11", "-w", "24"], ["-d"]),
        sevenZipProgram(),
        zpaqProgram(4),
        zpaqProgram(5),
    ]


# --- tools and packages ---------------------------------------------------------------------------

# Debian's 7zip package names its program 7zz on some releases; the p7zip one is 7z or 7za.
TOOL_ALTERNATIVES = {"7z": ["7z", "7zz", "7za"]}


def findTool(tool) -> Optional[str]:
    if os.path.isabs(tool):
        return tool if os.access(tool, os.X_OK) else None
    for candidate in TOOL_ALTERNATIVES.get(tool, [tool]):
        found = shutil.which(candidate)
        if found:
            return found
    return None


def installPackages(packages, allowInstall):
    """apt-get install exactly the given packages (those whose tools are absent)."""
    if not packages:
        return
    names = " ".join(sorted(packages))
    if not allowInstall:
        raise BenchError(f"missing tools; install the Debian packages: {names}")
    prefix = [] if os.geteuid() == 0 else (["sudo"] if shutil.which("sudo") else None)
    if prefix is None:
        raise BenchError(f"missing tools and not root; install the Debian packages: {names}")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")

    def unknown():
        return [p for p in sorted(packages) if not aptCandidate(p)]

    if unknown():
        log("apt-get update (package lists do not know: %s)" % " ".join(unknown()))
        subprocess.run(prefix + ["apt-get", "update", "-q"], env=env, check=False,
                       stdout=subprocess.DEVNULL)
        if unknown():
            raise BenchError("no Debian package found for: " + " ".join(unknown()))
    log(f"apt-get install -y {names}")
    result = subprocess.run(prefix + ["apt-get", "install", "-y", "-q", *sorted(packages)], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise BenchError(f"apt-get install {names} failed:\n{result.stderr}")


def aptCandidate(package) -> bool:
    result = subprocess.run(["apt-cache", "policy", package], capture_output=True, text=True)
    match = re.search(r"Candidate:\s*(\S+)", result.stdout)
    return bool(match) and match.group(1) != "(none)"


def ensureTools(programs, allowInstall, needPlot):
    missing = set()
    for tool, package in [(TIME_PROGRAM, "time"), ("cmp", "diffutils")] + \
            ([("gnuplot", "gnuplot-nox")] if needPlot else []):
        if not findTool(tool):
            missing.add(package)
    for program in programs:
        if program.package and not findTool(program.tool):
            missing.add(program.package)
    installPackages(missing, allowInstall)
    for program in programs:
        program.resolvedTool = findTool(program.tool) or ""
        if not program.resolvedTool:
            raise BenchError(f"{program.name}: {program.tool} not found")


def packageVersion(package) -> str:
    result = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True)
    return result.stdout.strip() if result.returncode == 0 else ""


# --- machine, commit ------------------------------------------------------------------------------

def machineDescription() -> str:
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


def buildSourceDir(buildDir) -> Path:
    cache = buildDir / "CMakeCache.txt"
    if cache.exists():
        match = re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", cache.read_text(), re.M)
        if match:
            return Path(match.group(1))
    return REPO_ROOT


def buildType(buildDir) -> str:
    cache = buildDir / "CMakeCache.txt"
    if cache.exists():
        match = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", cache.read_text(), re.M)
        if match:
            return match.group(1)
    return ""


def commitDescription(sourceDir) -> str:
    def git(*args):
        return subprocess.run(["git", "-C", str(sourceDir), *args], capture_output=True, text=True)

    head = git("rev-parse", "--short=10", "HEAD")
    if head.returncode != 0:
        return "unknown"  # the source folder is gone or not a git checkout
    dirty = git("status", "--porcelain", "--", *PROGRAM_SOURCE_PATHS).stdout.strip()
    return head.stdout.strip() + ("-dirty" if dirty else "")


# --- measuring ------------------------------------------------------------------------------------

_logLock = threading.Lock()


def log(message):
    with _logLock:
        print(message, flush=True)


def shout(message):
    """A failure nobody should miss: a framed message on standard error."""
    bar = "!" * 78
    with _logLock:
        print(f"\n{bar}\n!! {message}\n{bar}\n", file=sys.stderr, flush=True)


@dataclass
class RunResult:
    seconds: float
    peakKiB: int
    stdout: str


def runMeasured(invocation: Invocation, timeFile: Path) -> RunResult:
    """Runs one command under /usr/bin/time; wall time is taken around it here."""
    argv = [TIME_PROGRAM, "-f", "%M", "-o", str(timeFile), *invocation.argv]
    if invocation.stdoutPath is not None:
        with open(invocation.stdoutPath, "wb") as out:
            start = time.perf_counter()
            result = subprocess.run(argv, stdout=out, stderr=subprocess.PIPE, cwd=invocation.cwd)
            seconds = time.perf_counter() - start
        stdout = ""
    else:
        start = time.perf_counter()
        result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=invocation.cwd)
        seconds = time.perf_counter() - start
        stdout = result.stdout.decode(errors="replace")
    if result.returncode != 0:
        raise BenchError(f"`{' '.join(invocation.argv)}` exited with status {result.returncode}: "
                         f"{result.stderr.decode(errors='replace').strip()[-2000:]} {stdout.strip()[-500:]}")
    # On failure time writes a status line first; the figure is always the last line.
    peakKiB = int(timeFile.read_text().split()[-1])
    return RunResult(seconds, peakKiB, stdout)


def sameBytes(original: Path, restored: Path) -> Optional[str]:
    """None when equal, else cmp's report."""
    result = subprocess.run(["cmp", str(original), str(restored)], capture_output=True, text=True)
    if result.returncode == 0:
        return None
    return (result.stdout + result.stderr).strip() or f"cmp exited with status {result.returncode}"


def summaryMegabytes(stdout) -> Optional[int]:
    match = re.search(r"using (\d+) MB memory", stdout)
    return int(match.group(1)) if match else None


def removeIfPresent(path: Path):
    if path.is_dir():
        shutil.rmtree(path)
    elif path.exists() or path.is_symlink():
        path.unlink()


@dataclass
class Measurement:
    file: str
    program: str
    inputBytes: int
    packedBytes: int = 0
    compressSeconds: List[float] = field(default_factory=list)
    decompressSeconds: List[float] = field(default_factory=list)
    compressPeakKiB: List[int] = field(default_factory=list)
    decompressPeakKiB: List[int] = field(default_factory=list)
    countedMB: Optional[int] = None  # zarvo's own figure from its summary line
    error: Optional[str] = None  # a failed command or a restored file that differs

    @property
    def ok(self):
        return self.error is None and bool(self.compressSeconds) and bool(self.decompressSeconds)


class Workbench:
    """One program on one file in a private folder: compress and decompress runs, each verified."""

    def __init__(self, program: Program, source: Path, folder: Path):
        self.program, self.source, self.folder = program, source, folder
        folder.mkdir(parents=True, exist_ok=True)
        self.packed = folder / ("packed" + program.extension)
        self.restored = folder / "restored"
        self.timeFile = folder / "time.txt"
        self.measurement = Measurement(source.name, program.name, source.stat().st_size)

    def compressOnce(self):
        removeIfPresent(self.packed)  # zpaq and 7z add to an existing archive
        run = runMeasured(self.program.compress(self.program.resolvedTool, self.source, self.packed), self.timeFile)
        size = self.packed.stat().st_size
        m = self.measurement
        if m.packedBytes and size != m.packedBytes:
            raise BenchError(f"compressed size changed between runs: {m.packedBytes} then {size}")
        m.packedBytes = size
        m.compressSeconds.append(run.seconds)
        m.compressPeakKiB.append(run.peakKiB)
        if self.program.zarvoOption is not None:
            m.countedMB = summaryMegabytes(run.stdout)

    def decompressOnce(self):
        removeIfPresent(self.restored)  # zpaq refuses to overwrite
        run = runMeasured(self.program.decompress(self.program.resolvedTool, self.source, self.packed,
                                                  self.restored), self.timeFile)
        m = self.measurement
        m.decompressSeconds.append(run.seconds)
        m.decompressPeakKiB.append(run.peakKiB)
        difference = sameBytes(self.source, self.restored)
        removeIfPresent(self.restored)
        if difference:
            raise BenchError(f"RESTORED FILE DIFFERS FROM THE ORIGINAL: {difference}")

    def guarded(self, step):
        """Runs a step unless an earlier one failed; a failure is recorded and shouted."""
        if self.measurement.error:
            return
        try:
            step()
        except (BenchError, OSError, ValueError) as failure:
            self.measurement.error = str(failure)
            shout(f"{self.program.name} on {self.source.name}: {failure}")

    def finish(self) -> Measurement:
        removeIfPresent(self.folder)
        return self.measurement


def measureFile(programs, source: Path, workRoot: Path, runs: int) -> List[Measurement]:
    results = []
    for program in programs:
        bench = Workbench(program, source, workRoot / source.name / program.name)
        for _ in range(runs):
            bench.guarded(bench.compressOnce)
        for _ in range(runs):
            bench.guarded(bench.decompressOnce)
        m = bench.finish()
        results.append(m)
        if m.ok:
            log(f"{source.name:<18} {program.name:<14} {m.packedBytes:>11} B {bitsPerByte(m):7.3f} bpb "
                f"{mbps(m.inputBytes, median(m.compressSeconds)):9.3f} MB/s c "
                f"{mbps(m.inputBytes, median(m.decompressSeconds)):9.3f} MB/s d "
                f"{mib(max(m.compressPeakKiB + m.decompressPeakKiB)):8.1f} MiB")
    return results


# --- figures --------------------------------------------------------------------------------------

def median(values):
    return statistics.median(values)


def mbps(inputBytes, seconds):
    return inputBytes / 1e6 / seconds if seconds > 0 else float("inf")


def mib(kib):
    return kib / 1024


def bitsPerByte(m):
    return 8 * m.packedBytes / m.inputBytes if m.inputBytes else 0.0


@dataclass
class Total:
    program: str
    files: int
    inputBytes: int
    packedBytes: int
    compressSeconds: float  # sum of the per-file medians
    decompressSeconds: float
    compressPeakKiB: int  # largest over the files
    decompressPeakKiB: int
    failed: int

    @property
    def bitsPerByte(self):
        return 8 * self.packedBytes / self.inputBytes if self.inputBytes else 0.0


def totals(measurements: List[Measurement], programNames: List[str]) -> List[Total]:
    result = []
    for name in programNames:
        rows = [m for m in measurements if m.program == name]
        good = [m for m in rows if m.ok]
        result.append(Total(
            name, len(good),
            sum(m.inputBytes for m in good), sum(m.packedBytes for m in good),
            sum(median(m.compressSeconds) for m in good), sum(median(m.decompressSeconds) for m in good),
            max((max(m.compressPeakKiB) for m in good), default=0),
            max((max(m.decompressPeakKiB) for m in good), default=0),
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
    loadAverage: float  # of the whole machine over the minute before the start: others' work slows ours

    def heading(self):
        jobsNote = "one file at a time" if self.jobs == 1 else \
            f"{self.jobs} files in parallel (timings are noisier than one at a time)"
        return (f"Measured {self.date} on {self.machine} (load average {self.loadAverage:.1f} at the start); "
                f"zarvo at commit {self.commit}; median of {self.runs} run{'s' if self.runs != 1 else ''}, "
                f"{jobsNote}.")


def writeCsv(path: Path, measurements, totalRows, programs):
    commands = {p.name: p.command for p in programs}
    with open(path, "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["file", "program", "command", "input_bytes", "compressed_bytes", "bits_per_byte",
                         "compress_seconds", "decompress_seconds", "compress_mb_per_s", "decompress_mb_per_s",
                         "compress_peak_mib", "decompress_peak_mib", "runs", "status"])
        for m in measurements:
            if m.ok:
                c, d = median(m.compressSeconds), median(m.decompressSeconds)
                writer.writerow([m.file, m.program, commands[m.program], m.inputBytes, m.packedBytes,
                                 f"{bitsPerByte(m):.4f}", f"{c:.4f}", f"{d:.4f}",
                                 f"{mbps(m.inputBytes, c):.4f}", f"{mbps(m.inputBytes, d):.4f}",
                                 f"{mib(max(m.compressPeakKiB)):.1f}", f"{mib(max(m.decompressPeakKiB)):.1f}",
                                 len(m.compressSeconds), "ok"])
            else:
                writer.writerow([m.file, m.program, commands[m.program], m.inputBytes, "", "", "", "", "", "",
                                 "", "", "", "FAILED: " + (m.error or "incomplete")])
        for t in totalRows:
            writer.writerow(["TOTAL", t.program, commands[t.program], t.inputBytes, t.packedBytes,
                             f"{t.bitsPerByte:.4f}", f"{t.compressSeconds:.4f}", f"{t.decompressSeconds:.4f}",
                             f"{mbps(t.inputBytes, t.compressSeconds):.4f}",
                             f"{mbps(t.inputBytes, t.decompressSeconds):.4f}",
                             f"{mib(t.compressPeakKiB):.1f}", f"{mib(t.decompressPeakKiB):.1f}", "",
                             "ok" if not t.failed else f"FAILED on {t.failed} file(s)"])


def markdownTable(header, rows, alignRight):
    lines = ["| " + " | ".join(header) + " |",
             "|" + "|".join("---:" if right else "---" for right in alignRight) + "|"]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return "\n".join(lines)


def writeMarkdown(path: Path, context: Context, measurements, totalRows, programs, files, plotName):
    byKey = {(m.file, m.program): m for m in measurements}
    names = [p.name for p in programs]
    corpusBytes = sum(f.stat().st_size for f in files)
    out = [f"# zarvo and peers on corpus `{context.corpus.name}`", "",
           f"{len(files)} files, {corpusBytes:,} bytes. {context.heading()}", "",
           "Totals: bits per byte over all files; MB/s is 10^6 input bytes over the summed per-file median "
           "times; peak is the largest resident set over the files (compress / decompress).", ""]
    rows = []
    for t in totalRows:
        if t.failed:
            rows.append([t.program, f"FAILED on {t.failed} file(s)", "", "", "", ""])
            continue
        rows.append([t.program, f"{t.packedBytes:,}", f"{t.bitsPerByte:.3f}",
                     f"{mbps(t.inputBytes, t.compressSeconds):.3f}", f"{mbps(t.inputBytes, t.decompressSeconds):.3f}",
                     f"{mib(t.compressPeakKiB):.0f} / {mib(t.decompressPeakKiB):.0f}"])
    totalsTable = markdownTable(["Program", "Compressed bytes", "Bits/byte", "Compress MB/s", "Decompress MB/s",
                                 "Peak MiB"], rows, [False, True, True, True, True, True])
    out.append(totalsTable)
    out += ["", f"![bits per byte against compression speed]({plotName})", "", "Bits per byte per file:", ""]
    rows = []
    for f in files:
        cells = [f.name]
        for name in names:
            m = byKey.get((f.name, name))
            cells.append(f"{bitsPerByte(m):.3f}" if m and m.ok else "FAILED")
        rows.append(cells)
    out.append(markdownTable(["File"] + names, rows, [False] + [True] * len(names)))
    out += ["", "Per file and program:", ""]
    rows = []
    for f in files:
        for name in names:
            m = byKey.get((f.name, name))
            if m is None:
                continue
            if not m.ok:
                rows.append([f.name, name, f"{m.inputBytes:,}", "FAILED", "", "", "", ""])
                continue
            c, d = median(m.compressSeconds), median(m.decompressSeconds)
            rows.append([f.name, name, f"{m.inputBytes:,}", f"{m.packedBytes:,}", f"{bitsPerByte(m):.3f}",
                         f"{mbps(m.inputBytes, c):.3f}", f"{mbps(m.inputBytes, d):.3f}",
                         f"{mib(max(m.compressPeakKiB)):.0f} / {mib(max(m.decompressPeakKiB)):.0f}"])
    out.append(markdownTable(["File", "Program", "Input bytes", "Compressed bytes", "Bits/byte", "Compress MB/s",
                              "Decompress MB/s", "Peak MiB"], rows,
                             [False, False, True, True, True, True, True, True]))
    out += ["", "Commands:", ""]
    rows = []
    for p in programs:
        version = packageVersion(p.package) if p.package else ""
        rows.append([p.name, f"`{p.command}`", f"`{p.restoreCommand}`",
                     f"{p.package} {version}" if version else "this build"])
    out.append(markdownTable(["Program", "Compress", "Decompress", "Debian package"], rows, [False] * 4))
    path.write_text("\n".join(out) + "\n")
    return totalsTable


def gnuplotQuote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


# Plot geometry for placing labels: the plot area of a 1100x750 picture is about 990x620 pixels, and
# a character of the 11-point font about 7x16 pixels.
CHAR_WIDTH, CHAR_HEIGHT = 7 / 990, 16 / 620


def placeLabels(points):
    """Label offsets in characters, each label beside its point and clear of the others and the points.

    points: (label, u, v) in plot-area units 0..1. Returns [(dx, dy, alignRight)]."""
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


def writePlot(path: Path, context: Context, totalRows):
    points = [t for t in totalRows if not t.failed and t.compressSeconds > 0]
    if not points:
        return
    speeds = [mbps(t.inputBytes, t.compressSeconds) for t in points]
    ratios = [t.bitsPerByte for t in points]
    xMin, xMax = min(speeds) / 1.6, max(speeds) * 2.5
    ySpan = max(max(ratios) - min(ratios), 0.1)
    yMin, yMax = min(ratios) - 0.06 * ySpan, max(ratios) + 0.08 * ySpan
    logRange = math.log(xMax / xMin)
    uv = [(t.program, math.log(x / xMin) / logRange, (y - yMin) / (yMax - yMin))
          for t, x, y in zip(points, speeds, ratios)]
    title = (f"{context.corpus.name} corpus, totals over its files, {context.date}, commit {context.commit}\\n"
             f"{context.machine}, median of {context.runs}" + (f", {context.jobs} jobs" if context.jobs > 1 else ""))
    lines = [
        "set terminal pngcairo size 1100,750 font 'sans,11'",
        f"set output {gnuplotQuote(str(path))}",
        f"set title \"{title}\"",
        "set logscale x",
        f"set xrange [{xMin:.6g}:{xMax:.6g}]",
        f"set yrange [{yMin:.6g}:{yMax:.6g}]",
        "set xlabel 'compression speed, MB/s (log scale)'",
        "set ylabel 'bits per byte'",
        "set grid",
        "set key bottom right box opaque",
    ]
    for (t, x, y), (dx, dy, right) in zip(zip(points, speeds, ratios), placeLabels(uv)):
        lines.append(f"set label {gnuplotQuote(t.program)} at {x:.6g},{y:.6g} offset char {dx},{dy} "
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


# --- the comparison -------------------------------------------------------------------------------

def selectPrograms(programs: List[Program], selection: Optional[str]) -> List[Program]:
    if not selection or selection == "all":
        return programs
    chosen = []
    for pattern in (s.strip() for s in selection.split(",")):
        if pattern == "peers":
            matches = [p for p in programs if p.package]
        else:
            pattern = "zarvo-*" if pattern == "zarvo" else pattern
            matches = [p for p in programs if fnmatch.fnmatchcase(p.name, pattern)]
        if not matches:
            raise BenchError(f"no program matches {pattern!r}; known: {', '.join(p.name for p in programs)}")
        chosen += matches
    return [p for p in programs if p in chosen]  # keep the table's order


def selectFiles(corpus: Path, selection: Optional[str]) -> List[Path]:
    files = sorted(p for p in corpus.iterdir() if p.is_file() and not p.name.startswith("."))
    if selection:
        patterns = [s.strip() for s in selection.split(",")]
        unmatched = [pat for pat in patterns if not any(fnmatch.fnmatchcase(f.name, pat) for f in files)]
        if unmatched:
            raise BenchError(f"no file in {corpus} matches {', '.join(unmatched)}")
        files = [f for f in files if any(fnmatch.fnmatchcase(f.name, pat) for pat in patterns)]
    if not files:
        raise BenchError(f"no files in {corpus}")
    return files


def runComparison(args, programs, files, context, workRoot: Path) -> int:
    log(context.heading())
    if args.jobs > 1:
        log(f"note: {args.jobs} files run in parallel, so the timings are noisier than with --jobs 1")
    measurements: List[Measurement] = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for result in pool.map(lambda f: measureFile(programs, f, workRoot, args.runs), files):
            measurements += result
    totalRows = totals(measurements, [p.name for p in programs])
    out = args.out
    out.mkdir(parents=True, exist_ok=True)
    stem = args.name or context.corpus.name
    writeCsv(out / f"{stem}.csv", measurements, totalRows, programs)
    writePlot(out / f"{stem}.png", context, totalRows)
    totalsTable = writeMarkdown(out / f"{stem}.md", context, measurements, totalRows, programs, files,
                                f"{stem}.png")
    log(f"\n{totalsTable}\n\nwrote {out / (stem + '.md')}, {stem}.csv and {stem}.png")
    failures = [m for m in measurements if not m.ok]
    if failures:
        shout(f"{len(failures)} measurement(s) FAILED; see above. The tables mark them FAILED.")
        return 1
    return 0


# --- the targets ----------------------------------------------------------------------------------

def interleaved(benches: List[Workbench], runs: int):
    """Compress then decompress runs, alternating the programs so they share the machine's state. Every
    other round runs them in reverse order (A B, B A, ...): on a shared machine the first of two
    back-to-back runs can be faster whichever program it is."""
    for turn in range(runs):
        for b in benches if turn % 2 == 0 else reversed(benches):
            b.guarded(b.compressOnce)
    for turn in range(runs):
        for b in benches if turn % 2 == 0 else reversed(benches):
            b.guarded(b.decompressOnce)
    return [b.finish() for b in benches]


DIRECTIONS = (("compress", lambda m: m.compressSeconds),
              ("decompress", lambda m: m.decompressSeconds))


def comparisonRows(figureName, program, ours, theirs, goal, atLeast, byTime):
    """Rows comparing two programs over the same files, per direction: the ratio of their MB/s over all
    the files, or with byTime the ratio of their summed wall times. The ratio is the median of the
    run-by-run ratios (run i of both programs on every file, which ran side by side), so that a
    slow spell of the machine during one run moves one ratio, not one program's median. goal is
    one number for both directions or a (compress, decompress) pair."""
    rows = []
    goals = goal if isinstance(goal, tuple) else (goal, goal)
    for (direction, runSeconds), goal in zip(DIRECTIONS, goals):
        oursRuns = [sum(run) for run in zip(*map(runSeconds, ours))]
        theirsRuns = [sum(run) for run in zip(*map(runSeconds, theirs))]
        oursSeconds, theirsSeconds = median(oursRuns), median(theirsRuns)
        oursBytes, theirsBytes = sum(m.inputBytes for m in ours), sum(m.inputBytes for m in theirs)
        if byTime:
            value = median([o / t for o, t in zip(oursRuns, theirsRuns)])
            measured = f"{oursSeconds:.3f} s vs {theirsSeconds:.3f} s"
        else:
            oursRate = mbps(oursBytes, oursSeconds)
            theirsRate = mbps(theirsBytes, theirsSeconds)
            value = median([mbps(oursBytes, o) / mbps(theirsBytes, t) for o, t in zip(oursRuns, theirsRuns)])
            measured = f"{oursRate:.3f} vs {theirsRate:.3f} MB/s"
        met = value >= goal if atLeast else value <= goal
        rows.append([figureName, program, direction, measured, f"{value:.2f}",
                     f"{'>=' if atLeast else '<='} {goal:.2f}", "met" if met else "MISSED"])
    return rows


def baselineProgram(profile, option, baselineDir):
    """zarvo of an older build, named apart from the build under test."""
    program = zarvoProgram(profile, option, baselineDir)
    program.name = f"base-zarvo-{profile}-{option}"
    return program


def firstMiB(source: Path, workRoot: Path) -> Path:
    cut = workRoot / f"first-MiB-of-{source.name}"
    with open(source, "rb") as src:
        cut.write_bytes(src.read(1 << 20))
    return cut


# Targets against the baseline build: the speed ratio old / new per option, (compress, decompress).
BASELINE_GOALS = {0: (1.5, 1.3), 6: (1.5, 1.3), 9: (1.0, 1.0)}


def runTargets(args, buildDir, context, workRoot: Path) -> int:
    corpus = context.corpus
    texts = selectFiles(corpus, "text-*.txt")
    zarvo = {(profile, option): zarvoProgram(profile, option, buildDir)
             for profile in "ab" for option in (0, 6, 9)}
    baseline = {}
    if args.baseline is not None:
        baseline = {(profile, option): baselineProgram(profile, option, args.baseline)
                    for profile in "ab" for option in BASELINE_GOALS}
    zpaq4 = zpaqProgram(4)
    ensureTools(list(zarvo.values()) + list(baseline.values()) + [zpaq4], not args.no_install, needPlot=False)
    log(context.heading())
    rows = []
    measurements: List[Measurement] = []

    def sideBySide(programs, source, label):
        """The programs on one file, alternately; returns their measurements in the same order."""
        benches = [Workbench(p, source, workRoot / f"{label}-{p.name}") for p in programs]
        result = interleaved(benches, args.runs)
        measurements.extend(result)
        return result

    # The first MiB of the prose and of the executable (or of the largest text file).
    prose = corpus / "text-prose.txt"
    cutSources = [prose if prose.exists() else max(texts, key=lambda p: p.stat().st_size)]
    executable = corpus / "bin-elf"
    if executable.exists():
        cutSources.append(executable)
    cuts = [firstMiB(source, workRoot) for source in cutSources]

    # The build under test against the baseline build, on the same cuts, alternately.
    for profile in "ab":
        for option, goals in BASELINE_GOALS.items() if baseline else ():
            for cut in cuts:
                pair = sideBySide([zarvo[profile, option], baseline[profile, option]], cut, f"base-{cut.name}")
                if all(m.ok for m in pair):
                    rows += comparisonRows(f"option {option} / baseline option {option}, MB/s on "
                                           f"{cut.stat().st_size:,} bytes of {cut.name[len('first-MiB-of-'):]}",
                                           f"zarvo-{profile}", pair[:1], pair[1:], goals, atLeast=True,
                                           byTime=False)

    # Option 6 against zpaq method 4 on the text files, file by file.
    for profile in "ab":
        pairs = [sideBySide([zarvo[profile, 6], zpaq4], f, f.name) for f in texts]
        if all(m.ok for pair in pairs for m in pair):
            rows += comparisonRows(f"option 6 / zpaq -m4 -t1, MB/s over {len(texts)} text files",
                                   f"zarvo-{profile}", [p[0] for p in pairs], [p[1] for p in pairs],
                                   (1.8, 1.6), atLeast=True, byTime=False)

    # Option 9 against option 0 on 1 MiB: what memory latency and page faults cost.
    for profile in "ab":
        for cut in cuts:
            pair = sideBySide([zarvo[profile, 9], zarvo[profile, 0]], cut, f"cut-{cut.name}")
            if all(m.ok for m in pair):
                rows += comparisonRows(f"option 9 / option 0, wall time on {cut.stat().st_size:,} bytes of "
                                       f"{cut.name[len('first-MiB-of-'):]}", f"zarvo-{profile}", pair[:1],
                                       pair[1:], 1.3, atLeast=False, byTime=True)

    largest = max(texts, key=lambda p: p.stat().st_size)
    for profile in "ab":
        pair = sideBySide([zarvo[profile, 9], zarvo[profile, 6]], largest, "largest")
        if all(m.ok for m in pair):
            rows += comparisonRows(f"option 9 / option 6, MB/s on {largest.name} ({largest.stat().st_size:,} "
                                   f"bytes)", f"zarvo-{profile}", pair[:1], pair[1:], 0.8, atLeast=True,
                                   byTime=False)

    # An empty input creates no model components: this is process start, construction and tables.
    empty = workRoot / "empty"
    empty.write_bytes(b"")
    startRows = []
    for profile in "ab":
        [m] = sideBySide([zarvo[profile, 0]], empty, "empty")
        if m.ok:
            startRows.append([f"zarvo-{profile}", f"{median(m.compressSeconds) * 1000:.1f}",
                              f"{median(m.decompressSeconds) * 1000:.1f}"])

    # Peak resident memory less the model memory of the summary line, the largest excess per
    # program, option and direction over all the runs above.
    worst = {}
    for m in measurements:
        if not m.ok or m.countedMB is None or m.inputBytes == 0 or m.program.startswith("base-"):
            continue
        for direction, peaks in (("compress", m.compressPeakKiB), ("decompress", m.decompressPeakKiB)):
            excess = mib(max(peaks)) - m.countedMB
            key = (m.program, direction)
            if key not in worst or excess > worst[key][0]:
                worst[key] = (excess, mib(max(peaks)), m.countedMB, m.file)
    memoryRows = [[program, direction, f"{peak:.1f}", counted, f"{excess:+.1f}", file,
                   "met" if excess <= 4 else "MISSED"]
                  for (program, direction), (excess, peak, counted, file) in sorted(worst.items())]

    out = args.out
    out.mkdir(parents=True, exist_ok=True)
    stem = (args.name or corpus.name) + "-targets"
    text = [f"# zarvo speed targets on corpus `{corpus.name}`", "", context.heading(),
            "The programs of each row ran alternately on the same files; a ratio is the median of the "
            "run-by-run ratios, the measured figures are each program's median." +
            (f" Baseline (`base-zarvo-*`): the build of commit {commitDescription(buildSourceDir(args.baseline))}."
             if baseline else ""), "",
            markdownTable(["Figure", "Program", "Direction", "Measured", "Ratio", "Target", "Verdict"], rows,
                          [False, False, False, True, True, True, False]), "",
            "Peak resident memory less the model memory of the summary line (`using N MB memory`, rounded "
            "down), the largest over the runs above:", "",
            markdownTable(["Program", "Direction", "Peak RSS MiB", "Summary MB", "Excess MiB", "On", "Target 4"],
                          memoryRows, [False, False, True, True, True, False, False]), "",
            "Wall time of a whole run on an empty input (process start, construction and tables; option 0):", "",
            markdownTable(["Program", "Compress ms", "Decompress ms"], startRows, [False, True, True])]
    (out / f"{stem}.md").write_text("\n".join(text) + "\n")
    log("\n" + "\n".join(text[2:]))
    log(f"\nwrote {out / (stem + '.md')}")
    failures = [m for m in measurements if not m.ok]
    if failures:
        shout(f"{len(failures)} measurement(s) FAILED; see above.")
        return 1
    return 0


# --- entry ----------------------------------------------------------------------------------------

def parseArguments(argv):
    parser = argparse.ArgumentParser(
        description="Compare zarvo-a and zarvo-b with other compressors over a corpus folder.",
        epilog="Programs: " + ", ".join(p.name for p in allPrograms(Path("."))) +
               "; groups: all, zarvo, peers; shell patterns work (zarvo-*-6).")
    parser.add_argument("corpus", type=Path, help="folder of input files (for example a corpus's small/)")
    parser.add_argument("build", type=Path, help="zarvo build folder holding zarvo-a and zarvo-b (Release)")
    parser.add_argument("--programs", help="comma-separated programs or patterns (default: all)")
    parser.add_argument("--files", help="comma-separated file names or patterns within the corpus (default: all)")
    parser.add_argument("--runs", type=int, default=3, help="runs per measurement; the median counts (default 3)")
    parser.add_argument("--jobs", type=int, default=1,
                        help="files measured in parallel (default 1; more makes timings noisier)")
    parser.add_argument("--out", type=Path, help="folder for the table, CSV and plot "
                                                 "(default: a new folder under the system's temp folder)")
    parser.add_argument("--name", help="base name of the output files (default: the corpus folder's name)")
    parser.add_argument("--targets", action="store_true",
                        help="measure the side-by-side speed and memory targets instead of the comparison")
    parser.add_argument("--baseline", type=Path,
                        help="with --targets: an older zarvo build folder to measure the build against, "
                             "side by side on the first MiB of the prose and of the executable")
    parser.add_argument("--no-install", action="store_true", help="fail instead of installing missing packages")
    args = parser.parse_args(argv)
    if args.runs < 1 or args.jobs < 1:
        parser.error("--runs and --jobs must be at least 1")
    return args


def main(argv=None) -> int:
    args = parseArguments(argv)
    corpus, buildDir = args.corpus.resolve(), args.build.resolve()
    try:
        if not corpus.is_dir():
            raise BenchError(f"{corpus}: not a folder")
        for profile in "ab":
            if not os.access(zarvoExecutable(buildDir, profile), os.X_OK):
                raise BenchError(f"{buildDir}: no zarvo-{profile} here; build it first "
                                 f"(cmake -S . -B {args.build} && cmake --build {args.build} -j)")
        if args.baseline is not None:
            args.baseline = args.baseline.resolve()
            for profile in "ab":
                if not os.access(zarvoExecutable(args.baseline, profile), os.X_OK):
                    raise BenchError(f"{args.baseline}: no zarvo-{profile} here")
        kind = buildType(buildDir)
        if kind and kind != "Release":
            shout(f"{buildDir} is a {kind} build; the figures are only meaningful for Release")
        if args.out is None:
            args.out = Path(tempfile.mkdtemp(prefix="zarvo-bench-"))
        args.out = args.out.resolve()
        context = Context(corpus, datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), machineDescription(),
                          commitDescription(buildSourceDir(buildDir)), args.runs, args.jobs, os.getloadavg()[0])
        workRoot = Path(tempfile.mkdtemp(prefix="zarvo-bench-work-"))
        if REPO_ROOT in workRoot.parents:
            raise BenchError(f"the temp folder {workRoot} is inside the repository; set TMPDIR elsewhere")
        try:
            if args.targets:
                return runTargets(args, buildDir, context, workRoot)
            programs = selectPrograms(allPrograms(buildDir), args.programs)
            files = selectFiles(corpus, args.files)
            ensureTools(programs, not args.no_install, needPlot=True)
            return runComparison(args, programs, files, context, workRoot)
        finally:
            shutil.rmtree(workRoot, ignore_errors=True)
    except BenchError as failure:
        shout(str(failure))
        return 1


if __name__ == "__main__":
    sys.exit(main())

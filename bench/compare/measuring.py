"""Measuring one program on one file: wall time, peak resident memory and a verified round trip.

Every run is a whole process under /usr/bin/time (its %M, the peak resident set in KiB); the wall
time is taken around it here. A restored file is compared with the original byte for byte.
Units: MB/s counts 10^6 input bytes per second; memory is in MiB (2^20 bytes).
"""

import fnmatch
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Iterator, List, Optional, Sequence, TypeVar

TIME_PROGRAM = "/usr/bin/time"


class BenchError(Exception):
    pass


_log_lock = threading.Lock()


def log(message):
    with _log_lock:
        print(message, flush=True)


def shout(message):
    """A failure nobody should miss: a framed message on standard error."""
    bar = "!" * 78
    with _log_lock:
        print(f"\n{bar}\n!! {message}\n{bar}\n", file=sys.stderr, flush=True)


# --- figures --------------------------------------------------------------------------------------

def median(values):
    return statistics.median(values)


def mbps(input_bytes, seconds):
    return input_bytes / 1e6 / seconds if seconds > 0 else float("inf")


def mib(kib):
    return kib / 1024


def bits_per_byte(m):
    return 8 * m.packed_bytes / m.input_bytes if m.input_bytes else 0.0


# --- the paired run order -------------------------------------------------------------------------

T = TypeVar("T")


def paired_order(items: Sequence[T], rounds: int) -> Iterator[T]:
    """The items once per round, every other round in reverse: A B, B A, A B, ... so that two items
    over two rounds make an A B B A quartet. Neither always runs first: on a shared virtual machine
    the first of two back-to-back runs was measured up to 20 % faster, whichever it was."""
    for turn in range(rounds):
        yield from (items if turn % 2 == 0 else reversed(items))


# --- one run --------------------------------------------------------------------------------------

@dataclass
class Invocation:
    argv: List[str]
    stdout_path: Optional[Path] = None  # the command's standard output goes to this file
    cwd: Optional[Path] = None


@dataclass
class RunResult:
    seconds: float
    peak_kib: int
    stdout: str


def run_measured(invocation: Invocation, time_file: Path) -> RunResult:
    """Runs one command under /usr/bin/time; wall time is taken around it here."""
    argv = [TIME_PROGRAM, "-f", "%M", "-o", str(time_file), *invocation.argv]
    if invocation.stdout_path is not None:
        with open(invocation.stdout_path, "wb") as out:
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
    peak_kib = int(time_file.read_text().split()[-1])
    return RunResult(seconds, peak_kib, stdout)


def same_bytes(original: Path, restored: Path) -> Optional[str]:
    """None when equal, else cmp's report."""
    result = subprocess.run(["cmp", str(original), str(restored)], capture_output=True, text=True)
    if result.returncode == 0:
        return None
    return (result.stdout + result.stderr).strip() or f"cmp exited with status {result.returncode}"


def summary_megabytes(stdout) -> Optional[int]:
    match = re.search(r"using (\d+) MB memory", stdout)
    return int(match.group(1)) if match else None


def remove_if_present(path: Path):
    if path.is_dir():
        shutil.rmtree(path)
    elif path.exists() or path.is_symlink():
        path.unlink()


# --- one program on one file ----------------------------------------------------------------------

@dataclass
class Measurement:
    file: str
    program: str
    input_bytes: int
    packed_bytes: int = 0
    compress_seconds: List[float] = field(default_factory=list)
    decompress_seconds: List[float] = field(default_factory=list)
    compress_peak_kib: List[int] = field(default_factory=list)
    decompress_peak_kib: List[int] = field(default_factory=list)
    counted_mb: Optional[int] = None  # zarvo's own figure from its summary line
    error: Optional[str] = None  # a failed command or a restored file that differs

    @property
    def ok(self):
        return self.error is None and bool(self.compress_seconds) and bool(self.decompress_seconds)


class Workbench:
    """One program (a peers.Program) on one file in a private folder: compress and decompress runs,
    each verified."""

    def __init__(self, program, source: Path, folder: Path):
        self.program, self.source, self.folder = program, source, folder
        folder.mkdir(parents=True, exist_ok=True)
        self.packed = folder / ("packed" + program.extension)
        self.restored = folder / "restored"
        self.time_file = folder / "time.txt"
        self.measurement = Measurement(source.name, program.name, source.stat().st_size)

    def compress_once(self):
        remove_if_present(self.packed)  # zpaq and 7z add to an existing archive
        run = run_measured(self.program.compress(self.program.resolved_tool, self.source, self.packed),
                           self.time_file)
        size = self.packed.stat().st_size
        m = self.measurement
        if m.packed_bytes and size != m.packed_bytes:
            raise BenchError(f"compressed size changed between runs: {m.packed_bytes} then {size}")
        m.packed_bytes = size
        m.compress_seconds.append(run.seconds)
        m.compress_peak_kib.append(run.peak_kib)
        if self.program.zarvo_option is not None:
            m.counted_mb = summary_megabytes(run.stdout)

    def decompress_once(self):
        remove_if_present(self.restored)  # zpaq refuses to overwrite
        run = run_measured(self.program.decompress(self.program.resolved_tool, self.source, self.packed,
                                                   self.restored), self.time_file)
        m = self.measurement
        m.decompress_seconds.append(run.seconds)
        m.decompress_peak_kib.append(run.peak_kib)
        difference = same_bytes(self.source, self.restored)
        remove_if_present(self.restored)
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
        remove_if_present(self.folder)
        return self.measurement


def measure_file(programs, source: Path, work_root: Path, runs: int) -> List[Measurement]:
    """Each program on its own: its compress runs, then its decompress runs."""
    results = []
    for program in programs:
        bench = Workbench(program, source, work_root / source.name / program.name)
        for _ in range(runs):
            bench.guarded(bench.compress_once)
        for _ in range(runs):
            bench.guarded(bench.decompress_once)
        m = bench.finish()
        results.append(m)
        if m.ok:
            log(f"{source.name:<18} {program.name:<14} {m.packed_bytes:>11} B {bits_per_byte(m):7.3f} bpb "
                f"{mbps(m.input_bytes, median(m.compress_seconds)):9.3f} MB/s c "
                f"{mbps(m.input_bytes, median(m.decompress_seconds)):9.3f} MB/s d "
                f"{mib(max(m.compress_peak_kib + m.decompress_peak_kib)):8.1f} MiB")
    return results


def measure_side_by_side(benches: List[Workbench], runs: int) -> List[Measurement]:
    """Compress then decompress runs, alternating the programs in the paired order so that they
    share the machine's state."""
    for bench in paired_order(benches, runs):
        bench.guarded(bench.compress_once)
    for bench in paired_order(benches, runs):
        bench.guarded(bench.decompress_once)
    return [b.finish() for b in benches]


def select_files(corpus: Path, selection: Optional[str]) -> List[Path]:
    """The corpus's files in name order, or those matching the comma-separated patterns."""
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

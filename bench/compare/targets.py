"""The speed and memory targets: figures that compare two programs run alternately on the same file.

Each kind of target is a function of its own; TARGETS, the table of goals at the end, says which
of them run, with which options and goals, in the order of the report.
"""

from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Dict, List, Optional, Tuple

from measuring import Measurement, Workbench, log, mbps, measure_side_by_side, median, mib, select_files, shout
from peers import Program, baseline_program, ensure_tools, zarvo_program, zpaq_program
from report import build_source_dir, commit_description, markdown_table

PROFILES = "ab"
DIRECTIONS = ("compress", "decompress")


def run_seconds(m: Measurement, direction: str) -> List[float]:
    return m.compress_seconds if direction == "compress" else m.decompress_seconds


def peaks_kib(m: Measurement, direction: str) -> List[int]:
    return m.compress_peak_kib if direction == "compress" else m.decompress_peak_kib


# --- verdicts -------------------------------------------------------------------------------------

@dataclass(frozen=True)
class Goal:
    """A bound on a figure, one per direction: met when the figure is at least (at_least) or at most
    the bound; a figure equal to its bound meets it."""
    compress: float
    decompress: float
    at_least: bool = True

    def bound(self, direction: str) -> float:
        return self.compress if direction == "compress" else self.decompress

    def met(self, direction: str, value: float) -> bool:
        bound = self.bound(direction)
        return value >= bound if self.at_least else value <= bound

    def verdict(self, direction: str, value: float) -> str:
        return "met" if self.met(direction, value) else "MISSED"

    def text(self, direction: str) -> str:
        return f"{'>=' if self.at_least else '<='} {self.bound(direction):.2f}"


def ratio_rows(figure: str, program: str, ours: List[Measurement], theirs: List[Measurement], goal: Goal,
               by_time: bool) -> List[list]:
    """Rows comparing two programs over the same files, one per direction: the ratio of their MB/s
    over all the files, or with by_time the ratio of their summed wall times. The ratio is the median
    of the run-by-run ratios (run i of both programs on every file, which ran side by side), so that a
    slow spell of the machine during one run moves one ratio, not one program's median."""
    rows = []
    ours_bytes, theirs_bytes = sum(m.input_bytes for m in ours), sum(m.input_bytes for m in theirs)
    for direction in DIRECTIONS:
        ours_runs = [sum(run) for run in zip(*(run_seconds(m, direction) for m in ours))]
        theirs_runs = [sum(run) for run in zip(*(run_seconds(m, direction) for m in theirs))]
        ours_seconds, theirs_seconds = median(ours_runs), median(theirs_runs)
        if by_time:
            value = median([o / t for o, t in zip(ours_runs, theirs_runs)])
            measured = f"{ours_seconds:.3f} s vs {theirs_seconds:.3f} s"
        else:
            value = median([mbps(ours_bytes, o) / mbps(theirs_bytes, t) for o, t in zip(ours_runs, theirs_runs)])
            measured = f"{mbps(ours_bytes, ours_seconds):.3f} vs {mbps(theirs_bytes, theirs_seconds):.3f} MB/s"
        rows.append([figure, program, direction, measured, f"{value:.2f}", goal.text(direction),
                     goal.verdict(direction, value)])
    return rows


def memory_rows(measurements: List[Measurement], goal: Goal) -> List[list]:
    """Peak resident memory less the model memory of zarvo's summary line, the largest excess per
    program and direction over the measurements of the build under test that have a summary."""
    worst: Dict[Tuple[str, str], tuple] = {}
    for m in measurements:
        if not m.ok or m.counted_mb is None or m.input_bytes == 0 or m.program.startswith("base-"):
            continue
        for direction in DIRECTIONS:
            peak = mib(max(peaks_kib(m, direction)))
            excess = peak - m.counted_mb
            key = (m.program, direction)
            if key not in worst or excess > worst[key][0]:
                worst[key] = (excess, peak, m.counted_mb, m.file)
    return [[program, direction, f"{peak:.1f}", counted, f"{excess:+.1f}", file, goal.verdict(direction, excess)]
            for (program, direction), (excess, peak, counted, file) in sorted(worst.items())]


def start_up_row(program: str, m: Measurement, goal: Goal) -> list:
    """The median wall time of whole runs, in ms, per direction; met when both directions meet the goal."""
    ms = [median(run_seconds(m, direction)) * 1000 for direction in DIRECTIONS]
    met = all(goal.met(direction, value) for direction, value in zip(DIRECTIONS, ms))
    return [program, f"{ms[0]:.1f}", f"{ms[1]:.1f}", "met" if met else "MISSED"]


# --- the run --------------------------------------------------------------------------------------

@dataclass
class Sample:
    """A file the targets run on, and how the figures name it."""
    path: Path
    description: str


@dataclass
class TargetSession:
    """The programs and files of the targets, the measurements taken and the report's rows."""
    runs: int
    work_root: Path
    zarvo: Dict[Tuple[str, int], Program]
    baseline: Dict[Tuple[str, int], Program]  # empty without a baseline build
    zpaq: Program
    texts: List[Path]
    cuts: List[Sample]  # the first MiB of the prose (or of the largest text file) and of the executable
    largest: Sample  # the largest text file
    empty: Path
    measurements: List[Measurement] = field(default_factory=list)
    ratios: List[list] = field(default_factory=list)
    memory: List[list] = field(default_factory=list)
    start_up: List[list] = field(default_factory=list)

    def side_by_side(self, programs: List[Program], source: Path) -> List[Measurement]:
        """The programs on one file, alternately; returns their measurements in the same order."""
        benches = [Workbench(p, source, self.work_root / f"{len(self.measurements) + i}-{p.name}")
                   for i, p in enumerate(programs)]
        result = measure_side_by_side(benches, self.runs)
        self.measurements.extend(result)
        return result

    def samples(self, on: str) -> List[Sample]:
        return self.cuts if on == "cuts" else [self.largest]


# --- the kinds of target --------------------------------------------------------------------------

def against_baseline(session: TargetSession, target: "Target"):
    """The build against the baseline build at the same option, on each cut: the ratio of their MB/s."""
    if not session.baseline:
        return
    option = target.option
    for profile in PROFILES:
        for sample in session.samples(target.on):
            pair = session.side_by_side([session.zarvo[profile, option], session.baseline[profile, option]],
                                        sample.path)
            if all(m.ok for m in pair):
                session.ratios += ratio_rows(f"option {option} / baseline option {option}, MB/s on "
                                             f"{sample.description}", f"zarvo-{profile}", pair[:1], pair[1:],
                                             target.goal, target.by_time)


def against_zpaq(session: TargetSession, target: "Target"):
    """The build against zpaq's method 4 on the text files, file by file: the ratio of the MB/s over
    all of them."""
    for profile in PROFILES:
        pairs = [session.side_by_side([session.zarvo[profile, target.option], session.zpaq], f)
                 for f in session.texts]
        if all(m.ok for pair in pairs for m in pair):
            session.ratios += ratio_rows(f"option {target.option} / zpaq -m4 -t1, MB/s over {len(session.texts)} "
                                         f"text files", f"zarvo-{profile}", [p[0] for p in pairs],
                                         [p[1] for p in pairs], target.goal, target.by_time)


def against_option(session: TargetSession, target: "Target"):
    """One option of the build against another: against option 0 on 1 MiB this is what memory
    latency and page faults cost."""
    figure = "wall time" if target.by_time else "MB/s"
    for profile in PROFILES:
        for sample in session.samples(target.on):
            pair = session.side_by_side([session.zarvo[profile, target.option],
                                         session.zarvo[profile, target.other]], sample.path)
            if all(m.ok for m in pair):
                session.ratios += ratio_rows(f"option {target.option} / option {target.other}, {figure} on "
                                             f"{sample.description}", f"zarvo-{profile}", pair[:1], pair[1:],
                                             target.goal, target.by_time)


def start_up(session: TargetSession, target: "Target"):
    """Whole runs on an empty input, which creates no model components: process start, the model's
    construction and its tables."""
    for profile in PROFILES:
        [m] = session.side_by_side([session.zarvo[profile, target.option]], session.empty)
        if m.ok:
            session.start_up.append(start_up_row(f"zarvo-{profile}", m, target.goal))


def memory_excess(session: TargetSession, target: "Target"):
    """Over every run of the build before it in the table."""
    session.memory += memory_rows(session.measurements, target.goal)


# --- the table of goals ---------------------------------------------------------------------------

@dataclass(frozen=True)
class Target:
    kind: Callable[[TargetSession, "Target"], None]
    goal: Goal
    option: Optional[int] = None  # of the build under test
    other: Optional[int] = None  # against_option: the option it is measured against
    on: str = "cuts"  # "cuts": each first MiB on its own; "largest": the largest text file
    by_time: bool = False  # the ratio of the wall times rather than of the MB/s


# Ratios are ours / theirs. The memory goal is in MiB above the summary line, the start-up one in ms.
TARGETS = [
    Target(against_baseline, Goal(1.5, 1.3), option=0),
    Target(against_baseline, Goal(1.5, 1.3), option=6),
    Target(against_baseline, Goal(1.0, 1.0), option=9),
    Target(against_zpaq, Goal(1.8, 1.6), option=6),
    Target(against_option, Goal(1.3, 1.3, at_least=False), option=9, other=0, by_time=True),
    Target(against_option, Goal(0.8, 0.8), option=9, other=6, on="largest"),
    Target(start_up, Goal(10, 10, at_least=False), option=0),
    Target(memory_excess, Goal(4, 4, at_least=False)),  # last: it reads the runs of all the others
]


def first_mib(source: Path, work_root: Path) -> Sample:
    cut = work_root / f"first-MiB-of-{source.name}"
    with open(source, "rb") as src:
        cut.write_bytes(src.read(1 << 20))
    return Sample(cut, f"{cut.stat().st_size:,} bytes of {source.name}")


def run_targets(args, build_dir, context, work_root: Path) -> int:
    corpus = context.corpus
    texts = select_files(corpus, "text-*.txt")
    options = {o for t in TARGETS for o in (t.option, t.other) if o is not None}
    zarvo = {(profile, option): zarvo_program(profile, option, build_dir)
             for profile in PROFILES for option in sorted(options)}
    baseline = {}
    if args.baseline is not None:
        baseline = {(profile, t.option): baseline_program(profile, t.option, args.baseline)
                    for profile in PROFILES for t in TARGETS if t.kind is against_baseline}
    zpaq4 = zpaq_program(4)
    ensure_tools(list(zarvo.values()) + list(baseline.values()) + [zpaq4], not args.no_install, need_plot=False)
    log(context.heading())

    prose, executable = corpus / "text-prose.txt", corpus / "bin-elf"
    largest = max(texts, key=lambda p: p.stat().st_size)
    cut_sources = [prose if prose.exists() else largest] + ([executable] if executable.exists() else [])
    empty = work_root / "empty"
    empty.write_bytes(b"")
    session = TargetSession(args.runs, work_root, zarvo, baseline, zpaq4, texts,
                            [first_mib(source, work_root) for source in cut_sources],
                            Sample(largest, f"{largest.name} ({largest.stat().st_size:,} bytes)"), empty)
    for target in TARGETS:
        target.kind(session, target)

    out = args.out
    out.mkdir(parents=True, exist_ok=True)
    stem = (args.name or corpus.name) + "-targets"
    [memory_goal] = [t.goal for t in TARGETS if t.kind is memory_excess]
    [start_goal] = [t.goal for t in TARGETS if t.kind is start_up]
    text = [f"# zarvo speed targets on corpus `{corpus.name}`", "", context.heading(),
            "The programs of each row ran alternately on the same files; a ratio is the median of the "
            "run-by-run ratios, the measured figures are each program's median." +
            (f" Baseline (`base-zarvo-*`): the build of commit {commit_description(build_source_dir(args.baseline))}."
             if baseline else ""), "",
            markdown_table(["Figure", "Program", "Direction", "Measured", "Ratio", "Target", "Verdict"],
                           session.ratios, [False, False, False, True, True, True, False]), "",
            "Peak resident memory less the model memory of the summary line (`using N MB memory`, rounded "
            "down), the largest over the runs above:", "",
            markdown_table(["Program", "Direction", "Peak RSS MiB", "Summary MB", "Excess MiB", "On",
                            f"Target {memory_goal.compress:g}"],
                           session.memory, [False, False, True, True, True, False, False]), "",
            "Wall time of a whole run on an empty input (process start, construction and tables; option 0):", "",
            markdown_table(["Program", "Compress ms", "Decompress ms", f"Target {start_goal.compress:g}"],
                           session.start_up, [False, True, True, False])]
    (out / f"{stem}.md").write_text("\n".join(text) + "\n")
    log("\n" + "\n".join(text[2:]))
    log(f"\nwrote {out / (stem + '.md')}")
    failures = [m for m in session.measurements if not m.ok]
    if failures:
        shout(f"{len(failures)} measurement(s) FAILED; see above.")
        return 1
    return 0

#!/usr/bin/env python3
"""Compare zarvo with the compressors users would pick instead, over a folder of corpus files.

For every file and program: compressed size, compress and decompress wall time (median of --runs),
peak resident memory (/usr/bin/time %M) and a byte compare of every restored file. Writes a
Markdown table, a CSV and a PNG plot (bits per byte against compression MB/s) into --out.
With --targets it instead measures the side-by-side figures of the speed targets.

The parts: peers.py (the programs and their packages), measuring.py (runs, the paired order),
report.py (heading, tables, plot) and targets.py (the speed targets and their goals).
Standard library only; the peers come from Debian packages.
"""

import argparse
import concurrent.futures
import datetime
import os
import shutil
import sys
import tempfile
from pathlib import Path
from typing import List

sys.dont_write_bytecode = True  # the parts are imported from the source tree: no cache folder there

from measuring import BenchError, Measurement, log, measure_file, select_files, shout  # noqa: E402
from peers import all_programs, ensure_tools, select_programs, zarvo_executable  # noqa: E402
from report import (REPO_ROOT, Context, build_source_dir, build_type, commit_description,  # noqa: E402
                    machine_description, totals, write_csv, write_markdown, write_plot)
from targets import run_targets  # noqa: E402


# --- the comparison -------------------------------------------------------------------------------

def run_comparison(args, programs, files, context, work_root: Path) -> int:
    log(context.heading())
    if args.jobs > 1:
        log(f"note: {args.jobs} files run in parallel, so the timings are noisier than with --jobs 1")
    measurements: List[Measurement] = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for result in pool.map(lambda f: measure_file(programs, f, work_root, args.runs), files):
            measurements += result
    total_rows = totals(measurements, [p.name for p in programs])
    out = args.out
    out.mkdir(parents=True, exist_ok=True)
    stem = args.name or context.corpus.name
    write_csv(out / f"{stem}.csv", measurements, total_rows, programs)
    write_plot(out / f"{stem}.png", context, total_rows)
    totals_table = write_markdown(out / f"{stem}.md", context, measurements, total_rows, programs, files,
                                  f"{stem}.png")
    log(f"\n{totals_table}\n\nwrote {out / (stem + '.md')}, {stem}.csv and {stem}.png")
    failures = [m for m in measurements if not m.ok]
    if failures:
        shout(f"{len(failures)} measurement(s) FAILED; see above. The tables mark them FAILED.")
        return 1
    return 0


# --- entry ----------------------------------------------------------------------------------------

def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        description="Compare zarvo-a and zarvo-b with other compressors over a corpus folder.",
        epilog="Programs: " + ", ".join(p.name for p in all_programs(Path("."))) +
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
    args = parse_arguments(argv)
    corpus, build_dir = args.corpus.resolve(), args.build.resolve()
    try:
        if not corpus.is_dir():
            raise BenchError(f"{corpus}: not a folder")
        for profile in "ab":
            if not os.access(zarvo_executable(build_dir, profile), os.X_OK):
                raise BenchError(f"{build_dir}: no zarvo-{profile} here; build it first "
                                 f"(cmake -S . -B {args.build} && cmake --build {args.build} -j)")
        if args.baseline is not None:
            args.baseline = args.baseline.resolve()
            for profile in "ab":
                if not os.access(zarvo_executable(args.baseline, profile), os.X_OK):
                    raise BenchError(f"{args.baseline}: no zarvo-{profile} here")
        kind = build_type(build_dir)
        if kind and kind != "Release":
            shout(f"{build_dir} is a {kind} build; the figures are only meaningful for Release")
        if args.out is None:
            args.out = Path(tempfile.mkdtemp(prefix="zarvo-bench-"))
        args.out = args.out.resolve()
        context = Context(corpus, datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), machine_description(),
                          commit_description(build_source_dir(build_dir)), args.runs, args.jobs, os.getloadavg()[0])
        work_root = Path(tempfile.mkdtemp(prefix="zarvo-bench-work-"))
        if REPO_ROOT in work_root.parents:
            raise BenchError(f"the temp folder {work_root} is inside the repository; set TMPDIR elsewhere")
        try:
            if args.targets:
                return run_targets(args, build_dir, context, work_root)
            programs = select_programs(all_programs(build_dir), args.programs)
            files = select_files(corpus, args.files)
            ensure_tools(programs, not args.no_install, need_plot=True)
            return run_comparison(args, programs, files, context, work_root)
        finally:
            shutil.rmtree(work_root, ignore_errors=True)
    except BenchError as failure:
        shout(str(failure))
        return 1


if __name__ == "__main__":
    sys.exit(main())

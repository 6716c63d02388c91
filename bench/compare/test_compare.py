"""Checks of the comparison script's verdicts: python3 -m unittest bench/compare/test_compare.py

The fake programs are cp and a corrupting copy, and the targets' verdicts are checked on made-up
timings, so these run without the zarvo build or the peers.
"""

import io
import shutil
import sys
import tempfile
import unittest
from contextlib import redirect_stderr
from pathlib import Path

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
import measuring  # noqa: E402
import peers  # noqa: E402
import report  # noqa: E402
import targets  # noqa: E402


def copy_program(name, decompress_command):
    program = peers.Program(
        name, name, name, "cp", "coreutils",
        lambda exe, src, packed: measuring.Invocation(["cp", str(src), str(packed)]),
        lambda exe, src, packed, restored: measuring.Invocation(["sh", "-c", decompress_command, "sh",
                                                                 str(packed), str(restored)]))
    program.resolved_tool = shutil.which("cp")
    return program


class MeasureFileTest(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        self.source = self.folder / "input.bin"
        self.source.write_bytes(bytes(range(256)) * 64)

    def measure(self, program, runs=3):
        with redirect_stderr(io.StringIO()) as errors:
            [m] = measuring.measure_file([program], self.source, self.folder / "work", runs)
        return m, errors.getvalue()

    def test_faithful_copy_is_measured_and_verified(self):
        m, errors = self.measure(copy_program("copy", 'cp "$1" "$2"'))
        self.assertTrue(m.ok, m.error)
        self.assertEqual((m.packed_bytes, len(m.compress_seconds), len(m.decompress_seconds)), (16384, 3, 3))
        self.assertAlmostEqual(measuring.bits_per_byte(m), 8.0)
        self.assertEqual(errors, "")
        left_over = [p for p in (self.folder / "work").rglob("*") if p.is_file()]
        self.assertEqual(left_over, [], "work files left behind")

    def test_failures_are_shouted_and_recorded(self):
        cases = [
            ("corrupt", 'cp "$1" "$2" && printf x >> "$2"', "DIFFERS"),
            ("missing", 'true', "DIFFERS"),
            ("crashing", 'exit 3', "exited with status 3"),
        ]
        for name, command, expected in cases:
            with self.subTest(name):
                m, errors = self.measure(copy_program(name, command))
                self.assertFalse(m.ok)
                self.assertIn(expected, m.error)
                self.assertIn(expected, errors)

    def test_totals_leave_failed_files_out(self):
        good = measuring.Measurement("a", "p", 1000, 250, [1.0, 2.0, 9.0], [0.5], [100], [300])
        other = measuring.Measurement("b", "p", 3000, 500, [3.0], [1.5], [700], [200])
        failed = measuring.Measurement("c", "p", 5000, 0, [1.0], [], [1], [], error="boom")
        [total] = report.totals([good, other, failed], ["p"])
        self.assertEqual((total.files, total.input_bytes, total.packed_bytes, total.failed), (2, 4000, 750, 1))
        self.assertAlmostEqual(total.compress_seconds, 2.0 + 3.0)  # medians, summed
        self.assertAlmostEqual(total.bits_per_byte, 1.5)
        self.assertEqual((total.compress_peak_kib, total.decompress_peak_kib), (700, 300))


class SelectionTest(unittest.TestCase):
    def test_program_groups_and_patterns_keep_table_order(self):
        programs = peers.all_programs(Path("build"))
        cases = [
            ("zpaq-m5,zarvo-a-6", ["zarvo-a-6", "zpaq-m5"]),
            ("zarvo-*-9", ["zarvo-a-9", "zarvo-b-9"]),
            ("zarvo", ["zarvo-a-6", "zarvo-a-9", "zarvo-b-6", "zarvo-b-9"]),
            ("peers,gzip-9", [p.name for p in programs if p.package]),
        ]
        for selection, expected in cases:
            with self.subTest(selection):
                self.assertEqual([p.name for p in peers.select_programs(programs, selection)], expected)
        with self.assertRaises(measuring.BenchError):
            peers.select_programs(programs, "gzip-6")


def timed(program, compress_seconds, decompress_seconds, input_bytes=1_000_000):
    runs = len(compress_seconds)
    return measuring.Measurement("f", program, input_bytes, 1, list(compress_seconds), list(decompress_seconds),
                                 [0] * runs, [0] * runs)


class VerdictTest(unittest.TestCase):
    def test_goal_bounds_per_direction_and_sense(self):
        at_least, at_most = targets.Goal(1.5, 1.3), targets.Goal(4, 2, at_least=False)
        cases = [  # goal, direction, figure, met
            (at_least, "compress", 1.5, True),  # equal to the bound meets it
            (at_least, "compress", 1.49, False),
            (at_least, "compress", 1.4, False),
            (at_least, "decompress", 1.4, True),  # each direction has its own bound
            (at_most, "compress", 4.0, True),
            (at_most, "compress", 4.1, False),
            (at_most, "compress", -250.0, True),
            (at_most, "decompress", 3.0, False),
        ]
        for goal, direction, figure, met in cases:
            with self.subTest(goal=goal, direction=direction, figure=figure):
                self.assertEqual(goal.met(direction, figure), met)
                self.assertEqual(goal.verdict(direction, figure), "met" if met else "MISSED")
        self.assertEqual((at_least.text("decompress"), at_most.text("compress")), (">= 1.30", "<= 4.00"))

    def test_ratio_is_the_median_of_the_paired_runs(self):
        # Compress: ours/theirs MB/s run by run is 1, 2 and 1/3, median 1.00, below the goal; the
        # ratio of the two medians (3 s / 2 s) would be 1.50 and meet it. Decompress: 2, 2, 0.5.
        ours = [timed("ours", [1.0, 2.0, 9.0], [1.0, 1.0, 4.0])]
        theirs = [timed("theirs", [1.0, 4.0, 3.0], [2.0, 2.0, 2.0])]
        rows = targets.ratio_rows("figure", "zarvo-a", ours, theirs, targets.Goal(1.2, 1.2), by_time=False)
        self.assertEqual([row[2:] for row in rows],
                         [["compress", "0.500 vs 0.333 MB/s", "1.00", ">= 1.20", "MISSED"],
                          ["decompress", "1.000 vs 0.500 MB/s", "2.00", ">= 1.20", "met"]])

    def test_ratio_over_files_and_by_time(self):
        # Two files of different sizes: run i sums the files' times. By rate, ours moves 3 MB in
        # 1.5 s per run against theirs' 3 MB in 3 s: ratio 2. By time the ratio is 0.5.
        ours = [timed("ours", [0.5] * 3, [1.0] * 3), timed("ours", [1.0] * 3, [2.0] * 3, 2_000_000)]
        theirs = [timed("theirs", [1.0] * 3, [1.0] * 3), timed("theirs", [2.0] * 3, [2.0] * 3, 2_000_000)]
        cases = [  # by_time, goal, (ratio, verdict) per direction
            (False, targets.Goal(1.8, 1.6), [("2.00", "met"), ("1.00", "MISSED")]),
            (True, targets.Goal(1.3, 1.3, at_least=False), [("0.50", "met"), ("1.00", "met")]),
            (True, targets.Goal(0.9, 0.9, at_least=False), [("0.50", "met"), ("1.00", "MISSED")]),
        ]
        for by_time, goal, expected in cases:
            with self.subTest(by_time=by_time, goal=goal):
                rows = targets.ratio_rows("figure", "zarvo-b", ours, theirs, goal, by_time)
                self.assertEqual([(row[4], row[6]) for row in rows], expected)

    def test_memory_excess_takes_the_worst_run_of_the_build(self):
        def run(program, file, compress_kib, decompress_kib, counted_mb, input_bytes=1000):
            return measuring.Measurement(file, program, input_bytes, 1, [1.0], [1.0], compress_kib,
                                         decompress_kib, counted_mb)
        measurements = [
            run("zarvo-a-0", "x", [10240, 12800], [9216], 9),  # compress +3.5 MiB; decompress +0
            run("zarvo-a-0", "y", [11264], [14336], 9),  # compress +2 (not the worst); decompress +5
            run("zarvo-a-0", "empty", [20480], [20480], 9, input_bytes=0),  # start-up runs do not count
            run("base-zarvo-a-0", "x", [40960], [40960], 9),  # nor does the baseline build
            run("gzip-9", "x", [40960], [40960], None),  # nor a program without a summary line
        ]
        rows = targets.memory_rows(measurements, targets.Goal(4, 4, at_least=False))
        self.assertEqual(rows, [["zarvo-a-0", "compress", "12.5", 9, "+3.5", "x", "met"],
                                ["zarvo-a-0", "decompress", "14.0", 9, "+5.0", "y", "MISSED"]])

    def test_start_up_is_met_only_when_both_directions_are(self):
        goal = targets.Goal(10, 10, at_least=False)
        cases = [([0.003, 0.004, 0.002], [0.003] * 3, "met"),
                 ([0.003] * 3, [0.011, 0.009, 0.012], "MISSED")]
        for compress, decompress, verdict in cases:
            with self.subTest(verdict):
                self.assertEqual(targets.start_up_row("zarvo-a", timed("zarvo-a-0", compress, decompress), goal)[3],
                                 verdict)

    def test_paired_order_alternates_which_program_runs_first(self):
        self.assertEqual("".join(measuring.paired_order("ab", 4)), "abbaabba")
        self.assertEqual("".join(measuring.paired_order("abc", 3)), "abccbaabc")


if __name__ == "__main__":
    unittest.main()

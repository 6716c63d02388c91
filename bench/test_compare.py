"""Checks of the comparison script's verdicts: python3 -m unittest bench/test_compare.py

The fake programs are cp and a corrupting copy, so these run without the zarvo build or the peers.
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


if __name__ == "__main__":
    unittest.main()

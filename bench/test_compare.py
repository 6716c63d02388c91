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
import compare  # noqa: E402


def copyProgram(name, decompressCommand):
    program = compare.Program(
        name, name, name, "cp", "coreutils",
        lambda exe, src, packed: compare.Invocation(["cp", str(src), str(packed)]),
        lambda exe, src, packed, restored: compare.Invocation(["sh", "-c", decompressCommand, "sh",
                                                               str(packed), str(restored)]))
    program.resolvedTool = shutil.which("cp")
    return program


class MeasureFileTest(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        self.source = self.folder / "input.bin"
        self.source.write_bytes(bytes(range(256)) * 64)

    def measure(self, program, runs=3):
        with redirect_stderr(io.StringIO()) as errors:
            [m] = compare.measureFile([program], self.source, self.folder / "work", runs)
        return m, errors.getvalue()

    def testFaithfulCopyIsMeasuredAndVerified(self):
        m, errors = self.measure(copyProgram("copy", 'cp "$1" "$2"'))
        self.assertTrue(m.ok, m.error)
        self.assertEqual((m.packedBytes, len(m.compressSeconds), len(m.decompressSeconds)), (16384, 3, 3))
        self.assertAlmostEqual(compare.bitsPerByte(m), 8.0)
        self.assertEqual(errors, "")
        leftOver = [p for p in (self.folder / "work").rglob("*") if p.is_file()]
        self.assertEqual(leftOver, [], "work files left behind")

    def testFailuresAreShoutedAndRecorded(self):
        cases = [
            ("corrupt", 'cp "$1" "$2" && printf x >> "$2"', "DIFFERS"),
            ("missing", 'true', "DIFFERS"),
            ("crashing", 'exit 3', "exited with status 3"),
        ]
        for name, command, expected in cases:
            with self.subTest(name):
                m, errors = self.measure(copyProgram(name, command))
                self.assertFalse(m.ok)
                self.assertIn(expected, m.error)
                self.assertIn(expected, errors)

    def testTotalsLeaveFailedFilesOut(self):
        good = compare.Measurement("a", "p", 1000, 250, [1.0, 2.0, 9.0], [0.5], [100], [300])
        other = compare.Measurement("b", "p", 3000, 500, [3.0], [1.5], [700], [200])
        failed = compare.Measurement("c", "p", 5000, 0, [1.0], [], [1], [], error="boom")
        [total] = compare.totals([good, other, failed], ["p"])
        self.assertEqual((total.files, total.inputBytes, total.packedBytes, total.failed), (2, 4000, 750, 1))
        self.assertAlmostEqual(total.compressSeconds, 2.0 + 3.0)  # medians, summed
        self.assertAlmostEqual(total.bitsPerByte, 1.5)
        self.assertEqual((total.compressPeakKiB, total.decompressPeakKiB), (700, 300))


class SelectionTest(unittest.TestCase):
    def testProgramGroupsAndPatternsKeepTableOrder(self):
        programs = compare.allPrograms(Path("build"))
        cases = [
            ("zpaq-m5,zarvo-a-6", ["zarvo-a-6", "zpaq-m5"]),
            ("zarvo-*-9", ["zarvo-a-9", "zarvo-b-9"]),
            ("zarvo", ["zarvo-a-6", "zarvo-a-9", "zarvo-b-6", "zarvo-b-9"]),
            ("peers,gzip-9", [p.name for p in programs if p.package]),
        ]
        for selection, expected in cases:
            with self.subTest(selection):
                self.assertEqual([p.name for p in compare.selectPrograms(programs, selection)], expected)
        with self.assertRaises(compare.BenchError):
            compare.selectPrograms(programs, "gzip-6")


if __name__ == "__main__":
    unittest.main()

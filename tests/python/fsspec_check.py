"""The format through fsspec after zarvo.register_fsspec(): fsspec.open with compression="infer"
both ways, pandas.read_csv on such a file object, dask.dataframe.read_csv over a glob of .csv.zv
files, and a file of the zarvo program read back. Run by an interpreter that has fsspec (CTest picks
it); exits with status 77 where none does. The pandas and Dask cases are skipped where those are
missing."""

import io
import os
import subprocess
import sys
import tempfile
import unittest
import warnings

try:
    import fsspec
    from fsspec.utils import infer_compression
except ImportError as error:
    print("skipped: fsspec is missing (%s)" % error)
    sys.exit(77)

try:
    import pandas
except ImportError:
    pandas = None
try:
    import dask.dataframe
except ImportError:
    dask = None

import zarvo

# Rows of a day's log, different in each file; small, so that option 0 and one block serve.
def log_rows(day, count):
    lines = ["time,level,bytes"]
    for i in range(count):
        lines.append("2027-01-%02d %02d:%02d,%s,%d" % (day, i // 60 % 24, i % 60, ("info", "warn", "error")[i % 3],
                                                       (i * 7919 + day) % 100000))
    return "\n".join(lines) + "\n"


class FsspecCodec(unittest.TestCase):
    def setUp(self):
        zarvo.register_fsspec()
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def path(self, name):
        return os.path.join(self.folder, name)

    def test_registration_infers_the_suffix_and_may_be_repeated(self):
        zarvo.register_fsspec()
        self.assertEqual(infer_compression("logs/x.csv.zv"), "zarvo")
        self.assertIn("zarvo", fsspec.available_compressions())

    def test_text_round_trip_through_fsspec_open_is_framed_zarvo_data(self):
        text = log_rows(1, 3000)
        with fsspec.open(self.path("x.csv.zv"), "wt", compression="infer", encoding="utf-8") as file:
            file.write(text)
        with open(self.path("x.csv.zv"), "rb") as file:
            packed = file.read()
        self.assertEqual(packed[:4], b"\x89ZVF")
        self.assertEqual(zarvo.decompress(packed).decode(), text)
        with fsspec.open(self.path("x.csv.zv"), "rt", compression="infer", encoding="utf-8") as file:
            self.assertEqual(file.read(), text)
        # By name, whatever the suffix.
        with fsspec.open(self.path("x.csv.zv"), "rb", compression="zarvo") as file:
            self.assertEqual(file.read(), text.encode())

    def test_a_file_of_the_zarvo_program_reads_line_by_line(self):
        program = os.environ.get("ZARVO_PROGRAM")
        if not program:
            self.skipTest("ZARVO_PROGRAM is not set")
        text = log_rows(2, 2000)
        with open(self.path("day.csv"), "w", encoding="utf-8") as file:
            file.write(text)
        # Blocks of 4 KiB: the file is many blocks, read through one file object.
        subprocess.run([program, "-0", "--block-size=4096", self.path("day.csv")], check=True)
        with fsspec.open(self.path("day.csv.zv"), "rt", compression="infer", encoding="utf-8") as file:
            self.assertEqual(list(file), io.StringIO(text).readlines())

    def test_damage_reaches_the_reader_as_zarvo_error(self):
        packed = bytearray(zarvo.compress(log_rows(3, 500).encode(), 0))
        packed[60] ^= 0x10
        with open(self.path("bad.csv.zv"), "wb") as file:
            file.write(packed)
        with fsspec.open(self.path("bad.csv.zv"), "rb", compression="infer") as file:
            with self.assertRaises(zarvo.DamagedError):
                file.read()

    @unittest.skipIf(pandas is None, "pandas is missing")
    def test_pandas_reads_the_file_object(self):
        text = log_rows(4, 1500)
        with open(self.path("y.csv.zv"), "wb") as file:
            file.write(zarvo.compress(text.encode(), 0))
        with fsspec.open(self.path("y.csv.zv"), "rt", compression="infer") as file:
            frame = pandas.read_csv(file)
        pandas.testing.assert_frame_equal(frame, pandas.read_csv(io.StringIO(text)))

    @unittest.skipIf(dask is None or pandas is None, "dask.dataframe is missing")
    def test_dask_reads_a_glob_of_compressed_files(self):
        os.makedirs(self.path("logs"))
        texts = [log_rows(day, 400 * day) for day in (5, 6, 7)]
        for day, text in zip((5, 6, 7), texts):
            with open(self.path("logs/%d.csv.zv" % day), "wb") as file:
                file.write(zarvo.compress(text.encode(), 0))
        with warnings.catch_warnings():
            # Dask says for every compression that it reads each file whole.
            warnings.simplefilter("ignore", UserWarning)
            frame = dask.dataframe.read_csv(self.path("logs/*.csv.zv"))
        self.assertEqual(frame.npartitions, 3)
        expected = pandas.concat([pandas.read_csv(io.StringIO(text)) for text in texts], ignore_index=True)
        pandas.testing.assert_frame_equal(frame.compute().reset_index(drop=True), expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""Tests of the Python module over the shared library: round trips of bytes, streams and files for
both profiles, the reference files, every failure with its exception and the programs' message,
and the progress callback. Run with PYTHONPATH set to the build tree's python/ folder and
ZARVO_TEST_DATA_DIR to tests/data (CTest does both)."""

import errno
import io
import os
import subprocess
import sys
import tempfile
import threading
import unittest
from unittest import mock

import zarvo

DATA_DIR = os.environ.get("ZARVO_TEST_DATA_DIR", os.path.join(os.path.dirname(__file__), "..", "data"))
GOLDEN_DIR = os.path.join(DATA_DIR, "golden")
SANITIZED = os.environ.get("ZARVO_SANITIZED_BUILD") == "1"


def read_test_data(path):
    """A reference input, or its PATH.hex form (two hex digits a byte, line breaks ignored)."""
    if os.path.exists(path):
        with open(path, "rb") as file:
            return file.read()
    with open(path + ".hex") as file:
        return bytes.fromhex(file.read().replace("\n", ""))


def sample_text(size, seed):
    words = [b"the ", b"zarvo ", b"model ", b"of ", b"bits\n", b"and ", b"a ", b"coder, "]
    state, out = seed, bytearray()
    while len(out) < size:
        state = (state * 1664525 + 1013904223) % 2**32
        out += words[state >> 29]
    return bytes(out[:size])


def sample_binary(size, seed):
    state, out = seed, bytearray(size)
    for i in range(size):
        state = (state * 1664525 + 1013904223) % 2**32
        out[i] = state >> 24
    return bytes(out)


class Scratch(unittest.TestCase):
    def setUp(self):
        self._folder = tempfile.TemporaryDirectory()
        self.folder = self._folder.name

    def tearDown(self):
        self._folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as file:
            file.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as file:
            return file.read()


class RoundTrips(Scratch):
    inputs = {
        "empty": b"",
        "one byte": b"A",
        "text past the first block": sample_text(70000, 1),
        "binary": sample_binary(20000, 2),
    }

    def test_bytes_for_both_profiles(self):
        for profile in ("a", "b"):
            for name, data in self.inputs.items():
                with self.subTest(profile=profile, input=name):
                    packed = zarvo.compress(data, option=0, profile=profile, framed=False)
                    self.assertEqual(packed[:4], b"kZ\x030")
                    self.assertEqual(zarvo.decompressed_size(packed), len(data))
                    self.assertEqual(zarvo.decompress(packed, profile=profile), data)

    def test_bytes_like_inputs_and_profile_letters(self):
        data = sample_text(5000, 3)
        packed = zarvo.compress(data, 1, "b", framed=False)
        self.assertEqual(zarvo.compress(bytearray(data), 1, "B", framed=False), packed)
        self.assertEqual(zarvo.decompress(memoryview(packed), "B"), data)

    def test_files_for_both_profiles(self):
        data = sample_text(70000, 4)
        source = self.write("input", data)
        for profile in ("a", "b"):
            with self.subTest(profile=profile):
                totals = zarvo.compress_file(source, self.path("input.zv"), option=2, profile=profile, framed=False)
                packed = self.read("input.zv")
                self.assertEqual(packed, zarvo.compress(data, 2, profile, framed=False))
                self.assertEqual(totals, (len(data), len(packed)))
                totals = zarvo.decompress_file(self.path("input.zv"), self.path("restored"), profile=profile)
                self.assertEqual(self.read("restored"), data)
                self.assertEqual((totals.bytes_read, totals.bytes_written), (len(packed), len(data)))

    def test_streams(self):
        data = sample_binary(150000, 5)

        class ShortReader:
            """Only read(), and at most 1000 bytes a call."""

            def __init__(self, data):
                self.stream = io.BytesIO(data)

            def read(self, size):
                return self.stream.read(min(size, 1000))

        for reader in (io.BytesIO(data), ShortReader(data)):
            with self.subTest(reader=type(reader).__name__):
                packed = io.BytesIO()
                zarvo.compress_stream(reader, packed, len(data), option=0, profile="b", framed=False)
                self.assertEqual(packed.getvalue(), zarvo.compress(data, 0, "b", framed=False))
                restored = io.BytesIO()
                zarvo.decompress_stream(io.BytesIO(packed.getvalue()), restored, profile="b")
                self.assertEqual(restored.getvalue(), data)


class ReferenceFiles(unittest.TestCase):
    def test_every_reference_file_written_and_restored(self):
        with open(os.path.join(GOLDEN_DIR, "golden.tsv")) as table:
            rows = [line.split("\t") for line in table.read().splitlines()[1:]]
        self.assertGreaterEqual(len(rows), 60)
        for row in rows:
            name, program, option = row[0], row[1], int(row[2])
            profile = program[-1]
            with self.subTest(input=name, profile=profile, option=option):
                data = read_test_data(os.path.join(GOLDEN_DIR, "inputs", name))
                stem = name[: -len(".bin")]
                with open(os.path.join(GOLDEN_DIR, "expected", "%s.%s%d.zv" % (stem, profile, option)), "rb") as file:
                    expected = file.read()
                self.assertEqual(zarvo.decompress(expected, profile), data)
                self.assertEqual(zarvo.compress(data, option, profile, framed=False), expected)


class Failures(Scratch):
    def setUp(self):
        super().setUp()
        self.data = sample_text(5000, 6)
        self.packed = zarvo.compress(self.data, 0, "a", framed=False)

    def check(self, cls, message, call, *arguments, **keywords):
        with self.assertRaises(cls) as caught:
            call(*arguments, **keywords)
        self.assertIsInstance(caught.exception, zarvo.Error)
        self.assertEqual(caught.exception.message, message)
        self.assertEqual(str(caught.exception), message)
        return caught.exception

    def test_damaged_data(self):
        cases = [
            (zarvo.TruncatedError, "compressed data is truncated", b""),  # a frame or plain data, cut
            (zarvo.NotZarvoFileError, "Not a zarvo file", b"kZ\x04" + self.packed[3:]),
            (zarvo.BadMemoryOptionError, "Bad memory option (not 0..9)", b"kZ\x03a" + self.packed[4:]),
            (zarvo.BadFileSizeError, "Bad file size", self.packed[:6]),
            (zarvo.BadFileSizeError, "Bad file size", self.packed[:4] + b"\x80" + self.packed[5:]),
            (zarvo.TruncatedError, "compressed data is truncated", self.packed[: len(self.packed) // 2]),
            (zarvo.TrailingBytesError, "compressed data has trailing bytes", self.packed + b"\x00"),
        ]
        for cls, message, data in cases:
            with self.subTest(error=cls.__name__, size=len(data)):
                error = self.check(cls, message, zarvo.decompress, data, "a")
                self.assertEqual(error.status, {zarvo.NotZarvoFileError: 1, zarvo.BadMemoryOptionError: 2,
                                                zarvo.BadFileSizeError: 3, zarvo.TruncatedError: 8,
                                                zarvo.TrailingBytesError: 9}[cls])
                self.check(cls, message, zarvo.decompress_stream, io.BytesIO(data), io.BytesIO(), "a")

    def test_file_failures_name_their_path_as_the_programs_do(self):
        source = self.write("input", self.data)
        missing = self.path("missing")
        error = self.check(zarvo.ReadError, missing + ": No such file or directory", zarvo.compress_file, missing,
                           self.path("out"))
        self.assertEqual((error.errno, error.filename, error.status), (errno.ENOENT, missing, 10))
        self.assertFalse(os.path.exists(self.path("out")))
        nowhere = self.path("no-folder/out")
        error = self.check(zarvo.WriteError, nowhere + ": No such file or directory", zarvo.compress_file, source,
                           nowhere)
        self.assertEqual(error.status, 11)
        self.check(zarvo.ReadError, self.folder + ": Is a directory", zarvo.compress_file, self.folder, self.path("o"))
        self.check(zarvo.SameFileError, "input and output are the same file", zarvo.compress_file, source, source)
        self.assertEqual(self.read("input"), self.data)
        bad = self.write("bad.zv", b"kZ\x030\x00")
        self.check(zarvo.BadFileSizeError, "Bad file size", zarvo.decompress_file, bad, self.path("restored"), "a")
        self.assertFalse(os.path.exists(self.path("restored")))
        if os.path.exists("/dev/full"):
            self.check(zarvo.WriteError, "/dev/full: No space left on device", zarvo.compress_file, source,
                       "/dev/full")

    def test_fifo_input_needs_a_temporary_folder_past_a_mebibyte(self):
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        data = sample_binary((1 << 20) + 5000, 9)

        def feed():
            try:
                with open(fifo, "wb") as writer:
                    writer.write(data)
            except BrokenPipeError:
                pass  # the reader gave up, as it should

        for tmpdir, outcome in ((self.folder, None), (self.path("no-such-folder"), zarvo.TemporaryFileError)):
            with self.subTest(tmpdir=tmpdir), mock.patch.dict(os.environ, {"TMPDIR": tmpdir}):
                feeder = threading.Thread(target=feed)
                feeder.start()
                try:
                    if outcome is None:
                        zarvo.compress_file(fifo, self.path("fifo.zv"), option=0, framed=False)
                        self.assertEqual(self.read("fifo.zv"), zarvo.compress(data, 0, framed=False))
                    else:
                        error = self.check(outcome, tmpdir + ": No such file or directory", zarvo.compress_file,
                                           fifo, self.path("fifo.zv"), option=0, framed=False)
                        self.assertEqual((error.status, error.filename, error.errno), (15, tmpdir, errno.ENOENT))
                finally:
                    feeder.join(timeout=60)

    def test_stream_failures(self):
        self.check(zarvo.InputChangedError, "input file changed while compressing", zarvo.compress_stream,
                   io.BytesIO(self.data), io.BytesIO(), len(self.data) + 1, option=0, framed=False)
        self.check(zarvo.InputTooBigError, "input file too big", zarvo.compress_stream, io.BytesIO(b""), io.BytesIO(),
                   2**31 - 1, option=0, framed=False)

        class Broken(io.RawIOBase):
            def readinto(self, buffer):
                raise OSError(errno.EIO, "the disk is gone")

            def write(self, data):
                raise OSError(errno.ENOSPC, "full")

        # A stream's own exception reaches the caller unchanged, in either format.
        for framed in (True, False):
            with self.subTest(framed=framed):
                with self.assertRaisesRegex(OSError, "the disk is gone") as caught:
                    zarvo.compress_stream(Broken(), io.BytesIO(), 10, option=0, framed=framed)
                self.assertNotIsInstance(caught.exception, zarvo.Error)
                with self.assertRaisesRegex(OSError, "full") as caught:
                    zarvo.decompress_stream(io.BytesIO(zarvo.compress(self.data, 0, framed=framed)), Broken(), "a")
                self.assertEqual(caught.exception.errno, errno.ENOSPC)

    def test_bad_arguments(self):
        for call in (
            lambda: zarvo.compress(b"x", option=10),
            lambda: zarvo.compress(b"x", option=-1),
            lambda: zarvo.compress(b"x", profile="c"),
            lambda: zarvo.memory_bytes(10),
        ):
            with self.assertRaises(zarvo.BadArgumentError) as caught:
                call()
            self.assertIsInstance(caught.exception, ValueError)
            self.assertEqual(caught.exception.status, 12)

    @unittest.skipIf(SANITIZED, "a sanitizer's reservations exceed any limit it could run under")
    def test_out_of_memory(self):
        script = (
            "import resource, zarvo\n"
            "resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))\n"
            "try:\n"
            "    zarvo.compress(b'abc', option=9)\n"
            "except zarvo.OutOfMemoryError as error:\n"
            "    print(error.status, error.message, isinstance(error, MemoryError))\n"
        )
        result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
        self.assertEqual(result.stdout, "5 out of memory True\n", result.stderr)


class Progress(Scratch):
    def record(self):
        calls = []
        return calls, lambda done, total: calls.append((done, total))

    def check_calls(self, calls, total):
        self.assertGreaterEqual(len(calls), 2)
        self.assertEqual(calls[0][0], 0)
        self.assertIn(calls[0][1], (0, total))  # decoding a frame learns the total at its end
        self.assertEqual(calls[-1], (total, total))
        self.assertEqual([done for done, _ in calls], sorted(done for done, _ in calls))

    def test_files_and_streams_report_up_to_the_total(self):
        data = sample_text(200000, 7)
        source = self.write("input", data)
        for framed in (True, False):
            with self.subTest(framed=framed):
                calls, progress = self.record()
                zarvo.compress_file(source, self.path("input.zv"), option=0, progress=progress, framed=framed)
                self.check_calls(calls, len(data))
                calls, progress = self.record()
                zarvo.decompress_file(self.path("input.zv"), self.path("restored"), "a", progress=progress)
                self.check_calls(calls, len(data))
        calls, progress = self.record()
        zarvo.compress_stream(io.BytesIO(data), io.BytesIO(), len(data), option=0, progress=progress, framed=False)
        self.check_calls(calls, len(data))

    def test_exception_in_progress_stops_the_call_and_is_raised_unchanged(self):
        stop = KeyError("stop")

        def progress(done, total):
            raise stop

        data = sample_text(300000, 8)
        source = self.write("input", data)
        for call in (lambda: zarvo.compress_file(source, self.path("out"), option=0, progress=progress),
                     lambda: zarvo.compress(data, 0, progress=progress),
                     lambda: zarvo.compress(data, 0, framed=False, progress=progress)):
            with self.assertRaises(KeyError) as caught:
                call()
            self.assertIs(caught.exception, stop)
        with self.assertRaises(zarvo.CancelledError):
            zarvo.compress(data, 0, progress=lambda done, total: done > 0)


class Statuses(unittest.TestCase):
    """The module writes its exception classes out; their statuses must stay the library's."""

    TEXTS = {
        zarvo.NotZarvoFileError: "Not a zarvo file",
        zarvo.BadMemoryOptionError: "Bad memory option (not 0..9)",
        zarvo.BadFileSizeError: "Bad file size",
        zarvo.InputTooBigError: "input file too big",
        zarvo.OutOfMemoryError: "out of memory",
        zarvo.SameFileError: "input and output are the same file",
        zarvo.InputChangedError: "input file changed while compressing",
        zarvo.TruncatedError: "compressed data is truncated",
        zarvo.TrailingBytesError: "compressed data has trailing bytes",
        zarvo.ReadError: "read error",
        zarvo.WriteError: "write error",
        zarvo.BadArgumentError: "bad argument",
        zarvo.InternalError: "internal error",
        zarvo.TemporaryFileError: "temporary file error",
        zarvo.CancelledError: "cancelled",
        zarvo.ProfileNeededError: "plain zarvo data records no profile",
        zarvo.DamagedError: "framed data is damaged",
        zarvo.MemoryLimitError: "memory limit too low",
        zarvo.UnsupportedError: "unsupported framed format version or checksum",
        zarvo.OutOfOrderError: "call out of order",
        zarvo.UnsupportedParametersError: "unsupported parameters (newer than this library)",
        zarvo.ProfileMismatchError: "framed data records another profile",
        zarvo.DamagedWrittenError: "framed data is damaged; bytes of the damaged block were written",
    }
    # The module's calls let the library allocate, so a caller's buffer is never too small; the
    # push functions' "call again" statuses are no failures.
    NO_CLASS = {"output buffer too small", "more output pending", "end of frame"}

    def library_text(self, status):
        return zarvo._library.lib.zarvo_status_string(status).decode()

    def test_each_class_has_the_status_of_its_text(self):
        for cls, text in self.TEXTS.items():
            with self.subTest(error=cls.__name__):
                self.assertEqual(self.library_text(cls.status), text)
                self.assertIn(cls.__name__, zarvo.__all__)

    def test_every_failure_status_of_the_library_has_a_class(self):
        failures = {status for status in range(1, 256)
                    if self.library_text(status) not in {"unknown status"} | self.NO_CLASS}
        self.assertEqual(failures, {cls.status for cls in self.TEXTS})
        self.assertEqual(self.library_text(0), "ok")
        for status, cls in zarvo._errors.ERROR_CLASSES.items():
            self.assertIn(cls, self.TEXTS, status)


class Figures(unittest.TestCase):
    def test_memory_version_and_bound(self):
        self.assertEqual(zarvo.memory_bytes(0, "a"), 3 * 2**20 + 6572544)
        self.assertEqual(zarvo.memory_bytes(9, "b"), 3 * 2**29 + 6571520)
        self.assertEqual(zarvo.compress_bound(0), 9)
        self.assertLessEqual(len(zarvo.compress(sample_binary(50000, 8), 0, framed=False)), zarvo.compress_bound(50000))
        with self.assertRaises(zarvo.InputTooBigError):
            zarvo.compress_bound(2**31 - 1)
        sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "python", "backend"))
        try:
            import zarvo_build
        finally:
            del sys.path[0]
        declared = zarvo_build.project_version()
        self.assertRegex(declared, r"^\d+\.\d+\.\d+$")
        self.assertEqual(zarvo.version(), declared)
        self.assertEqual(zarvo.__version__, declared)

    def test_library_override_that_names_no_library(self):
        environment = dict(os.environ, ZARVO_LIBRARY="/nonexistent/libzarvo.so.1")
        result = subprocess.run([sys.executable, "-c", "import zarvo"], capture_output=True, text=True,
                                env=environment, timeout=60)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("ZARVO_LIBRARY", result.stderr)
        self.assertIn("/nonexistent/libzarvo.so.1 (no such file)", result.stderr)


if __name__ == "__main__":
    unittest.main()

"""The module as the standard library's compressors are used: open() and ZarvoFile in every mode,
the incremental objects against the one-shot functions, the framed format's frames and damage,
errors as their stdlib classes, tarfile and shutil, python3 -m zarvo, threads, and Ctrl-C."""

import errno
import io
import os
import shutil
import signal
import subprocess
import sys
import tarfile
import textwrap
import threading
import time
import unittest

import zarvo

from test_zarvo import SANITIZED, Scratch, sample_binary, sample_text

BLOCK = 4096  # the smallest block, so that small inputs make frames of many blocks
TEXT = sample_text(3 * BLOCK + 1000, 11)
LINES = b"".join(b"line %d of the file\n" % i for i in range(2000))
CHILD_ENV = dict(os.environ)


def packed(data, **keywords):
    keywords.setdefault("option", 0)
    keywords.setdefault("block_size", BLOCK)
    return zarvo.compress(data, **keywords)


class OpenAndFiles(Scratch):
    def test_every_mode_round_trips(self):
        path = self.path("file.zv")
        for write_mode, read_mode in (("w", "r"), ("wb", "rb"), ("x", "rb"), ("xb", "r")):
            with self.subTest(mode=write_mode):
                if os.path.exists(path):
                    os.remove(path)
                with zarvo.open(path, write_mode, option=0, block_size=BLOCK) as file:
                    self.assertIsInstance(file, zarvo.ZarvoFile)
                    self.assertEqual(file.write(LINES[:1000]), 1000)
                    file.write(memoryview(LINES)[1000:])
                    self.assertEqual(file.tell(), len(LINES))
                    self.assertFalse(file.seekable())
                with zarvo.open(path, read_mode) as file:
                    self.assertEqual(file.read(), LINES)
                self.assertEqual(zarvo.decompress(self.read("file.zv")), LINES)
        with self.assertRaises(FileExistsError):
            zarvo.open(path, "x")
        with zarvo.open(path, "a", option=1, profile="b") as file:
            file.write(b"appended")
        with zarvo.open(path) as file:
            self.assertEqual(file.read(), LINES + b"appended")

    def test_text_mode(self):
        path = self.path("text.zv")
        text = "zarvo \u00e9t\u00e9\nsecond line\r\nthird\n"
        with zarvo.open(path, "wt", encoding="utf-8", option=0) as file:
            file.write(text)
        with zarvo.open(path, "rt", encoding="utf-8", newline="") as file:
            self.assertEqual(file.readlines(), ["zarvo \u00e9t\u00e9\n", "second line\r\n", "third\n"])
        with zarvo.open(path, "at", encoding="latin-1", option=0) as file:
            file.write("\u00e9")
        self.assertEqual(zarvo.decompress(self.read("text.zv")), text.encode() + b"\xe9")
        for bad in (lambda: zarvo.open(path, "rbt"), lambda: zarvo.open(path, "rb", encoding="utf-8"),
                    lambda: zarvo.open(path, "q")):
            self.assertRaises(ValueError, bad)

    def test_file_objects_and_path_kinds(self):
        target = io.BytesIO()
        with zarvo.ZarvoFile(target, "wb", option=0, block_size=BLOCK) as file:
            file.write(TEXT)
        self.assertFalse(target.closed)  # not ours to close
        self.assertEqual(target.getvalue(), packed(TEXT))
        import pathlib
        for name in (self.write("a.zv", target.getvalue()), os.fsencode(self.path("a.zv")), pathlib.Path(self.path("a.zv"))):
            with self.subTest(kind=type(name).__name__), zarvo.open(name) as file:
                self.assertEqual(file.read(), TEXT)
        with self.assertRaises(TypeError):
            zarvo.open(5.0)

    def test_readline_iteration_peek_read1_readinto(self):
        data = packed(LINES)
        with zarvo.ZarvoFile(io.BytesIO(data)) as file:
            self.assertEqual(file.readline(), b"line 0 of the file\n")
            self.assertEqual(file.readline(4), b"line")
            self.assertTrue(file.peek(1).startswith(b" 1 of"))
            self.assertEqual(file.tell(), 23)
            self.assertTrue(file.read1(10))
            buffer = bytearray(7)
            self.assertEqual(file.readinto(buffer), 7)
            rest = list(file)
            self.assertEqual(rest[-1], b"line 1999 of the file\n")
            self.assertEqual(file.read(), b"")
            self.assertEqual(file.peek(), b"")
        self.assertTrue(file.closed)
        with self.assertRaises(ValueError):
            file.read()

    def test_seek_and_tell(self):
        data = sample_binary(5 * BLOCK + 123, 12)
        frame = packed(data)
        two_frames = frame + packed(b"tail" * 3000, profile="b")
        whole = data + b"tail" * 3000
        plain = zarvo.compress(data, 0, framed=False)

        class NoIndex(io.BytesIO):
            """Seekable, but the index lookup from the end finds nothing (a stream of one frame
            followed by garbage has none), so seeking reads forward."""

        cases = [("index", frame, None, data), ("two frames", two_frames, None, whole),
                 ("plain data, read forward", plain, "a", data)]
        for name, compressed, profile, expected in cases:
            with self.subTest(case=name), zarvo.ZarvoFile(io.BytesIO(compressed), profile=profile) as file:
                self.assertTrue(file.seekable())
                for target in (3 * BLOCK + 5, 10, len(expected) - 1, 2 * BLOCK, 0, len(expected) + 10):
                    self.assertEqual(file.seek(target), min(target, len(expected)))
                    self.assertEqual(file.tell(), min(target, len(expected)))
                    self.assertEqual(file.read(100), expected[target:target + 100])
                file.seek(-50, io.SEEK_END)
                self.assertEqual(file.read(), expected[-50:])
                file.seek(BLOCK)
                file.seek(10, io.SEEK_CUR)
                self.assertEqual(file.read(5), expected[BLOCK + 10:BLOCK + 15])
                self.assertEqual(file.seek(0), 0)
                self.assertEqual(file.read(), expected)

    def test_unseekable_input_reads_and_refuses_to_seek(self):
        class Pipe(io.RawIOBase):
            def __init__(self, data):
                self.stream = io.BytesIO(data)

            def readable(self):
                return True

            def readinto(self, buffer):
                return self.stream.readinto(memoryview(buffer)[:333])

        with zarvo.ZarvoFile(Pipe(packed(TEXT) + packed(b"more"))) as file:
            self.assertFalse(file.seekable())
            self.assertEqual(file.read(), TEXT + b"more")
            with self.assertRaises(io.UnsupportedOperation):
                file.seek(0)

    def test_written_frame_is_the_one_shot_frame(self):
        for threads in (1, 3):
            with self.subTest(threads=threads):
                target = io.BytesIO()
                with zarvo.ZarvoFile(target, "w", option=0, threads=threads, block_size=BLOCK, profile="b") as file:
                    for start in range(0, len(TEXT), 777):
                        file.write(TEXT[start:start + 777])
                self.assertEqual(target.getvalue(), packed(TEXT, profile="b", threads=2))


class Incremental(unittest.TestCase):
    data = sample_text(2 * BLOCK + 321, 13) + sample_binary(BLOCK, 14)

    def test_compressor_fed_in_pieces_gives_the_one_shot_frame(self):
        expected = packed(self.data)
        for step in (1, 7, 1 << 20):
            with self.subTest(step=step):
                compressor = zarvo.ZarvoCompressor(option=0, block_size=BLOCK, threads=2)
                pieces = [compressor.compress(self.data[i:i + step]) for i in range(0, len(self.data), step)]
                pieces.append(compressor.flush())
                self.assertEqual(b"".join(pieces), expected)
                self.assertRaises(ValueError, compressor.flush)
                self.assertRaises(ValueError, compressor.compress, b"x")

    def test_decompressor_fed_in_pieces(self):
        frame = packed(self.data)
        for step in (1, 7, 1 << 20):
            with self.subTest(step=step):
                decompressor = zarvo.ZarvoDecompressor()
                out = [decompressor.decompress(frame[i:i + step]) for i in range(0, len(frame), step)]
                self.assertTrue(decompressor.eof)
                self.assertEqual(b"".join(out), self.data)
                self.assertEqual(decompressor.unused_data, b"")
                with self.assertRaises(EOFError):
                    decompressor.decompress(b"x")

    def test_max_length_unused_data_and_concatenated_frames(self):
        first, second = packed(self.data), packed(b"second frame", profile="b")
        decompressor = zarvo.ZarvoDecompressor()
        out = decompressor.decompress(first + second, max_length=1000)
        self.assertEqual(out, self.data[:1000])
        self.assertFalse(decompressor.needs_input)
        while not decompressor.eof:
            piece = decompressor.decompress(b"", max_length=333)
            self.assertLessEqual(len(piece), 333)
            out += piece
        self.assertEqual(out, self.data)
        self.assertEqual(decompressor.unused_data, second)
        follower = zarvo.ZarvoDecompressor()
        self.assertEqual(follower.decompress(decompressor.unused_data), b"second frame")
        self.assertEqual(zarvo.decompress(first + second), self.data + b"second frame")
        self.assertEqual(zarvo.decompressed_size(first + second), len(self.data) + 12)
        decompressor = zarvo.ZarvoDecompressor()
        self.assertEqual(decompressor.decompress(first[:100], 0), b"")
        self.assertTrue(decompressor.needs_input or not decompressor.eof)

    def test_plain_data_needs_its_profile(self):
        plain = zarvo.compress(self.data, 0, "b", framed=False)
        self.assertEqual(zarvo.decompress(plain, "b"), self.data)
        with self.assertRaises(zarvo.ProfileNeededError) as caught:
            zarvo.decompress(plain)
        self.assertIsInstance(caught.exception, ValueError)
        with zarvo.ZarvoFile(io.BytesIO(plain), profile="b") as file:
            self.assertEqual(file.read(), self.data)
        with self.assertRaises(zarvo.ProfileNeededError):
            zarvo.ZarvoFile(io.BytesIO(plain)).read()
        # The frame's profile wins over the one given.
        self.assertEqual(zarvo.decompress(packed(self.data, profile="b"), "a"), self.data)


class Errors(Scratch):
    def test_not_bytes_like(self):
        for value in (5, "text", [1, 2], None, 3.5):
            name = type(value).__name__
            for call in (zarvo.compress, zarvo.decompress, zarvo.ZarvoCompressor().compress,
                         zarvo.ZarvoDecompressor().decompress, zarvo.ZarvoFile(io.BytesIO(), "w").write):
                with self.subTest(value=value, call=getattr(call, "__qualname__", call)):
                    with self.assertRaises(TypeError) as caught:
                        call(value)
                    self.assertEqual(str(caught.exception), "a bytes-like object is required, not '%s'" % name)
        for bad in (lambda: zarvo.compress(b"x", option="6"), lambda: zarvo.compress(b"x", profile=1)):
            self.assertRaises(TypeError, bad)

    def test_file_failures_are_oserrors_of_their_errno(self):
        missing = self.path("missing")
        forbidden = self.write("forbidden", b"x")
        os.chmod(forbidden, 0)
        cases = [(missing, FileNotFoundError, errno.ENOENT), (self.folder, IsADirectoryError, errno.EISDIR)]
        if os.geteuid() != 0:  # root reads what it likes
            cases.append((forbidden, PermissionError, errno.EACCES))
        for path, os_class, number in cases:
            for call in (lambda: zarvo.compress_file(path, self.path("out.zv")),
                         lambda: zarvo.decompress_file(path, self.path("out"))):
                with self.subTest(path=path), self.assertRaises(os_class) as caught:
                    call()
                error = caught.exception
                self.assertIsInstance(error, zarvo.ReadError)
                self.assertIsInstance(error, zarvo.Error)
                self.assertEqual((error.errno, error.filename), (number, path))
                self.assertEqual(type(error).__name__, "ReadError")
        with self.assertRaises(FileNotFoundError) as caught:
            zarvo.compress_file(self.write("in", b"x"), self.path("no-folder/out.zv"))
        self.assertIsInstance(caught.exception, zarvo.WriteError)
        for mode, cls in (("rb", zarvo.ReadError), ("wb", zarvo.WriteError)):
            with self.assertRaises(FileNotFoundError) as caught:
                zarvo.open(self.path("no-folder/file.zv"), mode)
            self.assertIsInstance(caught.exception, cls)

    def test_damaged_frames_name_block_and_offset(self):
        frame = packed(TEXT)
        second_record = 16 + 25 + int.from_bytes(frame[16 + 5:16 + 13], "little")
        flipped = bytearray(frame)
        flipped[second_record + 25 + 40] ^= 0x10  # inside block 1's payload
        broken_record = bytearray(frame)
        broken_record[second_record + 2] ^= 1
        one_shot = zarvo.decompress
        file_object = lambda data: zarvo.ZarvoFile(io.BytesIO(data)).read()
        incremental = lambda data: zarvo.ZarvoDecompressor().decompress(data)
        # A decompressor object waits for more after a cut, and keeps what follows a frame.
        cases = [(bytes(flipped), zarvo.DamagedError, 1, second_record, (one_shot, file_object, incremental)),
                 (bytes(broken_record), zarvo.DamagedError, 1, second_record, (one_shot, file_object, incremental)),
                 (frame[:second_record + 30], zarvo.TruncatedError, None, None, (one_shot, file_object)),
                 (frame + b"junk", zarvo.TrailingBytesError, None, None, (one_shot, file_object))]
        for data, cls, block, offset, calls in cases:
            for call in calls:
                with self.subTest(error=cls.__name__, call=call), self.assertRaises(cls) as caught:
                    call(data)
                if block is not None:
                    self.assertEqual((caught.exception.block, caught.exception.offset), (block, offset))
                    self.assertIn("block %d at offset %d: " % (block, offset), str(caught.exception))
        # Bytes after a frame are located at the frame's end, worded as the program words them.
        with self.assertRaises(zarvo.TrailingBytesError) as caught:
            one_shot(frame + b"junk")
        self.assertEqual(str(caught.exception), "trailing bytes after the frame at offset %d" % len(frame))

    def test_a_damaged_block_as_it_decodes_and_verified(self):
        data = sample_text(3 * 70000, 21)  # blocks of a few 64 KiB pieces each
        frame = bytearray(zarvo.compress(data, 0, block_size=70000))
        first_bytes = int.from_bytes(frame[16 + 1:16 + 5], "little")
        second_record = 16 + 25 + int.from_bytes(frame[16 + 5:16 + 13], "little")
        second_bytes = int.from_bytes(frame[second_record + 1:second_record + 5], "little")
        payload = int.from_bytes(frame[second_record + 5:second_record + 13], "little")
        frame[second_record + 25 + 8 + payload // 2] ^= 0x10
        for verified, cls in ((False, zarvo.DamagedWrittenError), (True, zarvo.DamagedError)):
            with self.subTest(verified_output=verified):
                written = io.BytesIO()
                with self.assertRaises(zarvo.DamagedError) as caught:
                    zarvo.decompress_stream(io.BytesIO(bytes(frame)), written, verified_output=verified)
                self.assertIs(type(caught.exception), cls)
                self.assertEqual((caught.exception.block, caught.exception.offset), (1, second_record))
                out = written.getvalue()
                self.assertEqual(out[:first_bytes], data[:first_bytes])
                if verified:
                    self.assertEqual(len(out), first_bytes)
                else:
                    self.assertTrue(first_bytes < len(out) <= first_bytes + second_bytes, len(out))
                with zarvo.open(io.BytesIO(bytes(frame)), verified_output=verified) as file, \
                        self.assertRaises(cls):
                    file.read()
        with self.assertRaises(ValueError):
            zarvo.open(io.BytesIO(), "wb", verified_output=True)

    def test_memory_limit(self):
        with self.assertRaises(zarvo.MemoryLimitError) as caught:
            zarvo.compress(b"x" * 10000, 9, memlimit=1 << 20)
        self.assertIsInstance(caught.exception, MemoryError)


class WithTheStandardLibrary(Scratch):
    def make_tree(self):
        tree = self.path("tree")
        os.makedirs(os.path.join(tree, "sub"))
        for name, data in (("a.txt", LINES), ("sub/b.bin", sample_binary(3000, 15)), ("empty", b"")):
            with open(os.path.join(tree, name), "wb") as file:
                file.write(data)
        return tree

    def assert_same_tree(self, left, right):
        for folder, _, names in os.walk(left):
            for name in names:
                path = os.path.join(folder, name)
                with open(path, "rb") as one, open(os.path.join(right, os.path.relpath(path, left)), "rb") as other:
                    self.assertEqual(one.read(), other.read(), path)

    def test_tarfile_both_ways(self):
        tree = self.make_tree()
        archive = self.path("tree.tar.zv")
        with zarvo.open(archive, "wb", option=0) as file, tarfile.open(fileobj=file, mode="w|") as tar:
            tar.add(tree, arcname="tree")
        with zarvo.open(archive) as file, tarfile.open(fileobj=file, mode="r|") as tar:
            tar.extractall(self.path("out"))
        self.assert_same_tree(tree, self.path("out/tree"))
        with zarvo.open(archive) as file, tarfile.open(fileobj=file, mode="r:") as tar:  # seeking
            self.assertEqual(tar.extractfile("tree/a.txt").read(), LINES)

    def test_shutil_formats(self):
        zarvo.register_shutil()
        zarvo.register_shutil()  # twice is harmless
        tree = self.make_tree()
        name = shutil.make_archive(self.path("packed"), "zvtar", root_dir=tree)
        self.assertTrue(name.endswith("packed.tar.zv"))
        shutil.unpack_archive(name, self.path("unpacked"))
        self.assert_same_tree(tree, self.path("unpacked"))
        evil = self.path("evil.tar.zv")
        with zarvo.open(evil, "wb", option=0) as file, tarfile.open(fileobj=file, mode="w|") as tar:
            member = tarfile.TarInfo("../escaped")
            member.size = 3
            tar.addfile(member, io.BytesIO(b"bad"))
        with self.assertRaises(Exception):
            shutil.unpack_archive(evil, self.path("evil"))
        self.assertFalse(os.path.exists(self.path("escaped")))

    def test_command_line(self):
        source = self.write("notes.txt", LINES)
        run = lambda *arguments, **keywords: subprocess.run([sys.executable, "-m", "zarvo", *arguments],
                                                             capture_output=True, timeout=120, env=CHILD_ENV,
                                                             **keywords)
        result = run("-0", source)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(zarvo.decompress(self.read("notes.txt.zv")), LINES)
        self.assertEqual(self.read("notes.txt"), LINES)
        self.assertNotEqual(run(source).returncode, 0)  # the output exists
        os.remove(source)
        self.assertEqual(run("-d", self.path("notes.txt.zv")).returncode, 0)
        self.assertEqual(self.read("notes.txt"), LINES)
        result = run("-0", input=b"from a pipe")
        self.assertEqual(zarvo.decompress(result.stdout), b"from a pipe")
        result = run("-d", input=result.stdout)
        self.assertEqual(result.stdout, b"from a pipe")
        result = run(self.path("missing"))
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"No such file or directory", result.stderr)


class Threads(unittest.TestCase):
    def test_calls_from_many_threads_at_once(self):
        inputs = [sample_text(20000 + 997 * i, 20 + i) for i in range(4)]
        expected = [packed(data) for data in inputs]
        results = [None] * len(inputs)

        def work(index):
            frame = packed(inputs[index], threads=1)
            results[index] = (frame, zarvo.decompress(frame))

        workers = [threading.Thread(target=work, args=(i,)) for i in range(len(inputs))]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        self.assertEqual(results, list(zip(expected, inputs)))

    def test_thread_count_does_not_change_the_frame(self):
        data = sample_text(6 * BLOCK, 16)
        self.assertEqual({packed(data, threads=threads) for threads in (1, 2, 5)}, {packed(data, threads=1)})


@unittest.skipIf(SANITIZED, "too slow for a fixed delay in a sanitized build")
class CtrlC(Scratch):
    """SIGINT 1 s into compressing 30 MB (about 15 s of work on 2 workers): the child stops with
    KeyboardInterrupt long before the work could be done."""

    calls = {
        "plain call": "zarvo.compress(data, 0, threads=2)",
        "call with progress": "zarvo.compress(data, 0, threads=2, progress=lambda done, total: None)",
        "plain format": "zarvo.compress(data, 0, framed=False)",
        "stream call": "zarvo.compress_stream(io.BytesIO(data), io.BytesIO(), len(data), 0, threads=2)",
        "file object": "with zarvo.open(io.BytesIO(), 'wb', option=0, threads=2) as f: f.write(data)",
    }

    def test_file_written_when_interrupted_is_incomplete_and_says_so(self):
        target = io.BytesIO()
        file = zarvo.open(target, "wb", option=0, threads=1, block_size=1 << 16)  # write waits for blocks
        data = sample_binary(1 << 20, 17) * 12
        timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
        timer.start()
        try:
            with self.assertRaises(KeyboardInterrupt):
                file.write(data)
                file.close()
        finally:
            timer.join()
        with self.assertRaises(zarvo.CancelledError):
            file.write(b"more")
        with self.assertRaisesRegex(zarvo.CancelledError, "incomplete"):
            file.close()
        self.assertTrue(file.closed)
        with self.assertRaises((zarvo.TruncatedError, zarvo.NotZarvoFileError)):  # cut, or nothing out yet
            zarvo.decompress(target.getvalue())

    def test_sigint_stops_each_kind_of_call(self):
        script = textwrap.dedent("""
            import io, os, sys, time, zarvo
            data = os.urandom(1 << 20) * 30
            sys.stdout.write("ready\\n"); sys.stdout.flush()
            started = time.monotonic()
            try:
                %s
            except KeyboardInterrupt:
                print("KeyboardInterrupt after %%.2f s" %% (time.monotonic() - started))
            else:
                print("finished")
        """)
        for name, call in self.calls.items():
            with self.subTest(call=name):
                child = subprocess.Popen([sys.executable, "-c", script % call], stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, text=True, env=CHILD_ENV)
                try:
                    self.assertEqual(child.stdout.readline(), "ready\n")
                    time.sleep(1)
                    child.send_signal(signal.SIGINT)
                    out, err = child.communicate(timeout=60)
                finally:
                    child.kill()
                self.assertRegex(out, r"^KeyboardInterrupt after", err)
                self.assertNotIn("Exception ignored", err)


if __name__ == "__main__":
    unittest.main()

"""Outputs written to a path appear under their name only once complete: compress_file,
decompress_file, ZarvoFile in write mode and zarvo.dask.compress_blocks write beside the name and
rename after success, so a failure or Ctrl-C leaves nothing there (and a file already there
untouched). A caller's file object is written where it is told, as lzma does."""

import io
import lzma
import os
import signal
import stat
import subprocess
import sys
import textwrap
import time
import unittest

import zarvo
import zarvo.dask

from test_zarvo import SANITIZED, Scratch, sample_binary, sample_text

BLOCK = 4096
DATA = sample_text(6 * BLOCK + 100, 21)


class Stop(Exception):
    pass


class KilledWorker(Exception):
    """What dask.distributed raises for a task whose workers died."""


class FakeClient:
    """Runs each task on the spot when its result is asked for; the task numbered fail_at raises
    failure instead."""

    def __init__(self, fail_at, failure):
        self.fail_at, self.failure, self.submitted = fail_at, failure, 0

    def submit(self, function, *arguments, key=None, pure=None):
        client, index = self, self.submitted
        self.submitted += 1

        class Future:
            def result(self):
                if index == client.fail_at:
                    raise client.failure
                return function(*arguments)

            def release(self):
                pass

        return Future()

    def gather(self, futures):
        return [future.result() for future in futures]


def raise_at_first_report(failure):
    def progress(done, total):
        if done > 0:
            raise failure
    return progress


class FailedWrites(Scratch):
    def writers(self, failure):
        source = self.write("input", DATA)
        packed = self.write("input.zv", zarvo.compress(DATA, 0, block_size=BLOCK))
        progress = raise_at_first_report(failure)

        def file_object(target):
            with zarvo.open(target, "wb", option=0, block_size=BLOCK) as file:
                file.write(DATA)
                raise failure

        return {
            "compress_file": lambda target: zarvo.compress_file(source, target, 0, progress=progress,
                                                                block_size=BLOCK),
            "decompress_file": lambda target: zarvo.decompress_file(packed, target, progress=progress),
            "ZarvoFile": file_object,
            "compress_blocks": lambda target: zarvo.dask.compress_blocks(FakeClient(3, failure), source, target,
                                                                         option=0, block_size=BLOCK),
        }

    def test_a_failure_leaves_nothing_under_the_name(self):
        for failure in (Stop("stop"), KeyboardInterrupt(), KilledWorker("task lost")):
            for name, write in self.writers(failure).items():
                for existing in (None, b"the file that was there"):
                    with self.subTest(writer=name, failure=type(failure).__name__, existing=existing):
                        target = self.path("out")
                        if os.path.exists(target):
                            os.remove(target)
                        if existing is not None:
                            self.write("out", existing)
                        with self.assertRaises(type(failure)):
                            write(target)
                        self.assertEqual(sorted(os.listdir(self.folder)),
                                         ["input", "input.zv"] + (["out"] if existing else []))
                        if existing is not None:
                            self.assertEqual(self.read("out"), existing)

    def test_a_write_stopped_by_ctrl_c_leaves_nothing(self):
        # The library is stopped by its report callback and Python raises KeyboardInterrupt.
        script = textwrap.dedent("""
            import os, sys, zarvo
            source, target, call = sys.argv[1:]
            sys.stdout.write("ready\\n"); sys.stdout.flush()
            try:
                if call == "file":
                    zarvo.compress_file(source, target, 0, threads=2)
                else:
                    with zarvo.open(target, "wb", option=0, threads=2) as file:
                        with open(source, "rb") as data:
                            file.write(data.read())
            except KeyboardInterrupt:
                print("interrupted")
        """)
        if SANITIZED:
            self.skipTest("too slow for a fixed delay in a sanitized build")
        source = self.write("input", os.urandom(1 << 20) * 30)
        for call in ("file", "ZarvoFile"):
            with self.subTest(call=call):
                child = subprocess.Popen([sys.executable, "-c", script, source, self.path("out"), call],
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                try:
                    self.assertEqual(child.stdout.readline(), "ready\n")
                    time.sleep(1)
                    child.send_signal(signal.SIGINT)
                    out, err = child.communicate(timeout=60)
                finally:
                    child.kill()
                self.assertEqual(out, "interrupted\n", err)
                self.assertEqual(os.listdir(self.folder), ["input"])


class CompleteWrites(Scratch):
    def test_the_name_appears_at_close_with_the_mode_open_gives(self):
        umask = os.umask(0o022)
        os.umask(umask)
        target = self.path("new.zv")
        with zarvo.open(target, "wb", option=0, block_size=BLOCK) as file:
            file.write(DATA)
            file.flush()
            self.assertFalse(os.path.exists(target))
            hidden = [name for name in os.listdir(self.folder) if name.startswith(".new.zv.")]
            self.assertEqual(len(hidden), 1)
        self.assertEqual(os.listdir(self.folder), ["new.zv"])
        self.assertEqual(zarvo.decompress(self.read("new.zv")), DATA)
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o666 & ~umask)

    def test_replacing_keeps_the_mode_and_follows_a_link(self):
        source = self.write("input", DATA)
        expected = zarvo.compress(DATA, 0, block_size=BLOCK)

        def file_object(target):
            with zarvo.open(target, "wb", option=0, block_size=BLOCK) as file:
                file.write(DATA)

        writers = {
            "compress_file": lambda target: zarvo.compress_file(source, target, 0, block_size=BLOCK),
            "ZarvoFile": file_object,
            "compress_blocks": lambda target: zarvo.dask.compress_blocks(FakeClient(-1, None), source, target,
                                                                         option=0, block_size=BLOCK),
        }
        for name, write in writers.items():
            with self.subTest(writer=name):
                real = self.write("real.zv", b"old")
                os.chmod(real, 0o640)
                link = self.path("link.zv")
                os.symlink("real.zv", link)
                write(link)
                self.assertTrue(os.path.islink(link))
                self.assertEqual(self.read("real.zv"), expected)
                self.assertEqual(stat.S_IMODE(os.stat(real).st_mode), 0o640)
                self.assertEqual(sorted(os.listdir(self.folder)), ["input", "link.zv", "real.zv"])
                os.remove(link)
                os.remove(real)

    def test_same_file_and_refused_replacements(self):
        source = self.write("input", DATA)
        os.symlink("input", self.path("alias"))
        with self.assertRaises(zarvo.SameFileError):
            zarvo.compress_file(source, self.path("alias"), 0)
        self.assertEqual(self.read("input"), DATA)
        if os.geteuid() != 0:  # root writes what it likes
            locked = self.write("locked.zv", b"keep")
            os.chmod(locked, 0o444)
            with self.assertRaises(PermissionError):
                zarvo.compress_file(source, locked, 0)
            self.assertEqual(self.read("locked.zv"), b"keep")
        self.assertEqual(sorted(os.listdir(self.folder)), sorted(["input", "alias"] + (
            ["locked.zv"] if os.geteuid() != 0 else [])))

    def test_exclusive_mode(self):
        target = self.path("x.zv")
        self.write("x.zv", b"there")
        with self.assertRaises(FileExistsError) as caught:
            zarvo.open(target, "xb")
        self.assertIsInstance(caught.exception, zarvo.WriteError)
        os.remove(target)
        file = zarvo.open(target, "xb", option=0)
        file.write(b"mine")
        self.write("x.zv", b"came meanwhile")
        with self.assertRaises(FileExistsError):
            file.close()
        self.assertEqual(self.read("x.zv"), b"came meanwhile")
        self.assertEqual(os.listdir(self.folder), ["x.zv"])

    def test_append_mode_cut_back_after_a_failure(self):
        first = zarvo.compress(b"first frame", 0)
        self.write("log.zv", first)
        with self.assertRaises(Stop):
            with zarvo.open(self.path("log.zv"), "ab", option=0, block_size=BLOCK) as file:
                file.write(DATA)
                raise Stop()
        self.assertEqual(self.read("log.zv"), first)
        with self.assertRaises(Stop):
            with zarvo.open(self.path("new-log.zv"), "ab", option=0) as file:
                raise Stop()
        self.assertEqual(os.listdir(self.folder), ["log.zv"])

    def test_descriptor_paths_and_devices_are_written_in_place(self):
        # A rename would replace the link /dev/stdout, or the file behind it and the bytes before.
        script = "import sys, zarvo; zarvo.compress_file(sys.argv[1], sys.argv[2], 0)"
        source = self.write("input", DATA)
        for path in ("/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"):
            with self.subTest(path=path):
                self.write("captured", b"before|")
                with open(self.path("captured"), "ab") as captured:
                    subprocess.run([sys.executable, "-c", script, source, path], stdout=captured, check=True,
                                   timeout=60)
                self.assertEqual(self.read("captured"), b"before|" + zarvo.compress(DATA, 0))
                self.assertTrue(os.path.islink("/dev/stdout"))
        zarvo.compress_file(source, os.devnull, 0)
        with zarvo.open(os.devnull, "wb", option=0) as file:
            file.write(DATA)
        self.assertTrue(stat.S_ISCHR(os.stat(os.devnull).st_mode))
        self.assertEqual(sorted(os.listdir(self.folder)), ["captured", "input"])

    def test_a_callers_file_object_gets_the_frame_finished_as_lzma_does(self):
        for module, options in ((lzma, {}), (zarvo, {"option": 0})):
            with self.subTest(module=module.__name__):
                target = io.BytesIO()
                with self.assertRaises(Stop):
                    with module.open(target, "wb", **options) as file:
                        file.write(b"written before the failure")
                        raise Stop()
                self.assertEqual(module.decompress(target.getvalue()), b"written before the failure")


def end_of_blocks(frame, count):
    """The offset in frame right after its first count block records and their payloads."""
    position = 16
    for _ in range(count):
        position += 25 + int.from_bytes(frame[position + 5:position + 13], "little")
    return position


class CompressFolder(Scratch):
    def test_outputs_still_being_written_are_no_inputs(self):
        self.write("a.txt", DATA)
        self.write(".a.txt.zv.0123abcd", b"part of an output another call is writing")
        self.write(".hidden.0123abcd", b"a file of the user's")
        outputs = zarvo.dask.compress_folder(FakeClient(-1, None), self.folder, option=0)
        self.assertEqual([os.path.basename(output) for output in outputs], [".hidden.0123abcd.zv", "a.txt.zv"])


class Flush(unittest.TestCase):
    def test_flush_writes_every_complete_block(self):
        expected = zarvo.compress(DATA, 0, block_size=BLOCK)
        target = io.BytesIO()
        with zarvo.ZarvoFile(target, "wb", option=0, threads=3, block_size=BLOCK) as file:
            for written in (2 * BLOCK + 10, 2 * BLOCK + 20, 4 * BLOCK, len(DATA)):
                with self.subTest(written=written):
                    file.write(DATA[file.tell():written])
                    file.flush()
                    self.assertEqual(target.getvalue(), expected[:end_of_blocks(expected, written // BLOCK)])
                    with zarvo.ZarvoFile(io.BytesIO(target.getvalue())) as reader, \
                            self.assertRaises(zarvo.TruncatedError):
                        reader.read()  # what is out so far: a frame without its end
        self.assertEqual(target.getvalue(), expected)
        with zarvo.ZarvoFile(io.BytesIO(expected)) as reader:
            reader.flush()  # nothing to do when reading


if __name__ == "__main__":
    unittest.main()

""".tar.zv archives through shutil and tarfile, with the standard library's own tar handling as
the reference: the same archive as .tar and as .tar.zv, unpacked or read the same way, must give
the same result."""

import inspect
import io
import os
import shutil
import stat
import tarfile
import unittest

import zarvo

from test_zarvo import Scratch, sample_text

SHUTIL_TAKES_FILTER = "filter" in inspect.signature(shutil.unpack_archive).parameters


def add_members(archive, members):
    """Adds (name, data, mode) members to a tarfile.TarFile; data None makes a folder."""
    for name, data, mode in members:
        info = tarfile.TarInfo(name)
        info.mode, info.mtime = mode, 1700000000
        if data is None:
            info.type = tarfile.DIRTYPE
            archive.addfile(info)
        else:
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))


def tar_bytes(members):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:") as archive:
        add_members(archive, members)
    return out.getvalue()


def tree_of(folder):
    """What lies under folder: each file's data and permission bits, each folder."""
    found = {}
    for parent, folders, names in os.walk(folder):
        for name in folders + names:
            path = os.path.join(parent, name)
            mode = stat.S_IMODE(os.lstat(path).st_mode)
            if os.path.isdir(path):
                found[os.path.relpath(path, folder)] = ("folder", mode)
            else:
                with open(path, "rb") as file:
                    found[os.path.relpath(path, folder)] = (file.read(), mode)
    return found


class ShutilFormat(Scratch):
    ARCHIVES = {
        "plain": [("docs", None, 0o755), ("docs/a.txt", sample_text(3000, 1), 0o644), ("b", b"bee", 0o600)],
        "set-ID and writable bits": [("tool", b"#!/bin/sh\n", 0o6777)],
        "a member outside": [("inside", b"in", 0o644), ("../escaped", b"out", 0o644)],
        "an absolute member": [("/tmp-absolute-member", b"abs", 0o644)],
    }

    def setUp(self):
        super().setUp()
        zarvo.register_shutil()

    def unpack(self, base, archive, **keywords):
        """What unpacking archive into base/out gives, base/ and all (a member may leave out/)."""
        os.makedirs(base)
        try:
            shutil.unpack_archive(archive, os.path.join(base, "out"), **keywords)
        except Exception as error:  # the outcome compared
            return type(error)
        return tree_of(base)

    @unittest.skipUnless(SHUTIL_TAKES_FILTER, "this Python's shutil.unpack_archive takes no filter")
    def test_filters_mean_what_they_mean_for_tar(self):
        skip_b = lambda member, path: None if member.name == "b" else member
        for name, members in self.ARCHIVES.items():
            data = tar_bytes(members)
            plain = self.write(name + ".tar", data)
            packed = self.write(name + ".tar.zv", zarvo.compress(data, 0))
            for tar_filter in ("data", "tar", "fully_trusted", skip_b):
                if tar_filter in ("fully_trusted", skip_b) and name == "an absolute member":
                    continue  # would write to the root folder
                with self.subTest(archive=name, filter=getattr(tar_filter, "__name__", tar_filter)):
                    label = "%s-%s" % (name, getattr(tar_filter, "__name__", tar_filter))
                    expected = self.unpack(self.path("tar-" + label), plain, filter=tar_filter)
                    self.assertEqual(self.unpack(self.path("zv-" + label), packed, filter=tar_filter), expected)

    @unittest.skipUnless(SHUTIL_TAKES_FILTER, "this Python's tarfile has no data filter")
    def test_no_filter_is_the_data_filter(self):
        for name, members in self.ARCHIVES.items():
            with self.subTest(archive=name):
                data = tar_bytes(members)
                expected = self.unpack(self.path("tar-" + name), self.write(name + ".tar", data), filter="data")
                packed = self.write(name + ".tar.zv", zarvo.compress(data, 0))
                self.assertEqual(self.unpack(self.path("zv-" + name), packed), expected)

def outcome(call):
    """What call returns, or the class of what it raises."""
    try:
        return call()
    except Exception as error:  # the outcome compared
        return type(error)


class TarfileOpen(Scratch):
    MEMBERS = [("docs", None, 0o755), ("docs/a.txt", sample_text(9000, 2), 0o644),
               ("b.txt", sample_text(20000, 3), 0o600), ("empty", b"", 0o644)]

    def fill(self, archive):
        add_members(archive, self.MEMBERS)

    def test_written_as_tarfile_writes_and_read_as_it_reads(self):
        reference = self.path("reference.tar")
        with tarfile.open(reference, "w") as archive:
            self.fill(archive)
        with open(reference, "rb") as file:
            tar_data = file.read()
        for write_mode, read_mode in (("w", "r"), ("w:", "r:"), ("w|", "r|"), ("x", "r")):
            with self.subTest(write=write_mode, read=read_mode):
                path = self.path("archive-%s.tar.zv" % write_mode.replace("|", "pipe"))
                with zarvo.tarfile_open(path, write_mode, option=0, block_size=4096) as archive:
                    self.fill(archive)
                self.assertEqual(zarvo.decompress(self.read(os.path.basename(path))), tar_data)
                with zarvo.tarfile_open(path, read_mode) as archive, tarfile.open(reference, read_mode) as expected:
                    self.assertEqual([(m.name, m.size, m.mode) for m in archive],
                                     [(m.name, m.size, m.mode) for m in expected])
                    for name in ("b.txt", "docs/a.txt"):  # the later member first: random access
                        self.assertEqual(outcome(lambda: archive.extractfile(name).read()),
                                         outcome(lambda: expected.extractfile(name).read()))
                self.assertTrue(archive.fileobj.closed)

    def test_file_objects_modes_and_failures(self):
        target = io.BytesIO()
        with zarvo.tarfile_open(target, "w|", option=0) as archive:
            self.fill(archive)
        self.assertFalse(target.closed)  # the caller's
        with zarvo.tarfile_open(io.BytesIO(target.getvalue())) as archive:
            self.assertEqual(archive.getnames(), [name for name, _, _ in self.MEMBERS])
        for mode in ("a", "r:gz", "rb"):
            self.assertRaises(ValueError, zarvo.tarfile_open, self.path("any.tar.zv"), mode)
        with self.assertRaises(tarfile.ReadError):
            zarvo.tarfile_open(io.BytesIO(zarvo.compress(b"no tar in here" * 100, 0)))
        with self.assertRaises(KeyError):
            with zarvo.tarfile_open(self.path("failed.tar.zv"), "w", option=0) as archive:
                self.fill(archive)
                raise KeyError("stop")
        self.assertEqual(os.listdir(self.folder), [])


if __name__ == "__main__":
    unittest.main()

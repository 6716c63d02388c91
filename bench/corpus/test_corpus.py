"""Checks of the corpus script that need no network: python3 -m unittest bench/corpus/test_corpus.py

The committed pins must cover what the recipes use, a download is only taken once its SHA-256
matches the pin, and the final check reports every differing, missing or extra file.
"""

import hashlib
import io
import re
import shutil
import sys
import tempfile
import unittest
from contextlib import redirect_stderr
from pathlib import Path

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
import corpus  # noqa: E402

HEX64 = re.compile(r"[0-9a-f]{64}")


class ManifestTest(unittest.TestCase):
    def testPinsCoverTheRecipesAndLookLikeTheirArchives(self):
        pinned = corpus.readPackages()
        used = {name for r in corpus.RECIPES for name in r.packages}
        self.assertEqual(used, set(pinned), "packages used by a recipe and pinned packages differ")
        for p in pinned.values():
            with self.subTest(p.name):
                self.assertRegex(p.sha256, HEX64)
                if p.kind == "deb":  # apt writes the epoch's colon as %3a
                    self.assertRegex(p.archive, rf"^{re.escape(p.name)}_"
                                                rf"{re.escape(p.version.replace(':', '%3a'))}_(all|amd64)\.deb$")
                else:
                    self.assertEqual(p.kind, "npm")
                    self.assertEqual(p.archive, f"{p.name.lstrip('@').replace('/', '-')}-{p.version}.tgz")

    def testChecksumsListEveryFileAndItsCut(self):
        names = [r.name for r in corpus.RECIPES]
        self.assertEqual(len(names), len(set(names)))
        checksums = corpus.readChecksums()
        self.assertEqual(set(checksums), {f"{part}/{n}" for n in names for part in ("full", "small")})
        for digest in checksums.values():
            self.assertRegex(digest, HEX64)


class ArchiveCheckTest(unittest.TestCase):
    GOOD = b"the pinned archive"

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        self.delivered = self.GOOD
        self.deliveredName = "pkg_1.0_all.deb"
        self.downloads = 0
        package = corpus.Package("deb", "pkg", "1.0", "pkg_1.0_all.deb",
                                 hashlib.sha256(self.GOOD).hexdigest())
        self.packages = corpus.Packages({"pkg": package}, self.folder / "cache", self.folder / "work",
                                        {"deb": self.fakeDownload})
        self.cached = self.folder / "cache/deb/pkg_1.0_all.deb"

    def fakeDownload(self, package, destination):
        self.downloads += 1
        (destination / self.deliveredName).write_bytes(self.delivered)

    def archive(self):
        with redirect_stderr(io.StringIO()) as messages:
            path = self.packages.archive("pkg")
        return path, messages.getvalue()

    def testGoodDownloadIsCachedAndReused(self):
        self.assertEqual(self.archive()[0], self.cached)
        self.assertEqual(self.archive()[0], self.cached)
        self.assertEqual((self.downloads, self.cached.read_bytes()), (1, self.GOOD))

    def testBadDownloadIsRefusedAndNotCached(self):
        cases = [("other content", b"tampered", "pkg_1.0_all.deb", "differs from the pinned"),
                 ("other file name", self.GOOD, "pkg_1.1_all.deb", "expected ['pkg_1.0_all.deb']")]
        for name, content, fileName, expected in cases:
            with self.subTest(name):
                self.delivered, self.deliveredName = content, fileName
                with self.assertRaisesRegex(corpus.CorpusError, re.escape(expected)):
                    self.archive()
                self.assertEqual(list((self.folder / "cache").rglob("*.deb")), [])

    def testDamagedCacheEntryIsDownloadedAgain(self):
        self.cached.parent.mkdir(parents=True)
        self.cached.write_bytes(b"cut short")
        path, messages = self.archive()
        self.assertEqual((self.downloads, path.read_bytes()), (1, self.GOOD))
        self.assertIn("not the pinned archive", messages)


class VerifyTest(unittest.TestCase):
    def testReportsDifferingMissingAndExtraFiles(self):
        folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, folder)
        for part in ("full", "small"):
            (folder / part).mkdir()
        contents = {"full/same": b"a", "full/changed": b"b", "small/extra": b"c"}
        for name, data in contents.items():
            (folder / name).write_bytes(data)
        expected = {"full/same": hashlib.sha256(b"a").hexdigest(),
                    "full/changed": hashlib.sha256(b"B").hexdigest(),
                    "small/same": hashlib.sha256(b"a").hexdigest()}
        problems = corpus.verify(folder, expected)
        self.assertEqual([p.split(":")[0] for p in problems], ["full/changed", "small/same", "small/extra"])
        self.assertIn("differs", problems[0])
        self.assertIn("missing", problems[1])


if __name__ == "__main__":
    unittest.main()

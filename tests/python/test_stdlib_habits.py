"""The module against the habits of the standard library's lzma module: the same call made on both,
side by side, must fail with the same kind of exception (lzma's own LZMAError standing for
zarvo.Error), or succeed on both. Then what has no counterpart in lzma: the options a mode does not
use, the size of an incomplete frame, and the texts the module takes from the library."""

import copy
import glob
import io
import lzma
import os
import pickle
import unittest

import zarvo

from test_zarvo import sample_text

BLOCK = 4096
SAMPLE = sample_text(3 * BLOCK + 500, 21)


class Side:
    """One module, with what differs between the two by name."""

    def __init__(self, module, packed, damaged, compressor, decompressor, option_keyword):
        self.module = module
        self.packed = packed
        self.damaged = damaged
        self.compressor = compressor
        self.decompressor = decompressor
        self.option = option_keyword

    def open(self, data=None, mode="rb", **keywords):
        return self.module.open(io.BytesIO(self.packed if data is None else data), mode, **keywords)


def flipped(data, offset):
    changed = bytearray(data)
    changed[offset] ^= 0x10
    return bytes(changed)


_lzma_packed = lzma.compress(SAMPLE)
_zarvo_packed = zarvo.compress(SAMPLE, 0, block_size=BLOCK)
LZMA = Side(lzma, _lzma_packed, flipped(_lzma_packed, len(_lzma_packed) // 2), lzma.LZMACompressor,
            lzma.LZMADecompressor, "preset")
ZARVO = Side(zarvo, _zarvo_packed, flipped(_zarvo_packed, 16 + 25 + 40), zarvo.ZarvoCompressor,
             zarvo.ZarvoDecompressor, "option")


def flushed(side):
    compressor = side.compressor()
    compressor.flush()
    return compressor.compress(b"more")


def past_the_end(side):
    decompressor = side.decompressor()
    decompressor.decompress(side.packed)
    return decompressor.decompress(b"more")


def closed_and_read(side):
    file = side.open()
    file.close()
    return file.read()


# (what is done, the call on a side): each is made on lzma and on zarvo.
SAME_CALLS = [
    ("one-shot decompression of cut data", lambda s: s.module.decompress(s.packed[:-9])),
    ("reading a cut file", lambda s: s.open(s.packed[:-9]).read()),
    ("reading a cut file in text mode", lambda s: s.open(s.packed[:-9], "rt", encoding="latin-1").read()),
    ("one-shot decompression of damaged data", lambda s: s.module.decompress(s.damaged)),
    ("reading a damaged file", lambda s: s.open(s.damaged).read()),
    ("a str to compress", lambda s: s.module.compress("text")),
    ("None to decompress", lambda s: s.module.decompress(None)),
    ("a str to a compressor", lambda s: s.compressor().compress("text")),
    ("a float as max_length", lambda s: s.decompressor().decompress(s.packed, 1.5)),
    ("a str as max_length", lambda s: s.decompressor().decompress(s.packed, "10")),
    ("a str as a memory limit", lambda s: s.decompressor(memlimit="1")),
    ("a memory limit too large for C", lambda s: s.decompressor(memlimit=2**70)),
    ("a str written to a file", lambda s: s.open(b"", "wb").write("text")),
    ("a float as a file name", lambda s: s.module.open(1.5)),
    ("a float to read()", lambda s: s.open().read(1.5)),
    ("a float to seek()", lambda s: s.open().seek(1.5)),
    ("an unknown whence", lambda s: s.open().seek(0, 7)),
    ("bytes to readinto()", lambda s: s.open().readinto(b"read-only")),
    ("an unknown mode", lambda s: s.open(mode="rw")),
    ("a mode that is no str", lambda s: s.open(mode=1)),
    ("an encoding in binary mode", lambda s: s.open(mode="rb", encoding="utf-8")),
    ("an option when reading", lambda s: s.open(mode="rb", **{s.option: 99})),
    ("the default option spelled out when reading", lambda s: s.open(mode="r", **{s.option: 6})),
    ("an option when reading text", lambda s: s.open(mode="rt", **{s.option: 1})),
    ("an option when writing", lambda s: s.open(b"", "wb", **{s.option: 1}).close()),
    ("a compressor used after flush()", flushed),
    ("a decompressor given more after its end", past_the_end),
    ("read() on a closed file", closed_and_read),
    ("read() on a file open for writing", lambda s: s.open(b"", "wb").read()),
    ("pickling a compressor", lambda s: pickle.dumps(s.compressor())),
    ("copying a compressor", lambda s: copy.copy(s.compressor())),
    ("deep-copying a compressor", lambda s: copy.deepcopy(s.compressor())),
    ("pickling a decompressor", lambda s: pickle.dumps(s.decompressor())),
    ("copying a decompressor", lambda s: copy.copy(s.decompressor())),
    ("deep-copying a decompressor", lambda s: copy.deepcopy(s.decompressor())),
    ("pickling a file open for reading", lambda s: pickle.dumps(s.open())),
    ("pickling a file open for writing", lambda s: pickle.dumps(s.open(b"", "wb"))),
    ("pickling a text file", lambda s: pickle.dumps(s.open(mode="rt"))),
]


def outcome(call, side):
    """The class of the exception the call raised, or None."""
    try:
        call(side)
    except Exception as error:  # noqa: the class is the outcome
        return error
    return None


class SameAsLzma(unittest.TestCase):
    def test_each_call_fails_as_lzma_fails(self):
        for name, call in SAME_CALLS:
            with self.subTest(call=name):
                reference = outcome(call, LZMA)
                found = outcome(call, ZARVO)
                if reference is None:
                    self.assertIsNone(found)
                    continue
                expected = zarvo.Error if isinstance(reference, lzma.LZMAError) else type(reference)
                self.assertIsInstance(found, expected, "lzma raised %r" % (reference,))
                self.assertNotIn("ctypes", type(found).__module__)

    def test_a_cut_stream_is_an_eoferror_that_stays_a_zarvo_error(self):
        plain = zarvo.compress(SAMPLE, 0, framed=False)
        for name, call in (("frame", lambda: zarvo.decompress(ZARVO.packed[:-9])),
                           ("frame read as a file", lambda: ZARVO.open(ZARVO.packed[:-9]).read()),
                           ("plain stream", lambda: zarvo.decompress(plain[:-9], "a"))):
            with self.subTest(data=name), self.assertRaises(EOFError) as caught:
                call()
            self.assertIsInstance(caught.exception, zarvo.TruncatedError)
            self.assertEqual(caught.exception.status, 8)
            self.assertIn("compressed data is truncated", str(caught.exception))

    def test_damage_says_what_was_found(self):
        with self.assertRaises(zarvo.DamagedError) as caught:
            zarvo.decompress(ZARVO.damaged)
        self.assertNotIsInstance(caught.exception, EOFError)
        self.assertEqual(caught.exception.block, 0)
        self.assertTrue(caught.exception.reason)
        self.assertIn(caught.exception.reason, str(caught.exception))


class WithoutCounterpart(unittest.TestCase):
    def test_open_files_are_not_copied(self):
        # lzma copies its file objects, native state and all; the module refuses, as for pickling.
        for mode in ("rb", "wb"):
            for duplicate in (copy.copy, copy.deepcopy):
                file = ZARVO.open(b"" if mode == "wb" else None, mode)
                with self.subTest(mode=mode, call=duplicate.__name__), self.assertRaises(TypeError):
                    duplicate(file)
                file.close()

    def test_wrong_types_are_typeerrors(self):
        calls = [
            ("compress_bound", lambda: zarvo.compress_bound(1.5)),
            ("compress_bound", lambda: zarvo.compress_bound("10")),
            ("worker_memory_bytes", lambda: zarvo.worker_memory_bytes(1, "a", 4096.0)),
            ("compress_stream's size", lambda: zarvo.compress_stream(io.BytesIO(b"x"), io.BytesIO(), 1.5,
                                                                     framed=False)),
            ("decompressed_size", lambda: zarvo.decompressed_size("text")),
        ]
        for name, call in calls:
            with self.subTest(call=name), self.assertRaises(TypeError):
                call()

    def test_values_out_of_range_are_valueerrors(self):
        calls = [
            ("compress_bound", lambda: zarvo.compress_bound(-1)),
            ("worker_memory_bytes", lambda: zarvo.worker_memory_bytes(1, "a", -5)),
            ("compress_stream's size", lambda: zarvo.compress_stream(io.BytesIO(b"x"), io.BytesIO(), -1,
                                                                     framed=False)),
        ]
        for name, call in calls:
            with self.subTest(call=name), self.assertRaises(ValueError):
                call()

    def test_integers_too_large_for_the_library_are_overflowerrors(self):
        # ctypes would keep their low bits: compress_bound(2**70) would be 9, threads=2**32 every processor.
        calls = [
            ("compress_bound", lambda: zarvo.compress_bound(2**70)),
            ("compress_stream's size", lambda: zarvo.compress_stream(io.BytesIO(b"x"), io.BytesIO(), 2**64,
                                                                     framed=False)),
            ("threads", lambda: zarvo.compress(b"x", threads=2**32)),
            ("memlimit", lambda: zarvo.compress(b"x", memlimit=2**64)),
        ]
        for name, call in calls:
            with self.subTest(call=name), self.assertRaises(OverflowError):
                call()

    def test_options_the_mode_does_not_use_are_refused(self):
        calls = [
            ("block_size when reading", lambda: ZARVO.open(mode="rb", block_size=BLOCK)),
            ("block_size for the plain format", lambda: zarvo.compress(b"x", framed=False, block_size=BLOCK)),
            ("block_size for a plain file", lambda: zarvo.compress_file(__file__, os.devnull, framed=False,
                                                                        block_size=BLOCK)),
            ("block_size for a plain stream", lambda: zarvo.compress_stream(io.BytesIO(b"x"), io.BytesIO(), 1,
                                                                            framed=False, block_size=BLOCK)),
        ]
        for name, call in calls:
            with self.subTest(call=name), self.assertRaises(ValueError) as caught:
                call()
            self.assertNotIsInstance(caught.exception, zarvo.Error)
        # Refused before anything is opened or created.
        with self.assertRaises(ValueError):
            zarvo.open(os.path.join(os.path.dirname(__file__), "no-such-file.zv"), "r", option=1)

    def test_size_of_an_incomplete_frame_is_refused(self):
        second = zarvo.compress(b"second frame", 0)
        self.assertEqual(zarvo.decompressed_size(ZARVO.packed + second), len(SAMPLE) + 12)
        cases = [
            ("cut in a block", ZARVO.packed[:100], zarvo.TruncatedError),
            ("cut in its end", ZARVO.packed[:-9], zarvo.TruncatedError),
            ("head alone", ZARVO.packed[:16], zarvo.TruncatedError),
            ("a second frame cut", ZARVO.packed + second[:-1], zarvo.TruncatedError),
            ("a damaged end record", flipped(ZARVO.packed, len(ZARVO.packed) - 12 - 20), zarvo.Error),
        ]
        for name, data, cls in cases:
            with self.subTest(data=name), self.assertRaises(cls):
                zarvo.decompressed_size(data)


class TextsFromTheLibrary(unittest.TestCase):
    def test_no_status_text_is_written_in_the_module(self):
        texts = set()
        for status in range(1, 64):
            text = zarvo._library.lib.zarvo_status_string(status).decode()
            if text != "unknown status":
                texts.add(text)
        self.assertIn("compressed data has trailing bytes", texts)
        package = os.path.dirname(zarvo.__file__)
        for path in sorted(glob.glob(os.path.join(package, "*.py"))):
            with open(path, encoding="utf-8") as source:
                code = source.read()
            for text in texts:
                written = '"%s"' % text in code or "'%s'" % text in code
                self.assertFalse(written, "%s writes %r itself" % (os.path.basename(path), text))

    def test_trailing_bytes_after_a_frame_read_as_a_file(self):
        with self.assertRaises(zarvo.TrailingBytesError) as caught:
            ZARVO.open(ZARVO.packed + b"junk").read()
        self.assertEqual(str(caught.exception), zarvo._library.lib.zarvo_status_string(9).decode())


class Docstrings(unittest.TestCase):
    def test_every_public_function_class_and_method_says_what_it_does(self):
        import inspect
        import zarvo.dask
        missing = []
        for module in (zarvo, zarvo.dask):
            for name in module.__all__:
                value = getattr(module, name)
                if not (inspect.isfunction(value) or inspect.isclass(value)):
                    continue  # a type alias
                if not inspect.getdoc(value):
                    missing.append(name)
                for attribute, member in vars(value).items() if inspect.isclass(value) else ():
                    if attribute.startswith("_"):
                        continue
                    if isinstance(member, (staticmethod, classmethod)):
                        member = member.__func__
                    if (inspect.isfunction(member) or isinstance(member, property)) and not member.__doc__:
                        missing.append("%s.%s" % (name, attribute))
        self.assertEqual(missing, [])


if __name__ == "__main__":
    unittest.main()

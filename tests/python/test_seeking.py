"""Seeking in a ZarvoFile opened for reading, measured in the bytes its decoders produce: a seek
inside the block in hand is served from it, a forward seek reads forward, and only a seek to
another block decodes that block, whole, once (the library's block function)."""

import io
import tarfile
import unittest
from unittest import mock

import zarvo
import zarvo._core
import zarvo._file

from test_zarvo import sample_binary, sample_text

# What a BufferedReader asks of its raw file at a time: any read may decode this much ahead.
AHEAD = io.DEFAULT_BUFFER_SIZE


class CountingDecoder(zarvo._core.Decoder):
    produced = 0

    def decompress(self, data, max_length=-1):
        out = super().decompress(data, max_length)
        CountingDecoder.produced += len(out)
        return out

    def finish(self, max_length=-1):
        out = super().finish(max_length)
        CountingDecoder.produced += len(out)
        return out


def counting_decode_block(*args, **kwargs):
    out = zarvo._core.decode_block(*args, **kwargs)
    CountingDecoder.produced += len(out or b"")
    return out


class DecodingWork(unittest.TestCase):
    def setUp(self):
        for name, replacement in (("Decoder", CountingDecoder), ("decode_block", counting_decode_block)):
            patcher = mock.patch.object(zarvo._file, name, replacement)
            patcher.start()
            self.addCleanup(patcher.stop)

    def decoded_by(self, call):
        before = CountingDecoder.produced
        result = call()
        return result, CountingDecoder.produced - before

    def test_seeks_decode_no_more_than_they_need(self):
        block = 1 << 16
        data = sample_text(3 * block, 1) + sample_binary(2 * block + 1234, 2)
        frame = zarvo.compress(data, 0, block_size=block)
        # (where to, how, bytes to read, the most the step may decode)
        steps = [
            ("into block 2, from the start", 2 * block + 30000, io.SEEK_SET, 100, block),
            ("back inside the block in hand", 2 * block + 100, io.SEEK_SET, 1000, 0),
            ("forward in the block in hand", 2 * block + 50000, io.SEEK_SET, 100, 0),
            ("from where it is, inside the hand", -20000, io.SEEK_CUR, 5000, 0),
            ("back to another block", block + 10, io.SEEK_SET, 100, block),
            ("forward to another block", 3 * block + 40000, io.SEEK_SET, 100, block),
            ("on into the next block", 4 * block - 50, io.SEEK_SET, 100, block + AHEAD),
            ("from the end, into the last block", -10, io.SEEK_END, 10, 1234),
            ("the start of the last block", 5 * block, io.SEEK_SET, 1234, 0),
            ("past the end", 10 * block, io.SEEK_SET, 10, 0),
        ]
        with zarvo.ZarvoFile(io.BytesIO(frame)) as file:
            for name, offset, whence, size, most in steps:
                with self.subTest(step=name):
                    (position, read), decoded = self.decoded_by(
                        lambda: (file.seek(offset, whence), file.read(size)))
                    expected = {io.SEEK_SET: offset, io.SEEK_END: len(data) + offset}.get(whence, position)
                    self.assertEqual(position, min(expected, len(data)))
                    self.assertEqual(read, data[position:position + size])
                    self.assertLessEqual(decoded, most)
            _, decoded = self.decoded_by(lambda: (file.seek(0), file.read()))
            self.assertEqual(decoded, len(data))  # a read to the end after seeking decodes each byte once

    def test_seeking_past_a_damaged_block(self):
        block = 4096
        data = sample_text(4 * block, 3)
        frame = bytearray(zarvo.compress(data, 0, block_size=block))
        second_record = 16 + 25 + int.from_bytes(frame[16 + 5:16 + 13], "little")
        frame[second_record + 25 + 40] ^= 0x10  # inside block 1's payload
        with zarvo.ZarvoFile(io.BytesIO(bytes(frame))) as file:
            for target in (3 * block + 5, 2 * block + 7):
                with self.assertRaises(zarvo.DamagedError) as caught:
                    file.seek(block + 100)
                    file.read(10)
                self.assertEqual((caught.exception.block, caught.exception.offset), (1, second_record))
                file.seek(target)
                self.assertEqual(file.read(100), data[target:target + 100])

    def test_reading_on_after_a_seek_still_checks_the_end(self):
        data = sample_text(3 * 4096, 4)
        frame = bytearray(zarvo.compress(data, 0, block_size=4096))
        end_record = len(frame) - 12 - int.from_bytes(frame[-12:-4], "little")
        frame[end_record + 17] ^= 1  # the blocks digest: only decoding to the end can tell

        class ShortReads(io.BytesIO):
            """The end record comes in after the last block's bytes are out."""

            def read(self, size=-1):
                return super().read(min(size, 64) if size >= 0 else 64)

        with zarvo.ZarvoFile(ShortReads(bytes(frame))) as file:
            file.seek(100)
            with self.assertRaises(zarvo.DamagedError):
                file.read()

    def test_listing_a_tar_decodes_the_file_about_once(self):
        # Members longer than any short read-ahead, all in one block: each header is found by a
        # forward seek inside the block in hand.
        members = [("member%d" % index, sample_text(530 * 1024, 10 + index)) for index in range(3)]
        tar_bytes = io.BytesIO()
        with tarfile.open(fileobj=tar_bytes, mode="w:") as tar:
            for name, body in members:
                info = tarfile.TarInfo(name)
                info.size = len(body)
                tar.addfile(info, io.BytesIO(body))
        frame = zarvo.compress(tar_bytes.getvalue(), 0, block_size=4 << 20)
        with zarvo.ZarvoFile(io.BytesIO(frame)) as file:
            names, decoded = self.decoded_by(lambda: tarfile.open(fileobj=file, mode="r:").getnames())
        self.assertEqual(names, [name for name, _ in members])
        self.assertLessEqual(decoded, len(tar_bytes.getvalue()) + AHEAD)


if __name__ == "__main__":
    unittest.main()

"""A user's script, never run: mypy --strict checks it against the module's annotations. The calls
a user makes must pass; each mistake is marked "type: ignore[code]" with the code mypy gives it,
and --strict warns of an ignore that nothing needed, so a mistake the annotations let through
fails the check as surely as a good call they refuse."""

import io
import pathlib
import sys
import tarfile
from typing import List, Optional

import zarvo


def good_calls(data: bytes) -> List[object]:
    packed: bytes = zarvo.compress(data, 6, "a", threads=2)
    restored: bytes = zarvo.decompress(memoryview(packed))
    plain = zarvo.compress(bytearray(data), 1, "b", framed=False)
    size: int = zarvo.decompressed_size(plain)
    with zarvo.open("notes.txt.zv", "wb", option=1) as binary:
        binary.write(data)
        binary.write(memoryview(data)[1:])
        kept: zarvo.ZarvoFile = binary
    with zarvo.open("notes.txt.zv", "rt", encoding="utf-8") as text:
        line: str = text.readline()
    with zarvo.open(io.BytesIO(packed)) as reader:
        room = bytearray(10)
        count: int = reader.readinto(room)
        reader.seek(0)
    with zarvo.open(pathlib.Path("tree.tar.zv")) as tar_file, tarfile.open(fileobj=tar_file, mode="r:") as tar:
        names: List[str] = tar.getnames()
    compressor = zarvo.ZarvoCompressor(option=1, block_size=4096)
    frame = compressor.compress(b"x") + compressor.flush()
    decompressor = zarvo.ZarvoDecompressor()
    head: bytes = decompressor.decompress(frame, max_length=10)
    totals: zarvo.FileTotals = zarvo.compress_file("notes.txt", b"notes.txt.zv",
                                                   progress=lambda done, total: print(done, total))
    zarvo.decompress_file(pathlib.Path("notes.txt.zv"), "notes.txt", threads=1)
    zarvo.compress_stream(io.BytesIO(data), io.BytesIO())
    zarvo.decompress_stream(sys.stdin.buffer, sys.stdout.buffer)
    ranges = [zarvo.compress_range(data[:4096], 0, block_size=4096)]
    whole: bytes = zarvo.frame_head(0, block_size=4096) + b"".join(ranges) + zarvo.frame_end(ranges)
    try:
        zarvo.decompress(packed[:-1])
    except zarvo.TruncatedError as error:
        block: Optional[int] = error.block
    except zarvo.Error as error:
        status: Optional[int] = error.status
    return [restored, size, kept, line, count, names, head, totals, whole]


def mistakes() -> None:
    zarvo.compress("text")  # type: ignore[arg-type]
    zarvo.decompress(None)  # type: ignore[arg-type]
    zarvo.open("notes.txt.zv", "rw")  # type: ignore[call-overload]
    zarvo.open("notes.txt.zv", "rb", encoding="utf-8")  # type: ignore[call-overload]
    binary: zarvo.ZarvoFile = zarvo.open("notes.txt.zv", "rt")  # type: ignore[assignment]
    zarvo.ZarvoDecompressor().decompress("text")  # type: ignore[arg-type]
    zarvo.compress_file(3, "out.zv")  # type: ignore[arg-type]
    zarvo.ZarvoFile(io.BytesIO()).write("text")  # type: ignore[arg-type]

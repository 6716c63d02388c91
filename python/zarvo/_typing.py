"""The types of the module's parameters, as the standard library's own annotations name them:
buffers (anything bytes-like), paths, file objects and the stream objects the stream functions
take. A type checker sees the standard library's stub types; at run time the names stand for
plain equivalents, so that typing.get_type_hints() and help() can resolve them."""

from __future__ import annotations

import io
import os
from typing import IO, TYPE_CHECKING, Callable, Literal, Optional, Protocol, Union

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer as ReadableBuffer, StrOrBytesPath as StrOrBytesPath
    from _typeshed import WriteableBuffer as WriteableBuffer

    class BinaryFileBase(io.BufferedIOBase, IO[bytes]):  # type: ignore[misc]
        """What the module's file objects are to a type checker: binary files, as the standard
        library's compressed files are (so tarfile, io.TextIOWrapper and the like take them)."""
else:
    ReadableBuffer = Union[bytes, bytearray, memoryview]
    WriteableBuffer = Union[bytearray, memoryview]
    StrOrBytesPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
    BinaryFileBase = io.BufferedIOBase

PathOrFile = Union[StrOrBytesPath, IO[bytes]]
"""A file name, or a binary file object open for reading or writing."""

BinaryMode = Literal["r", "rb", "w", "wb", "x", "xb", "a", "ab"]
TextMode = Literal["rt", "wt", "xt", "at"]

Progress = Callable[[int, int], object]
"""progress(done, total): uncompressed bytes done of total (0 when not known); a true result stops
the call with CancelledError."""


class _ReadsInto(Protocol):
    def readinto(self, __buffer: memoryview) -> Optional[int]: ...


class _Reads(Protocol):
    def read(self, __size: int) -> bytes: ...


Reader = Union[_ReadsInto, _Reads]
"""What the stream functions read from: readinto() is used where there is one, else read()."""


class Writer(Protocol):
    """What the stream functions write to: write(data) takes bytes and returns how many it took
    (None: all of them)."""

    def write(self, __data: bytes) -> Optional[int]: ...

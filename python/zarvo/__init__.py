"""zarvo: lossless context-mixing compression, over the zarvo C library (libzarvo).

In the manner of the standard library's gzip, bz2 and lzma modules:

    import zarvo
    packed = zarvo.compress(data)                 # the framed format, profile "a", option 6
    assert zarvo.decompress(packed) == data
    with zarvo.open("notes.txt.zv", "wt") as file:
        file.write("text, compressed as written\\n")
    with zarvo.open("notes.txt.zv", "rt") as file:
        for line in file:
            ...

compress() writes the framed format unless framed=False, which gives the plain format of the
zarvo-a and zarvo-b programs. profile "a" is zarvo-a's model and "b" zarvo-b's: writing uses "a"
unless told otherwise; reading framed data takes the profile the frame records, while plain data
records none and needs it given. option is the memory option 0..9 (memory_bytes() tells what it
needs); threads the number of workers (0: every processor the process may use).

Every failure raises a subclass of zarvo.Error. Failures to read or write a file are also the
OSError subclass of their errno (FileNotFoundError, PermissionError, ...); damaged framed data
raises an error whose message names the block and its offset; cut data raises TruncatedError,
also an EOFError. Arguments are checked as the standard library's compressors check theirs
(TypeError, ValueError), and the compressor, decompressor and file objects cannot be pickled or
copied. Ctrl-C stops a running call with KeyboardInterrupt, and an exception raised by a callback
(progress, or a stream's read and write) reaches the caller unchanged. The calls release the GIL
while they code.

ZarvoCompressor and ZarvoDecompressor code incrementally with bounded memory; ZarvoFile and open()
give file objects (seekable for reading), and tarfile_open() a tar archive over one; compress_range(), frame_head() and frame_end() make a
frame from blocks coded elsewhere (the zarvo.dask module does so on a Dask cluster).
"""

from __future__ import annotations

import ctypes as _ctypes
import os as _os
import shutil as _shutil
import tarfile as _tarfile
from typing import Any, Iterable, List, NamedTuple, Optional

from . import _core
from ._core import bytes_like as _bytes_like, make_params as _params, profile_code as _profile
from ._errors import (BadArgumentError, BadFileSizeError, BadMemoryOptionError, CancelledError, DamagedError,
                      DamagedWrittenError, Error, InputChangedError, InputTooBigError, InternalError, MemoryLimitError, NotZarvoFileError,
                      OutOfMemoryError, OutOfOrderError, ProfileMismatchError, ProfileNeededError, ReadError,
                      SameFileError, TemporaryFileError, TrailingBytesError, TruncatedError, UnsupportedError,
                      UnsupportedParametersError, WriteError)
from ._file import ZarvoFile, open, tarfile_open
from ._fsspec import register_fsspec
from ._library import lib as _lib
from ._typing import Progress, ReadableBuffer, Reader, StrOrBytesPath, Writer

__all__ = [
    "open", "ZarvoFile", "ZarvoCompressor", "ZarvoDecompressor", "tarfile_open",
    "compress", "decompress", "compress_file", "decompress_file", "compress_stream", "decompress_stream",
    "frame_head", "compress_range", "frame_end", "default_block_size",
    "decompressed_size", "memory_bytes", "worker_memory_bytes", "compress_bound", "version", "register_shutil",
    "register_fsspec",
    "FileTotals", "Progress",
    "Error", "NotZarvoFileError", "BadMemoryOptionError", "BadFileSizeError", "InputTooBigError",
    "OutOfMemoryError", "SameFileError", "InputChangedError", "TruncatedError", "TrailingBytesError", "ReadError",
    "WriteError", "TemporaryFileError", "BadArgumentError", "InternalError", "CancelledError",
    "ProfileNeededError", "DamagedError", "MemoryLimitError", "UnsupportedError", "OutOfOrderError",
    "UnsupportedParametersError", "ProfileMismatchError", "DamagedWrittenError",
]


class FileTotals(NamedTuple):
    """The two figures of the programs' summary line."""

    bytes_read: int
    bytes_written: int


def version() -> str:
    """The C library's version, "major.minor.patch"."""
    return _lib.zarvo_version_string().decode()


def memory_bytes(option: int, profile: str = "a") -> int:
    """The model memory in bytes that option 0..9 needs, compressing or decompressing."""
    return _lib.zarvo_memory_bytes(_profile(profile, 0), _core.option_code(option))


def default_block_size(option: int) -> int:
    """The framed format's block size in bytes at memory option 0..9, unless one is given."""
    return _lib.zarvo_default_block_bytes(_core.option_code(option))


def worker_memory_bytes(option: int = 6, profile: str = "a", block_size: Optional[int] = None) -> int:
    """The memory one worker of the framed engine needs: its model and its block buffers."""
    size = default_block_size(option) if block_size is None else _core.block_bytes(block_size)
    return _lib.zarvo_worker_memory_bytes(_profile(profile, 0), _core.option_code(option), size)


def compress_bound(size: int) -> int:
    """The largest plain compressed size of size input bytes (the coder's worst case)."""
    bound = _lib.zarvo_compress_bound(_core.byte_count("size", size, _core.SIZE_BITS))
    if bound == 0:
        _core.raise_for(_core.INPUT_TOO_BIG)
    return bound


def compress(data: ReadableBuffer, option: int = 6, profile: str = "a", *, threads: int = 0, framed: bool = True,
             memlimit: Optional[int] = None, block_size: Optional[int] = None,
             progress: Optional[Progress] = None) -> bytes:
    """Compresses a bytes-like object; returns the framed data (framed=False: the plain data that
    the zarvo-a or zarvo-b program writes, header included)."""
    data = _bytes_like(data)
    params = _params(_profile(profile, 0), option, framed, threads, memlimit, block_size)
    return _core.one_shot(_lib.zarvo_compress2_alloc, params, data, progress)


def decompress(data: ReadableBuffer, profile: Optional[str] = None, *, memlimit: Optional[int] = None,
               threads: int = 0, progress: Optional[Progress] = None, verified_output: bool = False) -> bytes:
    """Decompresses framed data (any number of concatenated frames) or, with profile given, the
    plain data of zarvo-a ("a") or zarvo-b ("b"). The magic tells them apart. Nothing is returned
    on a failure; verified_output=True only keeps each block's output back until its checksum
    holds, which here spares nothing but costs memory."""
    data = _bytes_like(data)
    params = _params(_profile(profile), 6, True, threads, memlimit, verified_output=verified_output)
    return _core.one_shot(_lib.zarvo_decompress2_alloc, params, data, progress, compressing=False)


def decompressed_size(data: ReadableBuffer) -> int:
    """The uncompressed size that plain data's header records, or that framed data's end record
    states (for the whole of concatenated frames)."""
    data = _bytes_like(data)
    size = _ctypes.c_uint64()
    status = _lib.zarvo_decompressed_size(data, len(data), _ctypes.byref(size))
    if status != _core.OK:
        _core.raise_for(status)
    return size.value


def compress_file(input_path: StrOrBytesPath, output_path: StrOrBytesPath, option: int = 6, profile: str = "a",
                  progress: Optional[Progress] = None, *, threads: int = 0, framed: bool = True,
                  memlimit: Optional[int] = None, block_size: Optional[int] = None) -> FileTotals:
    """Compresses one file into another with the checks of the zarvo program (the output is not
    the input, the input does not change meanwhile; a pipe is read as it comes). framed=False
    does what "zarvo-a N input output" does (profile "b": zarvo-b). progress(done, total) hears
    the input bytes done. Returns FileTotals. As the zarvo program does, the output is written
    beside its name and renamed there once complete: a failure leaves nothing under the name."""
    params = _params(_profile(profile, 0), option, framed, threads, memlimit, block_size)
    return FileTotals(*_core.run_file(_lib.zarvo_compress2_file, params, input_path, output_path, progress))


def decompress_file(input_path: StrOrBytesPath, output_path: StrOrBytesPath, profile: Optional[str] = None,
                    progress: Optional[Progress] = None, *, memlimit: Optional[int] = None,
                    threads: int = 0, verified_output: bool = False) -> FileTotals:
    """Decompresses one file into another: framed data, or plain data with profile given. The
    output takes its name only once complete, as with compress_file (so a damaged block is never
    left under it, whatever verified_output says)."""
    params = _params(_profile(profile), 6, True, threads, memlimit, verified_output=verified_output)
    return FileTotals(*_core.run_file(_lib.zarvo_decompress2_file, params, input_path, output_path, progress))


def compress_stream(reader: Reader, writer: Writer, size: Optional[int] = None, option: int = 6, profile: str = "a",
                    progress: Optional[Progress] = None, *, threads: int = 0, framed: bool = True,
                    memlimit: Optional[int] = None, block_size: Optional[int] = None) -> None:
    """Compresses what reader gives (readinto or read, to its end) into writer (write), without
    holding the data in memory. The plain format (framed=False) records the size first, so size
    must then be given and right (InputChangedError otherwise); the framed format ignores it."""
    if not framed and size is None:
        raise TypeError("the plain format needs the input's size")
    size = None if size is None else _core.byte_count("size", size)
    params = _params(_profile(profile, 0), option, framed, threads, memlimit, block_size)
    _core.run_stream(True, params, reader, writer, size or 0, progress)


def decompress_stream(reader: Reader, writer: Writer, profile: Optional[str] = None,
                      progress: Optional[Progress] = None, *, memlimit: Optional[int] = None,
                      threads: int = 0, verified_output: bool = False) -> None:
    """Decompresses what reader gives into writer, to the reader's end. The block in order goes to
    writer as it decodes, so a block whose checksum then fails has been written
    (DamagedWrittenError); verified_output=True writes a block only once its checksum holds."""
    params = _params(_profile(profile), 6, True, threads, memlimit, verified_output=verified_output)
    _core.run_stream(False, params, reader, writer, 0, progress)


def frame_head(option: int = 6, profile: str = "a", block_size: Optional[int] = None) -> bytes:
    """The head of a frame, the first piece of one assembled from ranges coded apart."""
    return _core.frame_head(_params(_profile(profile, 0), option, True, 1, None, block_size))


def compress_range(data: ReadableBuffer, option: int = 6, profile: str = "a",
                   block_size: Optional[int] = None) -> bytes:
    """The block records of one nominal range of the input: range i is bytes [i*B, (i+1)*B) for
    the block size B (default_block_size(option) unless given), the last one shorter. Ranges are
    independent, so any machine may code any of them; single-threaded."""
    data = _bytes_like(data)
    return _core.compress_range(_params(_profile(profile, 0), option, True, 1, None, block_size), data)


def frame_end(ranges: Iterable[ReadableBuffer]) -> bytes:
    """The end record and footer from the outputs of compress_range for ranges 0, 1, ... in order.
    frame_head() + those outputs + frame_end(outputs) is the frame the threaded engine writes for
    the same input, profile, option and block size."""
    return _core.frame_end([_bytes_like(output) for output in ranges])


class ZarvoCompressor(_core.NotPicklable):
    """Compresses incrementally into one frame (framed=False: one plain stream, whose header needs
    the size: give size). compress(data) returns the compressed bytes ready so far (often none:
    a block is coded once it is full); flush() finishes and returns the rest. Memory stays bounded
    (about threads + 2 blocks) whatever the size."""

    def __init__(self, option: int = 6, profile: str = "a", threads: int = 0, memlimit: Optional[int] = None, *,
                 block_size: Optional[int] = None) -> None:
        self._encoder: Optional[_core.Encoder] = _core.Encoder(
            _params(_profile(profile, 0), option, True, threads, memlimit, block_size))

    def compress(self, data: ReadableBuffer) -> bytes:
        """Takes data (bytes-like); returns the compressed bytes finished so far."""
        data = _bytes_like(data)
        if self._encoder is None:
            raise ValueError("Compressor has been flushed")
        return self._encoder.push(data)

    def flush(self) -> bytes:
        """Finishes the frame: returns the rest of it. The compressor is done afterwards."""
        if self._encoder is None:
            raise ValueError("Repeated call to flush()")
        encoder, self._encoder = self._encoder, None
        try:
            return encoder.finish()
        finally:
            encoder.close()


class ZarvoDecompressor(_core.NotPicklable):
    """Decompresses one frame incrementally (or plain data, with profile given, which has no end of
    its own). decompress(data, max_length) returns at most max_length bytes when max_length is not
    negative, and keeps the rest of the input; eof turns true at the frame's end, and the bytes
    given after it are in unused_data (a next frame: give them to a new decompressor).
    needs_input is false while output is waiting that needs no more input. The block in order
    comes out as it decodes, before its checksum is checked (a failure then is a
    DamagedWrittenError); verified_output=True gives a block only once its checksum holds."""

    def __init__(self, profile: Optional[str] = None, memlimit: Optional[int] = None, *, threads: int = 0,
                 verified_output: bool = False) -> None:
        self._decoder = _core.Decoder(_params(_profile(profile), 6, True, threads, memlimit,
                                              verified_output=verified_output))

    def decompress(self, data: ReadableBuffer, max_length: int = -1) -> bytes:
        """Takes data (bytes-like) and returns the decompressed bytes it completes, at most
        max_length of them when max_length is not negative (the rest waits: needs_input is then
        false). EOFError once the frame has ended."""
        data = _bytes_like(data)
        return self._decoder.decompress(data, _core.length_limit(max_length))

    @property
    def eof(self) -> bool:
        """Whether the end of the frame has been reached."""
        return self._decoder.eof

    @property
    def unused_data(self) -> bytes:
        """The bytes given after the end of the frame."""
        return self._decoder.unused_data

    @property
    def needs_input(self) -> bool:
        """False while decompress(b"") can give more output."""
        return self._decoder.needs_input


def _safe_members(archive: Any, destination: str) -> Any:
    """The members of a tar archive, refusing any that would land outside destination or is no
    plain file, folder or link inside it (for Pythons without tarfile's data filter)."""
    root = _os.path.realpath(destination)
    for member in archive:
        target = _os.path.realpath(_os.path.join(root, member.name))
        if _os.path.commonpath([root, target]) != root:
            raise _tarfile.OutsideDestinationError(member, target) if hasattr(_tarfile, "OutsideDestinationError") \
                else _tarfile.TarError("%s would be written outside %s" % (member.name, destination))
        if member.issym() or member.islnk():
            link = _os.path.realpath(_os.path.join(_os.path.dirname(target), member.linkname) if member.issym()
                                    else _os.path.join(root, member.linkname))
            if _os.path.commonpath([root, link]) != root:
                raise _tarfile.TarError("%s links outside %s" % (member.name, destination))
        elif not (member.isfile() or member.isdir()):
            raise _tarfile.TarError("%s is no file, folder or link" % member.name)
        yield member


def _make_tarball(base_name: str, base_dir: str, verbose: int = 0, dry_run: int = 0, owner: Any = None,
                  group: Any = None, logger: Any = None) -> str:
    archive_name = base_name + ".tar.zv"
    if not dry_run:
        with ZarvoFile(archive_name, "w") as file, _tarfile.open(fileobj=file, mode="w|") as archive:
            archive.add(base_dir)
    return archive_name


def _unpack_tarball(filename: str, extract_dir: str, *, filter: Any = None) -> None:
    # filter: what shutil.unpack_archive passes on where it takes one, as for its own tar formats.
    with ZarvoFile(filename, "r") as file, _tarfile.open(fileobj=file, mode="r|") as archive:
        if filter is not None:
            archive.extractall(extract_dir, filter=filter)
        elif hasattr(_tarfile, "data_filter"):
            archive.extractall(extract_dir, filter="data")
        else:
            archive.extractall(extract_dir, members=_safe_members(archive, extract_dir))


def register_shutil() -> None:
    """Makes shutil.make_archive(..., "zvtar") write NAME.tar.zv and shutil.unpack_archive read
    .tar.zv files. Unpacking takes the filter argument of shutil.unpack_archive where this Python
    has it, with tarfile's meaning; without one it applies tarfile's "data" filter (or, where
    tarfile has none, refuses members that would land outside the folder)."""
    if "zvtar" not in dict((name, description) for name, description in _shutil.get_archive_formats()):
        _shutil.register_archive_format("zvtar", _make_tarball, description="zarvo'ed tar-file")
    if "zvtar" not in [name for name, _, _ in _shutil.get_unpack_formats()]:
        _shutil.register_unpack_format("zvtar", [".tar.zv"], _unpack_tarball, description="zarvo'ed tar-file")


__version__ = version()
ZarvoFile.__module__ = open.__module__ = tarfile_open.__module__ = "zarvo"  # as help() and tracebacks should name them


def __dir__() -> List[str]:
    return sorted(__all__ + ["__version__"])

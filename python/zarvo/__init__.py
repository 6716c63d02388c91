"""zarvo: the compressor of the zarvo-a and zarvo-b programs, over its C library (ctypes).

    import zarvo
    packed = zarvo.compress(data, option=6, profile="a")
    assert zarvo.decompress(packed, profile="a") == data
    zarvo.compress_file("big.log", "big.log.zv", option=3, progress=lambda done, total: None)

profile "a" is zarvo-a's model and "b" zarvo-b's; data made by one is restored only by the same
profile. option is the memory option 0..9 (zarvo.memory_bytes tells what it needs). Every failure
raises a subclass of zarvo.Error whose status is the C status code and whose message is the
programs' own text. The calls release the GIL while they code, so threads may compress at once.
"""

import collections
import ctypes
import os

from ._library import lib, NO_PROGRESS, PROGRESS_FN, READ_FN, WRITE_FN

__all__ = [
    "compress", "decompress", "compress_file", "decompress_file", "compress_stream", "decompress_stream",
    "decompressed_size", "memory_bytes", "compress_bound", "version", "FileTotals", "Error",
    "NotZarvoFileError", "BadMemoryOptionError", "BadFileSizeError", "InputTooBigError", "OutOfMemoryError",
    "SameFileError", "InputChangedError", "TruncatedError", "TrailingBytesError", "ReadError", "WriteError",
    "TemporaryFileError", "BadArgumentError", "InternalError",
]


class Error(Exception):
    """A zarvo failure: status is the C interface's status code, message the programs' text."""

    status = None

    def __init__(self, message):
        super().__init__(message)
        self.message = message


class NotZarvoFileError(Error):
    status = 1


class BadMemoryOptionError(Error):
    status = 2


class BadFileSizeError(Error):
    status = 3


class InputTooBigError(Error):
    status = 4


class OutOfMemoryError(Error, MemoryError):
    status = 5


class SameFileError(Error):
    status = 6


class InputChangedError(Error):
    status = 7


class TruncatedError(Error):
    status = 8


class TrailingBytesError(Error):
    status = 9


class _StreamFailure(Error):
    """A read or write failure; errno and filename are set when the system said why, for a path."""

    def __init__(self, message, errno=None, filename=None):
        super().__init__(message)
        self.errno = errno
        self.filename = filename


class ReadError(_StreamFailure):
    status = 10


class WriteError(_StreamFailure):
    status = 11


class TemporaryFileError(_StreamFailure):
    """The copy of an input that is no regular file could not be written in TMPDIR (or /tmp)."""

    status = 15


class BadArgumentError(Error, ValueError):
    status = 12


class InternalError(Error):
    status = 14


_error_classes = {cls.status: cls for cls in Error.__subclasses__() + _StreamFailure.__subclasses__() if cls.status}

FileTotals = collections.namedtuple("FileTotals", "bytes_read bytes_written")
_PROFILES = {"a": 0, "b": 1}


def _profile_code(profile):
    code = _PROFILES.get(str(profile).lower())
    if code is None:
        raise BadArgumentError("unknown profile %r (not 'a' or 'b')" % (profile,))
    return code


def _option_code(option):
    if isinstance(option, bool) or not isinstance(option, int) or not 0 <= option <= 9:
        raise BadArgumentError("memory option %r is not 0..9" % (option,))
    return option


def _status_text(status):
    return lib.zarvo_status_string(status).decode()


def _raise_for(status, input_path=None, output_path=None, cause=None):
    """Raises the exception of a status; read and write errors name their path as the programs do."""
    cls = _error_classes.get(status, Error)
    if cls is TemporaryFileError:
        # Where the programs put the copy, and name in their report.
        path = os.environ.get("TMPDIR") or "/tmp"
        error_number = ctypes.get_errno() or None
        message = "%s: %s" % (path, os.strerror(error_number)) if error_number else _status_text(status)
        raise cls(message, error_number, path)
    if cls in (ReadError, WriteError):
        path = input_path if cls is ReadError else output_path
        # errno is the system's word only for a path; a Python callback's failure is its cause.
        error_number = (ctypes.get_errno() or None) if path is not None else getattr(cause, "errno", None)
        if path is not None and error_number:
            message = "%s: %s" % (os.fsdecode(path), os.strerror(error_number))
        elif cause is not None:
            message = "%s: %s" % (_status_text(status), cause)
        else:
            message = _status_text(status)
        raise cls(message, error_number, None if path is None else os.fsdecode(path)) from cause
    raise cls(_status_text(status)) from cause


def _as_bytes(data):
    return data if isinstance(data, bytes) else bytes(data)


class _Progress:
    """Relays progress to a Python callable; an exception it raises is kept and raised after the
    call, since the C side cannot be stopped from a progress report."""

    def __init__(self, callback):
        self.callback = callback
        self.failure = None
        if callback is None:
            self.pointer = NO_PROGRESS
        else:
            self.pointer = PROGRESS_FN(self._report)

    def _report(self, opaque, done, total):
        if self.failure is not None:
            return
        try:
            self.callback(done, total)
        except BaseException as failure:  # kept, and raised when the call returns
            self.failure = failure

    def reraise(self):
        if self.failure is not None:
            raise self.failure


def version():
    """The C library's version, "major.minor.patch"."""
    return lib.zarvo_version_string().decode()


def memory_bytes(option, profile="a"):
    """The model memory in bytes that option 0..9 needs, compressing or decompressing."""
    return lib.zarvo_memory_bytes(_profile_code(profile), _option_code(option))


def compress_bound(size):
    """The largest compressed size of size input bytes (the coder's worst case)."""
    bound = lib.zarvo_compress_bound(size)
    if bound == 0:
        raise InputTooBigError(_status_text(InputTooBigError.status))
    return bound


def compress(data, option=6, profile="a"):
    """Compresses a bytes-like object; returns the compressed bytes (header included)."""
    data = _as_bytes(data)
    result = ctypes.c_void_p()
    size = ctypes.c_size_t()
    status = lib.zarvo_compress_alloc(
        _profile_code(profile), _option_code(option), data, len(data), ctypes.byref(result), ctypes.byref(size)
    )
    return _take(status, result, size)


def decompress(data, profile="a"):
    """Decompresses what compress (or a program of the same profile) made; returns the bytes."""
    data = _as_bytes(data)
    result = ctypes.c_void_p()
    size = ctypes.c_size_t()
    status = lib.zarvo_decompress_alloc(
        _profile_code(profile), data, len(data), ctypes.byref(result), ctypes.byref(size)
    )
    return _take(status, result, size)


def _take(status, result, size):
    if status != 0:
        _raise_for(status)
    try:
        return ctypes.string_at(result, size.value)
    finally:
        lib.zarvo_free(result)


def decompressed_size(data):
    """The uncompressed size that compressed data's header records."""
    data = _as_bytes(data)
    size = ctypes.c_uint64()
    status = lib.zarvo_decompressed_size(data, len(data), ctypes.byref(size))
    if status != 0:
        _raise_for(status)
    return size.value


def compress_file(input_path, output_path, option=6, profile="a", progress=None):
    """Does what "zarvo-a N input output" does (profile "b": zarvo-b), with the same checks.
    progress(done, total) hears the input bytes done. Returns FileTotals, the summary's figures."""
    return _run_file(
        lib.zarvo_compress_file, (_profile_code(profile), _option_code(option)), input_path, output_path, progress
    )


def decompress_file(input_path, output_path, profile="a", progress=None):
    """Does what "zarvo-a d input output" does; progress hears the restored bytes done."""
    return _run_file(lib.zarvo_decompress_file, (_profile_code(profile),), input_path, output_path, progress)


def _run_file(function, leading, input_path, output_path, progress):
    input_path = os.fsencode(input_path)
    output_path = os.fsencode(output_path)
    relay = _Progress(progress)
    bytes_read = ctypes.c_uint64()
    bytes_written = ctypes.c_uint64()
    status = function(
        *leading, input_path, output_path, relay.pointer, None, ctypes.byref(bytes_read), ctypes.byref(bytes_written)
    )
    if status != 0:
        _raise_for(status, input_path, output_path)
    relay.reraise()
    return FileTotals(bytes_read.value, bytes_written.value)


class _Streams:
    """The read and write callbacks over Python file objects. An exception in either is kept and
    becomes the cause of the ReadError or WriteError that the call then raises."""

    def __init__(self, reader, writer):
        self.reader = reader
        self.writer = writer
        self.failure = None
        self.read_pointer = READ_FN(self._read)
        self.write_pointer = WRITE_FN(self._write)

    def _read(self, opaque, buffer, capacity):
        try:
            target = memoryview((ctypes.c_char * capacity).from_address(buffer)).cast("B")
            readinto = getattr(self.reader, "readinto", None)
            if readinto is not None:
                count = readinto(target)
                if count is None:
                    raise BlockingIOError("the reader has no data ready")
                return count
            chunk = self.reader.read(capacity)
            target[: len(chunk)] = chunk
            return len(chunk)
        except BaseException as failure:
            self.failure = failure
            return -1

    def _write(self, opaque, data, size):
        try:
            view = memoryview(ctypes.string_at(data, size))
            while view:
                written = self.writer.write(view)
                if written is None:
                    break  # a buffered writer takes everything
                view = view[written:]
            return 0
        except BaseException as failure:
            self.failure = failure
            return 1


def compress_stream(reader, writer, size, option=6, profile="a", progress=None):
    """Compresses size bytes read from reader (readinto or read) into writer (write), without
    holding the data in memory. The header records size first, so it must be right: a reader
    that gives a different count raises InputChangedError."""
    streams = _Streams(reader, writer)
    relay = _Progress(progress)
    status = lib.zarvo_compress_stream(
        _profile_code(profile), _option_code(option), size, streams.read_pointer, streams.write_pointer,
        relay.pointer, None,
    )
    if status != 0:
        _raise_for(status, cause=streams.failure)
    relay.reraise()


def decompress_stream(reader, writer, profile="a", progress=None):
    """Decompresses compressed data from reader into writer, to the reader's end."""
    streams = _Streams(reader, writer)
    relay = _Progress(progress)
    status = lib.zarvo_decompress_stream(
        _profile_code(profile), streams.read_pointer, streams.write_pointer, relay.pointer, None
    )
    if status != 0:
        _raise_for(status, cause=streams.failure)
    relay.reraise()


__version__ = version()

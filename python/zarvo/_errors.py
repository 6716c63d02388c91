"""The exception classes: one per failure status of the C interface, all under zarvo.Error.

Read, write and temporary-file failures are OSErrors too. They are raised as a class that derives
from both the failure's class (ReadError, WriteError, TemporaryFileError) and the OSError subclass
that the system's errno maps to, so that `except FileNotFoundError`, `except PermissionError`,
`except OSError` and `except zarvo.Error` all catch a missing input.
"""

from __future__ import annotations

import errno as _errno
import os
from typing import Dict, Optional, Tuple, Type

from ._library import lib


class Error(Exception):
    """A zarvo failure. status is the C interface's status code, message the programs' text."""

    status: Optional[int] = None

    def __init__(self, message: str, *args: object) -> None:
        super().__init__(message, *args)
        self.message = message

    def __str__(self) -> str:
        return self.message


class NotZarvoFileError(Error):
    """The data starts with neither the plain header nor a frame head."""

    status = 1


class BadMemoryOptionError(Error):
    """The plain header's memory option is not 0..9."""

    status = 2


class BadFileSizeError(Error):
    """The plain header's size field is cut short or too large."""

    status = 3


class InputTooBigError(Error):
    """Plain compression takes at most 2**31 - 2 bytes."""

    status = 4


class OutOfMemoryError(Error, MemoryError):
    """The model's memory could not be had."""

    status = 5


class SameFileError(Error):
    """The output is the input under another name."""

    status = 6


class InputChangedError(Error):
    """The input's size changed while it was being compressed."""

    status = 7


class _Located(Error):
    """A failure that framed data can locate: block and offset are set when it did."""

    def __init__(self, message: str, block: Optional[int] = None, offset: Optional[int] = None,
                 reason: Optional[str] = None) -> None:
        super().__init__(message)
        self.block = block
        self.offset = offset
        self.reason = reason


class TruncatedError(_Located, EOFError):
    """The compressed data ended early (an EOFError too, as the standard modules' cut streams are)."""

    status = 8


class TrailingBytesError(_Located):
    """More bytes follow the compressed data."""

    status = 9


class _SystemFailure(Error, OSError):
    """A failure of the system on a file: errno, strerror and filename as OSError has them."""

    def __init__(self, message: str, errno: Optional[int] = None, filename: Optional[str] = None) -> None:
        Exception.__init__(self, errno, os.strerror(errno) if errno else message)
        self.message = message
        self.errno = errno
        self.strerror = os.strerror(errno) if errno else message
        self.filename = filename

    def __str__(self) -> str:
        return self.message

    def __reduce__(self):  # the combined classes are made on demand: pickle as the base class
        return (_system_failure, (self.status, self.message, self.errno, self.filename))


class ReadError(_SystemFailure):
    """The input could not be opened or read."""

    status = 10


class WriteError(_SystemFailure):
    """The output could not be created or written."""

    status = 11


class BadArgumentError(Error, ValueError):
    """An argument the library refuses: an unknown profile, an option outside 0..9, ..."""

    status = 12


class InternalError(Error):
    """A fault in the library."""

    status = 14


class TemporaryFileError(_SystemFailure):
    """The copy of an input that is no regular file could not be written in TMPDIR (or /tmp)."""

    status = 15


class CancelledError(Error):
    """The call was stopped: a progress callback returned a true value, or a file being written
    was left incomplete because a call on it was stopped."""

    status = 16


class ProfileNeededError(Error, ValueError):
    """Plain data records no profile: give profile="a" or "b"."""

    status = 17


class DamagedError(_Located):
    """Framed data is damaged; block, offset and reason say where and how."""

    status = 18


class MemoryLimitError(Error, MemoryError):
    """The memory limit is below what one worker needs."""

    status = 19


class UnsupportedError(Error):
    """A framed format version or checksum kind this library does not know."""

    status = 20


class OutOfOrderError(Error, ValueError):
    """A call that the incremental object's state does not allow, such as input after the end."""

    status = 23


class UnsupportedParametersError(Error, ValueError):
    """Parameters that this library, older than the module, does not know."""

    status = 24


class ProfileMismatchError(Error, ValueError):
    """Decoding with a profile that the frame does not record."""

    status = 25


class DamagedWrittenError(DamagedError):
    """Framed data is damaged, and bytes of the damaged block had been given out before its check
    failed: decoding without verified_output gives a block as it decodes (a writer has them; a
    call that raises returns nothing, as the standard library's decompressors do)."""

    status = 26


ERROR_CLASSES: Dict[int, Type[Error]] = {
    cls.status: cls
    for cls in (NotZarvoFileError, BadMemoryOptionError, BadFileSizeError, InputTooBigError, OutOfMemoryError,
                SameFileError, InputChangedError, TruncatedError, TrailingBytesError, ReadError, WriteError,
                BadArgumentError, InternalError, TemporaryFileError, CancelledError, ProfileNeededError,
                DamagedError, MemoryLimitError, UnsupportedError, OutOfOrderError, UnsupportedParametersError,
                ProfileMismatchError, DamagedWrittenError)
    if cls.status is not None
}

# The OSError subclasses that OSError(errno, ...) itself picks, by errno.
_OS_CLASSES: Dict[int, Type[OSError]] = {}
for _number in _errno.errorcode:
    _class = type(OSError(_number, ""))
    if _class is not OSError:
        _OS_CLASSES[_number] = _class
_combined: Dict[Tuple[type, type], type] = {}


def system_failure_class(base: Type[_SystemFailure], errno: Optional[int]) -> type:
    """base, or the class deriving from base and the OSError subclass of errno."""
    os_class = _OS_CLASSES.get(errno or 0)
    if os_class is None:
        return base
    key = (base, os_class)
    if key not in _combined:
        # Named as its base, so a traceback reads "zarvo.ReadError: ...".
        combined = type(base.__name__, (base, os_class), {"__module__": "zarvo", "__doc__": base.__doc__})
        combined.__qualname__ = base.__name__
        _combined[key] = combined
    return _combined[key]


def _system_failure(status: int, message: str, errno: Optional[int], filename: Optional[str]) -> _SystemFailure:
    base = ERROR_CLASSES[status]
    return system_failure_class(base, errno)(message, errno, filename)  # type: ignore[arg-type]


def status_text(status: int) -> str:
    return lib.zarvo_status_string(status).decode()


for _cls in (Error, _Located, _SystemFailure, *ERROR_CLASSES.values()):
    _cls.__module__ = "zarvo"

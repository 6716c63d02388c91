"""The calls into the library: arguments checked as the standard library's compressors check them,
failures turned into exceptions, SIGINT and exceptions of Python callbacks carried across the C
calls, and the incremental encoder and decoder."""

from __future__ import annotations

import ctypes
import operator
import os
import signal
import threading
from typing import Any, List, Optional, Sequence, Tuple

from . import _output
from ._errors import (BadArgumentError, CancelledError, Error, ERROR_CLASSES, _Located, _SystemFailure,
                      status_text, system_failure_class)
from ._library import FLAG_PLAIN_PROFILE, PROFILE_DEFAULT, READ_FN, REPORT_FN, WRITE_FN, Damage, Params, lib
from ._typing import Progress

OK, MORE_OUTPUT, STREAM_END, CANCELLED = 0, 21, 22, 16
INPUT_TOO_BIG, TRAILING_BYTES = 4, 9
READ_ERROR, WRITE_ERROR, TEMPORARY_ERROR = 10, 11, 15
DAMAGE_TEXT_BYTES = 128  # ZARVO_DAMAGE_TEXT_BYTES


_PROFILES = {"a": 0, "b": 1}
_main_thread = threading.main_thread()


def bytes_like(data: Any) -> bytes:
    """data as bytes, or the standard library's TypeError for anything that is not bytes-like."""
    if isinstance(data, bytes):
        return data
    try:
        view = memoryview(data)
    except TypeError:
        raise TypeError("a bytes-like object is required, not '%s'" % type(data).__name__) from None
    with view:
        return view.tobytes()


def profile_code(profile: Optional[str], default: int = PROFILE_DEFAULT) -> int:
    if profile is None:
        return default
    if not isinstance(profile, str):
        raise TypeError("profile must be 'a', 'b' or None, not '%s'" % type(profile).__name__)
    code = _PROFILES.get(profile.lower())
    if code is None:
        raise BadArgumentError("unknown profile %r (not 'a' or 'b')" % (profile,))
    return code


SIZE_BITS = 8 * ctypes.sizeof(ctypes.c_size_t)


def _whole(name: str, value: Any, bits: int = 64) -> int:
    """value if it is an int below 2**bits (the C field it goes into keeps that many bits; ctypes
    would drop the rest silently): TypeError for anything else, OverflowError when too large."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s must be an integer, not '%s'" % (name, type(value).__name__))
    if value >= 1 << bits:
        raise OverflowError("%s is too large for the library: %d is not below 2**%d" % (name, value, bits))
    return value


def option_code(option: int) -> int:
    _whole("option", option)
    if not 0 <= option <= 9:
        raise BadArgumentError("memory option %r is not 0..9" % (option,))
    return option


def byte_count(name: str, value: Any, bits: int = 64) -> int:
    """A size in bytes handed to the library: TypeError unless an integer, ValueError if negative,
    OverflowError if it does not fit bits."""
    if _whole(name, value, bits) < 0:
        raise ValueError("%s must be 0 or more bytes, not %d" % (name, value))
    return value


def block_bytes(block_size: Any) -> int:
    if not 4096 <= _whole("block_size", block_size) <= 2147483646:
        raise ValueError("block_size must be 4096 .. 2147483646 bytes, not %d" % block_size)
    return block_size


def length_limit(max_length: Any) -> int:
    """max_length as the standard library's decompressors take it: any integer (negative: no
    limit), TypeError otherwise."""
    return operator.index(max_length)


def make_params(profile: int = PROFILE_DEFAULT, option: int = 6, framed: bool = True, threads: int = 0,
                memlimit: Optional[int] = None, block_size: Optional[int] = None,
                verified_output: bool = False) -> Params:
    params = Params()
    lib.zarvo_params_init(ctypes.byref(params))
    params.profile = profile
    params.flags = FLAG_PLAIN_PROFILE  # decoding, the profile is plain data's: a frame keeps its own
    params.option = option_code(option)
    params.framed = 1 if framed else 0
    if _whole("threads", threads, 31) < 0:
        raise ValueError("threads must be 0 (every processor) or more, not %d" % threads)
    params.threads = threads
    if memlimit is not None:
        if _whole("memlimit", memlimit) <= 0:
            raise ValueError("memlimit must be a positive number of bytes, not %d" % memlimit)
        params.memlimit = memlimit
    if block_size is not None:
        if not framed:
            raise ValueError("cannot specify a block size for the plain format (framed=False)")
        params.block_bytes = block_bytes(block_size)
    # Decoding: a block only once its checksum holds; otherwise the block in order as it decodes.
    params.verified_output = 1 if verified_output else 0
    return params


class NotPicklable:
    """Objects over native state, which can be neither saved nor shared: pickling and copying
    raise TypeError, as they do for the standard library's compressor objects."""

    __slots__ = ()

    def __reduce_ex__(self, protocol: Any) -> Any:
        raise TypeError("cannot pickle %r object" % type(self).__name__)


# SIGINT while the library runs. Python runs its signal handler only between bytecodes of the main
# thread; while the main thread is inside a C call, that happens when the library calls back. At
# the first instruction of a ctypes callback an exception cannot be caught, and ctypes would print
# and drop it ("Exception ignored on calling ctypes callback function"). So for the duration of a
# call from the main thread the handler is replaced by one that, when it lands in one of this
# module's callbacks or in the guard itself, only notes the signal; the callback then cancels the
# call, and the noted signal goes to the original handler once the call has returned. Anywhere
# else (in a reader's read() called by a stream callback, say) it calls the original handler at
# once, whose exception the callback catches like any other.
class _SigintGuard:
    def __init__(self) -> None:
        self.depth = 0
        self.pending = False
        self.previous: Any = None
        self.installed = False
        self.own_code: set = set()

    def _handler(self, signum: int, frame: Any) -> None:
        if frame is None or frame.f_code in self.own_code or not callable(self.previous):
            self.pending = True
            return
        self.previous(signum, frame)

    def __enter__(self) -> "_SigintGuard":
        if threading.current_thread() is not _main_thread:
            return self
        self.depth += 1
        if self.depth == 1:
            try:
                current = signal.getsignal(signal.SIGINT)
                if callable(current):
                    self.previous = current
                    signal.signal(signal.SIGINT, self._handler)
                    self.installed = True
            except ValueError:  # not the main interpreter
                pass
        return self

    def __exit__(self, *exc_info: Any) -> None:
        if threading.current_thread() is not _main_thread:
            return
        self.depth -= 1
        if self.depth == 0 and self.installed:
            signal.signal(signal.SIGINT, self.previous)
            self.installed = False
            previous, self.previous = self.previous, None
            if self.pending:
                self.pending = False
                previous(signal.SIGINT, None)

    def interrupted(self) -> bool:
        """Whether the call this thread runs should stop for a noted SIGINT."""
        return self.pending and threading.current_thread() is _main_thread


sigint = _SigintGuard()


class Relay:
    """The report and stream callbacks of one call or one encoder/decoder. The first exception
    raised in any of them is kept, the call is stopped, and the exception is raised unchanged once
    the call has returned."""

    def __init__(self, progress: Optional[Progress] = None, reader: Any = None, writer: Any = None,
                 total: int = 0) -> None:
        self.progress = progress
        self.total = total      # told to progress where the library knows none
        self.told: Tuple[int, int] = (-1, -1)  # the last figures given to progress
        self.bytes_read = 0     # through the stream callbacks
        self.bytes_written = 0
        self.reader = reader
        self.writer = writer
        self.failure: Optional[BaseException] = None
        self.cancelled = False
        self.report_pointer = REPORT_FN(self._report)
        self.read_pointer = READ_FN(self._read)
        self.write_pointer = WRITE_FN(self._write)

    def _report(self, opaque: Any, done: int, total: int) -> int:
        if self.progress is not None and self.failure is None and not self.cancelled:
            try:
                self.told = (done, total or self.total)
                if self.progress(*self.told):
                    self.cancelled = True
            except BaseException as failure:
                self.failure = failure
        return 1 if self.failure is not None or self.cancelled or sigint.interrupted() else 0

    def _read(self, opaque: Any, buffer: int, capacity: int) -> int:
        if self.failure is not None or sigint.interrupted():
            return -1
        try:
            target = memoryview((ctypes.c_char * capacity).from_address(buffer)).cast("B")
            readinto = getattr(self.reader, "readinto", None)
            if readinto is not None:
                count = readinto(target)
                if count is None:
                    raise BlockingIOError("the reader has no data ready")
            else:
                chunk = self.reader.read(capacity)
                count = len(chunk)
                target[:count] = chunk
            self.bytes_read += count
            return count
        except BaseException as failure:
            self.failure = failure
            return -1

    def _write(self, opaque: Any, data: int, size: int) -> int:
        if self.failure is not None or sigint.interrupted():
            return 1
        try:
            chunk = ctypes.string_at(data, size)  # bytes, as a writer may expect of write()
            while chunk:
                written = self.writer.write(chunk)
                if written is None:
                    break  # a buffered writer takes everything
                chunk = chunk[written:]
            self.bytes_written += size
            return 0
        except BaseException as failure:
            self.failure = failure
            return 1

    def finished(self, total: int) -> None:
        """After success: progress hears done = total last, if it has not yet."""
        if self.progress is not None and self.told != (total, total):
            self.told = (total, total)
            self.progress(total, total)

    def attach(self, params: Params) -> Params:
        params.report = self.report_pointer
        return params

    def check(self, status: int, input_path: Optional[bytes] = None, output_path: Optional[bytes] = None,
              damage: Optional[Damage] = None, offset_base: int = 0, block_base: int = 0) -> None:
        """Raises what a call that returned status ended with: a callback's exception first."""
        if self.failure is not None:
            failure, self.failure = self.failure, None
            raise failure
        if sigint.interrupted() and status != OK:
            return  # the guard's exit raises KeyboardInterrupt
        if self.cancelled and status == CANCELLED:
            raise CancelledError("stopped by the progress callback")
        if status not in (OK, STREAM_END, MORE_OUTPUT):
            raise_for(status, input_path, output_path, damage, offset_base, block_base)


for _code in (_SigintGuard._handler, _SigintGuard.__enter__, _SigintGuard.__exit__, _SigintGuard.interrupted,
              Relay._report, Relay._read, Relay._write):
    sigint.own_code.add(_code.__code__)


def raise_for(status: int, input_path: Optional[bytes] = None, output_path: Optional[bytes] = None,
              damage: Optional[Damage] = None, offset_base: int = 0, block_base: int = 0) -> None:
    cls = ERROR_CLASSES.get(status, Error)
    if issubclass(cls, _SystemFailure):
        error_number = ctypes.get_errno() or None
        if status == TEMPORARY_ERROR:
            path: Optional[str] = os.environ.get("TMPDIR") or "/tmp"  # where the library put the copy
        else:
            raw = input_path if status == READ_ERROR else output_path
            path = None if raw is None else os.fsdecode(raw)
        if path is not None and error_number:
            message = "%s: %s" % (path, os.strerror(error_number))
        elif error_number:
            message = "%s: %s" % (status_text(status), os.strerror(error_number))
        else:
            message = status_text(status)
        raise system_failure_class(cls, error_number)(message, error_number, path)
    if issubclass(cls, _Located) and damage is not None and damage.reason:
        reason = damage.reason.decode()
        offset = offset_base + damage.offset
        block = block_base + damage.block
        # Worded by the library, as the zarvo program words it, at the place in the caller's data.
        placed = Damage(block, offset, damage.reason, damage.memory_bytes)
        text = ctypes.create_string_buffer(DAMAGE_TEXT_BYTES)
        lib.zarvo_damage_text(ctypes.byref(placed), text, len(text))
        raise cls(text.value.decode(), block, offset, reason)
    raise cls(status_text(status))


def _take(result: ctypes.c_void_p, size: ctypes.c_size_t) -> bytes:
    try:
        return ctypes.string_at(result, size.value) if size.value else b""
    finally:
        lib.zarvo_free(result)


def _address(data: bytes) -> int:
    return ctypes.cast(data, ctypes.c_void_p).value or 0


def one_shot(function: Any, params: Params, data: bytes, progress: Optional[Progress] = None,
             compressing: bool = True) -> bytes:
    relay = Relay(progress, total=len(data) if compressing else 0)
    relay.attach(params)
    damage = Damage()
    params.damage = ctypes.pointer(damage)
    result = ctypes.c_void_p()
    size = ctypes.c_size_t()
    with sigint:
        status = function(ctypes.byref(params), data, len(data), ctypes.byref(result), ctypes.byref(size))
        if status == OK and relay.failure is None:
            output = _take(result, size)
            relay.finished(len(data) if compressing else len(output))
            return output
        if result.value:
            lib.zarvo_free(result)
        relay.check(status, damage=damage)
    raise CancelledError("stopped by SIGINT")  # its handler raised nothing


def run_file(function: Any, params: Params, input_path: Any, output_path: Any,
             progress: Optional[Progress]) -> Tuple[int, int]:
    source = os.fsencode(input_path)
    target = os.fsencode(output_path)
    compressing = function is lib.zarvo_compress2_file
    try:
        size = os.stat(source).st_size if compressing and os.path.isfile(source) else 0
    except OSError:
        size = 0
    relay = Relay(progress, total=size)
    relay.attach(params)
    damage = Damage()
    params.damage = ctypes.pointer(damage)
    bytes_read = ctypes.c_uint64()
    bytes_written = ctypes.c_uint64()
    with sigint, _output.library_output(source, output_path) as output:
        status = function(ctypes.byref(params), source, os.fsencode(output.path), ctypes.byref(bytes_read),
                          ctypes.byref(bytes_written))
        if status == OK and relay.failure is None:
            relay.finished(bytes_read.value if compressing else bytes_written.value)
            output.commit()
            return bytes_read.value, bytes_written.value
        relay.check(status, source, target, damage)
    raise CancelledError("stopped by SIGINT")


def run_stream(compressing: bool, params: Params, reader: Any, writer: Any, size: int,
               progress: Optional[Progress]) -> None:
    relay = Relay(progress, reader, writer, total=size if compressing else 0)
    relay.attach(params)
    damage = Damage()
    params.damage = ctypes.pointer(damage)
    with sigint:
        if compressing:
            status = lib.zarvo_compress2_stream(ctypes.byref(params), size, relay.read_pointer, relay.write_pointer)
        else:
            status = lib.zarvo_decompress2_stream(ctypes.byref(params), relay.read_pointer, relay.write_pointer)
        if status == OK and relay.failure is None:
            relay.finished(relay.bytes_read if compressing else relay.bytes_written)
            return
        relay.check(status, damage=damage)
    raise CancelledError("stopped by SIGINT")


class _Buffer:
    """A reusable output buffer for the push functions."""

    def __init__(self, size: int) -> None:
        self.size = size
        self.memory = ctypes.create_string_buffer(size)

    def take(self, count: int) -> bytes:
        return self.memory.raw[:count] if count == self.size else ctypes.string_at(self.memory, count)


OUTPUT_CHUNK = 1 << 18


class Encoder:
    """zarvo_encoder_*: the frame (or plain stream) of everything given, in order."""

    def __init__(self, params: Params) -> None:
        self.relay = Relay()
        self.relay.attach(params)
        self.params = params  # keeps the report pointer alive as long as the encoder
        self.handle = ctypes.c_void_p()
        self.out = _Buffer(OUTPUT_CHUNK)
        self.failed: Optional[BaseException] = None
        with sigint:
            status = lib.zarvo_encoder_create(ctypes.byref(params), ctypes.byref(self.handle))
            self._check(status)

    def _check(self, status: int) -> None:
        if status in (OK, MORE_OUTPUT) and self.relay.failure is None:
            return
        try:
            self.relay.check(status)
            raise CancelledError("stopped by SIGINT")
        except BaseException as failure:
            self.failed = failure
            raise

    def _usable(self) -> None:
        if self.failed is not None:
            raise CancelledError("the compressor stopped earlier: %r" % (self.failed,))

    def push(self, data: bytes) -> bytes:
        self._usable()
        pieces: List[bytes] = []
        address = _address(data)
        position, total = 0, len(data)
        consumed = ctypes.c_size_t()
        produced = ctypes.c_size_t()
        with sigint:
            while True:
                status = lib.zarvo_encoder_push(self.handle, address + position if total else None,
                                                total - position, ctypes.byref(consumed), self.out.memory,
                                                self.out.size, ctypes.byref(produced))
                if status != OK or self.relay.failure is not None or sigint.interrupted():
                    self._check(status if status != OK else CANCELLED)
                position += consumed.value
                if produced.value:
                    pieces.append(self.out.take(produced.value))
                if position >= total and produced.value < self.out.size:
                    break
        return b"".join(pieces)

    def finish(self) -> bytes:
        return self._drain(lib.zarvo_encoder_finish)

    def flush(self) -> bytes:
        """The records of every block whose input is complete, once the workers have coded them."""
        return self._drain(lib.zarvo_encoder_flush)

    def _drain(self, function: Any) -> bytes:
        """All that function (finish or flush) gives, called again while it has more."""
        self._usable()
        pieces: List[bytes] = []
        produced = ctypes.c_size_t()
        with sigint:
            while True:
                status = function(self.handle, self.out.memory, self.out.size, ctypes.byref(produced))
                if status not in (OK, MORE_OUTPUT) or self.relay.failure is not None or sigint.interrupted():
                    self._check(status if status not in (OK, MORE_OUTPUT) else CANCELLED)
                if produced.value:
                    pieces.append(self.out.take(produced.value))
                if status == OK:
                    break
        return b"".join(pieces)

    def close(self) -> None:
        if getattr(self, "handle", None):
            lib.zarvo_encoder_free(self.handle)
            self.handle = ctypes.c_void_p()

    def __del__(self) -> None:
        self.close()


FRAME_MAGIC = b"\x89ZVF"


class Decoder:
    """zarvo_decoder_*: one frame (or one plain stream) at a time, with the bookkeeping of the
    standard library's decompressor objects (eof, unused_data, needs_input)."""

    def __init__(self, params: Params) -> None:
        self.relay = Relay()
        self.relay.attach(params)
        self.damage = Damage()
        params.damage = ctypes.pointer(self.damage)
        self.params = params
        self.handle = ctypes.c_void_p()
        self.out = _Buffer(OUTPUT_CHUNK)
        self.failed: Optional[BaseException] = None
        self.pending = b""      # input given and not yet taken by the library
        self.eof = False
        self.unused_data = b""
        self.needs_input = True
        self.offset_base = 0    # added to the damage offsets the library reports
        self.block_base = 0     # and to its block numbers (a decoder started inside a frame)
        with sigint:
            status = lib.zarvo_decoder_create(ctypes.byref(params), ctypes.byref(self.handle))
            self._check(status)

    def _check(self, status: int) -> None:
        if status in (OK, MORE_OUTPUT, STREAM_END) and self.relay.failure is None:
            return
        try:
            self.relay.check(status, damage=self.damage, offset_base=self.offset_base, block_base=self.block_base)
            raise CancelledError("stopped by SIGINT")
        except BaseException as failure:
            self.failed = failure
            raise

    def _usable(self) -> None:
        if self.failed is not None:
            if isinstance(self.failed, Error):
                raise self.failed
            raise CancelledError("the decompressor stopped earlier: %r" % (self.failed,))

    def decompress(self, data: bytes, max_length: int = -1) -> bytes:
        max_length = length_limit(max_length)
        if self.eof:
            raise EOFError("already at the end of the frame")
        self._usable()
        if data:
            self.pending = self.pending + data if self.pending else data
        pieces: List[bytes] = []
        room = max_length if max_length >= 0 else -1
        consumed = ctypes.c_size_t()
        produced = ctypes.c_size_t()
        data = self.pending
        address = _address(data)
        position, total = 0, len(data)
        last_produced_full = False
        with sigint:
            while room != 0:
                capacity = self.out.size if room < 0 else min(room, self.out.size)
                status = lib.zarvo_decoder_push(self.handle, address + position if total > position else None,
                                                total - position, ctypes.byref(consumed), self.out.memory,
                                                capacity, ctypes.byref(produced))
                if status not in (OK, STREAM_END) or self.relay.failure is not None or sigint.interrupted():
                    self._check(status if status not in (OK, STREAM_END) else CANCELLED)
                position += consumed.value
                if produced.value:
                    pieces.append(self.out.take(produced.value))
                    if room > 0:
                        room -= produced.value
                last_produced_full = produced.value == capacity
                if status == STREAM_END:
                    self.eof = True
                    self.unused_data = data[position:]
                    position = total
                    break
                if position >= total and not last_produced_full:
                    break
        self.pending = data[position:] if position < total else b""
        self.needs_input = not self.eof and not self.pending and not last_produced_full
        return b"".join(pieces)

    def finish(self, max_length: int = -1) -> bytes:
        """No more input: the rest of a plain stream, or TruncatedError inside a frame."""
        self._usable()
        if self.pending:
            return self.decompress(b"", max_length)
        pieces: List[bytes] = []
        produced = ctypes.c_size_t()
        room = max_length
        with sigint:
            while room != 0 and not self.eof:
                capacity = self.out.size if room < 0 else min(room, self.out.size)
                status = lib.zarvo_decoder_finish(self.handle, self.out.memory, capacity, ctypes.byref(produced))
                if status not in (MORE_OUTPUT, STREAM_END) or self.relay.failure is not None or sigint.interrupted():
                    self._check(status if status not in (OK, MORE_OUTPUT, STREAM_END) else CANCELLED)
                if produced.value:
                    pieces.append(self.out.take(produced.value))
                    if room > 0:
                        room -= produced.value
                if status == STREAM_END:
                    self.eof = True
        return b"".join(pieces)

    def reset(self) -> None:
        self._usable()
        status = lib.zarvo_decoder_reset(self.handle)
        self._check(status)
        self.eof = False
        self.pending = self.unused_data
        self.unused_data = b""
        self.needs_input = not self.pending

    def close(self) -> None:
        if getattr(self, "handle", None):
            lib.zarvo_decoder_free(self.handle)
            self.handle = ctypes.c_void_p()

    def __del__(self) -> None:
        self.close()


def frame_head(params: Params) -> bytes:
    out = ctypes.create_string_buffer(64)
    produced = ctypes.c_size_t()
    status = lib.zarvo_frame_head(ctypes.byref(params), out, len(out), ctypes.byref(produced))
    if status != OK:
        raise_for(status)
    return out.raw[: produced.value]


def compress_range(params: Params, data: bytes) -> bytes:
    return one_shot(lib.zarvo_compress_range, params, data)


def frame_end(outputs: Sequence[bytes]) -> bytes:
    count = len(outputs)
    pointers = (ctypes.c_void_p * max(count, 1))(*[_address(output) for output in outputs])
    sizes = (ctypes.c_size_t * max(count, 1))(*[len(output) for output in outputs])
    result = ctypes.c_void_p()
    size = ctypes.c_size_t()
    status = lib.zarvo_frame_end(pointers, sizes, count, ctypes.byref(result), ctypes.byref(size))
    if status != OK:
        if result.value:
            lib.zarvo_free(result)
        raise_for(status)
    return _take(result, size)


BUFFER_TOO_SMALL, DAMAGED = 13, 18
HEAD_BYTES = 16  # ZARVO_FRAME_HEAD_BYTES


def decode_block(params: Params, head: bytes, piece: bytes, capacity: int, block: int, record_offset: int,
                 frame_offset: int) -> Optional[bytearray]:
    """Block number block of a frame, decoded and checked by the library from what a file holds of
    it: the frame's head and the block's record with its payload (piece, read at record_offset).
    They are framed alone, with the end that zarvo_frame_end makes of the record, so that the
    library checks the head, the record, the payload's header, the coded stream and the checksum;
    its damage is raised at the block's place in the file. None where the record gives the block
    more than capacity bytes."""
    try:
        end = frame_end([piece])
    except Error:
        end = b""  # the record does not hold or is cut: the library names it below, at its place
    framed = head + piece + end
    out = bytearray(capacity)
    relay = Relay()
    relay.attach(params)
    damage = Damage()
    params.damage = ctypes.pointer(damage)
    produced = ctypes.c_size_t()
    target = (ctypes.c_char * capacity).from_buffer(out) if capacity else None
    with sigint:
        status = lib.zarvo_decompress_block_buffer(ctypes.byref(params), framed, len(framed), 0, 0, target, capacity,
                                                   ctypes.byref(produced))
        del target  # out may change size again
        if relay.failure is None and status in (OK, BUFFER_TOO_SMALL):
            if status == BUFFER_TOO_SMALL:
                return None
            del out[produced.value:]
            return out
        # The head is the frame's, at frame_offset; what follows it is the block's, at record_offset.
        in_head = damage.offset < HEAD_BYTES
        relay.check(status, damage=damage, offset_base=frame_offset if in_head else record_offset - HEAD_BYTES,
                    block_base=0 if in_head else block)
    raise CancelledError("stopped by SIGINT")


"""ZarvoFile and open(): zarvo data as a file object, in the manner of gzip.GzipFile and
lzma.LZMAFile; tarfile_open(): a tar archive over one."""

from __future__ import annotations

import bisect
import builtins
import io
import os
import struct
import tarfile
from typing import IO, Any, Dict, List, NamedTuple, Optional, TextIO, Tuple, Union, cast, overload

from ._core import (DAMAGED, TRAILING_BYTES, Decoder, Encoder, FRAME_MAGIC, NotPicklable, bytes_like, decode_block,
                    make_params, profile_code, raise_for)
from ._errors import CancelledError, Error, ReadError, system_failure_class
from ._library import Damage
from ._output import Output
from ._typing import BinaryFileBase, BinaryMode, PathOrFile, ReadableBuffer, TextMode, WriteableBuffer

_READ_CHUNK = 1 << 17
_END_MAGIC = b"FVZ\x89"
_HEAD_BYTES = 16
_RECORD_BYTES = 25
_FOOTER_BYTES = 12

class _Block(NamedTuple):
    offset: int        # of its record in the file
    start: int         # uncompressed offset in the whole file
    size: int          # uncompressed bytes
    number: int        # in its frame
    compressed: int    # its payload's bytes


class _Frame(NamedTuple):
    offset: int        # of its head in the file
    head: bytes
    start: int         # uncompressed offset in the whole file
    size: int          # uncompressed bytes
    end_record: int    # file offset of its end record
    blocks: List[_Block]


def _read_exactly(fp: Any, offset: int, size: int) -> Optional[bytes]:
    fp.seek(offset)
    data = fp.read(size)
    return data if len(data) == size else None


def _frame_index(fp: Any) -> Optional[List[_Frame]]:
    """The frames of a seekable file, from their footers and end records, walking back from the
    end; None when the file is not a sequence of frames that agree with their indexes. The blocks'
    own record checks and checksums are checked as they are decoded."""
    end = fp.seek(0, io.SEEK_END)
    found: List[Any] = []
    while end > 0:
        footer = _read_exactly(fp, end - _FOOTER_BYTES, _FOOTER_BYTES) if end >= 57 else None
        if footer is None or footer[8:] != _END_MAGIC:
            return None
        record_size = struct.unpack_from("<Q", footer)[0]
        count, spare = divmod(record_size - 29, 20)
        if record_size < 29 or spare or record_size > end - _FOOTER_BYTES - _HEAD_BYTES:
            return None
        record_offset = end - _FOOTER_BYTES - record_size
        record = _read_exactly(fp, record_offset, record_size)
        if record is None or record[0] != 0x45 or struct.unpack_from("<Q", record, 1)[0] != count:
            return None
        total = struct.unpack_from("<Q", record, 9)[0]
        sizes = [struct.unpack_from("<IQ", record, 25 + 20 * i) for i in range(count)]
        head_offset = record_offset - sum(_RECORD_BYTES + compressed for _, compressed in sizes) - _HEAD_BYTES
        if head_offset < 0 or sum(size for size, _ in sizes) != total:
            return None
        head = _read_exactly(fp, head_offset, _HEAD_BYTES)
        if head is None or head[:4] != FRAME_MAGIC:
            return None
        found.append((head_offset, head, total, record_offset, sizes))
        end = head_offset
    frames: List[_Frame] = []
    start = 0
    for head_offset, head, total, record_offset, sizes in reversed(found):
        blocks = []
        offset, block_start = head_offset + _HEAD_BYTES, start
        for size, compressed in sizes:
            blocks.append(_Block(offset, block_start, size, len(blocks), compressed))
            offset += _RECORD_BYTES + compressed
            block_start += size
        frames.append(_Frame(head_offset, head, start, total, record_offset, blocks))
        start += total
    return frames


class _Reader(io.RawIOBase):
    """The uncompressed bytes of a zarvo file object: frames one after another (or one plain
    stream), decoded as read.

    Seeking uses the file's index where it has one (a seekable file of frames; looked up at the
    first seek). The bytes decoded so far of the block that decoding is in are kept, the block in
    hand (from its start, or from where decoding was at the first seek): a seek inside them costs
    nothing, a seek forward in that block decodes up to the target, and a seek to any other block
    decodes that block whole (the library's block function, on this thread, from the block's
    record and payload alone) and makes it the block in hand, so each seek decodes at most one
    block, once; reading on past it decodes from the next block as reading from the start does.
    Without an index a seek reads forward (from the start, to go back). Memory: one block in
    hand."""

    def __init__(self, fp: Any, profile: int, memlimit: Optional[int], threads: int,
                 verified_output: bool = False) -> None:
        self._fp = fp
        self._verified_output = verified_output
        self._profile = profile
        self._memlimit = memlimit
        self._threads = threads
        self._pos = 0                       # where the reader is: hand_start <= pos <= decoded
        self._decoded = 0                   # uncompressed offset of the next byte decoded
        self._size = -1                     # known once decoding has reached the end
        self._index: Any = False            # False: not looked for yet; None: none usable
        self._starts: List[int] = []        # from the index: each block's start, then the total
        self._places: List[Tuple[_Frame, _Block]] = []
        self._hand = bytearray()            # the bytes [hand_start, decoded) of the block in hand
        self._hand_start = 0
        self._hand_end = 0                  # the end of the block in hand
        self._raw_offset = 0                # file offset of the next byte given to the decoder
        self._limit: Optional[int] = None   # after a jump: the end record where feeding stops
        self._frame: Optional[_Frame] = None
        self._decoder = self._new_decoder()

    def _new_decoder(self) -> Decoder:
        return Decoder(make_params(self._profile, threads=self._threads, memlimit=self._memlimit,
                                   verified_output=self._verified_output))

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return self._fp.seekable()

    def close(self) -> None:
        if self._decoder is not None:
            self._decoder.close()
        self._hand = bytearray()
        super().close()

    def readinto(self, b: Any) -> int:
        with memoryview(b) as view, view.cast("B") as byte_view:
            data = self.read(len(byte_view))
            byte_view[: len(data)] = data
        return len(data)

    def _raw(self) -> bytes:
        size = _READ_CHUNK
        if self._limit is not None:
            size = min(size, self._limit - self._raw_offset)
            if size <= 0:
                return b""
        data = self._fp.read(size)
        self._raw_offset += len(data)
        return data

    def _next_frame(self) -> bool:
        """After a frame: the next one's decoder, or False at the end of the input."""
        if self._limit is not None:
            # After a jump the end record was not fed: go on at the next frame's head.
            frames = self._index
            following = [frame for frame in frames if frame.offset > self._frame.offset]
            self._limit = None
            self._frame = None
            self._decoder.close()
            self._decoder = self._new_decoder()
            if not following:
                return False
            self._fp.seek(following[0].offset)
            self._raw_offset = following[0].offset
            self._decoder.offset_base = self._raw_offset
            return True
        rest = self._decoder.unused_data
        while len(rest) < 4:
            more = self._raw()
            if not more:
                break
            rest += more
        if not rest:
            return False
        if rest[:4] != FRAME_MAGIC:
            raise_for(TRAILING_BYTES)
        self._decoder.offset_base = self._raw_offset - len(rest)
        self._decoder.unused_data = rest
        self._decoder.reset()
        return True

    def read(self, size: int = -1) -> bytes:
        if size < 0:
            return self.readall()
        if size == 0:
            return b""
        if self._pos < self._decoded:
            start = self._pos - self._hand_start
            data = bytes(self._hand[start:start + min(size, self._decoded - self._pos)])
        else:
            data = self._decode(size)
        self._pos += len(data)
        return data

    def _decode(self, size: int) -> bytes:
        """Up to size bytes more from the decoder (b"" at the end), kept in hand where they
        belong to the block in hand."""
        if self._size >= 0 and self._decoded >= self._size:
            return b""
        while True:
            decoder = self._decoder
            if self._frame is not None:
                left = self._frame.start + self._frame.size - self._decoded
                if left <= 0:
                    if not self._next_frame():
                        break
                    continue
                size = min(size, left)
            if decoder.eof:
                if not self._next_frame():
                    break
                continue
            raw = self._raw() if decoder.needs_input else b""
            if raw or not decoder.needs_input:
                data = decoder.decompress(raw, size)
            else:
                data = decoder.finish(size)
                if not data and not decoder.eof:
                    continue
            if data:
                self._keep(data)
                return data
        self._size = self._decoded
        return b""

    def _keep(self, data: bytes) -> None:
        """Moves decoding past data, the bytes at the decoder's offset, keeping in hand those of
        the block in hand and starting the next block's hand at its boundary."""
        if not self._starts:
            self._decoded += len(data)
            self._hand_start = self._decoded
            return
        view = memoryview(data)
        while view:
            if self._decoded >= self._hand_end:
                self._take_hand(self._decoded)
            count = min(len(view), self._hand_end - self._decoded)
            if count <= 0:
                # More than the index holds (the frame's end record will say what is wrong).
                self._hand = bytearray()
                self._decoded += len(view)
                self._hand_start = self._decoded
                return
            self._hand += view[:count]
            self._decoded += count
            view = view[count:]

    def _block_of(self, offset: int) -> int:
        return bisect.bisect_right(self._starts, offset) - 1

    def _take_hand(self, offset: int) -> None:
        """Makes the block that holds offset the block in hand, kept from offset on."""
        self._hand = bytearray()
        self._hand_start = offset
        following = self._block_of(offset) + 1
        self._hand_end = self._starts[following] if following < len(self._starts) else self._starts[-1]

    def _has_index(self) -> bool:
        """Looks the file's index up the first time; whether there is one."""
        if self._index is False:
            position = self._fp.tell()
            try:
                self._index = _frame_index(self._fp)
            finally:
                self._fp.seek(position)
            if self._index:
                for frame in self._index:
                    for block in frame.blocks:
                        self._starts.append(block.start)
                        self._places.append((frame, block))
                self._starts.append(self._index[-1].start + self._index[-1].size)
                self._take_hand(self._decoded)
        return bool(self._index)

    def _rewind(self) -> None:
        self._fp.seek(0)
        self._decoder.close()
        self._decoder = self._new_decoder()
        self._pos = self._decoded = self._hand_start = 0
        self._hand = bytearray()
        self._raw_offset = 0
        self._limit = None
        self._frame = None

    def _jump(self, target: int) -> bool:
        """Makes the block that holds target the block in hand, decoded whole, and leaves the
        decoder to go on at the block after it; False without an index."""
        if not self._has_index():
            return False
        total = self._starts[-1]
        if target >= total:
            # Nothing to decode there: reads give nothing until a seek back.
            self._pos = self._decoded = self._size = total
            self._take_hand(total)
            return True
        frame, block = self._places[self._block_of(target)]
        hand = self._decode_block(frame, block)
        self._decoder.close()
        self._decoder = self._new_decoder()
        following = frame.blocks[block.number + 1] if block.number + 1 < len(frame.blocks) else None
        if following is not None:
            # The decoder starts a frame at its head; the blocks that follow need nothing before them.
            self._decoder.offset_base = following.offset - _HEAD_BYTES
            self._decoder.block_base = following.number
            self._decoder.pending = frame.head
            self._decoder.needs_input = False
        # After the frame's last block there is nothing to feed: reading goes on at the next frame.
        self._raw_offset = following.offset if following is not None else frame.end_record
        self._fp.seek(self._raw_offset)
        self._limit = frame.end_record
        self._frame = frame
        self._hand = hand
        self._hand_start = block.start
        self._hand_end = self._decoded = block.start + block.size
        self._pos = target
        return True

    def _decode_block(self, frame: _Frame, block: _Block) -> bytearray:
        """The bytes of block, from its record and payload as the file holds them, checked against
        the frame's index."""
        self._fp.seek(block.offset)
        # A file cut short since its index was read gives less: the library names it at its place.
        piece = self._fp.read(_RECORD_BYTES + block.compressed)
        params = make_params(self._profile, memlimit=self._memlimit)
        hand = decode_block(params, frame.head, piece, block.size, block.number, block.offset, frame.offset)
        if hand is None or len(hand) != block.size:
            # The record gives other sizes than the end record's index, as decoding on would find.
            raise_for(DAMAGED, damage=Damage(len(frame.blocks), frame.end_record, b"end record mismatch"))
        return hand

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        if whence == io.SEEK_SET:
            target = offset
        elif whence == io.SEEK_CUR:
            target = self._pos + offset
        elif whence == io.SEEK_END:
            if self._size >= 0:
                target = self._size + offset
            elif self._has_index():
                target = self._starts[-1] + offset
            else:
                self._pos = self._decoded
                while self._size < 0 and self.read(io.DEFAULT_BUFFER_SIZE * 8):
                    pass
                target = self._size + offset
        else:
            raise ValueError("invalid whence (%r, should be %d, %d or %d)" % (whence, io.SEEK_SET, io.SEEK_CUR,
                                                                               io.SEEK_END))
        target = max(target, 0)
        failed = self._decoder.failed is not None
        if not failed and self._hand_start <= target <= self._decoded:
            self._pos = target
            return target
        self._pos = self._decoded
        if failed or target < self._decoded or self._has_index() and self._block_of(target) != self._block_of(
                self._decoded):
            if not self._jump(target) and (target < self._decoded or failed):
                self._rewind()
        while self._pos < target:
            if not self.read(min(io.DEFAULT_BUFFER_SIZE * 8, target - self._pos)):
                break
        return self._pos

    def tell(self) -> int:
        return self._pos


_MODE_CLOSED, _MODE_READ, _MODE_WRITE = 0, 1, 2


class ZarvoFile(NotPicklable, BinaryFileBase):
    """A file object over zarvo data, as gzip.GzipFile and lzma.LZMAFile are.

    filename is a path (str, bytes or os.PathLike) or a binary file object to read from or write
    to. mode is "r" (read), "w" (write, replacing), "x" (create; fails if it exists) or "a"
    (append a frame), each with an optional "b". Written data is one frame of the framed format;
    reading takes framed data, concatenated frames, and plain data of zarvo-a / zarvo-b when
    profile is given.

    Written to a path, the file goes into a temporary file beside it and takes its name at
    close(), once complete: writing that stops (an exception in a with block, Ctrl-C, a failure)
    leaves nothing under the name, and an existing file there untouched; in mode "a" the file is
    cut back to its size before. A binary file object given is written as told, and left open.

    option is the memory option 0..9 (writing only; default 6); profile "a" or "b" (writing: "a"
    when None; reading: taken from the frame, and needed for plain data); threads the number of
    workers (0: every processor); memlimit a limit in bytes on the memory of the workers.
    block_size sets the frame's block size (writing only; default: the option's). Reading refuses
    option and block_size with ValueError, as lzma.LZMAFile refuses a preset. Reading gives the
    block in order as it decodes, as the standard modules' files do, so bytes of a block whose
    checksum then fails have been read (DamagedWrittenError); verified_output=True (reading only)
    gives a block only once its checksum holds.

    A file opened for reading is seekable when its file object is. Seeking uses the frame's block
    index: the bytes decoded of the block being read are kept (one block's worth of memory), so a
    seek inside them costs nothing, a seek forward in that block decodes up to the target, and a
    seek anywhere else decodes the block it lands in, whole and once, on the calling thread. Without an index (plain
    data) seeking decodes forward, from the start to go back, as gzip does.
    """

    def __init__(self, filename: PathOrFile, mode: str = "r", *, option: Optional[int] = None,
                 profile: Optional[str] = None, threads: int = 0, memlimit: Optional[int] = None,
                 block_size: Optional[int] = None, verified_output: bool = False) -> None:
        self._fp: Any = None
        self._closefp = False
        self._mode = _MODE_CLOSED
        self._encoder: Optional[Encoder] = None
        self._stopped: Optional[BaseException] = None
        self._output: Optional[Output] = None   # writing to a path: the file on its way there
        if mode in ("r", "rb"):
            mode_code = _MODE_READ
            params = None
            if option is not None:
                raise ValueError("cannot specify a memory option when opening a file for reading")
            if block_size is not None:
                raise ValueError("cannot specify a block size when opening a file for reading")
        elif mode in ("w", "wb", "x", "xb", "a", "ab"):
            mode_code = _MODE_WRITE
            if verified_output:
                raise ValueError("cannot specify verified_output when opening a file for writing")
            params = make_params(profile_code(profile, 0), 6 if option is None else option, True, threads, memlimit,
                                 block_size)
        else:
            raise ValueError("invalid mode: %r" % (mode,))
        profile_value = profile_code(profile)
        if isinstance(filename, (str, bytes, os.PathLike)):
            if mode_code == _MODE_WRITE:
                # Written beside its name and renamed there once closed complete.
                self._output = Output(filename, mode[0])
                self._fp = self._output.open()
            else:
                try:
                    self._fp = builtins.open(filename, "rb")
                except OSError as error:
                    # The system's error, also as the failure's zarvo class.
                    path = os.fsdecode(os.fspath(filename))
                    message = "%s: %s" % (path, error.strerror or error)
                    raise system_failure_class(ReadError, error.errno)(message, error.errno, path) from None
            self._closefp = True
            self.name = os.fsdecode(filename) if not isinstance(filename, os.PathLike) else os.fspath(filename)
        elif hasattr(filename, "read") or hasattr(filename, "write"):
            self._fp = filename
            name = getattr(filename, "name", "")
            self.name = name if isinstance(name, (str, bytes)) else ""
        else:
            raise TypeError("filename must be a str, bytes or PathLike object, or a file object")
        try:
            if mode_code == _MODE_READ:
                raw = _Reader(self._fp, profile_value, memlimit, threads, verified_output)
                self._buffer: Any = io.BufferedReader(raw)
            else:
                self._encoder = Encoder(params)  # type: ignore[arg-type]
                self._pos = 0
        except BaseException:
            if self._output is not None:
                self._output.discard()
            elif self._closefp:
                self._fp.close()
            raise
        self._mode = mode_code

    @property
    def closed(self) -> bool:
        """Whether the file has been closed."""
        return self._mode == _MODE_CLOSED

    @property
    def mode(self) -> str:
        """"rb" for a file open for reading, "wb" for one open for writing (any of w, x, a)."""
        return "rb" if self._mode == _MODE_READ else "wb"

    def fileno(self) -> int:
        """The file descriptor of the underlying file (the compressed data)."""
        self._check_open()
        return self._fp.fileno()

    def _check_open(self) -> None:
        if self._mode == _MODE_CLOSED:
            raise ValueError("I/O operation on closed file")

    def _check_readable(self) -> None:
        self._check_open()
        if self._mode != _MODE_READ:
            raise io.UnsupportedOperation("File not open for reading")

    def _check_writable(self) -> None:
        self._check_open()
        if self._mode != _MODE_WRITE:
            raise io.UnsupportedOperation("File not open for writing")

    def readable(self) -> bool:
        """Whether the file is open for reading."""
        self._check_open()
        return self._mode == _MODE_READ

    def writable(self) -> bool:
        """Whether the file is open for writing."""
        self._check_open()
        return self._mode == _MODE_WRITE

    def seekable(self) -> bool:
        """Whether seek() works: reading, over a seekable file object."""
        return self.readable() and self._buffer.seekable()

    def read(self, size: Optional[int] = -1) -> bytes:
        """Reads and returns up to size uncompressed bytes (all the rest when size is negative or
        None); b"" at the end of the data."""
        self._check_readable()
        return self._buffer.read(-1 if size is None else size)

    def read1(self, size: int = -1) -> bytes:
        """Reads up to size uncompressed bytes (a buffer's worth when negative) with at most one
        decoding step; b"" only at the end of the data."""
        self._check_readable()
        if size < 0:
            size = io.DEFAULT_BUFFER_SIZE
        return self._buffer.read1(size)

    def readinto(self, b: WriteableBuffer) -> int:
        """Reads uncompressed bytes into b, a writable bytes-like object, until it is full or the
        data ends; returns the number of bytes read (0 at the end)."""
        self._check_readable()
        return self._buffer.readinto(b)

    def readline(self, size: Optional[int] = -1) -> bytes:
        """Reads one line of the uncompressed data, its newline included, or at most size bytes of
        it when size is not negative."""
        self._check_readable()
        return self._buffer.readline(-1 if size is None else size)

    def peek(self, size: int = -1) -> bytes:
        """Bytes ahead without moving: at least one, unless at the end."""
        self._check_readable()
        return self._buffer.peek(size)

    def write(self, data: ReadableBuffer) -> int:
        """Compresses data (bytes-like) into the file; returns the uncompressed bytes taken."""
        self._check_writable()
        data = bytes_like(data)
        if self._stopped is not None:
            raise CancelledError("the file is incomplete: writing stopped at %r" % (self._stopped,))
        try:
            packed = self._encoder.push(data)  # type: ignore[union-attr]
        except BaseException as failure:
            self._stopped = failure
            raise
        if packed:
            self._fp.write(packed)
        self._pos += len(data)
        return len(data)

    def flush(self) -> None:
        """Writing: waits for the workers to finish every block whose data is complete, writes
        them and flushes the file object. Only the block being filled (shorter than the block
        size) stays behind, so the frame's bytes are those written without flush(); what a
        reader finds before close() is the frame up to the last complete block."""
        self._check_open()
        if self._mode != _MODE_WRITE:
            return
        if self._stopped is not None:
            raise CancelledError("the file is incomplete: writing stopped at %r" % (self._stopped,))
        try:
            packed = self._encoder.flush()  # type: ignore[union-attr]
        except BaseException as failure:
            self._stopped = failure
            raise
        if packed:
            self._fp.write(packed)
        if hasattr(self._fp, "flush"):
            self._fp.flush()

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        """Moves to an uncompressed offset: offset from the start (io.SEEK_SET), from the current
        position (io.SEEK_CUR) or from the end (io.SEEK_END); returns the new position. Reading
        only."""
        self._check_readable()
        if not self._buffer.seekable():
            raise io.UnsupportedOperation("the underlying file object does not support seeking")
        return self._buffer.seek(offset, whence)

    def tell(self) -> int:
        """The position in the uncompressed data: bytes read so far, or written."""
        self._check_open()
        return self._buffer.tell() if self._mode == _MODE_READ else self._pos

    def close(self) -> None:
        """Finishes the frame (writing) and closes the file object if this object opened it.
        A file whose writing was stopped (by KeyboardInterrupt, say) is incomplete: close()
        then raises CancelledError after closing. Written to a path, the file appears under its
        name only here, once complete; an incomplete one is removed."""
        if self._mode == _MODE_CLOSED:
            return
        complete = False
        try:
            if self._mode == _MODE_READ:
                self._buffer.close()
            elif self._encoder is not None:
                if self._stopped is None:
                    try:
                        self._fp.write(self._encoder.finish())
                    except BaseException as failure:
                        self._stopped = failure
                        raise
                    if hasattr(self._fp, "flush"):
                        self._fp.flush()
            complete = True
        finally:
            try:
                if self._encoder is not None:
                    self._encoder.close()
                    self._encoder = None
                if self._output is not None:
                    output, self._output = self._output, None
                    if complete and self._stopped is None:
                        output.commit()
                    else:
                        output.discard()
                elif self._closefp:
                    self._fp.close()
            finally:
                self._fp = None
                self._closefp = False
                self._mode = _MODE_CLOSED
        if self._stopped is not None:
            stopped, self._stopped = self._stopped, None
            raise CancelledError("%s is incomplete: writing stopped at %r" % (self.name or "the file", stopped))

    def __exit__(self, exc_type: Any, exc: Any, traceback: Any) -> None:
        if exc_type is None:
            self.close()
            return
        if self._output is not None and self._stopped is None:
            # Writing to a path did not finish: nothing goes under its name. (A caller's file
            # object gets the frame finished, as lzma does.)
            self._stopped = exc
        try:
            self.close()
        except Error:
            pass  # the exception under way says why the file is incomplete

    def __iter__(self) -> "ZarvoFile":
        self._check_readable()
        return self

    def __next__(self) -> bytes:
        line = self.readline()
        if not line:
            raise StopIteration
        return line

    def __repr__(self) -> str:
        return "<zarvo.ZarvoFile name=%r mode=%r>" % (getattr(self, "name", ""), self.mode if not self.closed
                                                      else "closed")


@overload
def open(filename: PathOrFile, mode: BinaryMode = "rb", *, option: Optional[int] = None, profile: Optional[str] = None,
         threads: int = 0, memlimit: Optional[int] = None, block_size: Optional[int] = None, encoding: None = None,
         errors: None = None, newline: None = None, verified_output: bool = False) -> ZarvoFile: ...


@overload
def open(filename: PathOrFile, mode: TextMode, *, option: Optional[int] = None, profile: Optional[str] = None,
         threads: int = 0, memlimit: Optional[int] = None, block_size: Optional[int] = None,
         encoding: Optional[str] = None, errors: Optional[str] = None, newline: Optional[str] = None,
         verified_output: bool = False) -> TextIO: ...


def open(filename: PathOrFile, mode: str = "rb", *, option: Optional[int] = None, profile: Optional[str] = None,
         threads: int = 0, memlimit: Optional[int] = None, block_size: Optional[int] = None,
         encoding: Optional[str] = None, errors: Optional[str] = None,
         newline: Optional[str] = None, verified_output: bool = False) -> Union[ZarvoFile, TextIO]:
    """Opens zarvo data in binary or text mode: a ZarvoFile, or an io.TextIOWrapper over one.

    mode is "r", "rb", "w", "wb", "x", "xb", "a" or "ab" for binary, "rt", "wt", "xt" or "at" for
    text. In binary mode encoding, errors and newline must be None. The other arguments are
    ZarvoFile's.
    """
    if "t" in mode:
        if "b" in mode:
            raise ValueError("invalid mode: %r" % (mode,))
    else:
        if encoding is not None:
            raise ValueError("argument 'encoding' not supported in binary mode")
        if errors is not None:
            raise ValueError("argument 'errors' not supported in binary mode")
        if newline is not None:
            raise ValueError("argument 'newline' not supported in binary mode")
    binary = ZarvoFile(filename, mode.replace("t", ""), option=option, profile=profile, threads=threads,
                       memlimit=memlimit, block_size=block_size, verified_output=verified_output)
    if "t" in mode:
        encoding = io.text_encoding(encoding) if hasattr(io, "text_encoding") else encoding
        return io.TextIOWrapper(binary, encoding, errors, newline)
    return binary


class _Archive(tarfile.TarFile):
    """A TarFile over a ZarvoFile of its own, which it closes with itself: completely on close(),
    as the ZarvoFile's with block does when an exception leaves the archive's."""

    zarvo_file: Optional[ZarvoFile] = None

    def close(self) -> None:
        inner, self.zarvo_file = self.zarvo_file, None
        if inner is None:
            super().close()
            return
        try:
            super().close()
        except BaseException as failure:
            inner.__exit__(type(failure), failure, failure.__traceback__)
            raise
        inner.close()

    def __exit__(self, exc_type: Any, exc: Any, traceback: Any) -> None:
        if exc_type is None:
            self.close()
            return
        inner, self.zarvo_file = self.zarvo_file, None
        try:
            super().__exit__(exc_type, exc, traceback)
        finally:
            if inner is not None:
                inner.__exit__(exc_type, exc, traceback)


# tarfile_open's modes: the ZarvoFile's mode and the TarFile's.
_TAR_MODES = {"r": ("r", "r:"), "r:": ("r", "r:"), "r|": ("r", "r|"), "w": ("w", "w:"), "w:": ("w", "w:"),
              "w|": ("w", "w|"), "x": ("x", "w:"), "x:": ("x", "w:"), "x|": ("x", "w|")}


def tarfile_open(name: Union[StrOrBytesPath, Any], mode: str = "r", *, option: Optional[int] = None,
                 profile: Optional[str] = None, threads: int = 0, memlimit: Optional[int] = None,
                 block_size: Optional[int] = None, **tar_options: Any) -> tarfile.TarFile:
    """Opens a tar archive compressed as zarvo data (NAME.tar.zv), as tarfile.open() opens
    NAME.tar.gz, which cannot be taught a compression of another module: a tarfile.TarFile over
    a ZarvoFile, both closed by the archive's close() or its with block.

    mode is "r" (or "r:") to read with random access (listing and extracting seek, which the
    block in hand makes cheap), "r|" to read as a stream (a pipe, or one pass in order), "w" (or
    "w:", "w|") to write, replacing, and "x" (or "x:", "x|") to create. name is a path or a
    binary file object (left open). option, profile, threads, memlimit and block_size are
    ZarvoFile's; the other keyword arguments go to tarfile.TarFile (format, encoding,
    dereference, bufsize, ...).
    """
    try:
        file_mode, tar_mode = _TAR_MODES[mode]
    except KeyError:
        raise ValueError("mode must be 'r', 'r|', 'w', 'w|', 'x' or 'x|' (':' for none), not %r" % (mode,)) from None
    given: Dict[str, Any] = {key: value for key, value in (("option", option), ("profile", profile),
                                                           ("memlimit", memlimit), ("block_size", block_size))
                             if value is not None}
    file = ZarvoFile(name, file_mode, threads=threads, **given)
    try:
        archive = _Archive.open(fileobj=cast(IO[bytes], file), mode=tar_mode, **tar_options)
    except BaseException as failure:
        file.__exit__(type(failure), failure, failure.__traceback__)
        raise
    archive.zarvo_file = file
    return archive

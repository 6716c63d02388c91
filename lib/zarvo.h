/* zarvo: the compressor of the zarvo-a and zarvo-b programs as a C library.
 *
 * One library serves both profiles; the profile is a parameter of every call that codes. The
 * compressed data is exactly what the programs write: an 8-byte header (magic, version, memory
 * option, uncompressed size) and the coded stream, which runs to the end of the data.
 *
 * Ownership: the library keeps no pointer it is given beyond the call. Memory it hands out
 * (zarvo_compress_alloc, zarvo_decompress_alloc) belongs to the caller, who releases it with
 * zarvo_free. Every call frees everything else it obtained before it returns, whatever its status.
 *
 * Thread-safety: every function is reentrant and there is no global state that changes; any
 * number of threads may compress and decompress at once, each call with its own model. Callbacks
 * are called on the calling thread, during the call only.
 *
 * Memory: a compression or decompression at memory option N (0..9) counts
 * zarvo_memory_bytes(profile, N) bytes of model memory (3 * 2^(N+20) bytes plus about 6.3 MiB),
 * obtained before the first byte is coded, plus up to two 64 KiB stream buffers (and for the file
 * functions, up to 1 MiB for an input that is no regular file).
 *
 * Errors: every function that can fail returns a zarvo_status. No C++ exception leaves the
 * library. After ZARVO_READ_ERROR, ZARVO_WRITE_ERROR or ZARVO_TEMPORARY_ERROR, errno holds the
 * system's error code of the failed call (EIO when a callback failed without setting errno).
 */
#ifndef ZARVO_H
#define ZARVO_H

#include <stddef.h>
#include <stdint.h>

/* ZARVO_VERSION_MAJOR, ZARVO_VERSION_MINOR and ZARVO_VERSION_PATCH: the library's version. */
#include "zarvo_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The largest input a compression accepts, in bytes; the header's size field holds 0..2^31 - 1,
 * and a decompression accepts every size up to 2^31 - 1. */
#define ZARVO_MAX_INPUT_BYTES 2147483646

/* The model configuration: A is that of zarvo-a, B that of zarvo-b. Both write the same header and
 * accept each other's data, but only the profile that made a stream restores it correctly.
 * DEFAULT is for the framed functions below: compressing, it means A; decoding framed data, the
 * frame's own profile; decoding plain data, which records none, it fails with
 * ZARVO_PROFILE_NEEDED. The functions of the plain format refuse it as a bad argument. Decoding
 * with A or B given, a frame must record that profile (ZARVO_PROFILE_MISMATCH otherwise), unless
 * params->flags has ZARVO_FLAG_PLAIN_PROFILE. */
typedef enum zarvo_profile {
  ZARVO_PROFILE_DEFAULT = -1,
  ZARVO_PROFILE_A = 0,
  ZARVO_PROFILE_B = 1
} zarvo_profile;

/* What a call ended with. The values are fixed. zarvo_status_string gives the programs' own
 * message for each failure the programs report with a message. */
typedef enum zarvo_status {
  ZARVO_OK = 0,
  ZARVO_NOT_ZARVO_FILE = 1,    /* "Not a zarvo file": wrong magic or version, or cut in it */
  ZARVO_BAD_MEMORY_OPTION = 2, /* "Bad memory option (not 0..9)": header byte 3 */
  ZARVO_BAD_FILE_SIZE = 3,     /* "Bad file size": the size field is cut short or above 2^31 - 1 */
  ZARVO_INPUT_TOO_BIG = 4,     /* "input file too big": above ZARVO_MAX_INPUT_BYTES */
  ZARVO_OUT_OF_MEMORY = 5,     /* "out of memory": the model's memory could not be had */
  ZARVO_SAME_FILE = 6,         /* "input and output are the same file" (file functions) */
  ZARVO_INPUT_CHANGED = 7,     /* "input file changed while compressing": not the size given */
  ZARVO_TRUNCATED = 8,         /* "compressed data is truncated": the stream ran out early */
  ZARVO_TRAILING_BYTES = 9,    /* "compressed data has trailing bytes": more after the stream */
  ZARVO_READ_ERROR = 10,       /* the input could not be opened or read; errno says why */
  ZARVO_WRITE_ERROR = 11,      /* the output could not be created or written; errno says why */
  ZARVO_BAD_ARGUMENT = 12,     /* a null pointer, an unknown profile or an option outside 0..9 */
  ZARVO_BUFFER_TOO_SMALL = 13, /* the caller's output buffer cannot hold the result */
  ZARVO_INTERNAL_ERROR = 14,   /* a callback threw a C++ exception, or a fault in the library */
  ZARVO_TEMPORARY_ERROR = 15,  /* the temporary copy of an input that is no regular file could not
                                  be written in TMPDIR (or /tmp); errno says why */
  ZARVO_CANCELLED = 16,        /* "cancelled": the report callback returned non-zero */
  ZARVO_PROFILE_NEEDED = 17,   /* "plain zarvo data records no profile": plain data, DEFAULT profile */
  ZARVO_DAMAGED = 18,          /* "framed data is damaged": a record, size, checksum or block fails */
  ZARVO_MEMORY_LIMIT = 19,     /* "memory limit too low": one worker does not fit an explicit limit */
  ZARVO_UNSUPPORTED = 20,      /* "unsupported framed format version or checksum" */
  ZARVO_MORE_OUTPUT = 21,      /* "more output pending": no failure; a finishing call needs more room */
  ZARVO_STREAM_END = 22,       /* "end of frame": no failure; the decoder's frame (or plain stream)
                                  has ended and all of it was delivered */
  ZARVO_OUT_OF_ORDER = 23,     /* "call out of order": a call the push object's state does not allow
                                  (a fault of the caller's program, like a null pointer) */
  ZARVO_UNSUPPORTED_PARAMS = 24, /* "unsupported parameters (newer than this library)": params->size
                                  is larger than this library's zarvo_params and a byte past it is
                                  set, or params->flags has a bit this library does not know: the
                                  caller asks for something this library cannot do */
  ZARVO_PROFILE_MISMATCH = 25, /* "framed data records another profile": decoding with an explicit
                                  profile, a frame that records the other one */
  ZARVO_DAMAGED_WRITTEN = 26   /* "framed data is damaged; bytes of the damaged block were written":
                                  ZARVO_DAMAGED where the block failed as it decoded (its coded
                                  stream or its checksum) and bytes of it had been delivered, as
                                  decoding does unless params->verified_output is set */
} zarvo_status;

/* The text of a status: for ZARVO_NOT_ZARVO_FILE to ZARVO_TRAILING_BYTES the programs' message
 * (without a newline), for ZARVO_CANCELLED to ZARVO_DAMAGED_WRITTEN the texts given above, for the
 * others a short plain text; "unknown status" for any other value.
 * The string is static and must not be freed. */
const char *zarvo_status_string(zarvo_status status);

/* "major.minor.patch" in decimal: the version of the library, the same as the macros above.
 * Static. */
const char *zarvo_version_string(void);

/* The model memory, in bytes, that a compression at memory option 0..9 counts once it has coded
 * its first byte; a decompression of such data needs the same. 0 for a bad profile or option. */
uint64_t zarvo_memory_bytes(zarvo_profile profile, int option);

/* The largest compressed size of an input of input_bytes bytes, whatever its content and the
 * profile and option: 12 bytes per input byte plus one per 2048, plus 9 (the header and the
 * coder's last byte); an empty input compresses to exactly 9 bytes. This is the coder's worst
 * case (every bit coded against the model's most confident prediction); real data, random bytes
 * included, stays near its own size or below. 0 when input_bytes is above ZARVO_MAX_INPUT_BYTES or
 * the bound does not fit in a size_t. */
size_t zarvo_compress_bound(size_t input_bytes);

/* Compresses src[0..src_bytes) with memory option 0..9 into dst[0..dst_capacity). On ZARVO_OK,
 * *dst_bytes is the compressed size. ZARVO_BUFFER_TOO_SMALL: the result needs more than
 * dst_capacity bytes; nothing was written past dst + dst_capacity, and what was written before is
 * of no use. A capacity of zarvo_compress_bound(src_bytes) is always enough. src may be null when
 * src_bytes is 0, dst when dst_capacity is 0. */
zarvo_status zarvo_compress_buffer(zarvo_profile profile, int option, const void *src, size_t src_bytes,
                                   void *dst, size_t dst_capacity, size_t *dst_bytes);

/* As zarvo_compress_buffer, into memory the library allocates: on ZARVO_OK *dst points to
 * *dst_bytes bytes (9 at least) that the caller frees with zarvo_free;
 * on any other status *dst is null and *dst_bytes is 0. */
zarvo_status zarvo_compress_alloc(zarvo_profile profile, int option, const void *src, size_t src_bytes,
                                  void **dst, size_t *dst_bytes);

/* Reads the header of compressed data and gives the uncompressed size it records in *size,
 * without decoding: ZARVO_OK, or the status of a bad header (ZARVO_NOT_ZARVO_FILE,
 * ZARVO_BAD_MEMORY_OPTION, ZARVO_BAD_FILE_SIZE). Framed data (its first byte is the frame
 * magic's) gives the total that the end records of all its frames state, where src holds whole
 * frames, each checked as zarvo_frame_info_buffer checks it: ZARVO_TRUNCATED where the data ends
 * inside a frame, ZARVO_DAMAGED, or ZARVO_TRAILING_BYTES where bytes after a frame begin none. */
zarvo_status zarvo_decompressed_size(const void *src, size_t src_bytes, uint64_t *size);

/* Decompresses src[0..src_bytes) into dst[0..dst_capacity). The header is checked first, and a
 * bad one returns its status before anything is decoded. ZARVO_BUFFER_TOO_SMALL: the header's
 * size is above dst_capacity; nothing was written, and *dst_bytes is that size. The coded stream
 * must end where the data ends: ZARVO_TRUNCATED stops the decoding where the stream ran out,
 * ZARVO_TRAILING_BYTES comes after the header's size has been decoded; either way dst holds what
 * was decoded, in general wrong from the damage on, and *dst_bytes says how many bytes that is.
 * On ZARVO_OK, *dst_bytes is the header's size. */
zarvo_status zarvo_decompress_buffer(zarvo_profile profile, const void *src, size_t src_bytes, void *dst,
                                     size_t dst_capacity, size_t *dst_bytes);

/* As zarvo_decompress_buffer, into memory the library allocates (the header's size): on ZARVO_OK
 * *dst points to *dst_bytes bytes (never null) that the caller frees with zarvo_free; on any
 * other status *dst is null and *dst_bytes is 0. */
zarvo_status zarvo_decompress_alloc(zarvo_profile profile, const void *src, size_t src_bytes, void **dst,
                                    size_t *dst_bytes);

/* Frees memory from zarvo_compress_alloc or zarvo_decompress_alloc; null is allowed. */
void zarvo_free(void *memory);

/* Callbacks of the stream and file functions. Each gets the opaque pointer given to the call.
 *
 * zarvo_read_fn: places up to capacity bytes at buffer and returns their count, 0 at the end of
 * the input, or a negative value on a failure (the call then returns ZARVO_READ_ERROR; set errno
 * to say why). It may return fewer bytes than asked; it is called for 64 KiB at a time, never per
 * byte, and not again after it has returned 0.
 *
 * zarvo_write_fn: takes all size bytes at data and returns 0, or non-zero on a failure (the call
 * then returns ZARVO_WRITE_ERROR). Called with up to 64 KiB at a time.
 *
 * zarvo_progress_fn: done of total uncompressed bytes (the input's size when compressing, the
 * header's size when decompressing). Called with done = 0 once the size is known, then every
 * 64 KiB, and on success a last time with done = total; never called again after a failure.
 *
 * A callback must not call longjmp out of the library nor throw; a C++ exception thrown by one is
 * caught and the call returns ZARVO_INTERNAL_ERROR. */
typedef ptrdiff_t (*zarvo_read_fn)(void *opaque, void *buffer, size_t capacity);
typedef int (*zarvo_write_fn)(void *opaque, const void *data, size_t size);
typedef void (*zarvo_progress_fn)(void *opaque, uint64_t done, uint64_t total);

/* Compresses input_bytes bytes from read into write. The header records the size first, so the
 * caller gives it; if read delivers a different number of bytes before its end, the call returns
 * ZARVO_INPUT_CHANGED after the data it did deliver has been written (the output is unusable).
 * Above ZARVO_MAX_INPUT_BYTES: ZARVO_INPUT_TOO_BIG before anything is read or written.
 * progress may be null. */
zarvo_status zarvo_compress_stream(zarvo_profile profile, int option, uint64_t input_bytes, zarvo_read_fn read,
                                   zarvo_write_fn write, zarvo_progress_fn progress, void *opaque);

/* Decompresses compressed data from read into write: the header's checks come before the first
 * write; ZARVO_TRUNCATED and ZARVO_TRAILING_BYTES after what was decoded has been written, as
 * zarvo_decompress_buffer says. progress may be null. */
zarvo_status zarvo_decompress_stream(zarvo_profile profile, zarvo_read_fn read, zarvo_write_fn write,
                                     zarvo_progress_fn progress, void *opaque);

/* Exactly what "zarvo-a N input output" (profile A) or "zarvo-b N input output" (profile B) does,
 * returning a status instead of printing: the input opens and is no directory, its size is below
 * 2^31 - 1, the output is not the input under any name, then the output is created or truncated,
 * written, flushed and closed, and the input must not have changed size meanwhile. An input that
 * is no regular file (a pipe, a FIFO, a terminal) is first read to its end, its first MiB into
 * memory and the rest into an unlinked temporary file in TMPDIR (or /tmp). A path that names an
 * open descriptor (/dev/stdin, /dev/stdout, /dev/fd/N, /proc/self/fd/N) is used through a
 * duplicate of it: read or written from its position, with its append flag, never truncated, and
 * left open; the caller flushes its own buffers of that descriptor first. A failure leaves the
 * output as far as it was written, as the programs do. On ZARVO_OK, *bytes_read and
 * *bytes_written (each may be null) receive the two figures of the programs' summary line.
 * ZARVO_READ_ERROR concerns input_path, ZARVO_WRITE_ERROR output_path and ZARVO_TEMPORARY_ERROR
 * the temporary folder; errno says why, as the programs' report "path: reason" does. progress may
 * be null. */
zarvo_status zarvo_compress_file(zarvo_profile profile, int option, const char *input_path,
                                 const char *output_path, zarvo_progress_fn progress, void *opaque,
                                 uint64_t *bytes_read, uint64_t *bytes_written);

/* Exactly what "zarvo-a d input output" (profile A) or "zarvo-b d input output" does: the header
 * is checked before the output is created, so a bad header leaves no output file. Otherwise as
 * zarvo_compress_file. */
zarvo_status zarvo_decompress_file(zarvo_profile profile, const char *input_path, const char *output_path,
                                   zarvo_progress_fn progress, void *opaque, uint64_t *bytes_read,
                                   uint64_t *bytes_written);


/* ---- The framed format ------------------------------------------------------------------------
 *
 * A framed file is one or more frames back to back (docs/FORMAT.md lays out every byte). A frame
 * records its profile, memory option and block size, then holds the input as blocks, each a
 * complete plain stream (byte-identical to what zarvo-a or zarvo-b writes for those bytes) with
 * its sizes and an XXH3-64 checksum of its bytes, then an end record with the number of blocks,
 * the total size (any size below 2^63 bytes) and an index of the blocks. The blocks are coded on
 * several threads at once; the bytes written depend only on the input, the profile, the option
 * and the block size, never on the threads, the memory limit or the machine. Frames written one
 * after another decode to the concatenation of their contents. An empty input is a frame of 57
 * bytes.
 *
 * Threads: the framed functions run workers of their own (std::thread), which they join before
 * they return (the encoder and decoder objects: when freed). Callbacks still run only on the
 * calling thread, during the call. Compressing, a block may take a second thread for its model's
 * update where the threads exceed the blocks (one large input on many processors); at most
 * params->threads code at once either way.
 *
 * Memory: one worker counts zarvo_worker_memory_bytes (its model and two block buffers); a call
 * runs as many workers as params->threads asks and the memory limit allows, and holds at most the
 * blocks of its workers plus two more. A block on two threads shares its worker's model and adds
 * about 330 KiB, which it takes only from what the limit leaves beyond those. Decoding, a block's
 * output is held only until it is written: the block next in order holds what its worker has
 * decoded and the caller has not taken yet, a later one what it has decoded so far, so the output
 * held is at most that of the blocks that finished before their turn, and of the others the part
 * decoded (with params->verified_output, each block in flight holds all of its output until its
 * turn).
 *
 * Output and damage: decoding writes the block next in output order as its worker decodes it, a
 * piece of at most 64 KiB at a time, while the later blocks decode on the other workers and wait
 * for their turn (then are written at once where they are done, or as they decode). The bytes and
 * their order never depend on the threads. A block's checksum is checked at its end, so where it
 * fails, or the block's coded stream does not decode to its size, the bytes it decoded have been
 * written: the call then writes the rest of what it decoded and fails with ZARVO_DAMAGED_WRITTEN,
 * with the block, offset and reason in params->damage as for ZARVO_DAMAGED. The output is then the
 * blocks before the damaged one and the bytes the damaged one decoded (all of its size for a
 * checksum mismatch, in general wrong from the damage on), nothing after it. This is the default
 * because it is what users of the peers' decoders (xz, zstd, gzip, bzip2) get: each byte written as
 * it is decoded, and a failure at the check; a pipe's reader sees the first byte at once instead of
 * after a whole block of up to 2 GiB, and the memory follows. params->verified_output = 1 keeps a
 * block back until all of it has decoded and its checksum holds: a damaged block fails with
 * ZARVO_DAMAGED and nothing of it is written. The file functions write the path they are given as
 * far as they got, in either mode; the zarvo program and the Python module write a file under a
 * temporary name that a failure removes. */

#define ZARVO_FRAME_MIN_BLOCK_BYTES 4096u
#define ZARVO_FRAME_MAX_BLOCK_BYTES 2147483646u
#define ZARVO_FRAME_HEAD_BYTES 16u

/* Progress that can cancel: done and total in uncompressed bytes (total 0 when not known, as for
 * a pipe or while decompressing); return 0 to go on, non-zero to stop the call, which then returns
 * ZARVO_CANCELLED within a fraction of a second (the workers check at least every 64 KiB of
 * coding). Called on the caller's thread only, at least every 64 KiB of progress of any worker
 * and at least every 0.1 s while the call waits for its workers. */
typedef int (*zarvo_report_fn)(void *opaque, uint64_t done, uint64_t total);

/* As zarvo_report_fn, with coded: the compressed bytes that done stands for, counting the blocks
 * in progress as far as their workers have coded them (compressing, the frame's bytes made so far;
 * decoding, those read so far), so that coded / done is the ratio so far even inside one large
 * block. It counts from the start of the data, as done does (concatenated frames count on). 0
 * where the call counts none: the plain format's compression and file functions
 * (params->framed = 0). */
typedef int (*zarvo_report_coded_fn)(void *opaque, uint64_t done, uint64_t total, uint64_t coded);

/* Where framed data failed. block counts from 0 within its frame (for the end record: the number
 * of blocks read before it); offset is the byte offset of that record (for a head: of the frame)
 * from the start of the data given to the call (for the incremental decoder, from its first input
 * byte; for concatenated frames, from the first frame's start). reason is a static text:
 *   "bad frame head", "record check mismatch", "bad sizes", "end record mismatch";
 *   "checksum mismatch": the block decoded to other bytes than its record's checksum says;
 *   "corrupt data (coded stream ends early)", "corrupt data (coded stream leaves bytes over)":
 *     the block's coded stream needs more bytes than its record gives it, or leaves some over;
 *     the record holds the sizes, so this is damage inside the block, not a cut file;
 *   a plain header's message ("Bad memory option (not 0..9)", ...) for a payload's first bytes;
 *   "compressed data is truncated": the data ends inside the frame (ZARVO_TRUNCATED);
 *   "trailing bytes after the frame": bytes after a frame that do not begin another frame
 *     (ZARVO_TRAILING_BYTES; block 0, offset where they start, which is where the frame ends).
 * zarvo_damage_text prints it as the zarvo program does: "block 17 at offset 4521984: checksum
 * mismatch", "trailing bytes after the frame at offset 57".
 * Every call that is given a damage record (through params, or kept by an encoder or decoder)
 * clears it first, to block 0, offset 0 and a null reason, and fills it only when it fails at a
 * place in framed data: a success, a failure with no place (a memory limit, a read error) and a
 * reset leave it cleared. A failed encoder or decoder fills it again with its failure's place at
 * every call that answers that failure. */
typedef struct zarvo_damage {
  uint64_t block;
  uint64_t offset;
  const char *reason;
  /* On ZARVO_MEMORY_LIMIT: the bytes the limit must allow at least (one worker of the frame, or
   * where a decoder refuses before any input, of the smallest frame there can be); 0 otherwise.
   * Written only for a caller whose params->size covers params->flags (this header's), whose
   * zarvo_damage has the field. */
  uint64_t memory_bytes;
} zarvo_damage;

/* The text of a located failure, exactly as the zarvo program prints it after "zarvo: FILE: ":
 * "block 17 at offset 4521984: checksum mismatch", or "trailing bytes after the frame at offset
 * 57" (for ZARVO_DAMAGED_WRITTEN into an output it keeps, standard output or a device, the program
 * adds " (bytes of the block were already written)"). Writes at most capacity bytes, the last a terminating zero, as snprintf does, and returns
 * the length of the whole text; ZARVO_DAMAGE_TEXT_BYTES always holds it. A damage with no place
 * (null, or its reason null) gives the empty text and 0. text may be null when capacity is 0. */
#define ZARVO_DAMAGE_TEXT_BYTES 128
size_t zarvo_damage_text(const zarvo_damage *damage, char *text, size_t capacity);

/* The parameters of the framed functions. size is the caller's sizeof(zarvo_params): the library
 * reads only the fields that size covers and takes the defaults for the rest, so fields can be
 * added at the end without breaking callers. A size larger than this library's is taken when
 * every byte past this library's fields is zero (a newer caller asking for nothing new), and
 * refused with ZARVO_UNSUPPORTED_PARAMS otherwise. Set it with zarvo_params_init, then change
 * fields. Every function that takes params answers ZARVO_BAD_ARGUMENT for a field out of its range
 * and for a size below sizeof(size_t). */
typedef struct zarvo_params {
  size_t size;              /* sizeof(zarvo_params) of the caller */
  zarvo_profile profile;    /* ZARVO_PROFILE_DEFAULT */
  int option;               /* memory option 0..9; default 6 */
  int framed;               /* 1 (default): framed format; 0: the plain format of zarvo-a/zarvo-b
                               (compressing writes it; decompressing accepts only it) */
  uint32_t block_bytes;     /* 0 (default): zarvo_default_block_bytes(option); otherwise
                               ZARVO_FRAME_MIN_BLOCK_BYTES .. ZARVO_FRAME_MAX_BLOCK_BYTES */
  int threads;              /* 0 (default): every processor the process may use; otherwise 1..N,
                               and a number above the processors the process may use is taken as
                               that number (more would code nothing sooner, each holding a model) */
  uint64_t memlimit;        /* 0 (default): a quarter of physical memory, which only reduces threads;
                               otherwise a limit that also refuses (ZARVO_MEMORY_LIMIT) when one
                               worker does not fit */
  zarvo_report_fn report;   /* may be null */
  void *opaque;             /* given to report (and to the callbacks of the stream functions) */
  zarvo_damage *damage;     /* may be null; filled on a failure located in framed data */
  unsigned int flags;       /* 0 (default), or ZARVO_FLAG_... or'ed together; a bit this library
                               does not know is refused with ZARVO_UNSUPPORTED_PARAMS */
  zarvo_report_coded_fn report_coded; /* may be null (default); where set, called instead of report,
                               with the same figures and the compressed bytes they stand for */
  int verified_output;      /* decoding framed data: 0 (default), the block next in output order is
                               written as it decodes, a piece of at most 64 KiB at a time, and a
                               block whose checksum then fails has been written before the call
                               fails with ZARVO_DAMAGED_WRITTEN; 1, a block is written only once
                               all of it has decoded and its checksum holds (nothing of a damaged
                               block is written, ZARVO_DAMAGED), at the cost of the first byte
                               waiting for a whole block and of its memory; see the damage note
                               below */
} zarvo_params;

/* Decoding, with an explicit profile: the profile is plain data's alone, and a frame is decoded
 * with the profile it records whatever profile says (as the zarvo program's --profile). Without
 * this flag an explicit profile is also the frames' profile, and a frame that records the other
 * is refused with ZARVO_PROFILE_MISMATCH before anything of it is decoded. */
#define ZARVO_FLAG_PLAIN_PROFILE 1u
/* The decoder object reads every frame that follows its first, as the one-shot, stream and file
 * functions always do: its push does not stop at a frame's end (it never answers
 * ZARVO_STREAM_END), bytes after a frame that do not begin another are ZARVO_TRAILING_BYTES, and
 * finish answers ZARVO_STREAM_END when the input ended at the end of a frame. The other functions
 * take it and read every frame either way. */
#define ZARVO_FLAG_CONCATENATED 2u

/* Sets size = sizeof(zarvo_params) and every field to its default. Null is ignored. */
void zarvo_params_init(zarvo_params *params);

/* The block size a frame gets at memory option 0..9 when params->block_bytes is 0; 0 for an
 * option outside 0..9. */
uint32_t zarvo_default_block_bytes(int option);

/* The memory one worker needs at this option and block size (0 for the default block size): its
 * model (zarvo_memory_bytes) and two block buffers (the input range and its output, or a payload
 * and its decoded block). A call with T workers needs T times this, plus two block buffers for
 * each of the (at most two) blocks it holds beyond its workers. DEFAULT counts as profile A. 0 for
 * a bad profile, option or block size. */
uint64_t zarvo_worker_memory_bytes(zarvo_profile profile, int option, uint32_t block_bytes);

/* What a call with params runs for input_bytes uncompressed bytes (UINT64_MAX: not known), as the
 * call itself decides it. size is the caller's sizeof(zarvo_plan), set by the caller; the library
 * writes only the fields it covers. */
typedef struct zarvo_plan {
  size_t size;            /* sizeof, set by the caller */
  int threads;            /* the workers that code blocks at once (a compressed block may take a
                             second thread beside its worker, as the Threads paragraph says) */
  uint64_t memory_bytes;  /* what they count: threads times zarvo_worker_memory_bytes */
} zarvo_plan;

/* The plan of a framed call: as many workers as params->threads asks (0: every processor the
 * process may use), fewer where the memory limit (params->memlimit, or a quarter of physical
 * memory) holds fewer, and no more than the input has blocks (one for an empty input). For
 * decompression give the frame's profile, option and block size in params (zarvo_frame_info has
 * them). With params->framed = 0: one thread and zarvo_memory_bytes (DEFAULT counts as A).
 * ZARVO_MEMORY_LIMIT where an explicit limit does not hold one worker; ZARVO_BAD_ARGUMENT for
 * params the framed functions refuse, a null plan or a plan->size below sizeof(size_t). */
zarvo_status zarvo_run_plan(const zarvo_params *params, uint64_t input_bytes, zarvo_plan *plan);

/* The machine's physical memory in bytes, as the default memory limit (a quarter of it) counts
 * it; 0 where the system does not say. */
uint64_t zarvo_physical_memory_bytes(void);

/* The largest framed output of input_bytes bytes at a block size (0: the bound for every block
 * size); 0 on overflow or for a bad block size. A capacity of this much is always enough for
 * zarvo_compress2 with params->framed = 1. */
size_t zarvo_frame_bound(size_t input_bytes, uint32_t block_bytes);

/* One-shot, framed or plain as params say (params may not be null). Compression: framed, one
 * frame of the whole input (no size limit); plain, exactly zarvo_compress_buffer (with the
 * cancellable report). ZARVO_BUFFER_TOO_SMALL as for zarvo_compress_buffer. Decompression reads
 * framed data (any number of concatenated frames) or, with a profile given, plain data; with
 * params->framed = 0 only plain data. The checks of framed data come in the order of the data,
 * each before anything is allocated or read on the word of the field it checks, and the first
 * failure ends the call: dst then holds the blocks before the failure, and *dst_bytes says how
 * many bytes that is (with ZARVO_DAMAGED_WRITTEN, also what the damaged block decoded; with
 * params->verified_output, nothing of a damaged block is written). ZARVO_BUFFER_TOO_SMALL: the
 * output did not fit; dst holds the first dst_capacity bytes. */
zarvo_status zarvo_compress2(const zarvo_params *params, const void *src, size_t src_bytes,
                             void *dst, size_t dst_capacity, size_t *dst_bytes);
/* As zarvo_compress2, into memory the library allocates (zarvo_free); on failure *dst is null. */
zarvo_status zarvo_compress2_alloc(const zarvo_params *params, const void *src, size_t src_bytes,
                                   void **dst, size_t *dst_bytes);
zarvo_status zarvo_decompress2(const zarvo_params *params, const void *src, size_t src_bytes,
                               void *dst, size_t dst_capacity, size_t *dst_bytes);
/* As zarvo_decompress2, into memory the library allocates (zarvo_free; never null on ZARVO_OK);
 * on failure *dst is null and *dst_bytes 0. */
zarvo_status zarvo_decompress2_alloc(const zarvo_params *params, const void *src, size_t src_bytes,
                                     void **dst, size_t *dst_bytes);

/* Between two paths, with every check of zarvo_compress_file and zarvo_decompress_file (the input
 * opens and is no directory, the output is not the input under any name, a regular input must not
 * change size, every write and the close are checked). Framed compression reads a pipe or any
 * other stream as it comes, with no temporary copy; framed decompression creates the output only
 * once the first head (or plain header) has been accepted. With params->framed = 0 they are
 * exactly the plain file functions, cancellable. *bytes_read and *bytes_written may be null. */
zarvo_status zarvo_compress2_file(const zarvo_params *params, const char *input_path, const char *output_path,
                                  uint64_t *bytes_read, uint64_t *bytes_written);
zarvo_status zarvo_decompress2_file(const zarvo_params *params, const char *input_path, const char *output_path,
                                    uint64_t *bytes_read, uint64_t *bytes_written);

/* Over the callback types of the stream functions, each given params->opaque. For plain
 * compression input_bytes is the size the header records (as zarvo_compress_stream); for framed
 * compression read is followed to its end, and input_bytes is the size expected where the caller
 * knows it (0: unknown): it only plans the threads (one large input may divide its blocks over
 * two threads each) and never changes the bytes written. */
zarvo_status zarvo_compress2_stream(const zarvo_params *params, uint64_t input_bytes, zarvo_read_fn read,
                                    zarvo_write_fn write);
zarvo_status zarvo_decompress2_stream(const zarvo_params *params, zarvo_read_fn read, zarvo_write_fn write);

/* ---- Incremental, push style -------------------------------------------------------------------
 *
 * Input as it comes, output as it is produced (decoding, the block next in order as it decodes,
 * unless params->verified_output); no size is needed in advance, and never more than the blocks in
 * flight (about threads + 2) are held. Each call takes in[0..in_size) as far as it
 * can (*consumed) and gives up to out_capacity bytes (*produced); in may be null when in_size is
 * 0, out when out_capacity is 0. The params are read at create and not kept (params->damage is
 * kept: it is filled when a later call fails). An object is used by one thread at a time.
 *
 * States. An object is in one of the states below, and each call answers as its row says.
 * ZARVO_OUT_OF_ORDER refuses a call the state does not allow: it takes and gives nothing
 * (*consumed = *produced = 0) and leaves the object as it was, so that finish goes on with the
 * same frame and every later push is refused the same way. ZARVO_BAD_ARGUMENT (a null pointer) is
 * answered before the state is looked at and changes nothing either. Any status that its row
 * does not name is a failure and moves the object to failed. The encoder's failures are
 * ZARVO_CANCELLED, ZARVO_OUT_OF_MEMORY and ZARVO_INTERNAL_ERROR; the decoder's those and the
 * statuses of data that does not hold, as zarvo_decompress2 gives them (finish with no input at
 * all: ZARVO_TRUNCATED).
 *
 *   encoder             push                         finish
 *   created, running    ZARVO_OK: running            ZARVO_MORE_OUTPUT: finishing;
 *                                                    ZARVO_OK: finished (all of the frame given)
 *   finishing           ZARVO_OUT_OF_ORDER           ZARVO_MORE_OUTPUT: finishing;
 *                                                    ZARVO_OK: finished
 *   finished            ZARVO_OUT_OF_ORDER           ZARVO_OK, giving nothing
 *   failed              the failure                  the failure
 *
 * zarvo_encoder_flush answers as push does: in created and running ZARVO_OK or ZARVO_MORE_OUTPUT
 * (more room needed; either way the object is running and push may go on), in finishing and
 * finished ZARVO_OUT_OF_ORDER, and in failed the failure.
 *
 *   decoder             push                         finish
 *   created, running    ZARVO_OK: running;           ZARVO_MORE_OUTPUT: finishing;
 *                       ZARVO_STREAM_END: ended      ZARVO_STREAM_END: finished
 *   ended               ZARVO_STREAM_END, taking     ZARVO_STREAM_END: finished
 *                       and giving nothing
 *   finishing           ZARVO_OUT_OF_ORDER           ZARVO_MORE_OUTPUT: finishing;
 *                                                    ZARVO_STREAM_END: finished
 *   finished            ZARVO_OUT_OF_ORDER           ZARVO_STREAM_END, giving nothing
 *   failed              the failure                  the failure
 *
 * With ZARVO_FLAG_CONCATENATED the decoder's push answers ZARVO_OK at a frame's end too, so it is
 * never ended; finish ends it. In every state, zarvo_encoder_reset and zarvo_decoder_reset answer
 * ZARVO_OK and leave the object created (ZARVO_OUT_OF_MEMORY, leaving it failed, where the new
 * frame's memory cannot be had), and free is allowed. */
typedef struct zarvo_encoder zarvo_encoder;
typedef struct zarvo_decoder zarvo_decoder;

/* Framed only: params->framed = 0 is a bad argument (a plain stream records its size first). */
zarvo_status zarvo_encoder_create(const zarvo_params *params, zarvo_encoder **encoder);
/* ZARVO_OK: progress was made or is waiting: call again with the rest of the input and/or more
 * room. A call that consumed less than in_size and produced out_capacity needs room; a call that
 * consumed everything needs input. It may block while the workers are busy and the blocks in
 * flight are at their limit, but only until a block finishes. */
zarvo_status zarvo_encoder_push(zarvo_encoder *encoder, const void *in, size_t in_size, size_t *consumed,
                                void *out, size_t out_capacity, size_t *produced);
/* No more input: codes what is left and gives the rest of the frame. ZARVO_MORE_OUTPUT: call
 * again with more room; ZARVO_OK: the frame is complete and all of it delivered. */
zarvo_status zarvo_encoder_finish(zarvo_encoder *encoder, void *out, size_t out_capacity, size_t *produced);
/* Gives every block whose input is complete: waits for the workers to code the full ranges given
 * so far and delivers their records, leaving only the range being filled (shorter than the block
 * size) inside. ZARVO_MORE_OUTPUT: call again with more room; ZARVO_OK: all of them delivered.
 * The frame's bytes are those of the same input pushed without it; pushing may go on after it. */
zarvo_status zarvo_encoder_flush(zarvo_encoder *encoder, void *out, size_t out_capacity, size_t *produced);
/* Ready for a new frame with the same params, whatever state it was in: the frame under way, if
 * any, is dropped (nothing more of it is given), and the next push or finish begins a new frame
 * with its head. The workers and their models' memory are kept for it, so a reset allocates no
 * model again (after a failure, which stops the workers, the new frame starts them afresh). */
zarvo_status zarvo_encoder_reset(zarvo_encoder *encoder);
/* Null allowed; stops and joins the workers. */
void zarvo_encoder_free(zarvo_encoder *encoder);

/* A decoder decodes one frame (or one plain stream, when params->profile names its profile;
 * DEFAULT refuses plain data with ZARVO_PROFILE_NEEDED). push returns ZARVO_STREAM_END when the
 * frame has ended and all of its output has been delivered; *consumed then stops exactly at the
 * frame's end, so the caller sees any bytes after it (concatenated frames: reset, or create a new
 * decoder, and go on with them; or create it with ZARVO_FLAG_CONCATENATED, and it reads on into
 * every frame that follows until finish). Plain data has no end of its own: it runs to the end of
 * the input, which the caller tells with finish. ZARVO_OK otherwise: as for zarvo_encoder_push.
 * Offsets in params->damage count from the decoder's first input byte since create or reset.
 * create answers ZARVO_MEMORY_LIMIT at once (with params->damage->memory_bytes) where an explicit
 * limit is below what the smallest frame needs and plain data is not accepted: no input could
 * be decoded. */
zarvo_status zarvo_decoder_create(const zarvo_params *params, zarvo_decoder **decoder);
zarvo_status zarvo_decoder_push(zarvo_decoder *decoder, const void *in, size_t in_size, size_t *consumed,
                                void *out, size_t out_capacity, size_t *produced);
/* No more input: ZARVO_STREAM_END when the frame or plain stream is complete and delivered,
 * ZARVO_MORE_OUTPUT when more room is needed, ZARVO_TRUNCATED when the input ended inside it. */
zarvo_status zarvo_decoder_finish(zarvo_decoder *decoder, void *out, size_t out_capacity, size_t *produced);
/* Ready for another frame with the same params, whatever state it was in. */
zarvo_status zarvo_decoder_reset(zarvo_decoder *decoder);
/* Null allowed; stops and joins the workers. */
void zarvo_decoder_free(zarvo_decoder *decoder);

/* ---- Frame information and per-block functions ------------------------------------------------
 *
 * What a frame says about itself, for listing, read without decoding a payload: its records are
 * read from the head on, each checked, and its end record and footer checked against them (so a
 * file is read at a few bytes per block, never in full). For plain data: framed = 0, option and
 * uncompressed_bytes from its header, blocks = 1, profile = ZARVO_PROFILE_DEFAULT,
 * compressed_bytes the rest of the data. Describes the frame that starts at byte offset frame_offset (0 for the first; a later
 * offset is taken to follow a frame); info->next_frame_offset is where the next one starts, or
 * the data's size. info->size must be set by the caller.
 * The answer is zarvo_decompress2's, with the same status and the same block, offset and reason
 * in *info->damage, for everything that can be told without decoding: the head, every block
 * record, the plain header at the start of each payload, the end record and the footer. Only a
 * payload's coded stream and its checksum need decoding, which zarvo_decompress2 does. So data
 * that ends inside the frame is ZARVO_TRUNCATED (no data at all too), a record that does not hold
 * ZARVO_DAMAGED, and at a frame_offset other than 0, bytes that do not begin a frame are
 * ZARVO_TRAILING_BYTES. A failure after a head that holds leaves the head's fields (framed = 1,
 * profile, option, block_bytes, checksum_kind) with blocks, the sizes and index_ok 0 and
 * next_frame_offset = frame_offset, so that a caller holding only the first 16 bytes learns what
 * the head records; on any other failure the fields are left as the caller set them. A
 * frame_offset at or past the end of data that is not empty is ZARVO_BAD_ARGUMENT. */
typedef struct zarvo_frame_info {
  size_t size;                 /* sizeof, set by the caller */
  int framed;
  zarvo_profile profile;
  int option;
  uint32_t block_bytes;
  int checksum_kind;           /* 1 = XXH3-64 */
  uint64_t blocks;
  uint64_t uncompressed_bytes;
  uint64_t compressed_bytes;   /* the frame's bytes, head to footer */
  int index_ok;                /* 1 on ZARVO_OK (an index that does not hold fails) */
  uint64_t next_frame_offset;
  zarvo_damage *damage;        /* set by the caller, may be null: cleared, then filled where the
                                  frame failed (as params->damage is) */
} zarvo_frame_info;

typedef struct zarvo_block_info {
  size_t size;                 /* sizeof, set by the caller */
  uint64_t offset;             /* of its record, from the start of the file */
  uint64_t uncompressed_start; /* uncompressed offset of its first byte, within the frame */
  uint32_t uncompressed_bytes;
  uint64_t compressed_bytes;   /* payload */
  uint64_t checksum;
} zarvo_block_info;

zarvo_status zarvo_frame_info_file(const char *path, uint64_t frame_offset, zarvo_frame_info *info);
zarvo_status zarvo_frame_info_buffer(const void *src, size_t src_bytes, uint64_t frame_offset,
                                     zarvo_frame_info *info);
/* Block i (0 .. blocks-1) of the frame at frame_offset, from its index (which must hold: otherwise
 * ZARVO_DAMAGED). ZARVO_BAD_ARGUMENT for a block past the last. */
zarvo_status zarvo_block_info_file(const char *path, uint64_t frame_offset, uint64_t block, zarvo_block_info *info);
zarvo_status zarvo_block_info_buffer(const void *src, size_t src_bytes, uint64_t frame_offset, uint64_t block,
                                     zarvo_block_info *info);
/* Every block of the frame at frame_offset, in order, in one walk of its records (where a call of
 * zarvo_block_info_file per block reads the frame's records once per block): each(opaque, info)
 * is called for each block, with info->size the library's sizeof(zarvo_block_info); a non-zero
 * answer stops the walk with ZARVO_CANCELLED. The records are checked as they are walked, so a
 * frame that does not hold fails as zarvo_frame_info_file fails, after the blocks before the fault
 * were given. ZARVO_BAD_ARGUMENT for plain data and where no frame begins at frame_offset. */
typedef int (*zarvo_block_fn)(void *opaque, const zarvo_block_info *info);
zarvo_status zarvo_block_list_file(const char *path, uint64_t frame_offset, zarvo_block_fn each, void *opaque);
zarvo_status zarvo_block_list_buffer(const void *src, size_t src_bytes, uint64_t frame_offset, zarvo_block_fn each,
                                     void *opaque);

/* ---- Reading at random --------------------------------------------------------------------------
 *
 * One block of a frame by its number, or any range of the contents, decoded without decoding what
 * comes before: a caller with the index reads only the blocks it needs. The frame a block belongs
 * to is read and checked whole first, as zarvo_frame_info_file reads it (its records, never its
 * payloads), and each block decoded is checked as zarvo_decompress2 checks it: its payload's
 * header against its record, its coded stream and its checksum, failing with the same status and
 * the same block, offset (from the start of the data) and reason in *params->damage. Decoding is
 * on the calling thread, one block at a time (params->threads is not used), and holds one model
 * (zarvo_memory_bytes of the frame's profile and option), one block's payload (none when the data
 * is a buffer, which is read in place) and one block's decoded bytes; an explicit params->memlimit
 * below zarvo_worker_memory_bytes of the frame is ZARVO_MEMORY_LIMIT, and an explicit profile the
 * frame does not record ZARVO_PROFILE_MISMATCH (as for zarvo_decompress2), before anything of the
 * frame is decoded. params->report hears done of total uncompressed bytes decoded (whole blocks)
 * and may cancel. params->framed = 0, and plain data, which has no blocks, are ZARVO_BAD_ARGUMENT.
 *
 * zarvo_decompress_block_buffer and _file: block `block` (0 .. blocks-1, zarvo_frame_info) of the
 * frame at frame_offset into dst; on ZARVO_OK *dst_bytes is its size (zarvo_block_info's
 * uncompressed_bytes, at most the frame's block size). ZARVO_BAD_ARGUMENT where no frame begins at
 * frame_offset or the frame has no such block; ZARVO_BUFFER_TOO_SMALL, with nothing decoded and the
 * block's size in *dst_bytes, where dst_capacity is below it. On any other status *dst_bytes is 0
 * and dst holds nothing of use. */
zarvo_status zarvo_decompress_block_buffer(const zarvo_params *params, const void *src, size_t src_bytes,
                                           uint64_t frame_offset, uint64_t block, void *dst, size_t dst_capacity,
                                           size_t *dst_bytes);
zarvo_status zarvo_decompress_block_file(const zarvo_params *params, const char *path, uint64_t frame_offset,
                                         uint64_t block, void *dst, size_t dst_capacity, size_t *dst_bytes);
/* zarvo_decompress_range_buffer and _file: the bytes [start, stop) of the contents, which are
 * those of every frame one after another as zarvo_decompress2 gives them, into dst; each block that
 * holds a byte of the range is decoded whole and checked before its bytes are copied. Before any
 * block is decoded, the frames up to the one that holds the range's last byte (at least the first
 * frame) are read and checked, and the frames after it are not read. ZARVO_BAD_ARGUMENT for
 * start > stop and for a stop past the end of the contents (a range past the end), with nothing
 * decoded; start = stop asks for nothing and answers ZARVO_OK where the contents hold start bytes.
 * ZARVO_BUFFER_TOO_SMALL, before the data is read, where dst_capacity is below stop - start, which
 * *dst_bytes then says. On ZARVO_OK *dst_bytes is stop - start; on a failure in a block, dst holds
 * the range's bytes of the blocks before it, and *dst_bytes says how many. */
zarvo_status zarvo_decompress_range_buffer(const zarvo_params *params, const void *src, size_t src_bytes,
                                           uint64_t start, uint64_t stop, void *dst, size_t dst_capacity,
                                           size_t *dst_bytes);
zarvo_status zarvo_decompress_range_file(const zarvo_params *params, const char *path, uint64_t start, uint64_t stop,
                                         void *dst, size_t dst_capacity, size_t *dst_bytes);
/* As zarvo_decompress_range_file, the range's bytes given to write (with params->opaque, as the
 * stream functions give them: up to 64 KiB a call, ZARVO_WRITE_ERROR where it fails) once each
 * block is decoded and checked, so that a range of any length holds one block's memory. The checks
 * before the first block come before the first write. */
zarvo_status zarvo_decompress_range_stream(const zarvo_params *params, const char *path, uint64_t start,
                                           uint64_t stop, zarvo_write_fn write);

/* Per-block functions, for spreading one input over machines. A frame assembled as
 * zarvo_frame_head + the outputs of zarvo_compress_range for ranges 0, 1, ... in order +
 * zarvo_frame_end is byte-identical to what the threaded engine writes for the same input,
 * profile, option and block size. zarvo_frame_head writes the 16 head bytes. */
zarvo_status zarvo_frame_head(const zarvo_params *params, void *out, size_t out_capacity, size_t *produced);
/* src: nominal range i of the input, which is exactly the block size long except for the last
 * range, which is 1 .. block size bytes (the range's index is not needed: ranges are
 * independent). Output: one or more block records with their payloads, into memory the library
 * allocates (zarvo_free). Single-threaded, on the caller's thread; report is honoured. */
zarvo_status zarvo_compress_range(const zarvo_params *params, const void *src, size_t src_bytes,
                                  void **dst, size_t *dst_bytes);
/* The end record and footer from the ranges' outputs in order (each checked as block records):
 * records[i] points to range i's output of record_bytes[i] bytes. Allocated, zarvo_free. No range
 * at all gives the end of an empty frame. ZARVO_DAMAGED when an output is not a sequence of
 * sound block records and payloads. */
zarvo_status zarvo_frame_end(const void *const *records, const size_t *record_bytes, size_t ranges,
                             void **dst, size_t *dst_bytes);

#ifdef __cplusplus
}
#endif

#endif /* ZARVO_H */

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
 * accept each other's data, but only the profile that made a stream restores it correctly. */
typedef enum zarvo_profile {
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
  ZARVO_TEMPORARY_ERROR = 15   /* the temporary copy of an input that is no regular file could not
                                  be written in TMPDIR (or /tmp); errno says why */
} zarvo_status;

/* The text of a status: for ZARVO_NOT_ZARVO_FILE to ZARVO_TRAILING_BYTES the programs' message
 * (without a newline), for the others a short plain text; "unknown status" for any other value.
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
 * ZARVO_BAD_MEMORY_OPTION, ZARVO_BAD_FILE_SIZE). */
zarvo_status zarvo_decompressed_size(const void *src, size_t src_bytes, uint64_t *size);

/* Decompresses src[0..src_bytes) into dst[0..dst_capacity). The header is checked first, and a
 * bad one returns its status before anything is decoded. ZARVO_BUFFER_TOO_SMALL: the header's
 * size is above dst_capacity; nothing was written, and *dst_bytes is that size. The coded stream
 * must end where the data ends: ZARVO_TRUNCATED stops the decoding where the stream ran out,
 * ZARVO_TRAILING_BYTES comes after the header's size has been decoded; either way dst holds what
 * was decoded, in general wrong from the damage on. On ZARVO_OK, *dst_bytes is the header's size. */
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
 * memory and the rest into an unlinked temporary file in TMPDIR (or /tmp). A failure leaves the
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

#ifdef __cplusplus
}
#endif

#endif /* ZARVO_H */

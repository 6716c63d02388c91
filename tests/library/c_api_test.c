/* Tests of the C interface, compiled as C99. Usage: c_api_test DATA_DIR PART SCRATCH_DIR, where PART is
 *   golden-a, golden-b  every reference file of that profile written and restored through the
 *                       buffer, allocating and stream functions
 *   statuses            every status reachable from C, the texts, the bound and the figures
 *   files               the file functions: round trips, their checks and the files they leave
 *   progress            the progress callback of the stream and file functions
 *   framed              the framed functions' contracts: the push objects' states, answers on cut and
 *                       damaged frames, the damage record, the parameters' checks
 *   random              reading at random: blocks by number and ranges of the contents, their
 *                       refusals, damage met, and the rules of a framed call
 * Prints each failed check and ends with "N passed, N failed"; exit status 1 on any failure. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zarvo.h"

/* Runs one named part of the C interface's tests per process and counts the outcome of every check
   in the two counters here, so a failed check is printed and the run goes on. Inputs come from a
   seeded generator or from the reference folder, and reach the library as buffers, as scratch
   files or through read and write callbacks over memory. Results are compared with reference
   files, with the original input or with what another function gives for the same data. The two
   folder names must be set before a part runs, and the counters decide the exit status at the end. */
static int passed = 0;
static int failed = 0;

/* Counts the result and returns it as 0 or 1, so a caller can stop early when later steps depend
   on it. The format's arguments are evaluated even when the check holds, so they must be valid to
   compute on success too. Only a failure is printed, with its line break added here. */
static int check(int ok, const char *format, ...) {
  va_list arguments;
  if (ok) {
    ++passed;
    return 1;
  }
  ++failed;
  fputs("FAILED: ", stdout);
  /* The argument list is opened only on the failing path, so the early return above leaves no
     va_start without its va_end. */
  va_start(arguments, format);
  vprintf(format, arguments);
  va_end(arguments);
  putchar('\n');
  return 0;
}

/* ---- bytes and files */

typedef struct {
  /* Owned by this struct and null until the first append of at least one byte. A struct set to {0}
     is a valid empty buffer. */
  unsigned char *data;
  /* Bytes in use, never more than capacity. Tests also lower it by hand to cut data short or to
     empty the buffer while keeping its memory. */
  size_t size;
  size_t capacity;
} Bytes;

/* Adds bytes at the end, growing the buffer by doubling: 10000 bytes into an empty one try 4096,
   then 8192, and settle on 16384. The source must not lie inside the buffer itself, because
   realloc may move it before the copy. Pointers taken into data earlier are stale after a growth. */
static void append(Bytes *bytes, const void *data, size_t size) {
  /* Written as a subtraction, which cannot wrap because size never exceeds capacity, whereas size
     + size of the new data could. */
  if (bytes->capacity - bytes->size < size) {
    size_t grown = bytes->capacity == 0 ? 4096 : 2 * bytes->capacity;
    while (grown - bytes->size < size) grown *= 2;
    bytes->data = realloc(bytes->data, grown);
    if (bytes->data == NULL) {
      fputs("out of memory in the test\n", stdout);
      /* Exit status 2 marks trouble of the test itself, apart from 1 for failed checks. */
      exit(2);
    }
    bytes->capacity = grown;
  }
  /* The size test keeps a null source or destination away from memcpy: appending nothing to an
     empty buffer allocates nothing, so data is still null here. */
  if (size != 0) memcpy(bytes->data + bytes->size, data, size);
  bytes->size += size;
}

/* Leaves the struct in its empty state, so it can be filled again at once. The tests use this
   before reading a second file into the same variable, since readFile adds to what is there. */
static void release(Bytes *bytes) {
  free(bytes->data);
  bytes->data = NULL;
  bytes->size = bytes->capacity = 0;
}

/* memcmp is not to be given a null pointer, even for no bytes. */
static int sameMemory(const void *left, const void *right, size_t size) {
  /* The size is tested first, so two empty results compare equal whatever their pointers are, such
     as the null data of an untouched Bytes. */
  return size == 0 || memcmp(left, right, size) == 0;
}

/* The sizes are compared before the contents, so the comparison reads no further than both sides
   reach. */
static int sameBytes(const Bytes *bytes, const void *data, size_t size) {
  return bytes->size == size && sameMemory(bytes->data, data, size);
}

/* Appends the file to bytes and returns 1, or returns 0 with bytes unchanged when the file cannot
   be opened. A caller that wants the file alone must pass an empty buffer. */
static int readFile(const char *path, Bytes *bytes) {
  unsigned char block[65536];
  size_t got;
  FILE *file = fopen(path, "rb");
  if (file == NULL) return 0;
  while ((got = fread(block, 1, sizeof block, file)) != 0) append(bytes, block, got);
  fclose(file);
  return 1;
}

/* Replaces the file's contents or ends the test with status 2, since the checks that follow would
   mean nothing without the file. */
static void writeFile(const char *path, const void *data, size_t size) {
  FILE *file = fopen(path, "wb");
  /* The result of fclose counts too: buffered bytes may reach the file only then, so a full disk
     can show up this late. */
  if (file == NULL || fwrite(data, 1, size, file) != size || fclose(file) != 0) {
    printf("cannot write %s\n", path);
    exit(2);
  }
}

/* True for anything stat can reach, folders and devices included; checkFiles also asks it about
   /dev/full. */
static int fileExists(const char *path) {
  struct stat status;
  return stat(path, &status) == 0;
}

/* Accepts lower-case digits only; an upper-case letter gives -1 like any other character. */
static int hexDigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

/* A test input, or its PATH.hex form: two hex digits a byte, line breaks ignored. */
static int readTestData(const char *path, Bytes *bytes) {
  char hexPath[4200];
  Bytes text = {0};
  size_t i;
  /* The first digit of a byte while its second is awaited, or -1 between bytes. It outlives a line
     break, so the two digits of a byte may stand on different lines. */
  int pending = -1;
  /* The plain file wins where both forms exist. This fallback works on the same buffer because a
     file that cannot be opened adds nothing to it. */
  if (readFile(path, bytes)) return 1;
  snprintf(hexPath, sizeof hexPath, "%s.hex", path);
  if (!readFile(hexPath, &text)) return 0;
  for (i = 0; i < text.size; ++i) {
    int digit = hexDigit(text.data[i]);
    unsigned char byte;
    /* Tested before the digit, since a line break also gives -1 from hexDigit and would otherwise
       end the data. */
    if (text.data[i] == '\n') continue;
    /* The first character that is neither a digit nor a line break ends the data, and the bytes
       read up to there are kept. */
    if (digit < 0) break;
    if (pending < 0) {
      pending = digit;
      continue;
    }
    /* The first digit is the high half: "4b" leaves 4 pending, then gives 4 * 16 + 11 = 75. */
    byte = (unsigned char)(pending * 16 + digit);
    append(bytes, &byte, 1);
    pending = -1;
  }
  release(&text);
  return 1;
}

/* Words, blanks and line breaks, or any byte values: different for every seed. */
static void makeInput(Bytes *bytes, size_t size, uint32_t seed, int text) {
  /* Eight entries, to match the three-bit index taken from the generator's state below. */
  static const char *const words[] = {"the ", "zarvo ", "model ", "of ", "bits\n", "and ", "a ", "coder, "};
  /* Unsigned arithmetic wraps by definition, so a seed gives the same bytes on every platform.
     Expected sizes and the comparisons between functions rely on that. */
  uint32_t state = seed * 2654435761u + 1;
  /* Counts what the buffer already holds, so size is the total to reach and not the number of
     bytes to add. */
  while (bytes->size < size) {
    state = state * 1664525u + 1013904223u;
    if (text) {
      /* The top three bits give 0..7. The high bits are used because the low bits of such a
         generator repeat after short periods. */
      const char *word = words[state >> 29];
      size_t length = strlen(word);
      /* The last word is cut so that the size is met exactly: with 3 bytes missing, "model " adds
         only "mod". */
      append(bytes, word, length < size - bytes->size ? length : size - bytes->size);
    } else {
      /* The top byte of the state, so the values spread over 0..255 and the coder finds little to
         predict. Tests use this form where the compressed data must stay large. */
      unsigned char byte = (unsigned char)(state >> 24);
      append(bytes, &byte, 1);
    }
  }
}

/* ---- stream callbacks over memory */

typedef struct {
  /* Borrowed: the memory must outlive the calls that read from it. Only written belongs to this
     struct. */
  const unsigned char *data;
  size_t size;
  size_t position;
  size_t chunkBytes;      /* at most this much per read call */
  long failReadAfter;     /* read calls that succeed before one fails; -1: none fails */
  int readErrno;          /* errno the failing read sets; 0: none */
  /* Counts the failing call as well, so 0 proves that the library did not ask for input at all. */
  long readCalls;
  int readAfterEnd;       /* read was called again after it had returned 0 */
  /* Set when read has answered 0, so that the next call can be noticed as one too many. */
  int ended;
  /* The bytes of the successful writes. The caller releases it, and must do so before initStreams
     is called again, which clears the pointer without freeing it. */
  Bytes written;
  long failWriteAfter;    /* as failReadAfter, for write */
  long writeCalls;
} Streams;

/* Prepares a run from the start of the data with no failure planned. A test sets the failure
   fields afterwards, since this call overwrites them. */
static void initStreams(Streams *streams, const void *data, size_t size, size_t chunkBytes) {
  memset(streams, 0, sizeof *streams);
  streams->data = data;
  streams->size = size;
  streams->chunkBytes = chunkBytes;
  /* Minus one has to be set by hand: the zero left by memset would make the very first call fail. */
  streams->failReadAfter = -1;
  streams->failWriteAfter = -1;
}

/* The read callback: hands out at most chunkBytes per call, answers 0 at the end of the data and
   -1 for the planned failure. A failing call delivers nothing and does not move the position. */
static ptrdiff_t readMemory(void *opaque, void *buffer, size_t capacity) {
  Streams *streams = opaque;
  size_t count = streams->size - streams->position;
  if (streams->ended) streams->readAfterEnd = 1;
  /* The count before this call is compared, so failReadAfter = 2 lets calls 0 and 1 pass and fails
     the third. The value -1 is never met, because the count starts at 0. */
  if (streams->readCalls++ == streams->failReadAfter) {
    /* With no errno chosen the variable is left alone, which lets a test see what the library
       itself puts there. */
    if (streams->readErrno != 0) errno = streams->readErrno;
    return -1;
  }
  if (count > capacity) count = capacity;
  if (count > streams->chunkBytes) count = streams->chunkBytes;
  if (count != 0) memcpy(buffer, streams->data + streams->position, count);
  streams->position += count;
  /* Also covers an empty input, whose first read already answers 0. */
  if (count == 0) streams->ended = 1;
  return (ptrdiff_t)count;
}

/* The write callback: a non-zero answer reports failure, and the failed call's bytes are not
   stored. The size of written is therefore what the library delivered with success. */
static int writeMemory(void *opaque, const void *data, size_t size) {
  Streams *streams = opaque;
  if (streams->writeCalls++ == streams->failWriteAfter) return 1;
  append(&streams->written, data, size);
  return 0;
}

/* ---- reference files */

static const char *dataDir;
/* Set once from the command line before a part runs. The files of a part are left here afterwards,
   so tests remove what an earlier run may have left where it would mislead them. */
static const char *scratchDir;

static void dataPath(char *path, size_t size, const char *relative) {
  snprintf(path, size, "%s/%s", dataDir, relative);
}

static void scratchPath(char *path, size_t size, const char *name) {
  snprintf(path, size, "%s/%s", scratchDir, name);
}

/* Any letter but 'a' gives profile B; the callers pass 'a' or 'b' only. */
static zarvo_profile profileOf(char letter) { return letter == 'a' ? ZARVO_PROFILE_A : ZARVO_PROFILE_B; }

/* One reference row: the input compressed by every way the interface offers gives the committed
 * file byte for byte, and the committed file restores the input every way. */
static void checkReference(const char *input, char profileLetter, int option) {
  char path[4096], stem[256], label[400];
  Bytes original = {0}, expected = {0};
  zarvo_profile profile = profileOf(profileLetter);
  void *allocated = NULL;
  size_t bytes = 0, capacity;
  unsigned char *buffer;
  Streams streams;
  zarvo_status status;

  snprintf(stem, sizeof stem, "%.*s", (int)(strlen(input) - 4), input); /* drop ".bin" */
  /* The start of every message of this row, such as the stem followed by "b3", so that a failure
     names its input, profile and option. */
  snprintf(label, sizeof label, "%s %c%d", stem, profileLetter, option);
  snprintf(path, sizeof path, "%s/golden/inputs/%s", dataDir, input);
  /* Without the input or the reference file nothing below can be judged, so the row ends here with
     one failure instead of a series of misleading ones. */
  if (!check(readTestData(path, &original), "%s: cannot read %s", label, path)) return;
  snprintf(path, sizeof path, "%s/golden/expected/%s.%c%d.zv", dataDir, stem, profileLetter, option);
  if (!check(readFile(path, &expected), "%s: cannot read %s", label, path)) return;

  capacity = zarvo_compress_bound(original.size);
  /* One buffer serves both directions: it takes the compressed file first and the restored input
     later, so it must be as large as the larger of the two. The added byte keeps malloc from being
     asked for zero bytes. */
  buffer = malloc(capacity > original.size ? capacity : original.size + 1);
  /* Only the capacity passed counts for the library, not the size allocated above, so this also
     shows that the bound is enough for the row's input. */
  status = zarvo_compress_buffer(profile, option, original.data, original.size, buffer, capacity, &bytes);
  /* The sizes are compared before the bytes, so a wrong count fails the check instead of reading
     past the reference data. */
  check(status == ZARVO_OK && bytes == expected.size && sameMemory(buffer, expected.data, bytes),
        "%s: compress_buffer gave status %d and %zu bytes", label, (int)status, bytes);

  status = zarvo_compress_alloc(profile, option, original.data, original.size, &allocated, &bytes);
  check(status == ZARVO_OK && bytes == expected.size && sameMemory(allocated, expected.data, bytes),
        "%s: compress_alloc gave status %d and %zu bytes", label, (int)status, bytes);
  /* Results of the allocating functions go back through the library's own free, while the buffer
     from malloc above goes back through the C library's. The two are not to be mixed. */
  zarvo_free(allocated);

  /* Reads of a few bytes at a time: the text-mode check still sees the first block whole. */
  initStreams(&streams, original.data, original.size, 1000);
  /* The size is given in advance because the header with the size precedes the data. Here it
     agrees with what the read callback delivers. */
  status = zarvo_compress_stream(profile, option, original.size, readMemory, writeMemory, NULL, &streams);
  /* Besides the bytes, this checks that read is not called again once it has answered 0, which
     matters to a caller whose source cannot be asked twice. */
  check(status == ZARVO_OK && sameBytes(&streams.written, expected.data, expected.size) && !streams.readAfterEnd,
        "%s: compress_stream gave status %d and %zu bytes", label, (int)status, streams.written.size);
  release(&streams.written);

  /* The capacity is exactly the original size, so the function must manage without a spare byte. */
  status = zarvo_decompress_buffer(profile, expected.data, expected.size, buffer, original.size, &bytes);
  check(status == ZARVO_OK && bytes == original.size && sameMemory(buffer, original.data, bytes),
        "%s: decompress_buffer gave status %d and %zu bytes", label, (int)status, bytes);

  status = zarvo_decompress_alloc(profile, expected.data, expected.size, &allocated, &bytes);
  check(status == ZARVO_OK && bytes == original.size && sameMemory(allocated, original.data, bytes),
        "%s: decompress_alloc gave status %d and %zu bytes", label, (int)status, bytes);
  zarvo_free(allocated);

  /* Reads of 777 bytes fall out of step with power-of-two buffers, so the decoder meets ends of
     input chunks in the midst of its work. */
  initStreams(&streams, expected.data, expected.size, 777);
  status = zarvo_decompress_stream(profile, readMemory, writeMemory, NULL, &streams);
  check(status == ZARVO_OK && sameBytes(&streams.written, original.data, original.size),
        "%s: decompress_stream gave status %d and %zu bytes", label, (int)status, streams.written.size);
  release(&streams.written);

  free(buffer);
  release(&original);
  release(&expected);
}

/* Walks the table of reference files and checks the rows of one profile. A row holds the input's
   name, a program name whose last letter tells the profile, and the option. */
static void checkGolden(char profileLetter) {
  char path[4096], line[1024];
  int rows = 0;
  FILE *table;
  dataPath(path, sizeof path, "golden/golden.tsv");
  table = fopen(path, "r");
  if (!check(table != NULL, "cannot read %s", path)) return;
  /* Skips the row of column names. In an empty table the line is made an empty string, and the
     loop below ends at once. */
  if (fgets(line, sizeof line, table) == NULL) line[0] = 0; /* column names */
  while (fgets(line, sizeof line, table) != NULL) {
    char input[256], program[64];
    int option;
    /* A row without all three fields is passed over. The widths in the format leave room for the
       terminating zero in both arrays. */
    if (sscanf(line, "%255s %63s %d", input, program, &option) != 3) continue;
    if (program[strlen(program) - 1] != profileLetter) continue;
    checkReference(input, profileLetter, option);
    ++rows;
  }
  fclose(table);
  /* A table that is empty or laid out differently would otherwise pass without one comparison, so
     too few rows count as a failure. */
  check(rows >= 30, "only %d reference rows for profile %c", rows, profileLetter);
}

/* ---- statuses */

typedef enum { keepData, setByte, cutTo, cutToHalf, makeEmpty, appendByte } Edit;

/* One way to spoil sound compressed data and the status that every decompressing function must
   then give. */
typedef struct {
  const char *name;
  Edit edit;
  size_t offset; /* setByte: which byte; cutTo: the size kept */
  /* The byte written by setByte or added by appendByte; the other edits ignore it. */
  unsigned char value;
  zarvo_status status;
} DamageCase;

/* The cases follow the order in which a header is judged: magic and version at offsets 0..2, the
   option at 3, the size at 4..7, then the coded data from 8. A missing byte counts as a bad one,
   so the same cut gives a different status by where it falls: 2 bytes left fail on the version, 3
   on the option, 7 on the size, and 8 leave a whole header with no data. */
static const DamageCase damageCases[] = {
    {"sound data", keepData, 0, 0, ZARVO_OK},
    {"empty data", makeEmpty, 0, 0, ZARVO_NOT_ZARVO_FILE},
    {"first magic byte", setByte, 0, 'K', ZARVO_NOT_ZARVO_FILE},
    {"second magic byte", setByte, 1, 'z', ZARVO_NOT_ZARVO_FILE},
    {"version 2", setByte, 2, 2, ZARVO_NOT_ZARVO_FILE},
    {"version 4", setByte, 2, 4, ZARVO_NOT_ZARVO_FILE},
    {"cut in the magic", cutTo, 2, 0, ZARVO_NOT_ZARVO_FILE},
    {"option a", setByte, 3, 'a', ZARVO_BAD_MEMORY_OPTION},
    {"option below 0", setByte, 3, 0x2F, ZARVO_BAD_MEMORY_OPTION},
    {"cut before the option", cutTo, 3, 0, ZARVO_BAD_MEMORY_OPTION},
    {"cut in the size", cutTo, 7, 0, ZARVO_BAD_FILE_SIZE},
    {"size top bit", setByte, 4, 0x80, ZARVO_BAD_FILE_SIZE},
    {"cut after the header", cutTo, 8, 0, ZARVO_TRUNCATED},
    {"cut in half", cutToHalf, 0, 0, ZARVO_TRUNCATED},
    /* 255 is what the decoder reads past the end anyway, so all of the data decodes as before. */
    {"one byte 255 more", appendByte, 0, 0xFF, ZARVO_TRAILING_BYTES},
};

/* Works on a copy, so the sound data serves every case. damaged must come in empty, as the offsets
   count from its start; a cut only lowers its size. */
static void applyDamage(const DamageCase *damage, const Bytes *sound, Bytes *damaged) {
  append(damaged, sound->data, sound->size);
  switch (damage->edit) {
    case keepData: break;
    case setByte: damaged->data[damage->offset] = damage->value; break;
    case cutTo: damaged->size = damage->offset; break;
    case cutToHalf: damaged->size = sound->size / 2; break;
    case makeEmpty: damaged->size = 0; break;
    case appendByte: append(damaged, &damage->value, 1); break;
  }
}

/* Sends each damaged copy through the buffer, allocating and stream functions and asks all three
   for the same status. It then compares zarvo_decompressed_size, which needs the header alone. */
static void checkDamagedData(void) {
  Bytes original = {0}, sound = {0};
  void *allocated;
  size_t i, bytes;
  zarvo_status status;
  makeInput(&original, 5000, 7, 1);
  status = zarvo_compress_alloc(ZARVO_PROFILE_A, 0, original.data, original.size, &allocated, &bytes);
  if (!check(status == ZARVO_OK, "compressing the sample gave %d", (int)status)) return;
  append(&sound, allocated, bytes);
  zarvo_free(allocated);

  for (i = 0; i < sizeof damageCases / sizeof damageCases[0]; ++i) {
    const DamageCase *damage = &damageCases[i];
    Bytes damaged = {0};
    /* Allocated anew for each case with the exact original size, so a memory checker can notice a
       write past it. */
    unsigned char *buffer = malloc(original.size);
    Streams streams;
    uint64_t size = 0;
    applyDamage(damage, &sound, &damaged);

    status = zarvo_decompress_buffer(ZARVO_PROFILE_A, damaged.data, damaged.size, buffer, original.size, &bytes);
    check(status == damage->status, "%s: decompress_buffer gave %d, not %d", damage->name, (int)status,
          (int)damage->status);
    allocated = &size; /* must be set to null on failure */
    status = zarvo_decompress_alloc(ZARVO_PROFILE_A, damaged.data, damaged.size, &allocated, &bytes);
    /* The pointer must be non-null exactly when the call succeeded. The address planted before the
       call would show up as non-null if a failure left it in place. */
    check(status == damage->status && (status == ZARVO_OK) == (allocated != NULL),
          "%s: decompress_alloc gave %d, not %d", damage->name, (int)status, (int)damage->status);
    zarvo_free(allocated);
    /* Reads of up to 100000 bytes hand over this small sample whole in the first call, so the end
       of the data comes with the second. */
    initStreams(&streams, damaged.data, damaged.size, 100000);
    status = zarvo_decompress_stream(ZARVO_PROFILE_A, readMemory, writeMemory, NULL, &streams);
    check(status == damage->status, "%s: decompress_stream gave %d, not %d", damage->name, (int)status,
          (int)damage->status);
    /* The header's checks come before any output. */
    if (damage->status >= ZARVO_NOT_ZARVO_FILE && damage->status <= ZARVO_BAD_FILE_SIZE) {
      /* A caller of the stream function cannot take output back, so data refused by its header
         must not have produced any. */
      check(streams.writeCalls == 0, "%s: decompress_stream wrote before the header was judged", damage->name);
      check(zarvo_decompressed_size(damaged.data, damaged.size, &size) == damage->status,
            "%s: decompressed_size does not judge the header the same way", damage->name);
    } else {
      /* Sound data, cut data and data with a byte too many all have a whole header, so the size it
         states is answered even where the decoding would fail. */
      check(zarvo_decompressed_size(damaged.data, damaged.size, &size) == ZARVO_OK && size == original.size,
            "%s: decompressed_size gave %llu", damage->name, (unsigned long long)size);
    }
    /* A stream that runs out stops the decoding there; one followed by more bytes decodes in full.
     * Either way what was decoded is written, as the programs do. */
    if (damage->status == ZARVO_TRUNCATED) {
      check(streams.written.size < original.size, "%s: %zu bytes written of %zu", damage->name,
            streams.written.size, original.size);
    }
    if (damage->status == ZARVO_TRAILING_BYTES) {
      check(streams.written.size == original.size, "%s: %zu bytes written, not %zu", damage->name,
            streams.written.size, original.size);
    }
    release(&streams.written);
    release(&damaged);
    free(buffer);
  }
  release(&original);
  release(&sound);
}

/* Too small: the buffer's neighbours stay as they were, and a capacity of the exact size works. */
static void checkTooSmall(void) {
  /* Room behind the permitted capacity, filled with a known value, in which a write past the limit
     shows. */
  enum { guardBytes = 64 };
  Bytes original = {0};
  size_t compressedBytes = 0, bytes, i;
  unsigned char *buffer;
  int intact = 1;
  zarvo_status status;
  makeInput(&original, 100000, 3, 1);
  /* The first run has ample room and only finds out the exact compressed size that the tighter
     runs below are built on. */
  buffer = malloc(zarvo_compress_bound(original.size));
  status = zarvo_compress_buffer(ZARVO_PROFILE_B, 1, original.data, original.size, buffer,
                                 zarvo_compress_bound(original.size), &compressedBytes);
  check(status == ZARVO_OK, "compressing the sample gave %d", (int)status);
  free(buffer);

  /* The exact size, and one byte less followed by guard bytes that must not change. */
  buffer = malloc(compressedBytes + guardBytes);
  status = zarvo_compress_buffer(ZARVO_PROFILE_B, 1, original.data, original.size, buffer, compressedBytes, &bytes);
  check(status == ZARVO_OK && bytes == compressedBytes, "the exact capacity gave %d", (int)status);
  /* Fills everything again, because the successful run before has written into the same buffer. */
  memset(buffer, 0xA5, compressedBytes + guardBytes);
  status = zarvo_compress_buffer(ZARVO_PROFILE_B, 1, original.data, original.size, buffer, compressedBytes - 1, &bytes);
  check(status == ZARVO_BUFFER_TOO_SMALL, "one byte less gave %d", (int)status);
  /* Starts at the first byte the call was not allowed to touch, index compressedBytes - 1, and
     goes through the guard. The bytes before it may have been written, as the shortage can show
     only after output has begun. */
  for (i = compressedBytes - 1; i < compressedBytes + guardBytes; ++i) intact = intact && buffer[i] == 0xA5;
  check(intact, "compress_buffer wrote past its capacity");
  /* A null buffer with capacity 0 is a legal way to offer no room, and is answered as too small.
     The same null with a capacity above 0 is a bad argument, which checkBadArguments covers. */
  status = zarvo_compress_buffer(ZARVO_PROFILE_B, 1, original.data, original.size, NULL, 0, &bytes);
  check(status == ZARVO_BUFFER_TOO_SMALL, "no buffer at all gave %d", (int)status);
  /* An empty input still needs the 8 header bytes and one more. The buffer is really larger, so
     the refusal rests on the capacity passed. */
  status = zarvo_compress_buffer(ZARVO_PROFILE_B, 1, "", 0, buffer, 8, &bytes);
  check(status == ZARVO_BUFFER_TOO_SMALL, "8 bytes for an empty input (9 needed) gave %d", (int)status);
  free(buffer);

  /* Decompressing: refused before anything is written, with the size needed. */
  buffer = malloc(original.size + guardBytes);
  memset(buffer, 0x5A, original.size + guardBytes);
  {
    void *compressed;
    size_t compressedSize;
    zarvo_compress_alloc(ZARVO_PROFILE_B, 1, original.data, original.size, &compressed, &compressedSize);
    /* The size is known from the header before decoding, so the refusal comes early and bytes
       tells the caller how much to allocate for a second try. */
    status = zarvo_decompress_buffer(ZARVO_PROFILE_B, compressed, compressedSize, buffer, original.size - 1, &bytes);
    check(status == ZARVO_BUFFER_TOO_SMALL && bytes == original.size, "decompress_buffer one byte short gave %d, %zu",
          (int)status, bytes);
    intact = 1;
    /* The whole buffer is examined here, unlike after the compression above, since a refused
       decompression must not write even within its capacity. */
    for (i = 0; i < original.size + guardBytes; ++i) intact = intact && buffer[i] == 0x5A;
    check(intact, "decompress_buffer wrote into a buffer that was too small");
    zarvo_free(compressed);
  }
  free(buffer);
  release(&original);
}

/* Makes the callbacks fail at chosen calls and checks the status, what errno holds and how much
   had been delivered by then. It also covers sizes that disagree with the input. */
static void checkCallbackFailures(void) {
  Bytes original = {0};
  void *compressed;
  size_t compressedBytes;
  Streams streams;
  zarvo_status status;
  /* Bytes without a pattern keep the compressed data well above 64 KiB, so that several writes
     happen and a later one can be made to fail. */
  makeInput(&original, 200000, 11, 0);
  zarvo_compress_alloc(ZARVO_PROFILE_A, 0, original.data, original.size, &compressed, &compressedBytes);

  /* A read that fails at once (the first block), and one that fails mid-way, with and without errno. */
  initStreams(&streams, original.data, original.size, 65536);
  /* Zero successful reads: the very first call fails. */
  streams.failReadAfter = 0;
  streams.readErrno = EPIPE;
  /* Cleared so that the value checked below can come only from this call. */
  errno = 0;
  status = zarvo_compress_stream(ZARVO_PROFILE_A, 0, original.size, readMemory, writeMemory, NULL, &streams);
  /* The errno set by the callback must survive to the caller, whatever the library does on its way
     out. */
  check(status == ZARVO_READ_ERROR && errno == EPIPE, "failing first read: status %d, errno %d", (int)status, errno);
  check(streams.writeCalls == 0, "a compression whose first read failed wrote something");
  release(&streams.written);
  initStreams(&streams, original.data, original.size, 65536);
  /* Two blocks of 65536 bytes arrive and the third read fails, once compression is under way. No
     errno is chosen for it, so the EIO expected below has to be the library's own. */
  streams.failReadAfter = 2;
  status = zarvo_compress_stream(ZARVO_PROFILE_A, 0, original.size, readMemory, writeMemory, NULL, &streams);
  check(status == ZARVO_READ_ERROR && errno == EIO, "failing later read: status %d, errno %d", (int)status, errno);
  release(&streams.written);
  initStreams(&streams, compressed, compressedBytes, 1000);
  /* Ten reads deliver 10000 bytes, more than the header needs, so the failure falls into the
     decoding. It must be told apart from data that merely ends. */
  streams.failReadAfter = 10;
  status = zarvo_decompress_stream(ZARVO_PROFILE_A, readMemory, writeMemory, NULL, &streams);
  check(status == ZARVO_READ_ERROR, "failing read while decompressing: status %d", (int)status);
  release(&streams.written);

  /* A write that fails at once, and one that fails after the first full buffer. */
  initStreams(&streams, original.data, original.size, 65536);
  streams.failWriteAfter = 0;
  status = zarvo_compress_stream(ZARVO_PROFILE_A, 0, original.size, readMemory, writeMemory, NULL, &streams);
  check(status == ZARVO_WRITE_ERROR, "failing write while compressing: status %d", (int)status);
  release(&streams.written);
  initStreams(&streams, compressed, compressedBytes, 65536);
  /* One write passes and the second fails. Exactly 65536 bytes delivered show that the output is
     handed over in pieces of 64 KiB. */
  streams.failWriteAfter = 1;
  status = zarvo_decompress_stream(ZARVO_PROFILE_A, readMemory, writeMemory, NULL, &streams);
  check(status == ZARVO_WRITE_ERROR && streams.written.size == 65536,
        "failing second write while decompressing: status %d after %zu bytes", (int)status, streams.written.size);
  release(&streams.written);

  /* The size given is not what read delivers, either way; a size past the limit reads nothing. */
  initStreams(&streams, original.data, original.size, 65536);
  /* The input ends one byte before the size announced, which the header may already have recorded,
     so the result cannot be used. */
  status = zarvo_compress_stream(ZARVO_PROFILE_A, 0, original.size + 1, readMemory, writeMemory, NULL, &streams);
  check(status == ZARVO_INPUT_CHANGED, "one byte fewer than given: status %d", (int)status);
  release(&streams.written);
  initStreams(&streams, original.data, original.size, 65536);
  /* Here the announced bytes all arrive and one more is waiting. It takes a further read to notice
     that. */
  status = zarvo_compress_stream(ZARVO_PROFILE_A, 0, original.size - 1, readMemory, writeMemory, NULL, &streams);
  check(status == ZARVO_INPUT_CHANGED, "one byte more than given: status %d", (int)status);
  release(&streams.written);
  initStreams(&streams, original.data, original.size, 65536);
  /* The first size past the limit. It is judged from the argument alone, so neither callback may
     have run. */
  status = zarvo_compress_stream(ZARVO_PROFILE_A, 0, (uint64_t)ZARVO_MAX_INPUT_BYTES + 1, readMemory, writeMemory,
                                 NULL, &streams);
  check(status == ZARVO_INPUT_TOO_BIG && streams.readCalls == 0 && streams.writeCalls == 0,
        "a size of 2^31 - 1: status %d after %ld reads", (int)status, streams.readCalls);
  /* The largest 64-bit value, to show that the size is not narrowed or added to before it is
     compared. The streams are reused because the refused call must not have touched them. */
  status = zarvo_compress_stream(ZARVO_PROFILE_A, 0, UINT64_MAX, readMemory, writeMemory, NULL, &streams);
  check(status == ZARVO_INPUT_TOO_BIG, "a size of 2^64 - 1: status %d", (int)status);

  zarvo_free(compressed);
  release(&original);
}

/* Calls each function with one argument wrong and the others valid, so the refusal can only be due
   to that argument. */
static void checkBadArguments(void) {
  unsigned char buffer[64];
  void *allocated;
  size_t bytes;
  Streams streams;
  /* Just below and just above the range, and 48, the character code of '0': the option is a
     number, not the digit as a character. */
  const int badOptions[] = {-1, 10, 48};
  size_t i;
  /* One set of streams for the whole function. Its call counters are looked at only at the end, to
     show that no refused call read or wrote. */
  initStreams(&streams, "abc", 3, 3);
  for (i = 0; i < sizeof badOptions / sizeof badOptions[0]; ++i) {
    int option = badOptions[i];
    check(zarvo_compress_buffer(ZARVO_PROFILE_A, option, "abc", 3, buffer, sizeof buffer, &bytes) ==
              ZARVO_BAD_ARGUMENT, "compress_buffer took option %d", option);
    check(zarvo_compress_alloc(ZARVO_PROFILE_A, option, "abc", 3, &allocated, &bytes) == ZARVO_BAD_ARGUMENT,
          "compress_alloc took option %d", option);
    check(zarvo_compress_stream(ZARVO_PROFILE_A, option, 3, readMemory, writeMemory, NULL, &streams) ==
              ZARVO_BAD_ARGUMENT, "compress_stream took option %d", option);
    /* The files named here need not exist: a bad option has to be reported as such and not as a
       read error. */
    check(zarvo_compress_file(ZARVO_PROFILE_A, option, "in", "out", NULL, NULL, NULL, NULL) == ZARVO_BAD_ARGUMENT,
          "compress_file took option %d", option);
    /* This function returns no status, so 0 is its answer for an argument it refuses. */
    check(zarvo_memory_bytes(ZARVO_PROFILE_A, option) == 0, "memory_bytes took option %d", option);
  }
  /* The casts make values outside the enumeration, as a caller in C can pass them without a
     complaint from the language. */
  check(zarvo_compress_buffer((zarvo_profile)2, 0, "abc", 3, buffer, sizeof buffer, &bytes) == ZARVO_BAD_ARGUMENT,
        "compress_buffer took profile 2");
  check(zarvo_decompress_alloc((zarvo_profile)-1, "kZ", 2, &allocated, &bytes) == ZARVO_BAD_ARGUMENT,
        "decompress_alloc took profile -1");
  check(zarvo_memory_bytes((zarvo_profile)2, 0) == 0, "memory_bytes took profile 2");
  /* A null source is refused only because of its 3 bytes; with size 0 it is accepted, as the empty
     input in checkFigures shows. */
  check(zarvo_compress_buffer(ZARVO_PROFILE_A, 0, NULL, 3, buffer, sizeof buffer, &bytes) == ZARVO_BAD_ARGUMENT,
        "compress_buffer took a null source of 3 bytes");
  check(zarvo_compress_buffer(ZARVO_PROFILE_A, 0, "abc", 3, NULL, 16, &bytes) == ZARVO_BAD_ARGUMENT,
        "compress_buffer took a null buffer of 16 bytes");
  check(zarvo_compress_buffer(ZARVO_PROFILE_A, 0, "abc", 3, buffer, sizeof buffer, NULL) == ZARVO_BAD_ARGUMENT,
        "compress_buffer took a null size");
  check(zarvo_decompress_buffer(ZARVO_PROFILE_A, "kZ", 2, buffer, sizeof buffer, NULL) == ZARVO_BAD_ARGUMENT,
        "decompress_buffer took a null size");
  /* With nowhere to put the result the allocating function has to refuse at once, or the memory
     would be lost. */
  check(zarvo_compress_alloc(ZARVO_PROFILE_A, 0, "abc", 3, NULL, &bytes) == ZARVO_BAD_ARGUMENT,
        "compress_alloc took a null result");
  check(zarvo_compress_stream(ZARVO_PROFILE_A, 0, 3, NULL, writeMemory, NULL, &streams) == ZARVO_BAD_ARGUMENT,
        "compress_stream took a null read");
  check(zarvo_decompress_stream(ZARVO_PROFILE_A, readMemory, NULL, NULL, &streams) == ZARVO_BAD_ARGUMENT,
        "decompress_stream took a null write");
  check(zarvo_decompress_file(ZARVO_PROFILE_A, NULL, "out", NULL, NULL, NULL, NULL) == ZARVO_BAD_ARGUMENT,
        "decompress_file took a null path");
  check(zarvo_decompressed_size("kZ", 2, NULL) == ZARVO_BAD_ARGUMENT, "decompressed_size took a null size");
  /* Covers the stream calls above together: arguments are judged before the first callback. */
  check(streams.readCalls == 0 && streams.writeCalls == 0, "a refused call used its callbacks");
}

static void checkTexts(void) {
  /* The texts are part of the interface and are compared letter for letter, so a change of wording
     has to be made here as well. The last entry is no status of the library and stands for all
     unknown values. */
  static const struct {
    zarvo_status status;
    const char *text;
  } texts[] = {
      {ZARVO_OK, "ok"},
      {ZARVO_NOT_ZARVO_FILE, "Not a zarvo file"},
      {ZARVO_BAD_MEMORY_OPTION, "Bad memory option (not 0..9)"},
      {ZARVO_BAD_FILE_SIZE, "Bad file size"},
      {ZARVO_INPUT_TOO_BIG, "input file too big"},
      {ZARVO_OUT_OF_MEMORY, "out of memory"},
      {ZARVO_SAME_FILE, "input and output are the same file"},
      {ZARVO_INPUT_CHANGED, "input file changed while compressing"},
      {ZARVO_TRUNCATED, "compressed data is truncated"},
      {ZARVO_TRAILING_BYTES, "compressed data has trailing bytes"},
      {ZARVO_READ_ERROR, "read error"},
      {ZARVO_WRITE_ERROR, "write error"},
      {ZARVO_BAD_ARGUMENT, "bad argument"},
      {ZARVO_BUFFER_TOO_SMALL, "output buffer too small"},
      {ZARVO_INTERNAL_ERROR, "internal error"},
      {ZARVO_TEMPORARY_ERROR, "temporary file error"},
      {ZARVO_OUT_OF_ORDER, "call out of order"},
      {ZARVO_UNSUPPORTED_PARAMS, "unsupported parameters (newer than this library)"},
      {ZARVO_PROFILE_MISMATCH, "framed data records another profile"},
      {ZARVO_DAMAGED_WRITTEN, "framed data is damaged; bytes of the damaged block were written"},
      {(zarvo_status)99, "unknown status"},
  };
  char version[32];
  size_t i;
  for (i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
    check(strcmp(zarvo_status_string(texts[i].status), texts[i].text) == 0, "status %d reads \"%s\"",
          (int)texts[i].status, zarvo_status_string(texts[i].status));
  }
  /* The macros are fixed when this test is compiled and the string comes from the library it is
     linked with, so the comparison finds a header and a library that do not belong together. */
  snprintf(version, sizeof version, "%d.%d.%d", ZARVO_VERSION_MAJOR, ZARVO_VERSION_MINOR, ZARVO_VERSION_PATCH);
  check(strcmp(zarvo_version_string(), version) == 0, "version %s, macros %s", zarvo_version_string(), version);
}

/* The figures: the model's memory per option, and the output bound against data no model can
 * predict (random bytes) and the empty input. */
static void checkFigures(void) {
  const zarvo_profile profiles[] = {ZARVO_PROFILE_A, ZARVO_PROFILE_B};
  size_t i;
  /* Three units plus a fixed part: 3 * 1048576 + 6572544 = 9718272 bytes. The unit is 2^20 at
     option 0 and 2^29 at option 9, and B's fixed part is 1024 bytes smaller than A's. */
  check(zarvo_memory_bytes(ZARVO_PROFILE_A, 0) == 3 * 1048576 + 6572544, "memory of A at option 0");
  check(zarvo_memory_bytes(ZARVO_PROFILE_B, 9) == 3 * (uint64_t)536870912 + 6571520, "memory of B at option 9");
  check(zarvo_compress_bound(0) == 9, "bound of the empty input: %zu", zarvo_compress_bound(0));
  /* The numbers spell out to 9 + 24576 + 1 = 24586 for 2048 bytes. With the 9 bytes for no input
     they fix the function's results, not merely that they are large enough. */
  check(zarvo_compress_bound(2048) == 9 + 12 * 2048 + 1, "bound of 2048 bytes: %zu", zarvo_compress_bound(2048));
  check(zarvo_compress_bound(ZARVO_MAX_INPUT_BYTES) != 0, "no bound for the largest input");
  /* Zero says that no bound exists, so a caller must test for it before using the result as a size
     to allocate. */
  check(zarvo_compress_bound((size_t)ZARVO_MAX_INPUT_BYTES + 1) == 0, "a bound past the largest input");
  for (i = 0; i < 2; ++i) {
    Bytes random = {0};
    unsigned char empty[16];
    size_t bytes = 0;
    unsigned char *buffer;
    zarvo_status status;
    makeInput(&random, 300000, 5, 0);
    buffer = malloc(zarvo_compress_bound(random.size));
    status = zarvo_compress_buffer(profiles[i], 0, random.data, random.size, buffer, zarvo_compress_bound(random.size),
                                   &bytes);
    /* Random bytes come out larger than they went in, which makes them the input that puts the
       bound to the test. */
    check(status == ZARVO_OK && bytes <= zarvo_compress_bound(random.size) && bytes > random.size,
          "random bytes, profile %zu: status %d, %zu bytes of %zu", i, (int)status, bytes, random.size);
    printf("profile %c: %zu random bytes -> %zu (bound %zu)\n", (int)('A' + i), random.size, bytes,
           zarvo_compress_bound(random.size));
    /* A null source is allowed here since its size is 0. The capacity is the bound of 9, which the
       result must fill exactly. */
    status = zarvo_compress_buffer(profiles[i], 0, NULL, 0, empty, zarvo_compress_bound(0), &bytes);
    check(status == ZARVO_OK && bytes == 9, "the empty input: status %d, %zu bytes", (int)status, bytes);
    free(buffer);
    release(&random);
  }
}

/* Memory that cannot be had: option 9 under an address-space limit, in a child process. */
static void checkOutOfMemory(void) {
#ifdef ZARVO_SANITIZED_BUILD
  puts("out of memory: skipped (a sanitizer's reservations exceed any limit it could run under)");
#else
  int childStatus = 0;
  /* The limit set below holds for the rest of a process's life, so a child takes it and the tests
     after this one keep their memory. */
  pid_t child = fork();
  if (child == 0) {
    struct rlimit limit;
    void *allocated;
    size_t bytes;
    /* 512 MiB of address space cannot hold option 9, whose model alone takes more than 1.5 GiB,
       while the program itself still fits. */
    limit.rlim_cur = limit.rlim_max = (rlim_t)512 << 20;
    /* Status 100 tells a limit that could not be set from the status this test hopes for. */
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(100);
    /* The library's status travels as the exit status, which works as long as it fits in 8 bits.
       _exit leaves out the exit handlers and does not print output buffered by the parent a second
       time. */
    _exit((int)zarvo_compress_alloc(ZARVO_PROFILE_A, 9, "abc", 3, &allocated, &bytes));
  }
  /* The conditions are tested in order, so the exit status is compared only once the child is
     known to have started, been collected and ended by itself rather than by a signal. */
  check(child > 0 && waitpid(child, &childStatus, 0) == child && WIFEXITED(childStatus) &&
            WEXITSTATUS(childStatus) == ZARVO_OUT_OF_MEMORY,
        "option 9 under a 512 MiB limit: exit %d", WEXITSTATUS(childStatus));
#endif
}

/* ---- files */

/* Writes size bytes into the FIFO at path from a child process; returns the child. */
static pid_t feedFifo(const char *path, const Bytes *data) {
  /* Opening a FIFO for writing waits until someone opens it for reading, so the writer needs a
     process of its own while the caller compresses. */
  pid_t child = fork();
  if (child == 0) {
    FILE *fifo = fopen(path, "wb");
    size_t written = fifo == NULL ? 0 : fwrite(data->data, 1, data->size, fifo);
    /* The child must not return into the test program, or it would run the remaining checks a
       second time. */
    _exit(written == data->size && fclose(fifo) == 0 ? 0 : 1);
  }
  return child;
}

/* An input that is no regular file: a FIFO, compressed as a file of the same bytes would be; past
 * the first MiB it needs a temporary file, which a TMPDIR that names no folder refuses. */
static void checkFifoInput(void) {
  char fifo[4096], packed[4096];
  const char *savedTmpdir = getenv("TMPDIR");
  char saved[4096];
  Bytes small = {0}, large = {0}, compressed = {0};
  void *expected;
  size_t expectedBytes;
  int childStatus;
  pid_t child;
  zarvo_status status;
  scratchPath(fifo, sizeof fifo, "fifo");
  scratchPath(packed, sizeof packed, "fifo.zv");
  /* A FIFO left by a broken earlier run would make mkfifo fail. */
  remove(fifo);
  if (!check(mkfifo(fifo, 0600) == 0, "mkfifo %s: errno %d", fifo, errno)) return;
  /* Copied because the string that getenv returned may change or go away once setenv has replaced
     the variable. */
  if (savedTmpdir != NULL) snprintf(saved, sizeof saved, "%s", savedTmpdir);

  /* 30000 bytes stay below the first MiB, so this case has to work without a temporary file. */
  makeInput(&small, 30000, 29, 1);
  child = feedFifo(fifo, &small);
  status = zarvo_compress_file(ZARVO_PROFILE_A, 1, fifo, packed, NULL, NULL, NULL, NULL);
  /* The child is collected before the FIFO is used again, so the two writers cannot overlap. */
  waitpid(child, &childStatus, 0);
  readFile(packed, &compressed);
  zarvo_compress_alloc(ZARVO_PROFILE_A, 1, small.data, small.size, &expected, &expectedBytes);
  /* The size of a FIFO is not known in advance, yet the result must equal that of a buffer with
     the same bytes. */
  check(status == ZARVO_OK && sameBytes(&compressed, expected, expectedBytes),
        "a FIFO input: status %d, %zu bytes, %zu expected", (int)status, compressed.size, expectedBytes);
  zarvo_free(expected);

  /* 1048576 + 5000 = 1053576 bytes, just past what is held without a temporary file. */
  makeInput(&large, ((size_t)1 << 20) + 5000, 31, 0);
  /* Set only after the small case, which must not depend on it. The variable belongs to the whole
     process and is put back below. */
  setenv("TMPDIR", "/nonexistent-folder", 1);
  child = feedFifo(fifo, &large);
  errno = 0;
  status = zarvo_compress_file(ZARVO_PROFILE_A, 0, fifo, packed, NULL, NULL, NULL, NULL);
  /* ENOENT is the reason the temporary file could not be made, and has to reach the caller with a
     status of its own, neither a read nor a write error. */
  check(status == ZARVO_TEMPORARY_ERROR && errno == ENOENT, "a FIFO input past 1 MiB without a temporary folder: "
        "status %d, errno %d", (int)status, errno);
  kill(child, SIGKILL); /* it may wait for a reader that has gone */
  waitpid(child, &childStatus, 0);
  /* A variable that was not set has to be removed again, as an empty value is not the same as
     none. */
  if (savedTmpdir != NULL) {
    setenv("TMPDIR", saved, 1);
  } else {
    unsetenv("TMPDIR");
  }
  remove(fifo);
  release(&small);
  release(&large);
  release(&compressed);
}

/* Takes the file functions through a round trip and then through inputs and outputs that cannot be
   used. The cases share their scratch files, so their order matters: later ones need the sound
   input and the compressed file written first. */
static void checkFiles(void) {
  char input[4096], packed[4096], restored[4096], missing[4096], noFolder[4096], bad[4096], cut[4096];
  Bytes original = {0}, again = {0}, compressed = {0};
  uint64_t bytesRead = 0, bytesWritten = 0;
  zarvo_status status;
  scratchPath(input, sizeof input, "input");
  scratchPath(packed, sizeof packed, "input.zv");
  scratchPath(restored, sizeof restored, "restored");
  scratchPath(missing, sizeof missing, "missing");
  scratchPath(noFolder, sizeof noFolder, "no-such-folder/out");
  scratchPath(bad, sizeof bad, "bad.zv");
  scratchPath(cut, sizeof cut, "cut.zv");
  /* Leftovers of an earlier run would spoil the checks that a file is absent. */
  remove(restored);
  remove(missing);

  makeInput(&original, 70000, 17, 1);
  writeFile(input, original.data, original.size);
  /* The counters are passed here, while most calls below give null for them, so both uses are
     covered. */
  status = zarvo_compress_file(ZARVO_PROFILE_B, 2, input, packed, NULL, NULL, &bytesRead, &bytesWritten);
  readFile(packed, &compressed);
  /* The figures are compared with the sizes of the real files, read back from the disk. */
  check(status == ZARVO_OK && bytesRead == original.size && bytesWritten == compressed.size,
        "compress_file: status %d, %llu -> %llu", (int)status, (unsigned long long)bytesRead,
        (unsigned long long)bytesWritten);
  status = zarvo_decompress_file(ZARVO_PROFILE_B, packed, restored, NULL, NULL, &bytesRead, &bytesWritten);
  readFile(restored, &again);
  /* The two counters change sides: bytesRead is now the compressed file's size and bytesWritten
     the original's. */
  check(status == ZARVO_OK && sameBytes(&again, original.data, original.size) && bytesRead == compressed.size &&
            bytesWritten == original.size,
        "decompress_file: status %d, %llu -> %llu", (int)status, (unsigned long long)bytesRead,
        (unsigned long long)bytesWritten);
  {
    /* The same bytes as the buffer function's. */
    void *allocated;
    size_t bytes;
    zarvo_compress_alloc(ZARVO_PROFILE_B, 2, original.data, original.size, &allocated, &bytes);
    check(sameBytes(&compressed, allocated, bytes), "compress_file and compress_alloc differ");
    zarvo_free(allocated);
  }

  errno = 0;
  status = zarvo_compress_file(ZARVO_PROFILE_A, 0, missing, restored, NULL, NULL, NULL, NULL);
  check(status == ZARVO_READ_ERROR && errno == ENOENT, "missing input: status %d, errno %d", (int)status, errno);
  /* Removed so that the next check can tell whether the failed decompression created its output. */
  remove(restored);
  status = zarvo_decompress_file(ZARVO_PROFILE_A, missing, restored, NULL, NULL, NULL, NULL);
  /* The input has to be opened before the output is made, or a wrong input name would leave an
     empty file behind. */
  check(status == ZARVO_READ_ERROR && !fileExists(restored), "missing compressed input: status %d", (int)status);
  errno = 0;
  status = zarvo_compress_file(ZARVO_PROFILE_A, 0, input, noFolder, NULL, NULL, NULL, NULL);
  check(status == ZARVO_WRITE_ERROR && errno == ENOENT, "output in no folder: status %d, errno %d", (int)status,
        errno);
  /* Many systems let a folder be opened for reading and refuse only the first read, so this
     failure may come later than that of a missing file. The status has to be the same. */
  errno = 0;
  status = zarvo_compress_file(ZARVO_PROFILE_A, 0, scratchDir, restored, NULL, NULL, NULL, NULL);
  check(status == ZARVO_READ_ERROR && errno == EISDIR, "a folder as input: status %d, errno %d", (int)status, errno);
  /* Opening the output empties it, so the comparison of the two files has to come before that.
     Reading the input back shows that it is still whole. */
  status = zarvo_compress_file(ZARVO_PROFILE_A, 0, input, input, NULL, NULL, NULL, NULL);
  release(&again);
  readFile(input, &again);
  check(status == ZARVO_SAME_FILE && sameBytes(&again, original.data, original.size),
        "output that is the input: status %d, input %zu bytes", (int)status, again.size);
  /* The same rule in the other direction, with the compressed file as its own output. */
  status = zarvo_decompress_file(ZARVO_PROFILE_A, packed, packed, NULL, NULL, NULL, NULL);
  check(status == ZARVO_SAME_FILE, "decompressing onto the input: status %d", (int)status);

  /* A magic with a version that is not accepted, and nothing more. */
  writeFile(bad, "kZ\004", 3);
  status = zarvo_decompress_file(ZARVO_PROFILE_A, bad, restored, NULL, NULL, NULL, NULL);
  /* The header is judged before the output file is made, so a refused input leaves none. */
  check(status == ZARVO_NOT_ZARVO_FILE && !fileExists(restored), "a bad header: status %d, output left: %d",
        (int)status, fileExists(restored));
  writeFile(cut, compressed.data, compressed.size / 2);
  /* The header is whole, so decoding begins, and what was decoded before the data ran out stays in
     the output file. */
  status = zarvo_decompress_file(ZARVO_PROFILE_B, cut, restored, NULL, NULL, NULL, NULL);
  /* Emptied first, since readFile would add the new contents to the old. */
  release(&again);
  readFile(restored, &again);
  /* Both ends matter: something must have been written, and less than the whole. */
  check(status == ZARVO_TRUNCATED && again.size > 0 && again.size < original.size,
        "a cut file: status %d, %zu bytes written", (int)status, again.size);
  /* A Linux device on which every write fails for lack of space. Other systems have none, so the
     check is left out there. */
  if (fileExists("/dev/full")) {
    status = zarvo_compress_file(ZARVO_PROFILE_A, 0, input, "/dev/full", NULL, NULL, NULL, NULL);
    check(status == ZARVO_WRITE_ERROR && errno == ENOSPC, "a full disk: status %d, errno %d", (int)status, errno);
  }
  release(&original);
  release(&again);
  release(&compressed);
}

/* ---- progress */

typedef struct {
  /* How often the callback ran; 0 tells logProgress that the next report is the first. A log must
     therefore be cleared before each run. */
  long calls;
  uint64_t firstDone, lastDone, total;
  /* Set for good once a report names another total than the first one did. */
  int totalChanged;
  /* Set for good once a report is behind the one before it; the same value twice is allowed. */
  int wentBack;
  Streams *streams;
} ProgressLog;

/* Takes down the first report and the latest, and tests each against the one before, so that
   checkLog can judge the run afterwards without keeping every report. */
static void logProgress(void *opaque, uint64_t done, uint64_t total) {
  ProgressLog *log = opaque;
  if (log->calls == 0) {
    log->firstDone = done;
    log->total = total;
  }
  if (total != log->total) log->totalChanged = 1;
  /* The first report has no predecessor, hence the test of the count. */
  if (log->calls > 0 && done < log->lastDone) log->wentBack = 1;
  log->lastDone = done;
  ++log->calls;
}

/* The stream functions share one opaque pointer between the callbacks: a Streams whose progress
 * log follows it. */
typedef struct {
  /* Must stay the first member: readMemory and writeMemory get the address of the whole struct and
     use it as a Streams, which C allows only for the member at the start. */
  Streams streams;
  ProgressLog log;
} StreamsWithProgress;

/* Gets the same pointer as the read and write callbacks and finds the log behind the streams. */
static void logStreamProgress(void *opaque, uint64_t done, uint64_t total) {
  logProgress(&((StreamsWithProgress *)opaque)->log, done, total);
}

/* Judges a completed run: reports begin at 0, end at the total, do not go back and agree on the
   total. minimumCalls makes sure that there were reports on the way and not only at the two ends. */
static void checkLog(const ProgressLog *log, uint64_t total, long minimumCalls, const char *what) {
  check(log->calls >= minimumCalls && log->firstDone == 0 && log->lastDone == total && log->total == total &&
            !log->totalChanged && !log->wentBack,
        "%s: %ld calls, first %llu, last %llu of %llu (total %llu expected)", what, log->calls,
        (unsigned long long)log->firstDone, (unsigned long long)log->lastDone, (unsigned long long)log->total,
        (unsigned long long)total);
}

static void checkProgress(void) {
  char input[4096], packed[4096], restored[4096];
  Bytes original = {0};
  StreamsWithProgress run;
  ProgressLog log;
  void *compressed;
  size_t compressedBytes;
  zarvo_status status;
  scratchPath(input, sizeof input, "progress-input");
  scratchPath(packed, sizeof packed, "progress-input.zv");
  scratchPath(restored, sizeof restored, "progress-restored");
  makeInput(&original, 300000, 23, 1); /* four reports of 64 KiB and the end */
  writeFile(input, original.data, original.size);
  zarvo_compress_alloc(ZARVO_PROFILE_A, 0, original.data, original.size, &compressed, &compressedBytes);

  memset(&log, 0, sizeof log);
  status = zarvo_compress_file(ZARVO_PROFILE_A, 0, input, packed, logProgress, &log, NULL, NULL);
  check(status == ZARVO_OK, "compress_file with progress: status %d", (int)status);
  checkLog(&log, original.size, 5, "compress_file");
  memset(&log, 0, sizeof log);
  /* For decompression the figures count restored bytes, not compressed ones, so the log is held
     against the original size in both directions. */
  status = zarvo_decompress_file(ZARVO_PROFILE_A, packed, restored, logProgress, &log, NULL, NULL);
  check(status == ZARVO_OK, "decompress_file with progress: status %d", (int)status);
  checkLog(&log, original.size, 5, "decompress_file");

  initStreams(&run.streams, original.data, original.size, 4096);
  memset(&run.log, 0, sizeof run.log);
  /* The address of run serves three callbacks at once: two see a Streams in it, the third the log. */
  status = zarvo_compress_stream(ZARVO_PROFILE_A, 0, original.size, readMemory, writeMemory, logStreamProgress, &run);
  check(status == ZARVO_OK, "compress_stream with progress: status %d", (int)status);
  checkLog(&run.log, original.size, 5, "compress_stream");
  release(&run.streams.written);
  initStreams(&run.streams, compressed, compressedBytes, 4096);
  memset(&run.log, 0, sizeof run.log);
  status = zarvo_decompress_stream(ZARVO_PROFILE_A, readMemory, writeMemory, logStreamProgress, &run);
  check(status == ZARVO_OK && sameBytes(&run.streams.written, original.data, original.size),
        "decompress_stream with progress: status %d", (int)status);
  checkLog(&run.log, original.size, 5, "decompress_stream");
  release(&run.streams.written);

  /* An empty input: one call, which is also the last, with 0 of 0. */
  initStreams(&run.streams, "", 0, 4096);
  memset(&run.log, 0, sizeof run.log);
  /* Nothing to do still gives a report, so a caller's display reaches its end for an empty file as
     well. */
  status = zarvo_compress_stream(ZARVO_PROFILE_B, 0, 0, readMemory, writeMemory, logStreamProgress, &run);
  check(status == ZARVO_OK && run.log.calls == 1, "empty compress_stream: status %d, %ld calls", (int)status,
        run.log.calls);
  checkLog(&run.log, 0, 1, "empty compress_stream");
  release(&run.streams.written);

  /* A failure: no report of the total. */
  initStreams(&run.streams, compressed, compressedBytes / 2, 4096);
  memset(&run.log, 0, sizeof run.log);
  status = zarvo_decompress_stream(ZARVO_PROFILE_A, readMemory, writeMemory, logStreamProgress, &run);
  /* The header still states the full size, so the total is known, but a display must not reach it
     when the data runs out half-way. */
  check(status == ZARVO_TRUNCATED && run.log.calls >= 1 && run.log.lastDone < original.size,
        "cut decompress_stream: status %d, last report %llu", (int)status, (unsigned long long)run.log.lastDone);
  release(&run.streams.written);

  zarvo_free(compressed);
  release(&original);
}

/* ---- the framed functions' contracts */

static zarvo_params framedParams(zarvo_profile profile, int threads) {
  /* The settings shared by the framed tests: option 0 keeps the models small, and blocks of 4096
     bytes spread inputs of a few thousand bytes over several blocks. Fields not set here keep what
     zarvo_params_init gave them. */
  zarvo_params params;
  zarvo_params_init(&params);
  params.profile = profile;
  params.option = 0;
  params.block_bytes = 4096;
  params.threads = threads;
  return params;
}

/* Appends one frame to what is there, so two calls on the same buffer give two frames in a row. On
   failure the buffer stays as it was and the check has been counted. */
static void framedCompress(const zarvo_params *params, const Bytes *input, Bytes *frame) {
  void *allocated = NULL;
  size_t bytes = 0;
  zarvo_status status = zarvo_compress2_alloc(params, input->data, input->size, &allocated, &bytes);
  if (!check(status == ZARVO_OK, "compress2_alloc gave %d", (int)status)) return;
  append(frame, allocated, bytes);
  zarvo_free(allocated);
}

/* A sequence of calls on an encoder or a decoder, each with the status its state allows. */
typedef enum { PUSH, PUSH_ALL, FINISH, FINISH_ALL, RESET, END_OF_STEPS } Call;

/* One line of a script for runSteps. The fields that a call has no use for are given as 0. */
typedef struct {
  Call call;
  size_t bytes; /* PUSH: the next bytes of the input offered (at most what is left) */
  size_t room;  /* the output's capacity of each call */
  /* The status of the step, and for the ..._ALL calls that of their last call. */
  zarvo_status status;
} Step;

typedef struct {
  const char *name;
  /* Non-zero runs the steps on a decoder that is fed a ready frame; zero runs them on an encoder
     that is fed the plain input. */
  int decoding;
  /* Must hold END_OF_STEPS as the last entry in use, which is where runSteps stops. */
  Step steps[10];
} Sequence;

/* The size of the output arrays in pushOnce and finishOnce, so no step may ask for more room than
   this. */
enum { wide = 65536 };

/* The states of zarvo.h's table walked through with the calls each allows. A push that the state
 * does not allow is refused with ZARVO_OUT_OF_ORDER, takes and gives nothing, and leaves the
 * object as it was: finish goes on to the same frame. */
static const Sequence sequences[] = {
    {"encoder: push after finish", 0,
     {{PUSH_ALL, 0, wide, ZARVO_OK}, {FINISH_ALL, 0, wide, ZARVO_OK}, {PUSH, 100, wide, ZARVO_OUT_OF_ORDER},
      {PUSH, 0, wide, ZARVO_OUT_OF_ORDER}, {FINISH, 0, wide, ZARVO_OK}, {PUSH, 5, 0, ZARVO_OUT_OF_ORDER},
      {END_OF_STEPS, 0, 0, ZARVO_OK}}},
    {"encoder: push while finishing", 0,
     {{PUSH_ALL, 0, wide, ZARVO_OK}, {FINISH, 0, 1, ZARVO_MORE_OUTPUT}, {PUSH, 10, wide, ZARVO_OUT_OF_ORDER},
      {FINISH, 0, 7, ZARVO_MORE_OUTPUT}, {PUSH, 0, 0, ZARVO_OUT_OF_ORDER}, {FINISH_ALL, 0, 999, ZARVO_OK},
      {PUSH, 10, wide, ZARVO_OUT_OF_ORDER}, {END_OF_STEPS, 0, 0, ZARVO_OK}}},
    {"encoder: finish at once", 0,
     {{FINISH_ALL, 0, 3, ZARVO_OK}, {PUSH, 10, wide, ZARVO_OUT_OF_ORDER}, {END_OF_STEPS, 0, 0, ZARVO_OK}}},
    {"encoder: reset in a frame", 0,
     {{PUSH, 5000, wide, ZARVO_OK}, {RESET, 0, 0, ZARVO_OK}, {PUSH_ALL, 0, wide, ZARVO_OK},
      {FINISH_ALL, 0, wide, ZARVO_OK}, {END_OF_STEPS, 0, 0, ZARVO_OK}}},
    {"encoder: reset while finishing", 0,
     {{PUSH_ALL, 0, wide, ZARVO_OK}, {FINISH, 0, 20, ZARVO_MORE_OUTPUT}, {RESET, 0, 0, ZARVO_OK},
      {FINISH_ALL, 0, 5, ZARVO_OK}, {PUSH, 10, wide, ZARVO_OUT_OF_ORDER}, {END_OF_STEPS, 0, 0, ZARVO_OK}}},
    {"encoder: reset after finish", 0,
     {{PUSH, 3000, 0, ZARVO_OK}, {FINISH_ALL, 0, wide, ZARVO_OK}, {RESET, 0, 0, ZARVO_OK},
      {PUSH_ALL, 0, 100, ZARVO_OK}, {FINISH_ALL, 0, wide, ZARVO_OK}, {RESET, 0, 0, ZARVO_OK},
      {FINISH_ALL, 0, wide, ZARVO_OK}, {END_OF_STEPS, 0, 0, ZARVO_OK}}},
    {"decoder: reset in a frame", 1,
     {{PUSH, 500, wide, ZARVO_OK}, {RESET, 0, 0, ZARVO_OK}, {PUSH_ALL, 0, wide, ZARVO_STREAM_END},
      {END_OF_STEPS, 0, 0, ZARVO_OK}}},
    {"decoder: push after the end", 1,
     {{PUSH_ALL, 0, wide, ZARVO_STREAM_END}, {PUSH, 0, wide, ZARVO_STREAM_END}, {FINISH, 0, wide, ZARVO_STREAM_END},
      {PUSH, 0, wide, ZARVO_OUT_OF_ORDER}, {FINISH, 0, wide, ZARVO_STREAM_END}, {END_OF_STEPS, 0, 0, ZARVO_OK}}},
    {"decoder: push while finishing", 1,
     {{PUSH_ALL, 0, 1, ZARVO_OK}, {FINISH, 0, 1, ZARVO_MORE_OUTPUT}, {PUSH, 0, wide, ZARVO_OUT_OF_ORDER},
      {FINISH_ALL, 0, 1000, ZARVO_STREAM_END}, {PUSH, 0, wide, ZARVO_OUT_OF_ORDER},
      {END_OF_STEPS, 0, 0, ZARVO_OK}}},
};

/* An encoder or a decoder, the input it is given since its last reset, and what it has produced
 * since then. */
typedef struct {
  /* Exactly one of encoder and decoder is set; the helpers tell by this pointer which functions to
     call. */
  zarvo_encoder *encoder;
  zarvo_decoder *decoder;
  /* Borrowed, and read from position on. */
  const Bytes *input;
  /* Where the input of the current frame begins. For an encoder it moves up at a reset, so
     start..position is what went into the frame being compared. */
  size_t start;
  /* The next byte to offer. It moves by what a call consumed, not by what it was offered. */
  size_t position;
  /* Owned here and released by the test. It is emptied at each reset, so it holds one frame's
     output. */
  Bytes output;
} Driven;

/* Offers at most the bytes that are left, so (size_t)-1 means everything. The output goes through
   a fixed array and is then collected, which lets a test use any room up to wide. */
static zarvo_status pushOnce(Driven *driven, size_t bytes, size_t room, size_t *consumed, size_t *produced) {
  static unsigned char out[wide];
  const size_t left = driven->input->size - driven->position;
  const unsigned char *in = driven->input->data + driven->position;
  zarvo_status status;
  if (bytes > left) bytes = left;
  *consumed = *produced = 99; /* the call must set both */
  status = driven->encoder != NULL ? zarvo_encoder_push(driven->encoder, in, bytes, consumed, out, room, produced)
                                   : zarvo_decoder_push(driven->decoder, in, bytes, consumed, out, room, produced);
  /* A count larger than what was offered is not applied, so a wrong answer cannot carry the
     position past the end of the input. */
  if (*consumed <= bytes) driven->position += *consumed;
  /* The same caution for the output: more than the room is not copied. */
  if (*produced <= room) append(&driven->output, out, *produced);
  return status;
}

/* One call of finish, with the output collected as in pushOnce. While the status is
   ZARVO_MORE_OUTPUT the caller has to call again to get the rest. */
static zarvo_status finishOnce(Driven *driven, size_t room, size_t *produced) {
  static unsigned char out[wide];
  zarvo_status status;
  *produced = 99;
  status = driven->encoder != NULL ? zarvo_encoder_finish(driven->encoder, out, room, produced)
                                   : zarvo_decoder_finish(driven->decoder, out, room, produced);
  if (*produced <= room) append(&driven->output, out, *produced);
  return status;
}

/* Runs the steps; the status of each (for the ..._ALL steps, of their last call) is checked. */
static void runSteps(const char *name, Driven *driven, const Step *steps) {
  size_t i, consumed, produced;
  for (i = 0; steps[i].call != END_OF_STEPS; ++i) {
    const Step *step = &steps[i];
    zarvo_status status = ZARVO_OK;
    long calls = 0;
    switch (step->call) {
      case PUSH:
        status = pushOnce(driven, step->bytes, step->room, &consumed, &produced);
        /* Both counts start at 99, so zeros prove that the refused call set them itself. */
        if (status == ZARVO_OUT_OF_ORDER) {
          check(consumed == 0 && produced == 0, "%s, step %zu: refused, yet %zu consumed, %zu produced", name, i,
                consumed, produced);
        }
        break;
      case PUSH_ALL:
        /* Goes on until the input is taken or the status changes. An encoder may take nothing in
           one call when its room is full, so a call without progress is no error; the limit of a
           million calls ends a push that would never get further. */
        do {
          status = pushOnce(driven, (size_t)-1, step->room, &consumed, &produced);
        } while (status == ZARVO_OK && driven->position < driven->input->size && ++calls < 1000000);
        break;
      case FINISH:
        status = finishOnce(driven, step->room, &produced);
        break;
      case FINISH_ALL:
        /* Takes the rest of the output in pieces of the step's room, so a room of 3 bytes needs
           many calls. The count stops a finish that keeps asking for more. */
        do {
          status = finishOnce(driven, step->room, &produced);
        } while (status == ZARVO_MORE_OUTPUT && ++calls < 1000000);
        break;
      case RESET:
        /* A reset is expected to work in every state that the scripts lead to, including a frame
           half done. */
        status = driven->encoder != NULL ? zarvo_encoder_reset(driven->encoder) : zarvo_decoder_reset(driven->decoder);
        /* An encoder's new frame takes the input that follows; a decoder is given its frame again. */
        driven->start = driven->position = driven->encoder != NULL ? driven->position : 0;
        /* Only the size is cleared; the memory is used again for the next frame. */
        driven->output.size = 0;
        break;
      case END_OF_STEPS: break;
    }
    /* A wrong status does not end the script, so the number in the message tells the first step
       that went wrong, and later messages may only follow from it. */
    check(status == step->status, "%s, step %zu: status %d, expected %d", name, i, (int)status, (int)step->status);
  }
}

/* The threads of this process, from /proc (0 where it cannot be read). */
static long processThreads(void) {
  /* Long enough for the line looked for, which is short. */
  char line[256];
  long threads = 0;
  FILE *status = fopen("/proc/self/status", "r");
  /* Only Linux has this file. Elsewhere the answer is 0, which a caller must not take for a count. */
  if (status == NULL) return 0;
  while (fgets(line, sizeof line, status) != NULL) {
    if (sscanf(line, "Threads: %ld", &threads) == 1) break;
  }
  fclose(status);
  return threads;
}

/* A reset encoder keeps its workers, and with them their models, for the next frame. */
static void checkEncoderResetKeepsWorkers(void) {
  Bytes input = {0}, expected = {0};
  const zarvo_params params = framedParams(ZARVO_PROFILE_B, 2);
  zarvo_encoder *encoder = NULL;
  Driven driven;
  long before, after;
  size_t consumed, produced;
  /* 20000 bytes make five blocks of 4096, the last one partly filled, so both workers get
     something to do. */
  makeInput(&input, 20000, 43, 0);
  framedCompress(&params, &input, &expected);
  memset(&driven, 0, sizeof driven);
  driven.input = &input;
  if (!check(zarvo_encoder_create(&params, &encoder) == ZARVO_OK, "create an encoder")) return;
  driven.encoder = encoder;
  /* The work is in the condition; the loop ends when the input is taken or a push fails, which the
     comparison at the end would then show. */
  while (driven.position < input.size && pushOnce(&driven, (size_t)-1, wide, &consumed, &produced) == ZARVO_OK) {
  }
  while (finishOnce(&driven, wide, &produced) == ZARVO_MORE_OUTPUT) {
  }
  /* Counted while the first frame is complete but the encoder still exists, which is when its
     workers wait for more. */
  before = processThreads();
  check(zarvo_encoder_reset(encoder) == ZARVO_OK, "reset");
  after = processThreads();
  /* More than one thread before the reset shows that there were workers at all; without that,
     equal counts would prove nothing. */
  check(before > 1 && after == before, "%ld threads before the reset, %ld after", before, after);
  /* The same input is given again from its start, so the frame can be compared with the one made
     in one go. */
  driven.position = 0;
  driven.output.size = 0;
  /* Other piece sizes than in the first round, to show that neither these nor the earlier frame
     leave a trace in the output. */
  while (driven.position < input.size && pushOnce(&driven, 1000, 333, &consumed, &produced) == ZARVO_OK) {
  }
  while (finishOnce(&driven, 333, &produced) == ZARVO_MORE_OUTPUT) {
  }
  check(sameBytes(&driven.output, expected.data, expected.size), "the frame after the reset: %zu bytes, not %zu",
        driven.output.size, expected.size);
  zarvo_encoder_free(encoder);
  release(&driven.output);
  release(&input);
  release(&expected);
}

/* Runs every script on an object of its own and then judges the bytes: a decoder must have given
   the input back, an encoder the frame that the one-shot function makes from what it took. */
static void checkPushStates(void) {
  Bytes input = {0}, frame = {0};
  const zarvo_params params = framedParams(ZARVO_PROFILE_A, 2);
  size_t i;
  /* 11000 bytes fill two blocks of 4096 and part of a third. */
  makeInput(&input, 11000, 41, 1);
  framedCompress(&params, &input, &frame);
  for (i = 0; i < sizeof sequences / sizeof sequences[0]; ++i) {
    const Sequence *sequence = &sequences[i];
    Driven driven;
    /* Clears both object pointers, so the one not created stays null and tells the helpers which
       kind is driven. */
    memset(&driven, 0, sizeof driven);
    driven.input = sequence->decoding ? &frame : &input;
    if (sequence->decoding) {
      check(zarvo_decoder_create(&params, &driven.decoder) == ZARVO_OK, "%s: create", sequence->name);
    } else {
      check(zarvo_encoder_create(&params, &driven.encoder) == ZARVO_OK, "%s: create", sequence->name);
    }
    runSteps(sequence->name, &driven, sequence->steps);
    if (sequence->decoding) {
      /* Holds for scripts with a reset as well, since a decoder is then given its frame from the
         start and the earlier output is dropped. */
      check(sameBytes(&driven.output, input.data, input.size), "%s: %zu bytes decoded", sequence->name,
            driven.output.size);
    } else {
      /* What the encoder took is what the one-shot function is given. */
      Bytes taken = {0}, expected = {0};
      /* Only the bytes since the last reset count. In the script that pushes 5000 bytes and
         resets, start is 5000, and the expected frame is that of the remaining 6000. After a final
         reset without a push the slice is empty and the frame is that of no data. */
      append(&taken, input.data + driven.start, driven.position - driven.start);
      framedCompress(&params, &taken, &expected);
      check(sameBytes(&driven.output, expected.data, expected.size), "%s: %zu bytes, the one-shot function's %zu",
            sequence->name, driven.output.size, expected.size);
      release(&taken);
      release(&expected);
    }
    /* One of the two is null, and freeing null is allowed. */
    zarvo_encoder_free(driven.encoder);
    zarvo_decoder_free(driven.decoder);
    release(&driven.output);
  }
  release(&input);
  release(&frame);
}

/* The damage record tells of the call that filled it alone: every call that takes one clears it
 * first, so a success, a failure with no place in the data and a reset leave none; a failed
 * object tells its failure's place again with its status. */
static void checkDamageRecord(void) {
  /* Every field differs from its cleared value, so each one left untouched by a call is noticed. */
  static const zarvo_damage stale = {5, 77, "stale", 99};
  Bytes input = {0}, frame = {0}, damaged = {0};
  zarvo_params params = framedParams(ZARVO_PROFILE_A, 2);
  zarvo_damage damage;
  zarvo_decoder *decoder = NULL;
  unsigned char *out;
  size_t bytes, consumed, produced;
  zarvo_status status;
  makeInput(&input, 11000, 47, 1);
  framedCompress(&params, &input, &frame);
  /* A separate copy, since the sound frame is needed again below. */
  append(&damaged, frame.data, frame.size);
  damaged.data[17] ^= 1; /* block 0's record, at offset 16 */
  out = malloc(input.size);
  /* The record belongs to the caller, and the calls below write into this one variable through the
     parameters. */
  params.damage = &damage;
#define CLEARED (damage.reason == NULL && damage.block == 0 && damage.offset == 0 && damage.memory_bytes == 0)
#define AT_BLOCK_0 (damage.reason != NULL && damage.block == 0 && damage.offset == 16)

  damage = stale;
  status = zarvo_decompress2(&params, damaged.data, damaged.size, out, input.size, &bytes);
  check(status == ZARVO_DAMAGED && AT_BLOCK_0, "a damaged record: status %d, block %llu at %llu", (int)status,
        (unsigned long long)damage.block, (unsigned long long)damage.offset);
  /* The record is deliberately not filled with the stale values here: it still holds the damage of
     the failure before, which is the very thing a success has to clear. */
  status = zarvo_decompress2(&params, frame.data, frame.size, out, input.size, &bytes);
  check(status == ZARVO_OK && CLEARED, "a success after a failure left the damage of the failure");
  damage = stale;
  status = zarvo_compress2(&params, input.data, input.size, out, input.size, &bytes);
  check(status == ZARVO_OK && CLEARED, "a compression left the damage as it found it");
  damage = stale;
  /* One byte of memory fits no model, so the call fails for a reason that has no place in the
     data. memory_bytes is filled in that case, which is why the macro for a cleared record cannot
     be used. */
  params.memlimit = 1;
  status = zarvo_decompress2(&params, frame.data, frame.size, out, input.size, &bytes);
  check(status == ZARVO_MEMORY_LIMIT && damage.reason == NULL && damage.block == 0 && damage.offset == 0,
        "the memory limit (status %d) left a stale damage", (int)status);
  /* Put back, or every call below would fail on the limit. */
  params.memlimit = 0;

  check(zarvo_decoder_create(&params, &decoder) == ZARVO_OK, "create a decoder");
  damage = stale;
  status = zarvo_decoder_push(decoder, damaged.data, damaged.size, &consumed, out, input.size, &produced);
  /* The decoder may notice the damage in the push or only when it is told that the input has
     ended, so finish is called if the push still answered ZARVO_OK. */
  if (status == ZARVO_OK) status = zarvo_decoder_finish(decoder, out, input.size, &produced);
  check(status == ZARVO_DAMAGED && AT_BLOCK_0, "the decoder on a damaged record: status %d", (int)status);
  damage = stale;
  /* The failure is kept in the object: although the record was overwritten in between, the next
     call has to fill in the same place again. */
  status = zarvo_decoder_finish(decoder, out, input.size, &produced);
  check(status == ZARVO_DAMAGED && AT_BLOCK_0, "the failed decoder's next call: status %d, block %llu at %llu",
        (int)status, (unsigned long long)damage.block, (unsigned long long)damage.offset);
  damage = stale;
  /* After this the decoder is as good as new, and the push below must not remember the failure. */
  check(zarvo_decoder_reset(decoder) == ZARVO_OK && CLEARED, "a reset left the damage");
  damage = stale;
  status = zarvo_decoder_push(decoder, frame.data, frame.size, &consumed, out, input.size, &produced);
  /* The whole frame and room for all its output are offered at once, so a single push reaches the
     end. */
  check(status == ZARVO_STREAM_END && CLEARED, "a sound frame after the reset: status %d, reason %s", (int)status,
        damage.reason != NULL ? damage.reason : "none");
  zarvo_decoder_free(decoder);
#undef CLEARED
#undef AT_BLOCK_0
  free(out);
  release(&input);
  release(&frame);
  release(&damaged);
}

/* Cut framed data is never answered as if it were whole: no input at all is a truncated frame
 * for the decoder, the frame information says truncated (or damaged, where the bytes that are
 * there do not hold), and the decompressed size is that of whole frames only. */
static void checkCutFrames(void) {
  Bytes input = {0}, more = {0}, frame = {0}, second = {0}, joined = {0}, piece = {0};
  const zarvo_params params = framedParams(ZARVO_PROFILE_A, 2);
  /* A copy that differs only in framed, to ask the same question of the plain format. */
  zarvo_params plainOnly = params;
  zarvo_decoder *decoder = NULL;
  zarvo_frame_info info;
  unsigned char out[64];
  uint64_t size;
  size_t bytes, cut;
  zarvo_status status;
  makeInput(&input, 11000, 53, 1);
  makeInput(&more, 5000, 59, 0);
  framedCompress(&params, &input, &frame);
  framedCompress(&params, &more, &second);
  append(&joined, frame.data, frame.size);
  append(&joined, second.data, second.size);

  check(zarvo_decoder_create(&params, &decoder) == ZARVO_OK, "create a decoder");
  /* Finish is the first call, so no head has been seen. Whether framed data or nothing was meant
     cannot be known, and the answer is truncated. */
  status = zarvo_decoder_finish(decoder, out, sizeof out, &bytes);
  check(status == ZARVO_TRUNCATED, "a decoder's finish with no input: status %d", (int)status);
  zarvo_decoder_free(decoder);
  status = zarvo_decompress2(&params, NULL, 0, out, sizeof out, &bytes);
  check(status == ZARVO_TRUNCATED, "decompress2 of no data: status %d", (int)status);
  plainOnly.framed = 0; /* the plain programs' answer */
  status = zarvo_decompress2(&plainOnly, NULL, 0, out, sizeof out, &bytes);
  check(status == ZARVO_NOT_ZARVO_FILE, "decompress2 of no plain data: status %d", (int)status);

  status = zarvo_decompressed_size(frame.data, frame.size, &size);
  check(status == ZARVO_OK && size == input.size, "decompressed_size of a frame: status %d, %llu", (int)status,
        (unsigned long long)size);
  /* The sizes of frames in a row are added up: 11000 + 5000 = 16000. */
  status = zarvo_decompressed_size(joined.data, joined.size, &size);
  check(status == ZARVO_OK && size == input.size + more.size, "decompressed_size of two frames: status %d, %llu",
        (int)status, (unsigned long long)size);
  /* Tries every length from 0 to one byte short of both frames, so a cut inside each head, record,
     payload and footer is covered. */
  for (cut = 0; cut < joined.size; ++cut) {
    zarvo_status sizeStatus, infoStatus;
    /* The frame information is asked of the frame in which the cut falls: for a cut past the first
       frame that is the second, which begins at frame.size. */
    const size_t from = cut < frame.size ? 0 : frame.size;
    /* At this length the data is one whole frame and not a cut one. */
    if (cut == frame.size) continue; /* a whole frame */
    sizeStatus = zarvo_decompressed_size(joined.data, cut, &size);
    memset(&info, 0, sizeof info);
    /* The caller states the size of its record before the call, as it does for the parameters. */
    info.size = sizeof info;
    infoStatus = zarvo_frame_info_buffer(joined.data, cut, from, &info);
    /* No byte at all: the plain functions' answer, which this one has always given. */
    if (!check(sizeStatus == (cut == 0 ? ZARVO_NOT_ZARVO_FILE : ZARVO_TRUNCATED) && infoStatus == ZARVO_TRUNCATED,
               "cut to %zu bytes: decompressed_size %d, frame_info %d (%llu blocks)", cut, (int)sizeStatus,
               (int)infoStatus, (unsigned long long)info.blocks)) {
      /* One failure is enough: a fault would probably show at many lengths and fill the output
         with the same message. */
      break;
    }
  }
  /* A cut frame whose bytes before the cut do not hold: damaged. */
  append(&piece, frame.data, frame.size - 20);
  /* Offset 17 lies in block 0's record, which starts at 16. The frame is thus both cut at its end
     and damaged before the cut, and the damage has to win. */
  piece.data[17] ^= 4;
  memset(&info, 0, sizeof info);
  info.size = sizeof info;
  status = zarvo_frame_info_buffer(piece.data, piece.size, 0, &info);
  check(status == ZARVO_DAMAGED, "a cut frame with a damaged record: status %d", (int)status);
  check(zarvo_decompressed_size(piece.data, piece.size, &size) == ZARVO_DAMAGED, "its decompressed size");
  /* More than a frame: the next bytes must be a frame too. */
  piece.size = 0;
  /* The size was set to 0 just above, so this overwrites the damaged copy in the memory already
     there. */
  append(&piece, frame.data, frame.size);
  /* Seven letters without the terminating zero. */
  append(&piece, "garbage", 7);
  check(zarvo_decompressed_size(piece.data, piece.size, &size) == ZARVO_TRAILING_BYTES,
        "decompressed_size of a frame and garbage");
  release(&input);
  release(&more);
  release(&frame);
  release(&second);
  release(&joined);
  release(&piece);
}

/* The located failure's text, as the zarvo program prints it. */
static void checkDamageText(void) {
  /* The lengths are those of the full text, without the terminating zero, even where the capacity
     cuts it. "block 17 at offset 4521984: checksum mismatch" has 8 + 11 + 7 + 2 + 17 = 45
     characters. With room for 10 bytes, 9 characters and the zero fit. */
  static const struct {
    zarvo_damage damage;
    size_t capacity;
    const char *text;
    size_t length;
  } cases[] = {
      {{17, 4521984, "checksum mismatch", 0}, ZARVO_DAMAGE_TEXT_BYTES, "block 17 at offset 4521984: checksum mismatch", 45},
      {{0, 57, "trailing bytes after the frame", 0}, ZARVO_DAMAGE_TEXT_BYTES, "trailing bytes after the frame at offset 57",
       43},
      {{UINT64_MAX, UINT64_MAX, "corrupt data (coded stream leaves bytes over)", 0}, ZARVO_DAMAGE_TEXT_BYTES,
       "block 18446744073709551615 at offset 18446744073709551615: corrupt data (coded stream leaves bytes over)", 104},
      {{3, 16, "bad sizes", 0}, 10, "block 3 a", 31}, /* cut as snprintf cuts, the whole length returned */
      {{3, 16, "bad sizes", 0}, 0, NULL, 31},
      {{3, 16, NULL, 0}, ZARVO_DAMAGE_TEXT_BYTES, "", 0},
  };
  char text[ZARVO_DAMAGE_TEXT_BYTES];
  size_t i, length;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    /* Filled with letters, so that a missing terminating zero makes the comparison fail. */
    memset(text, 'x', sizeof text);
    /* A case without a text asks for the length alone: null buffer, capacity 0. */
    length = zarvo_damage_text(&cases[i].damage, cases[i].text != NULL ? text : NULL, cases[i].capacity);
    /* The message prints at most the size of the array, as an unterminated text must not be read
       past its end. */
    check(length == cases[i].length && (cases[i].text == NULL || strcmp(text, cases[i].text) == 0),
          "damage text %zu: \"%.*s\", %zu", i, (int)sizeof text, text, length);
  }
  /* A null record gives an empty text and length 0, so a caller can print the result without
     asking first. */
  check(zarvo_damage_text(NULL, text, sizeof text) == 0 && text[0] == '\0', "no damage at all");
}

/* A caller compiled against a newer header passes a larger zarvo_params: zeros past the fields
 * this library knows ask for nothing new and are taken; anything else there is refused, by every
 * function that takes params. */
static void checkLargerParams(void) {
  struct {
    /* Comes first, so that its address is also that of the larger struct and the newer fields lie
       directly behind it, as in a later header. */
    zarvo_params params;
    uint64_t newer[2];
  } larger;
  Bytes input = {0}, frame = {0};
  unsigned char out[4096];
  void *allocated = NULL;
  size_t bytes, set;
  zarvo_encoder *encoder = NULL;
  zarvo_decoder *decoder = NULL;
  makeInput(&input, 3000, 61, 1);
  /* Clears the whole struct, any padding between the members included, because the library may
     look at every byte past the fields it knows. */
  memset(&larger, 0, sizeof larger);
  larger.params = framedParams(ZARVO_PROFILE_A, 1);
  /* The frame is made while the size is still the usual one, so it does not depend on what is
     tested. */
  framedCompress(&larger.params, &input, &frame);
  /* Set after framedParams, which has put the library's own size there. */
  larger.params.size = sizeof larger;
  /* Two rounds: all zeros behind the known fields first, then one bit set. */
  for (set = 0; set < 2; ++set) {
    const zarvo_status expected = set ? ZARVO_UNSUPPORTED_PARAMS : ZARVO_OK;
    zarvo_status statuses[6];
    size_t i;
    /* The last field is used, so a check that looks only at the first bytes past the known ones
       would not pass. 1u << 20 also leaves the lowest byte of the field zero. */
    larger.newer[1] = set ? 1u << 20 : 0;
    statuses[0] = zarvo_compress2(&larger.params, input.data, input.size, out, sizeof out, &bytes);
    statuses[1] = zarvo_decompress2(&larger.params, frame.data, frame.size, out, sizeof out, &bytes);
    statuses[2] = zarvo_encoder_create(&larger.params, &encoder);
    statuses[3] = zarvo_decoder_create(&larger.params, &decoder);
    statuses[4] = zarvo_frame_head(&larger.params, out, sizeof out, &bytes);
    statuses[5] = zarvo_compress_range(&larger.params, input.data, input.size, &allocated, &bytes);
    /* The order of the calls above gives the number in the message: 0 and 1 are the one-shot
       functions, 2 and 3 the push objects, 4 and 5 the head and the range. */
    for (i = 0; i < 6; ++i) {
      check(statuses[i] == expected, "a larger params%s, call %zu: status %d", set ? " with a byte set" : "", i,
            (int)statuses[i]);
    }
    /* Freed and set to null after each round, so that the second one, where nothing is created,
       does not free the first one's objects again. */
    zarvo_encoder_free(encoder);
    zarvo_decoder_free(decoder);
    zarvo_free(allocated);
    encoder = NULL;
    decoder = NULL;
    allocated = NULL;
  }
  release(&input);
  release(&frame);
}

/* Decoding with an explicit profile, a frame of the other is refused before anything of it is
 * decoded, unless the profile is said to be plain data's alone; an unknown flag is refused. */
static void checkProfiles(void) {
  Bytes input = {0}, frame = {0};
  zarvo_params params = framedParams(ZARVO_PROFILE_A, 2);
  zarvo_decoder *decoder = NULL;
  unsigned char *out;
  size_t bytes, consumed;
  zarvo_status status;
  makeInput(&input, 9000, 67, 1);
  framedCompress(&params, &input, &frame);
  out = malloc(input.size);
  /* From here on the parameters name the other profile than the one recorded in the frame. */
  params.profile = ZARVO_PROFILE_B;
  status = zarvo_decompress2(&params, frame.data, frame.size, out, input.size, &bytes);
  /* No bytes given out shows that the mismatch is found in the frame's head, before any decoding. */
  check(status == ZARVO_PROFILE_MISMATCH && bytes == 0, "B given for a frame of A: status %d, %zu bytes", (int)status,
        bytes);
  check(zarvo_decoder_create(&params, &decoder) == ZARVO_OK, "create a decoder");
  status = zarvo_decoder_push(decoder, frame.data, frame.size, &consumed, out, input.size, &bytes);
  check(status == ZARVO_PROFILE_MISMATCH && bytes == 0, "the decoder, B given for a frame of A: status %d",
        (int)status);
  zarvo_decoder_free(decoder);
  /* With this flag the profile speaks for plain data only, and a frame is decoded with the one it
     records. */
  params.flags = ZARVO_FLAG_PLAIN_PROFILE;
  status = zarvo_decompress2(&params, frame.data, frame.size, out, input.size, &bytes);
  check(status == ZARVO_OK && sameMemory(out, input.data, input.size), "B for plain data alone: status %d",
        (int)status);
  params.flags = 0;
  params.profile = ZARVO_PROFILE_A;
  status = zarvo_decompress2(&params, frame.data, frame.size, out, input.size, &bytes);
  check(status == ZARVO_OK, "A given for a frame of A: status %d", (int)status);
  /* A bit without a meaning to this library is refused rather than ignored, as the caller
     evidently expects something of it. */
  params.flags = 0x80;
  status = zarvo_decompress2(&params, frame.data, frame.size, out, input.size, &bytes);
  check(status == ZARVO_UNSUPPORTED_PARAMS, "an unknown flag: status %d", (int)status);
  free(out);
  release(&input);
  release(&frame);
}

/* A memory limit names the bytes it must allow; a decoder that no frame can fit says so at once. */
static void checkMemoryNeeded(void) {
  Bytes input = {0}, frame = {0};
  zarvo_params params = framedParams(ZARVO_PROFILE_A, 2);
  zarvo_damage damage;
  zarvo_encoder *encoder = NULL;
  zarvo_decoder *decoder = NULL;
  unsigned char out[256];
  /* The least that any frame can ask of a worker: the lowest option, the smallest block size used
     here and B's model, which is 1024 bytes smaller than A's. */
  const uint64_t leastBytes = zarvo_worker_memory_bytes(ZARVO_PROFILE_B, 0, 4096); /* the smaller model */
  /* What the frame of this test needs. It is one worker's memory although two threads are asked
     for, since fewer workers can do the work. */
  const uint64_t frameBytes = zarvo_worker_memory_bytes(ZARVO_PROFILE_A, 2, 4096);
  size_t bytes, consumed;
  zarvo_status status;
  makeInput(&input, 9000, 71, 1);
  params.option = 2;
  framedCompress(&params, &input, &frame);
  params.damage = &damage;
  /* 1 MiB lies below even the smallest model, so each call under this limit has to fail. */
  params.memlimit = 1 << 20;
  /* A mark that the call has to replace by the number of bytes needed. */
  damage.memory_bytes = 7;
  status = zarvo_encoder_create(&params, &encoder);
  check(status == ZARVO_MEMORY_LIMIT && damage.memory_bytes == frameBytes && damage.reason == NULL,
        "an encoder under 1 MiB: status %d, %llu bytes needed", (int)status, (unsigned long long)damage.memory_bytes);
  status = zarvo_compress2(&params, input.data, input.size, out, sizeof out, &bytes);
  check(status == ZARVO_MEMORY_LIMIT && damage.memory_bytes == frameBytes, "compress2 under 1 MiB: %llu bytes needed",
        (unsigned long long)damage.memory_bytes);
  /* Without a named profile a new decoder cannot know what frame will come, so it compares the
     limit with the least any frame needs. */
  params.profile = ZARVO_PROFILE_DEFAULT;
  status = zarvo_decoder_create(&params, &decoder);
  check(status == ZARVO_MEMORY_LIMIT && decoder == NULL && damage.memory_bytes == leastBytes,
        "a decoder under 1 MiB: status %d, %llu bytes needed", (int)status, (unsigned long long)damage.memory_bytes);
  status = zarvo_decompress2(&params, frame.data, frame.size, out, sizeof out, &bytes);
  /* The least is reported here too and not this frame's need, which shows that the limit is judged
     before the data. */
  check(status == ZARVO_MEMORY_LIMIT && damage.memory_bytes == leastBytes, "decompress2 under 1 MiB: %llu",
        (unsigned long long)damage.memory_bytes);
  /* Enough for the smallest frame, not for this one: said at its head. */
  params.memlimit = leastBytes;
  check(zarvo_decoder_create(&params, &decoder) == ZARVO_OK, "a decoder that the smallest frame fits");
  /* The limit now lets the decoder be created, and the frame's own need becomes known only with
     its head, which names the option. */
  status = zarvo_decoder_push(decoder, frame.data, frame.size, &consumed, out, sizeof out, &bytes);
  check(status == ZARVO_MEMORY_LIMIT && damage.memory_bytes == frameBytes, "its frame: status %d, %llu bytes needed",
        (int)status, (unsigned long long)damage.memory_bytes);
  zarvo_decoder_free(decoder);
  /* A caller of an older header, whose zarvo_damage has no such field, does not get it. */
  params.size = offsetof(zarvo_params, flags);
  damage.memory_bytes = 7;
  status = zarvo_compress2(&params, input.data, input.size, out, sizeof out, &bytes);
  /* The 7 has to survive: writing the field would overwrite memory behind the smaller record of
     such a caller. */
  check(status == ZARVO_MEMORY_LIMIT && damage.memory_bytes == 7, "an older caller's damage: status %d, %llu",
        (int)status, (unsigned long long)damage.memory_bytes);
  params.size = sizeof params;
  release(&input);
  release(&frame);
}

/* With ZARVO_FLAG_CONCATENATED, a decoder reads frame after frame as the one-shot functions do. */
static void checkConcatenatedDecoder(void) {
  Bytes first = {0}, second = {0}, frames = {0}, expected = {0};
  zarvo_params params = framedParams(ZARVO_PROFILE_DEFAULT, 2);
  const zarvo_params writing = framedParams(ZARVO_PROFILE_B, 2);
  zarvo_damage damage;
  /* All at once, 7 bytes and 1000 bytes at a time, so that the border between the frames falls in
     the middle of a piece as well. */
  size_t pieces[] = {(size_t)-1, 7, 1000};
  size_t i, produced, firstBytes;
  zarvo_status status;
  makeInput(&first, 9000, 73, 1);
  makeInput(&second, 6000, 79, 0);
  framedCompress(&writing, &first, &frames);
  /* Where the second frame begins, taken before it is appended. */
  firstBytes = frames.size;
  framedCompress(&writing, &second, &frames);
  append(&expected, first.data, first.size);
  append(&expected, second.data, second.size);
  params.flags = ZARVO_FLAG_CONCATENATED;
  params.damage = &damage;
  for (i = 0; i < sizeof pieces / sizeof pieces[0]; ++i) {
    Driven driven;
    zarvo_status last = ZARVO_OK;
    size_t consumed;
    memset(&driven, 0, sizeof driven);
    driven.input = &frames;
    if (!check(zarvo_decoder_create(&params, &driven.decoder) == ZARVO_OK, "create")) return;
    /* In this mode the end of a frame does not end the pushing, since another frame may follow, so
       the loop goes on to the last byte. */
    while (last == ZARVO_OK && driven.position < frames.size) {
      last = pushOnce(&driven, pieces[i], 333, &consumed, &produced);
    }
    /* Only finish can say that no further frame comes. It is left out when a push has already
       failed, so that the failing status reaches the check. */
    if (last == ZARVO_OK) {
      do {
        last = finishOnce(&driven, 333, &produced);
      } while (last == ZARVO_MORE_OUTPUT);
    }
    check(last == ZARVO_STREAM_END && sameBytes(&driven.output, expected.data, expected.size),
          "two frames in pieces of %zu: status %d, %zu bytes", pieces[i], (int)last, driven.output.size);
    zarvo_decoder_free(driven.decoder);
    release(&driven.output);
  }
  /* After a frame: garbage is trailing, a cut head truncated, each at where the frame ends; damage
   * in the second frame is placed from the first frame's start. */
  {
    /* What stands behind two whole frames decides the status: bytes that cannot begin a frame are
       trailing, while the first bytes of a frame's head are a frame cut short. */
    static const struct {
      const char *tail;
      size_t tailBytes;
      zarvo_status status;
      const char *reason;
    } tails[] = {{"xy", 2, ZARVO_TRAILING_BYTES, "trailing bytes after the frame"},
                 {"\x89\x5a\x56", 3, ZARVO_TRUNCATED, "compressed data is truncated"}};
    for (i = 0; i < 2; ++i) {
      Bytes data = {0};
      Driven driven;
      zarvo_status last = ZARVO_OK;
      size_t consumed;
      append(&data, frames.data, frames.size);
      append(&data, tails[i].tail, tails[i].tailBytes);
      memset(&driven, 0, sizeof driven);
      driven.input = &data;
      zarvo_decoder_create(&params, &driven.decoder);
      while (last == ZARVO_OK && driven.position < data.size) last = pushOnce(&driven, 100, wide, &consumed, &produced);
      if (last == ZARVO_OK) last = finishOnce(&driven, wide, &produced);
      /* The offset is that of the first byte after the frames, and everything decoded before it
         must have been given out. */
      check(last == tails[i].status && damage.offset == frames.size && damage.reason != NULL &&
                strcmp(damage.reason, tails[i].reason) == 0 && sameBytes(&driven.output, expected.data, expected.size),
            "two frames and \"%s\": status %d at %llu", tails[i].tail, (int)last, (unsigned long long)damage.offset);
      zarvo_decoder_free(driven.decoder);
      release(&driven.output);
      release(&data);
    }
  }
  {
    Bytes data = {0};
    zarvo_decoder *decoder = NULL;
    unsigned char *out = malloc(expected.size);
    size_t consumed;
    append(&data, frames.data, frames.size);
    /* Byte 17 counted from the second frame's head, as in the tests of a single frame. */
    data.data[firstBytes + 17] ^= 1; /* the second frame's block 0 record */
    zarvo_decoder_create(&params, &decoder);
    status = zarvo_decoder_push(decoder, data.data, data.size, &consumed, out, expected.size, &produced);
    if (status == ZARVO_OK) status = zarvo_decoder_finish(decoder, out, expected.size, &produced);
    /* Blocks are numbered anew in each frame, but offsets run on through the data. Block 0 at
       firstBytes + 16 therefore names the second frame's first record. */
    check(status == ZARVO_DAMAGED && damage.block == 0 && damage.offset == firstBytes + 16,
          "damage in the second frame: status %d, block %llu at %llu", (int)status, (unsigned long long)damage.block,
          (unsigned long long)damage.offset);
    zarvo_decoder_free(decoder);
    free(out);
    release(&data);
  }
  release(&first);
  release(&second);
  release(&frames);
  release(&expected);
}

/* report_coded is called instead of report, with the compressed bytes done stands for: at the end
 * the frame's head, records and payloads, the same both ways; a caller whose params end before the
 * field is not called there. The plain format's compression counts none. */
typedef struct {
  /* Counts calls of the older callback. It must stay 0 while report_coded is in force. */
  int reports;
  int codedReports;
  uint64_t done;
  /* The compressed bytes of the latest report. Only logCodedReport sets it. */
  uint64_t coded;
} CodedLog;

/* Its shape is that of report; the answer 0 lets the work go on. */
static int logCountedReport(void *opaque, uint64_t done, uint64_t total) {
  CodedLog *log = opaque;
  (void)total;
  ++log->reports;
  log->done = done;
  return 0;
}

/* Gets one figure more than logCountedReport, and counts separately so that the test can tell
   which of the two was called. */
static int logCodedReport(void *opaque, uint64_t done, uint64_t total, uint64_t coded) {
  CodedLog *log = opaque;
  (void)total;
  ++log->codedReports;
  log->done = done;
  log->coded = coded;
  return 0;
}

static void checkCodedReport(void) {
  Bytes input = {0}, frame = {0};
  zarvo_params params = framedParams(ZARVO_PROFILE_A, 2);
  CodedLog log;
  zarvo_frame_info info;
  void *out = NULL;
  size_t bytes = 0;
  uint64_t blocksEnd;
  int direction;
  /* 300000 bytes fill 73 blocks of 4096 and part of another, which gives a good number of reports. */
  makeInput(&input, 300000, 89, 1);
  framedCompress(&params, &input, &frame);
  memset(&info, 0, sizeof info);
  info.size = sizeof info;
  check(zarvo_frame_info_buffer(frame.data, frame.size, 0, &info) == ZARVO_OK, "the frame's information");
  /* The end record and footer follow the blocks: 29 + 20 per block + 12 bytes. */
  blocksEnd = frame.size - 41 - 20 * info.blocks;
  /* Both callbacks are set, so the test shows which one the library prefers. */
  params.report = logCountedReport;
  params.report_coded = logCodedReport;
  params.opaque = &log;
  /* The same expectations for compressing and decompressing: the last report has to name the same
     number of coded bytes from either side. */
  for (direction = 0; direction < 2; ++direction) {
    zarvo_status status;
    memset(&log, 0, sizeof log);
    status = direction == 0 ? zarvo_compress2_alloc(&params, input.data, input.size, &out, &bytes)
                            : zarvo_decompress2_alloc(&params, frame.data, frame.size, &out, &bytes);
    check(status == ZARVO_OK && log.reports == 0 && log.codedReports > 0 && log.done == input.size &&
              log.coded == blocksEnd,
          "%s with report_coded: status %d, %d reports, %d coded, last %llu of %zu, coded %llu of %llu",
          direction == 0 ? "compress2" : "decompress2", (int)status, log.reports, log.codedReports,
          (unsigned long long)log.done, input.size, (unsigned long long)log.coded, (unsigned long long)blocksEnd);
    zarvo_free(out);
    out = NULL;
  }
  memset(&log, 0, sizeof log);
  /* The caller's struct now ends before report_coded. The pointer is still in memory, but the
     library must not look at it and has to use report instead. */
  params.size = offsetof(zarvo_params, report_coded);
  check(zarvo_decompress2_alloc(&params, frame.data, frame.size, &out, &bytes) == ZARVO_OK && log.codedReports == 0 &&
            log.reports > 0,
        "params that end before report_coded: %d reports, %d coded", log.reports, log.codedReports);
  zarvo_free(out);
  out = NULL;
  params.size = sizeof params;
  /* In the plain format the callback is called just the same, with 0 for the coded bytes. */
  params.framed = 0;
  memset(&log, 0, sizeof log);
  check(zarvo_compress2_alloc(&params, input.data, input.size, &out, &bytes) == ZARVO_OK && log.codedReports > 0 &&
            log.coded == 0,
        "plain compress2 with report_coded: %d coded, coded %llu", log.codedReports, (unsigned long long)log.coded);
  zarvo_free(out);
  release(&input);
  release(&frame);
}

/* Reads eight bytes with the lowest first, whatever the machine's own order: 2, 1 and six zeros
   give 258. */
static uint64_t littleEndian64(const unsigned char *bytes) {
  uint64_t value = 0;
  int i;
  for (i = 7; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

/* A damaged block, through the stream function: decoding as it goes, the blocks before it and
 * what it decoded are written, and the status says so; verified, only the blocks before it. A
 * caller whose params end before verified_output decodes as it goes. */
static void checkVerifiedOutput(void) {
  Bytes input = {0}, frame = {0};
  zarvo_params params = framedParams(ZARVO_PROFILE_A, 2);
  zarvo_damage damage;
  Streams streams;
  size_t record;
  int mode;
  /* Exactly three blocks, so the bytes written can be compared with multiples of 4096. */
  makeInput(&input, 3 * 4096, 97, 1);
  framedCompress(&params, &input, &frame);
  /* Block 1's record follows block 0's record (25 bytes) and payload; its payload is damaged
   * past its plain header. */
  record = 16 + 25 + (size_t)littleEndian64(frame.data + 16 + 5);
  /* Half-way through the payload, so some of the block is decoded before the damage is noticed. */
  frame.data[record + 25 + 8 + (size_t)littleEndian64(frame.data + record + 5) / 2] ^= 0x10;
  params.damage = &damage;
  for (mode = 0; mode < 3; ++mode) {
    zarvo_status status;
    /* Only mode 1 asks for verified output in a way the library can see. */
    const int verified = mode == 1;
    params.verified_output = mode == 0 ? 0 : 1;
    /* In mode 2 the field is set to 1 but lies past the size given, so the library has to act as
       if it were not there. */
    params.size = mode == 2 ? offsetof(zarvo_params, verified_output) : sizeof params;
    initStreams(&streams, frame.data, frame.size, 1000);
    params.opaque = &streams;
    status = zarvo_decompress2_stream(&params, readMemory, writeMemory);
    /* Verified output stops after block 0, at exactly 4096 bytes. Otherwise part or all of block 1
       is written too, so the size lies above 4096 and at most at 8192, and the status warns of
       those bytes. The first block must be right in every mode. */
    check(status == (verified ? ZARVO_DAMAGED : ZARVO_DAMAGED_WRITTEN) && damage.block == 1 &&
              damage.offset == record && damage.reason != NULL &&
              (verified ? streams.written.size == 4096 : streams.written.size > 4096 && streams.written.size <= 8192) &&
              sameMemory(streams.written.data, input.data, 4096),
          "a damaged block, %s: status %d, block %llu at %llu, %zu bytes written",
          mode == 0 ? "as it decodes" : mode == 1 ? "verified" : "verified past the caller's size", (int)status,
          (unsigned long long)damage.block, (unsigned long long)damage.offset, streams.written.size);
    release(&streams.written);
  }
  params.size = sizeof params;
  /* Only 0 and 1 have a meaning, and the refusal has to come before the input is touched. */
  params.verified_output = 2;
  initStreams(&streams, frame.data, frame.size, 1000);
  check(zarvo_decompress2_stream(&params, readMemory, writeMemory) == ZARVO_BAD_ARGUMENT && streams.readCalls == 0,
        "verified_output = 2 is refused before anything is read");
  release(&input);
  release(&frame);
}

/* More threads asked for than the process has processors: no more workers than processors run. */
typedef struct {
  /* The largest number of threads seen at any report. */
  long most;
} ThreadWatch;

/* Counts the threads at each report, that is while the workers are busy. Counting after the call
   would be too late, when they may have gone. */
static int watchThreads(void *opaque, uint64_t done, uint64_t total) {
  ThreadWatch *watch = opaque;
  const long now = processThreads();
  (void)done;
  (void)total;
  if (now > watch->most) watch->most = now;
  return 0;
}

static void checkThreadsClamped(void) {
  Bytes input = {0};
  /* Far more than any machine could start, so a library that took the number literally would fail
     or be noticed. */
  zarvo_params params = framedParams(ZARVO_PROFILE_A, 1000000);
  ThreadWatch watch = {0};
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  void *out = NULL;
  size_t bytes;
  zarvo_status status;
  makeInput(&input, 48 * 4096, 83, 0); /* 48 blocks, all in flight at once */
  params.report = watchThreads;
  params.opaque = &watch;
  status = zarvo_compress2_alloc(&params, input.data, input.size, &out, &bytes);
  /* The workers and this thread, and one a sanitizer may run for itself. */
  check(status == ZARVO_OK && watch.most >= 2 && watch.most <= processors + 2,
        "threads = 1000000 on %ld processors: status %d, %ld threads at most", processors, (int)status, watch.most);
  zarvo_free(out);
  release(&input);
}

/* ---- reading at random */

enum { firstBytes = 5 * 4096 + 1000, secondBytes = 2 * 4096 + 123, contentsBytes = firstBytes + secondBytes };

/* Two frames of blocks of 4096 bytes (text, then binary), as a buffer and as a file. */
typedef struct {
  /* The uncompressed bytes of both frames in a row. Positions in the range calls are indexes into
     this. */
  Bytes contents;
  /* Both frames in a row, sound. rangeEverywhere recognises it by its address, so damaged data has
     to be put into another buffer. */
  Bytes data;
  size_t secondFrame; /* offset of the second frame's head */
  /* The file with the same bytes, until a test writes something else there. */
  char path[4200];
} Frames;

/* Fills the struct afresh without freeing anything, so releaseFrames must have been called on it
   before it is used again. The seeds are fixed, so each test gets the same two frames. */
static void makeFrames(Frames *frames) {
  Bytes first = {0}, second = {0};
  const zarvo_params params = framedParams(ZARVO_PROFILE_A, 2);
  memset(frames, 0, sizeof *frames);
  makeInput(&first, firstBytes, 61, 1);
  makeInput(&second, secondBytes, 67, 0);
  framedCompress(&params, &first, &frames->data);
  /* The length after the first frame is the offset at which the second begins. */
  frames->secondFrame = frames->data.size;
  framedCompress(&params, &second, &frames->data);
  append(&frames->contents, first.data, first.size);
  append(&frames->contents, second.data, second.size);
  scratchPath(frames->path, sizeof frames->path, "frames.zv");
  writeFile(frames->path, frames->data.data, frames->data.size);
  release(&first);
  release(&second);
}

/* Frees the memory only; the file stays in the scratch folder and the next makeFrames overwrites
   it. */
static void releaseFrames(Frames *frames) {
  release(&frames->contents);
  release(&frames->data);
}

/* The information on a block that is expected to exist. On failure the check is counted and the
   caller gets whatever the record then holds. */
static zarvo_block_info blockOf(const Bytes *data, uint64_t frameOffset, uint64_t block) {
  zarvo_block_info info;
  memset(&info, 0, sizeof info);
  info.size = sizeof info;
  check(zarvo_block_info_buffer(data->data, data->size, frameOffset, block, &info) == ZARVO_OK,
        "block_info_buffer of block %llu", (unsigned long long)block);
  return info;
}

/* Compares field by field, because a memcmp of two structs would also compare padding, whose bytes
   are not defined. */
static int sameBlock(const zarvo_block_info *a, const zarvo_block_info *b) {
  return a->size == b->size && a->offset == b->offset && a->uncompressed_start == b->uncompressed_start &&
         a->uncompressed_bytes == b->uncompressed_bytes && a->compressed_bytes == b->compressed_bytes &&
         a->checksum == b->checksum;
}

typedef struct {
  uint64_t done;
  uint64_t total;
  /* Calls so far. A test that uses the log again must set it to 0, or cancelAt would count from
     the earlier run. */
  long calls;
  long cancelAt; /* the call that answers non-zero; -1: none */
} ReportLog;

/* Answers 1 on the call whose number, counted from 0, is cancelAt: with 1, the first report goes
   on and the second cancels. The value -1 is never reached. */
static int logReport(void *opaque, uint64_t done, uint64_t total) {
  ReportLog *log = opaque;
  log->done = done;
  log->total = total;
  return log->calls++ == log->cancelAt;
}

/* The range through all three functions: each gives status, and on ZARVO_OK the contents' bytes;
 * *written is what the buffer function wrote. */
static int rangeEverywhere(const Frames *frames, const Bytes *data, const zarvo_params *params, uint64_t start,
                           uint64_t stop, zarvo_status status, size_t *written, const char *name) {
  /* The file and stream functions read the file at frames->path, so they are tried only when data
     is the sound buffer that the file was made from. For any other buffer the range goes through
     the buffer function alone. */
  const char *path = data == &frames->data ? frames->path : NULL;
  /* One byte more than the contents, so that a range running one byte past the end is refused for
     its end and not for the room. */
  unsigned char *out = malloc(contentsBytes + 1);
  /* A number that no range here can give, so a call that leaves it unset is noticed. */
  size_t bytes = 12345;
  zarvo_status got;
  int ok = 1;
  Streams streams;
  /* A copy, as opaque has to point to the streams of this call while the caller's parameters stay
     as they are. */
  zarvo_params streamParams = *params;
  initStreams(&streams, NULL, 0, 0);
  streamParams.opaque = &streams;
  got = zarvo_decompress_range_buffer(params, data->data, data->size, start, stop, out, contentsBytes + 1, &bytes);
  ok &= check(got == status, "%s: range_buffer [%llu, %llu) gave %d, expected %d", name, (unsigned long long)start,
              (unsigned long long)stop, (int)got, (int)status);
  if (status == ZARVO_OK) {
    /* The length is tested first, so the comparison stays within the contents. */
    ok &= check(bytes == stop - start && sameMemory(out, frames->contents.data + start, bytes),
                "%s: range_buffer [%llu, %llu) gave %zu other bytes", name, (unsigned long long)start,
                (unsigned long long)stop, bytes);
  }
  *written = bytes;
  if (path != NULL) {
    /* Writes bytes again, which is why the buffer function's count has been put away before this. */
    got = zarvo_decompress_range_file(params, path, start, stop, out, contentsBytes + 1, &bytes);
    ok &= check(got == status && (status != ZARVO_OK || sameMemory(out, frames->contents.data + start, bytes)),
                "%s: range_file gave %d", name, (int)got);
    got = zarvo_decompress_range_stream(&streamParams, path, start, stop, writeMemory);
    ok &= check(got == status && (status != ZARVO_OK || sameBytes(&streams.written, frames->contents.data + start,
                                                                   (size_t)(stop - start))),
                "%s: range_stream gave %d and %zu bytes", name, (int)got, streams.written.size);
    /* Also after a failure the functions have to agree on how far they got. */
    ok &= check(status == ZARVO_OK || streams.written.size == *written,
                "%s: range_stream wrote %zu bytes, range_buffer %zu", name, streams.written.size, *written);
  }
  release(&streams.written);
  free(out);
  return ok;
}

/* Any range of the contents, at block edges, inside one block, across blocks and frames, at the
 * end; refused past the end and where the buffer is short, before anything is decoded. */
static void checkRanges(void) {
  static const struct {
    const char *name;
    uint64_t start, stop;
  } cases[] = {
      {"nothing, at the start", 0, 0},
      {"the first byte", 0, 1},
      {"a block, edge to edge", 4096, 8192},
      {"inside one block", 5000, 6000},
      {"across several blocks", 4000, 17000},
      {"the last byte of a frame and the first of the next", firstBytes - 1, firstBytes + 1},
      {"across the two frames", firstBytes - 5000, firstBytes + 5000},
      {"to the end", contentsBytes - 7, contentsBytes},
      {"everything", 0, contentsBytes},
      {"nothing, at the end", contentsBytes, contentsBytes},
  };
  /* The last one asks for no bytes at all, yet its position lies outside the contents. Nothing at
     the very end, among the cases above, is allowed. */
  static const struct {
    const char *name;
    uint64_t start, stop;
  } refused[] = {
      {"start past stop", 10, 5},
      {"past the end by a byte", contentsBytes - 5, contentsBytes + 1},
      {"nothing, past the end", contentsBytes + 1, contentsBytes + 1},
  };
  Frames frames;
  Bytes plain = {0};
  zarvo_params params = framedParams(ZARVO_PROFILE_DEFAULT, 2);
  unsigned char out[200];
  size_t i, bytes;
  zarvo_status status;
  makeFrames(&frames);
  /* Of these, 4000 to 17000 touches blocks 0 to 4: the last 96 bytes of the first, three whole
     ones and 616 bytes of the last. firstBytes is 21480, so the range from 21479 to 21481 takes
     one byte from each frame. */
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    rangeEverywhere(&frames, &frames.data, &params, cases[i].start, cases[i].stop, ZARVO_OK, &bytes, cases[i].name);
  }
  for (i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
    rangeEverywhere(&frames, &frames.data, &params, refused[i].start, refused[i].stop, ZARVO_BAD_ARGUMENT, &bytes,
                    refused[i].name);
    check(bytes == 0, "%s: %zu bytes written", refused[i].name, bytes);
  }
  /* 200 bytes asked for with room for 199: nothing fits partly, and bytes tells the room needed. */
  status = zarvo_decompress_range_buffer(&params, frames.data.data, frames.data.size, 100, 300, out, 199, &bytes);
  check(status == ZARVO_BUFFER_TOO_SMALL && bytes == 200, "a short buffer: status %d, %zu bytes", (int)status, bytes);

  /* Plain data has no blocks; the plain format has no frames. */
  append(&plain, "", 0);
  {
    void *packed = NULL;
    size_t packedBytes = 0;
    check(zarvo_compress_alloc(ZARVO_PROFILE_A, 0, frames.contents.data, 5000, &packed, &packedBytes) == ZARVO_OK,
          "compress plain data");
    append(&plain, packed, packedBytes);
    zarvo_free(packed);
  }
  /* Plain data does not name its profile, so the right one is given, and the refusal cannot be due
     to that. */
  params.profile = ZARVO_PROFILE_A;
  status = zarvo_decompress_range_buffer(&params, plain.data, plain.size, 0, 10, out, sizeof out, &bytes);
  check(status == ZARVO_BAD_ARGUMENT, "a range of plain data: status %d", (int)status);
  status = zarvo_decompress_block_buffer(&params, plain.data, plain.size, 0, 0, out, sizeof out, &bytes);
  check(status == ZARVO_BAD_ARGUMENT, "a block of plain data: status %d", (int)status);
  /* The data is framed and sound, but the parameters say not to treat it as such. */
  params.framed = 0;
  status = zarvo_decompress_range_buffer(&params, frames.data.data, frames.data.size, 0, 10, out, sizeof out, &bytes);
  check(status == ZARVO_BAD_ARGUMENT, "a range with framed = 0: status %d", (int)status);
  releaseFrames(&frames);
  release(&plain);
}

/* What a block listing was given, up to a stop. */
typedef struct {
  /* Room for the larger of the two frames, which has six blocks, with two to spare. */
  zarvo_block_info infos[8];
  /* Counts every call, also those past the array's end, so too many blocks show in the count and
     are not stored. */
  size_t count;
  size_t stopAfter; /* answer non-zero after this many */
} BlockList;

static int listBlock(void *opaque, const zarvo_block_info *info) {
  BlockList *list = (BlockList *)opaque;
  if (list->count < sizeof list->infos / sizeof list->infos[0]) list->infos[list->count] = *info;
  ++list->count;
  /* The second call with stopAfter = 2 answers 1, and that block is already counted. SIZE_MAX lets
     the listing run to its end. */
  return list->count >= list->stopAfter;
}

/* The listing of a frame's blocks in one walk: what zarvo_block_info gives block by block, from a
 * file and a buffer; stopped by its callback; none of plain data. */
static void checkBlockLists(const Frames *frames) {
  const uint64_t offsets[] = {0, frames->secondFrame};
  /* 21480 bytes take five full blocks and one of 1000 bytes; 8315 take two full blocks and one of
     123. */
  const size_t blocks[] = {6, 3};
  BlockList list;
  zarvo_status status;
  void *plain = NULL;
  size_t plainBytes = 0, frame, i;
  for (frame = 0; frame < 2; ++frame) {
    memset(&list, 0, sizeof list);
    list.stopAfter = SIZE_MAX;
    status = zarvo_block_list_file(frames->path, offsets[frame], listBlock, &list);
    check(status == ZARVO_OK && list.count == blocks[frame], "block_list_file of frame %zu: status %d, %zu blocks",
          frame, (int)status, list.count);
    /* Bounded by both numbers: a listing that was too long would otherwise lead to reads past the
       blocks that exist. */
    for (i = 0; i < list.count && i < blocks[frame]; ++i) {
      const zarvo_block_info info = blockOf(&frames->data, offsets[frame], i);
      check(sameBlock(&list.infos[i], &info), "block_list_file of frame %zu: block %zu differs", frame,
            i);
    }
  }
  memset(&list, 0, sizeof list);
  list.stopAfter = 2;
  status = zarvo_block_list_buffer(frames->data.data, frames->data.size, 0, listBlock, &list);
  /* A callback that stops gives the status of a cancelled call and not that of a success, so a
     caller who stops on purpose has to expect it. */
  check(status == ZARVO_CANCELLED && list.count == 2, "a listing stopped after 2: status %d, %zu blocks", (int)status,
        list.count);
  list.count = 0;
  list.stopAfter = SIZE_MAX;
  check(zarvo_compress_alloc(ZARVO_PROFILE_A, 0, frames->contents.data, 5000, &plain, &plainBytes) == ZARVO_OK,
        "compress plain data");
  status = zarvo_block_list_buffer(plain, plainBytes, 0, listBlock, &list);
  /* The callback must not have run at all, which the count reset above shows. */
  check(status == ZARVO_BAD_ARGUMENT && list.count == 0, "a listing of plain data: status %d", (int)status);
  zarvo_free(plain);
  /* The offset right after the last frame, where no byte is left. Inside the data, an offset at
     which no frame begins is answered differently, as checkBlocks shows. */
  status = zarvo_block_list_buffer(frames->data.data, frames->data.size, frames->data.size, listBlock, &list);
  check(status == ZARVO_BAD_ARGUMENT, "a listing past the last frame: status %d", (int)status);
  check(zarvo_block_list_file(frames->path, 0, NULL, &list) == ZARVO_BAD_ARGUMENT, "a listing without a callback");
}

/* Each block by its number, from a buffer and a file, and its information from both. */
static void checkBlocks(void) {
  Frames frames;
  const zarvo_params params = framedParams(ZARVO_PROFILE_DEFAULT, 2);
  /* Exactly one full block, the largest that a call here may have to hold. */
  unsigned char out[4096];
  zarvo_frame_info frame;
  zarvo_block_info fromFile;
  uint64_t block;
  size_t bytes;
  zarvo_status status;
  makeFrames(&frames);
  memset(&frame, 0, sizeof frame);
  frame.size = sizeof frame;
  check(zarvo_frame_info_buffer(frames.data.data, frames.data.size, 0, &frame) == ZARVO_OK, "frame_info");
  /* The number of blocks comes from the frame's own information, so the loop covers each of them,
     the short last one included. */
  for (block = 0; block < frame.blocks; ++block) {
    const zarvo_block_info info = blockOf(&frames.data, 0, block);
    memset(&fromFile, 0, sizeof fromFile);
    fromFile.size = sizeof fromFile;
    check(zarvo_block_info_file(frames.path, 0, block, &fromFile) == ZARVO_OK &&
              sameBlock(&fromFile, &info),
          "block %llu: block_info_file and _buffer differ", (unsigned long long)block);
    status = zarvo_decompress_block_buffer(&params, frames.data.data, frames.data.size, 0, block, out, sizeof out,
                                           &bytes);
    /* The first frame starts at 0 in the contents, so the block's start in its frame is also its
       place there. */
    check(status == ZARVO_OK && bytes == info.uncompressed_bytes &&
              sameMemory(out, frames.contents.data + info.uncompressed_start, bytes),
          "block %llu from the buffer: status %d, %zu bytes", (unsigned long long)block, (int)status, bytes);
    /* Cleared because the buffer function has just left the right bytes in it, which would hide a
       file function that wrote nothing. */
    memset(out, 0, sizeof out);
    status = zarvo_decompress_block_file(&params, frames.path, 0, block, out, sizeof out, &bytes);
    check(status == ZARVO_OK && bytes == info.uncompressed_bytes &&
              sameMemory(out, frames.contents.data + info.uncompressed_start, bytes),
          "block %llu from the file: status %d, %zu bytes", (unsigned long long)block, (int)status, bytes);
  }
  status = zarvo_decompress_block_file(&params, frames.path, frames.secondFrame, 0, out, sizeof out, &bytes);
  /* Block numbers start again in the second frame, whose contents begin at firstBytes. */
  check(status == ZARVO_OK && bytes == 4096 && sameMemory(out, frames.contents.data + firstBytes, bytes),
        "the second frame's first block: status %d", (int)status);
  /* Numbers run from 0, so the count itself is the first one that does not exist. */
  status = zarvo_decompress_block_buffer(&params, frames.data.data, frames.data.size, 0, frame.blocks, out,
                                         sizeof out, &bytes);
  check(status == ZARVO_BAD_ARGUMENT && bytes == 0, "the block past the last: status %d", (int)status);
  status = zarvo_decompress_block_buffer(&params, frames.data.data, frames.data.size, 1, 0, out, sizeof out, &bytes);
  check(status == ZARVO_TRAILING_BYTES, "a frame offset where no frame begins: status %d", (int)status);
  /* A full block with one byte too little room: refused as a whole, with the size needed. */
  status = zarvo_decompress_block_buffer(&params, frames.data.data, frames.data.size, 0, 1, out, 4095, &bytes);
  check(status == ZARVO_BUFFER_TOO_SMALL && bytes == 4096, "a short buffer: status %d, %zu bytes", (int)status, bytes);
  /* Shares these frames, and needs the file as makeFrames has written it. */
  checkBlockLists(&frames);
  releaseFrames(&frames);
}

/* A damaged block that a range meets fails with its block and offset, having written the bytes
 * before it; ranges that do not meet it read on. */
static void checkRandomDamage(void) {
  Frames frames;
  Bytes damaged = {0};
  zarvo_params params = framedParams(ZARVO_PROFILE_DEFAULT, 2);
  zarvo_damage damage;
  zarvo_block_info second, fourth, later;
  unsigned char out[4096];
  size_t bytes;
  zarvo_status status;
  makeFrames(&frames);
  /* The numbers count from 0: this is block 2, the third of the first frame, and the next one is
     block 4. The last is block 1 of the second frame. */
  second = blockOf(&frames.data, 0, 2);
  fourth = blockOf(&frames.data, 0, 4);
  later = blockOf(&frames.data, frames.secondFrame, 1);
  params.damage = &damage;
#define AT(info, number) (damage.reason != NULL && damage.block == (number) && damage.offset == (info).offset)

  append(&damaged, frames.data.data, frames.data.size);
  /* Past the record of 25 bytes and the 8 that begin the payload, so the records of the frame
     still hold and only decoding this block can fail. */
  damaged.data[second.offset + 25 + 8 + 30] ^= 0x20; /* inside block 2's coded stream */
  /* The file gets the same damage, for the single-block call below that reads from it. */
  writeFile(frames.path, damaged.data, damaged.size);
  rangeEverywhere(&frames, &damaged, &params, 100, contentsBytes, ZARVO_DAMAGED, &bytes, "a range over block 2");
  /* The range starts at 100, so blocks 0 and 1 give 8192 - 100 = 8092 bytes before block 2 stops
     it. */
  check(AT(second, 2) && bytes == 2 * 4096 - 100, "the range stopped at block %llu, offset %llu, after %zu bytes",
        (unsigned long long)damage.block, (unsigned long long)damage.offset, bytes);
  /* The range ends at 8192, the very first byte of the damaged block, and must not touch it. The
     one after it starts at 12288, right behind that block. */
  rangeEverywhere(&frames, &damaged, &params, 0, 2 * 4096, ZARVO_OK, &bytes, "the blocks before");
  rangeEverywhere(&frames, &damaged, &params, 3 * 4096, contentsBytes, ZARVO_OK, &bytes, "the blocks after");
  status = zarvo_decompress_block_file(&params, frames.path, 0, 2, out, sizeof out, &bytes);
  /* A single block is given whole or not at all, so bytes is 0 here although the range above gave
     what came before. */
  check(status == ZARVO_DAMAGED && AT(second, 2) && bytes == 0, "block 2: status %d", (int)status);
  status = zarvo_decompress_block_buffer(&params, damaged.data, damaged.size, 0, 3, out, sizeof out, &bytes);
  /* The empty reason also shows that the success has cleared the damage of the call before. */
  check(status == ZARVO_OK && damage.reason == NULL, "block 3: status %d", (int)status);

  /* A record that does not hold fails whatever the range, since its frame is read whole first;
   * the frame after the range is not read. */
  memcpy(damaged.data, frames.data.data, frames.data.size);
  /* This time the record is changed and not the payload, so the frame's own description no longer
     holds. */
  damaged.data[fourth.offset + 3] ^= 1;
  rangeEverywhere(&frames, &damaged, &params, 0, 10, ZARVO_DAMAGED, &bytes, "a range before a damaged record");
  check(AT(fourth, 4) && bytes == 0, "the damaged record: block %llu at %llu", (unsigned long long)damage.block,
        (unsigned long long)damage.offset);
  memcpy(damaged.data, frames.data.data, frames.data.size);
  damaged.data[later.offset + 25 + 8 + 30] ^= 0x20;
  /* The range covers the first frame to its last byte and ends where the damaged one begins. */
  rangeEverywhere(&frames, &damaged, &params, 0, firstBytes, ZARVO_OK, &bytes, "the first frame, the second damaged");
  /* 5000 bytes into the second frame lies in its block 1, which covers 4096 to 8191. One byte is
     enough to make the whole block be decoded. */
  rangeEverywhere(&frames, &damaged, &params, firstBytes + 5000, firstBytes + 5001, ZARVO_DAMAGED, &bytes,
                  "a byte of the damaged block of the second frame");
  check(AT(later, 1), "the second frame's block: %llu at %llu", (unsigned long long)damage.block,
        (unsigned long long)damage.offset);
#undef AT
  /* Puts the sound frames back, so that the file agrees with frames.data again. */
  writeFile(frames.path, frames.data.data, frames.data.size);
  releaseFrames(&frames);
  release(&damaged);
}

/* The rules of a framed call: the memory limit and the profile, checked before decoding; the
 * report, which hears whole blocks and may cancel; the write callback's and the file's failures. */
static void checkRandomRules(void) {
  Frames frames;
  zarvo_params params = framedParams(ZARVO_PROFILE_DEFAULT, 2);
  zarvo_damage damage;
  /* The last value, -1, lets every report go on until the test asks for a cancel. */
  ReportLog log = {0, 0, 0, -1};
  Streams streams;
  unsigned char out[3 * 4096];
  size_t bytes;
  zarvo_status status;
  makeFrames(&frames);
  params.damage = &damage;
  /* One byte less than a single worker needs for these frames. */
  params.memlimit = zarvo_worker_memory_bytes(ZARVO_PROFILE_A, 0, 4096) - 1;
  status = zarvo_decompress_range_file(&params, frames.path, 0, 10, out, sizeof out, &bytes);
  /* The number reported has to be the exact need: given as the new limit, it must let the same
     call succeed, which the next lines try. */
  check(status == ZARVO_MEMORY_LIMIT && damage.memory_bytes == params.memlimit + 1,
        "a memory limit below one worker: status %d, %llu bytes", (int)status, (unsigned long long)damage.memory_bytes);
  params.memlimit += 1;
  check(zarvo_decompress_range_file(&params, frames.path, 0, 10, out, sizeof out, &bytes) == ZARVO_OK,
        "a memory limit of one worker");
  params.memlimit = 0;
  params.profile = ZARVO_PROFILE_B;
  status = zarvo_decompress_block_file(&params, frames.path, 0, 0, out, sizeof out, &bytes);
  check(status == ZARVO_PROFILE_MISMATCH, "the other profile: status %d", (int)status);
  /* As for whole frames, the flag confines the named profile to plain data. */
  params.flags = ZARVO_FLAG_PLAIN_PROFILE;
  status = zarvo_decompress_block_file(&params, frames.path, 0, 0, out, sizeof out, &bytes);
  check(status == ZARVO_OK, "the other profile for plain data alone: status %d", (int)status);

  params.report = logReport;
  params.opaque = &log;
  status = zarvo_decompress_range_file(&params, frames.path, 5000, 9000, out, sizeof out, &bytes);
  /* The range asks for 4000 bytes from the middle of block 1 to the middle of block 2. The report
     counts the two whole blocks that have to be decoded, 8192 bytes. */
  check(status == ZARVO_OK && log.done == 8192 && log.total == 8192, "the report heard %llu of %llu",
        (unsigned long long)log.done, (unsigned long long)log.total);
  /* The run before has counted its own reports, and cancelAt is measured from 0. */
  log.calls = 0;
  log.cancelAt = 1; /* after the first block */
  status = zarvo_decompress_range_file(&params, frames.path, 0, 9000, out, sizeof out, &bytes);
  check(status == ZARVO_CANCELLED, "a report that stops: status %d", (int)status);

  initStreams(&streams, NULL, 0, 0);
  /* The first write already fails; no input is set up, since the data comes from the file. */
  streams.failWriteAfter = 0;
  /* The report has to go before opaque changes: logReport would take the Streams for a ReportLog
     and write into it. */
  params.report = NULL;
  params.opaque = &streams;
  status = zarvo_decompress_range_stream(&params, frames.path, 0, 10, writeMemory);
  check(status == ZARVO_WRITE_ERROR, "a write that fails: status %d", (int)status);
  errno = 0;
  /* The path is taken relative to the working folder, where no file of this name is expected. */
  status = zarvo_decompress_range_file(&params, "no such file.zv", 0, 10, out, sizeof out, &bytes);
  check(status == ZARVO_READ_ERROR && errno == ENOENT, "a missing file: status %d, errno %d", (int)status, errno);
  check(zarvo_decompress_range_stream(&params, frames.path, 0, 10, NULL) == ZARVO_BAD_ARGUMENT, "no write callback");
  check(zarvo_decompress_block_file(&params, NULL, 0, 0, out, sizeof out, &bytes) == ZARVO_BAD_ARGUMENT, "no path");
  release(&streams.written);
  releaseFrames(&frames);
}

/* Runs the part named on the command line and turns the counters into the exit status: 0 when
   every check held, 1 when one failed, 2 when the arguments are wrong or the test could not do its
   own work. */
int main(int argc, char **argv) {
  const char *part;
  if (argc != 4) {
    fputs("usage: c_api_test DATA_DIR golden-a|golden-b|statuses|files|progress|framed|random SCRATCH_DIR\n", stdout);
    return 2;
  }
  /* Both folders are set before any part begins, as the path helpers read them without a check. */
  dataDir = argv[1];
  part = argv[2];
  scratchDir = argv[3];
  if (strcmp(part, "golden-a") == 0) {
    checkGolden('a');
  } else if (strcmp(part, "golden-b") == 0) {
    checkGolden('b');
  } else if (strcmp(part, "statuses") == 0) {
    checkTexts();
    checkFigures();
    checkBadArguments();
    checkDamagedData();
    checkTooSmall();
    checkCallbackFailures();
    checkOutOfMemory();
  } else if (strcmp(part, "files") == 0) {
    checkFiles();
    /* Comes last because it changes TMPDIR for a while and starts processes of its own. */
    checkFifoInput();
  } else if (strcmp(part, "progress") == 0) {
    checkProgress();
  } else if (strcmp(part, "framed") == 0) {
    checkPushStates();
    checkEncoderResetKeepsWorkers();
    checkDamageRecord();
    checkCutFrames();
    checkDamageText();
    checkLargerParams();
    checkProfiles();
    checkMemoryNeeded();
    checkConcatenatedDecoder();
    checkThreadsClamped();
    checkCodedReport();
    checkVerifiedOutput();
  } else if (strcmp(part, "random") == 0) {
    checkRanges();
    checkBlocks();
    checkRandomDamage();
    checkRandomRules();
  } else {
    /* A misspelt part must not look like a run in which everything passed, so it ends here without
       the line of counts. */
    printf("unknown part %s\n", part);
    return 2;
  }
  /* The closing line is printed in every completed run. If it is missing, the test ended early. */
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

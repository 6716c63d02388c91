// Round trips of framed data through every form of the interface, for both profiles; the blocks
// against the plain programs; the same bytes whatever the threads and the memory limit.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/frame/frame_helpers.h"

namespace zarvo::frametest {
namespace {

// Both tests that use files add the profile's number to the name, so the two instances of a test
// never write to each other's files.
const std::string scratch = ZARVO_FRAME_SCRATCH;

// The stream is closed when it goes out of scope, so the bytes are on file before the caller
// passes the path to the library or to a program.
void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty, so a missing output shows up as a failed comparison
// with the expected bytes.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Pushes input through an encoder or decoder in pieces of `piece` bytes, with room of `room`.
template <class Push, class Finish>
zarvo_status pushAll(const Bytes& input, size_t piece, size_t room, Bytes& output, Push push, Finish finish) {
  // One buffer serves both loops. Only its first `produced` bytes belong to the latest call, so
  // they are copied out before the next call overwrites them.
  Bytes out(room);
  size_t position = 0;
  for (;;) {
    // Once the input is used up this is 0, and push is then called only to collect output that did
    // not fit before.
    const size_t give = std::min(piece, input.size() - position);
    size_t consumed = 0;
    size_t produced = 0;
    const zarvo_status status = push(input.data() + position, give, &consumed, out.data(), room, &produced);
    // Appended before the status is looked at, so bytes that arrive together with an error or the
    // stream's end are kept too.
    output.insert(output.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(produced));
    position += consumed;
    if (status == ZARVO_STREAM_END) return status;
    if (status != ZARVO_OK) return status;
    // A full buffer may mean that more output is waiting. With room 5, a last push that produces 5
    // bytes leads to another round with no input; one that produces 3 ends the loop.
    if (position == input.size() && consumed == give && produced < room) break;
  }
  // ZARVO_MORE_OUTPUT asks for another call with the buffer emptied. Any other status is final and
  // goes to the caller, which compares it with the one it expects.
  for (;;) {
    size_t produced = 0;
    const zarvo_status status = finish(out.data(), room, &produced);
    output.insert(output.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(produced));
    if (status != ZARVO_MORE_OUTPUT) return status;
  }
}

Bytes encodeIncrementally(const zarvo_params& params, const Bytes& input, size_t piece, size_t room) {
  zarvo_encoder* encoder = nullptr;
  // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, so they cannot stand in a
  // function that returns Bytes.
  EXPECT_EQ(zarvo_encoder_create(&params, &encoder), ZARVO_OK);
  Bytes output;
  const zarvo_status status = pushAll(
      input, piece, room, output,
      [&](const void* in, size_t n, size_t* c, void* o, size_t cap, size_t* p) {
        return zarvo_encoder_push(encoder, in, n, c, o, cap, p);
      },
      [&](void* o, size_t cap, size_t* p) { return zarvo_encoder_finish(encoder, o, cap, p); });
  EXPECT_EQ(status, ZARVO_OK);
  zarvo_encoder_free(encoder);
  return output;
}

// Tests of damaged input pass the status they expect and may ignore the returned bytes, because
// the status is checked in here. The end status may come from either of pushAll's loops.
Bytes decodeIncrementally(const zarvo_params& params, const Bytes& input, size_t piece, size_t room,
                          zarvo_status expected = ZARVO_STREAM_END) {
  zarvo_decoder* decoder = nullptr;
  EXPECT_EQ(zarvo_decoder_create(&params, &decoder), ZARVO_OK);
  Bytes output;
  const zarvo_status status = pushAll(
      input, piece, room, output,
      [&](const void* in, size_t n, size_t* c, void* o, size_t cap, size_t* p) {
        return zarvo_decoder_push(decoder, in, n, c, o, cap, p);
      },
      [&](void* o, size_t cap, size_t* p) { return zarvo_decoder_finish(decoder, o, cap, p); });
  EXPECT_EQ(status, expected);
  zarvo_decoder_free(decoder);
  return output;
}

// The parameter is the profile: a TEST_P body on this fixture runs once for each value in the
// INSTANTIATE line below.
class FrameRoundTrip : public ::testing::TestWithParam<zarvo_profile> {};

TEST_P(FrameRoundTrip, EveryFormGivesTheSameFrameAndRestoresIt) {
  // 100000 bytes in blocks of 16384 make six full blocks (98304 bytes) and a last one of 1696; the
  // figures checked at the end of the test rest on this.
  const zarvo_params params = paramsFor(GetParam(), 16384, 3);
  const Bytes input = mixedInput(100000);
  const Bytes frame = compress(params, input);
  ASSERT_FALSE(frame.empty());
  EXPECT_EQ(decompress(params, frame, input.size()).bytes, input);

  // Fixed buffer, exactly the right size and one byte short.
  Bytes fixed(frame.size());
  size_t fixedBytes = 0;
  EXPECT_EQ(zarvo_compress2(&params, input.data(), input.size(), fixed.data(), fixed.size(), &fixedBytes), ZARVO_OK);
  // Compared before the next call, which is given the same buffer and may write to it before it
  // finds that the room is short.
  EXPECT_EQ(fixed, frame);
  EXPECT_EQ(zarvo_compress2(&params, input.data(), input.size(), fixed.data(), fixed.size() - 1, &fixedBytes),
            ZARVO_BUFFER_TOO_SMALL);
  // The last argument is the room for the output, so one byte less than the data needs must be
  // reported and not cut off silently.
  EXPECT_EQ(decompress(params, frame, input.size() - 1).status, ZARVO_BUFFER_TOO_SMALL);
  EXPECT_LE(frame.size(), zarvo_frame_bound(input.size(), 16384));

  // Files.
  const std::string name = scratch + "/roundtrip-" + std::to_string(GetParam());
  writeFile(name + ".in", input);
  uint64_t read = 0;
  uint64_t written = 0;
  // ASSERT, because the steps below, down to the frame and block information, read the .zv file
  // this call writes.
  ASSERT_EQ(zarvo_compress2_file(&params, (name + ".in").c_str(), (name + ".zv").c_str(), &read, &written), ZARVO_OK);
  EXPECT_EQ(read, input.size());
  EXPECT_EQ(readFile(name + ".zv"), frame);
  ASSERT_EQ(zarvo_decompress2_file(&params, (name + ".zv").c_str(), (name + ".out").c_str(), &read, &written),
            ZARVO_OK);
  EXPECT_EQ(written, input.size());
  EXPECT_EQ(readFile(name + ".out"), input);
  // The input's own path as output must be refused. It comes after the comparisons, and the .in
  // file is not needed again.
  EXPECT_EQ(zarvo_compress2_file(&params, (name + ".in").c_str(), (name + ".in").c_str(), &read, &written),
            ZARVO_SAME_FILE);

  // Incremental, in pieces of 1 byte, 7 bytes and 1 MiB, with little room and with plenty.
  for (const size_t piece : {size_t{1}, size_t{7}, size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    // With pieces of 1 byte the room is 5, so output has to be handed over in slices across many
    // calls. The 1 MiB piece is larger than the input and the frame, so pushAll offers the whole
    // of either at once.
    const size_t room = piece == 1 ? 5 : piece;
    EXPECT_EQ(encodeIncrementally(params, input, piece, room), frame);
    EXPECT_EQ(decodeIncrementally(params, frame, piece, room), input);
  }

  // The frame says what it holds, from the head and the index.
  zarvo_frame_info info{};
  // The caller fills in the structure's size before the call; the same goes for `block` below.
  info.size = sizeof info;
  ASSERT_EQ(zarvo_frame_info_file((name + ".zv").c_str(), 0, &info), ZARVO_OK);
  EXPECT_EQ(info.framed, 1);
  EXPECT_EQ(info.profile, GetParam());
  EXPECT_EQ(info.block_bytes, 16384u);
  EXPECT_EQ(info.blocks, 7u);
  EXPECT_EQ(info.uncompressed_bytes, input.size());
  EXPECT_EQ(info.compressed_bytes, frame.size());
  EXPECT_EQ(info.index_ok, 1);
  zarvo_block_info block{};
  block.size = sizeof block;
  // Blocks count from 0, so 6 is the last one: it starts at 98304 and holds the remaining 1696
  // bytes.
  ASSERT_EQ(zarvo_block_info_file((name + ".zv").c_str(), 0, 6, &block), ZARVO_OK);
  EXPECT_EQ(block.uncompressed_start, 6u * 16384);
  EXPECT_EQ(block.uncompressed_bytes, input.size() - 6 * 16384);
  // The offset is that of the block's record, not of its payload, which starts 25 bytes further
  // on.
  EXPECT_EQ(block.offset, layoutOf(frame).recordOffsets[6]);
}

// Each block's payload, cut out of the frame, is what the plain program writes for its bytes,
// and the plain program restores it.
TEST_P(FrameRoundTrip, ABlockCutOutIsRestoredByThePlainProgram) {
  // 40000 bytes give blocks of 16384, 16384 and 7232. The test takes the middle one, which has
  // neighbours on both sides, so a wrong start or length would bring in foreign bytes.
  const zarvo_params params = paramsFor(GetParam(), 16384, 2);
  const Bytes input = mixedInput(40000, 3);
  const Bytes frame = compress(params, input);
  const Layout layout = layoutOf(frame);
  ASSERT_EQ(layout.recordOffsets.size(), 3u);
  // The 25 bytes skipped are the record in front of the payload; `compressed` gives the payload's
  // length without them.
  const uint64_t start = layout.recordOffsets[1] + 25;
  const Bytes payload(frame.begin() + static_cast<ptrdiff_t>(start),
                      frame.begin() + static_cast<ptrdiff_t>(start + layout.compressed[1]));
  // The input bytes of block 1, from 1 * 16384 up to 2 * 16384.
  const Bytes range(input.begin() + 16384, input.begin() + 32768);
  void* plain = nullptr;
  size_t plainBytes = 0;
  ASSERT_EQ(zarvo_compress_alloc(GetParam(), 0, range.data(), range.size(), &plain, &plainBytes), ZARVO_OK);
  // Copied into a Bytes for the comparison while the library's buffer is still alive; zarvo_free
  // releases it next.
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(plain), static_cast<uint8_t*>(plain) + plainBytes), payload);
  zarvo_free(plain);

  const std::string name = scratch + "/cut-" + std::to_string(GetParam());
  writeFile(name + ".zv", payload);
  const std::string program = GetParam() == ZARVO_PROFILE_A ? ZARVO_A_PATH : ZARVO_B_PATH;
  const std::string command = program + " d " + name + ".zv " + name + ".out >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(readFile(name + ".out"), range);
  // The plain program does not take a framed file for its own.
  writeFile(name + ".frame", frame);
  // popen reads the program's standard output, so the message has to appear there and as its first
  // line. fgets keeps the newline, which is why the expected text ends in one.
  FILE* run = popen((program + " d " + name + ".frame " + name + ".never").c_str(), "r");
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, run), nullptr);
  pclose(run);
  EXPECT_STREQ(line, "Not a zarvo file\n");
}

INSTANTIATE_TEST_SUITE_P(Profiles, FrameRoundTrip, ::testing::Values(ZARVO_PROFILE_A, ZARVO_PROFILE_B));

// 150000 bytes in blocks of 8192 make 19 blocks, more than the 8 threads of the largest case, so
// the threads have to take turns and the order of the blocks matters. The reference comes from a
// single thread.
TEST(FrameBytes, DoNotDependOnThreadsOrMemoryLimit) {
  const Bytes input = mixedInput(150000, 5);
  const Bytes reference = compress(paramsFor(ZARVO_PROFILE_A, 8192, 1), input);
  ASSERT_FALSE(reference.empty());
  const uint64_t worker = zarvo_worker_memory_bytes(ZARVO_PROFILE_A, 0, 8192);
  for (const int threads : {1, 2, 8}) {
    // The limits lie at one worker's need, a little above it, and at several times it. With 8
    // threads the smaller ones cannot hold a worker for each thread, yet the frame must stay the
    // same.
    for (const uint64_t limit : {uint64_t{0}, worker, worker + 8192, 3 * worker, 8 * worker + 40000}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, limit " << limit);
      zarvo_params params = paramsFor(ZARVO_PROFILE_A, 8192, threads);
      params.memlimit = limit;
      EXPECT_EQ(compress(params, input), reference);
      EXPECT_EQ(decompress(params, reference, input.size()).bytes, input);
    }
  }
  // Below one worker's need, both directions refuse at once.
  zarvo_params tight = paramsFor(ZARVO_PROFILE_A, 8192, 2);
  // The loop above succeeds with a limit of exactly `worker`, so one byte less tests the other
  // side of the boundary.
  tight.memlimit = worker - 1;
  void* out = nullptr;
  size_t outBytes = 0;
  EXPECT_EQ(zarvo_compress2_alloc(&tight, input.data(), input.size(), &out, &outBytes), ZARVO_MEMORY_LIMIT);
  EXPECT_EQ(decompress(tight, reference, input.size()).status, ZARVO_MEMORY_LIMIT);
}

TEST(FrameBytes, EncoderFlushDeliversEveryFullBlockAndKeepsTheFrame) {
  const uint32_t block = 8192;
  const zarvo_params params = paramsFor(ZARVO_PROFILE_A, block, 3);
  // Five full blocks and a tail of 1000 bytes, 41960 in all. Flush must hold the tail back until
  // finish.
  const Bytes input = mixedInput(5 * block + 1000, 9);
  const Bytes frame = compress(params, input);
  const Layout layout = layoutOf(frame);
  // Where the frame's bytes stand once the records of the first `bytes` input bytes are out.
  const auto endOfRecords = [&](uint64_t bytes) {
    uint64_t covered = 0;
    for (size_t i = 0; i < layout.recordOffsets.size(); ++i) {
      if (covered == bytes) return layout.recordOffsets[i];
      covered += layout.uncompressed[i];
    }
    return layout.endOffset;
  };
  zarvo_encoder* encoder = nullptr;
  ASSERT_EQ(zarvo_encoder_create(&params, &encoder), ZARVO_OK);
  Bytes output;
  Bytes room(100);  // less than a block's records: flush asks for more room
  const auto take = [&](size_t produced) { output.insert(output.end(), room.begin(), room.begin() + produced); };
  // finish or flush, called again while it has more.
  const auto drain = [&](auto call) {
    zarvo_status status = ZARVO_MORE_OUTPUT;
    while (status == ZARVO_MORE_OUTPUT) {
      size_t produced = 0;
      status = call(encoder, room.data(), room.size(), &produced);
      take(produced);
    }
    return status;
  };
  size_t position = 0;
  // The stops are 16394, 16404, 24576 and 41960. The second completes no further block, so its
  // flush must add nothing; the third lands exactly on a block's end; the last leaves the tail of
  // 1000 bytes pending.
  for (const size_t upTo : {size_t{2 * block + 10}, size_t{2 * block + 20}, size_t{3 * block}, input.size()}) {
    SCOPED_TRACE(upTo);
    // With only 100 bytes of room a push may take part of what it is offered, so the rest is
    // offered again after its output has been removed.
    while (position < upTo) {
      size_t consumed = 0;
      size_t produced = 0;
      ASSERT_EQ(zarvo_encoder_push(encoder, input.data() + position, upTo - position, &consumed, room.data(),
                                   room.size(), &produced),
                ZARVO_OK);
      take(produced);
      position += consumed;
    }
    ASSERT_EQ(drain(zarvo_encoder_flush), ZARVO_OK);
    // The division rounds down to full blocks: 16404 / 8192 * 8192 is 16384, and 41960 gives
    // 40960.
    const uint64_t end = endOfRecords(upTo / block * block);
    // Guards the iterator range below, which must not run past the frame.
    ASSERT_LE(end, frame.size());
    EXPECT_EQ(output, Bytes(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(end)));
  }
  // Finish adds the tail block and the frame's close. Equality with the one-call frame shows that
  // the flushes left no trace in the bytes.
  EXPECT_EQ(drain(zarvo_encoder_finish), ZARVO_OK);
  EXPECT_EQ(output, frame);
  zarvo_encoder_free(encoder);
}

TEST(FrameBytes, EmptyInputIsA57ByteFrame) {
  // A block size of 0 asks for the default, which the frame then records, as the check of
  // block_bytes below shows.
  const zarvo_params params = paramsFor(ZARVO_PROFILE_B, 0);
  const Bytes frame = compress(params, {});
  ASSERT_EQ(frame.size(), 57u);
  // No room at all is enough here, since there is nothing to restore.
  const Decoded decoded = decompress(params, frame, 0);
  EXPECT_EQ(decoded.status, ZARVO_OK);
  EXPECT_TRUE(decoded.bytes.empty());
  EXPECT_EQ(decodeIncrementally(params, frame, 1, 1), Bytes{});
  zarvo_frame_info info{};
  info.size = sizeof info;
  ASSERT_EQ(zarvo_frame_info_buffer(frame.data(), frame.size(), 0, &info), ZARVO_OK);
  EXPECT_EQ(info.blocks, 0u);
  EXPECT_EQ(info.block_bytes, zarvo_default_block_bytes(0));
  EXPECT_EQ(info.index_ok, 1);
}

TEST(FrameBytes, ConcatenatedFramesRestoreToTheConcatenation) {
  const Bytes first = mixedInput(30000, 7);
  const Bytes second = mixedInput(9000, 8);
  // The two frames differ in profile and block size, and an empty one goes between them, so
  // nothing learned from one frame may be carried into the next.
  const Bytes frameA = compress(paramsFor(ZARVO_PROFILE_A, 8192), first);
  const Bytes frameB = compress(paramsFor(ZARVO_PROFILE_B, 4096), second);
  const Bytes empty = compress(paramsFor(ZARVO_PROFILE_A, 4096), {});
  Bytes joined = frameA;
  joined.insert(joined.end(), empty.begin(), empty.end());
  joined.insert(joined.end(), frameB.begin(), frameB.end());
  Bytes expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  // No profile is named here: each frame has to supply its own.
  EXPECT_EQ(decompress(paramsFor(ZARVO_PROFILE_DEFAULT, 0), joined, expected.size()).bytes, expected);

  // The decoder stops exactly at the first frame's end.
  zarvo_decoder* decoder = nullptr;
  const zarvo_params defaults = paramsFor(ZARVO_PROFILE_DEFAULT, 0);
  ASSERT_EQ(zarvo_decoder_create(&defaults, &decoder), ZARVO_OK);
  // Room for the first frame's data and no more, which is enough because the push must stop there
  // even though it is offered the joined bytes.
  Bytes out(first.size());
  size_t consumed = 0;
  size_t produced = 0;
  EXPECT_EQ(zarvo_decoder_push(decoder, joined.data(), joined.size(), &consumed, out.data(), out.size(), &produced),
            ZARVO_STREAM_END);
  EXPECT_EQ(consumed, frameA.size());
  EXPECT_EQ(out, first);
  ASSERT_EQ(zarvo_decoder_reset(decoder), ZARVO_OK);
  // Cut out before the next push, which overwrites `consumed` with a count that starts from
  // `rest`.
  const Bytes rest(joined.begin() + static_cast<ptrdiff_t>(consumed), joined.end());
  EXPECT_EQ(zarvo_decoder_push(decoder, rest.data(), rest.size(), &consumed, out.data(), out.size(), &produced),
            ZARVO_STREAM_END);
  EXPECT_EQ(consumed, empty.size());
  EXPECT_EQ(produced, 0u);
  zarvo_decoder_free(decoder);

  zarvo_frame_info info{};
  info.size = sizeof info;
  // The third argument is where the wanted frame starts, here the one after the empty frame.
  ASSERT_EQ(zarvo_frame_info_buffer(joined.data(), joined.size(), frameA.size() + empty.size(), &info), ZARVO_OK);
  EXPECT_EQ(info.profile, ZARVO_PROFILE_B);
  EXPECT_EQ(info.uncompressed_bytes, second.size());
  EXPECT_EQ(info.index_ok, 1);
  // Counted from the start of the buffer, not of the frame, so for the last frame it equals the
  // buffer's size.
  EXPECT_EQ(info.next_frame_offset, joined.size());
  ASSERT_EQ(zarvo_frame_info_buffer(joined.data(), joined.size(), 0, &info), ZARVO_OK);
  EXPECT_EQ(info.next_frame_offset, frameA.size());
  EXPECT_EQ(info.index_ok, 1);
}

// Plain data through the framed functions: with its profile, and refused without one.
TEST(FrameBytes, PlainDataNeedsItsProfile) {
  const Bytes input = mixedInput(70000, 9);
  zarvo_params plain = paramsFor(ZARVO_PROFILE_B, 0);
  // With this cleared, compress must give the same bytes as the plain function called below.
  plain.framed = 0;
  const Bytes stream = compress(plain, input);
  void* reference = nullptr;
  size_t referenceBytes = 0;
  ASSERT_EQ(zarvo_compress_alloc(ZARVO_PROFILE_B, 0, input.data(), input.size(), &reference, &referenceBytes),
            ZARVO_OK);
  EXPECT_EQ(stream, Bytes(static_cast<uint8_t*>(reference), static_cast<uint8_t*>(reference) + referenceBytes));
  zarvo_free(reference);
  EXPECT_EQ(decompress(paramsFor(ZARVO_PROFILE_B, 0), stream, input.size()).bytes, input);
  // The same stream and room as the line before; only the profile is missing, and plain data does
  // not supply it.
  EXPECT_EQ(decompress(paramsFor(ZARVO_PROFILE_DEFAULT, 0), stream, input.size()).status, ZARVO_PROFILE_NEEDED);
  // The room of 4096 does not follow the piece here: even when the stream arrives in one push, the
  // 70000 bytes need at least 18 calls to come out.
  for (const size_t piece : {size_t{7}, size_t{1} << 20}) {
    EXPECT_EQ(decodeIncrementally(paramsFor(ZARVO_PROFILE_B, 0), stream, piece, 4096), input);
  }
  Bytes cut(stream.begin(), stream.end() - 100);
  // The result is dropped on purpose: the helper itself checks that the stream ends as truncated.
  decodeIncrementally(paramsFor(ZARVO_PROFILE_B, 0), cut, 1000, 4096, ZARVO_TRUNCATED);
}

// A single byte that does not begin a frame, read with a profile, is plain data cut in its
// header: it ends there, in one piece and pushed (it used to wait for input forever).
TEST(FrameBytes, OneByteOfPlainDataEndsCutInItsHeader) {
  for (const uint8_t byte : {uint8_t{'k'}, uint8_t{'x'}}) {
    const Bytes input{byte};
    EXPECT_EQ(decompress(paramsFor(ZARVO_PROFILE_A, 0), input, 16).status, ZARVO_NOT_ZARVO_FILE);
    // Goes through pushAll, which returns only once a push or finish gives a final status, so the
    // error has to come from the decoder itself.
    decodeIncrementally(paramsFor(ZARVO_PROFILE_A, 0), input, 1, 16, ZARVO_NOT_ZARVO_FILE);
  }
}

// The plain decoder's mend: after a cut, *dst_bytes counts what was decoded and written.
TEST(FrameBytes, PlainTruncationReportsTheBytesWritten) {
  const Bytes input = mixedInput(20000, 4);
  void* stream = nullptr;
  size_t streamBytes = 0;
  ASSERT_EQ(zarvo_compress_alloc(ZARVO_PROFILE_A, 0, input.data(), input.size(), &stream, &streamBytes), ZARVO_OK);
  // Room for the whole input, so that the missing half of the stream is what stops the decoder and
  // not a full buffer.
  Bytes out(input.size());
  size_t outBytes = 0;
  EXPECT_EQ(zarvo_decompress_buffer(ZARVO_PROFILE_A, stream, streamBytes / 2, out.data(), out.size(), &outBytes),
            ZARVO_TRUNCATED);
  EXPECT_GT(outBytes, 0u);
  EXPECT_LT(outBytes, input.size());
  // The half stream has to yield at least these 4096 bytes: `out` starts as zeros, so places the
  // decoder did not reach would still hold them.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4096), Bytes(input.begin(), input.begin() + 4096));
  zarvo_free(stream);
}

}  // namespace
}  // namespace zarvo::frametest

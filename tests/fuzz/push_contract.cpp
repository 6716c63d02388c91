// Fuzz target: the push encoder and decoder of the C interface, driven by a sequence of calls that
// the input spells (create, push with any input size and any room from 0, finish, reset, free,
// cancel), each call checked against the state its object is in: created, running, finishing
// (finish asked for room), finished, failed. The properties: every status is one that state
// allows, a failure stays, nothing is taken after finish, and what an object gives out since its
// create or reset is what the one-shot function gives for the input it took. Option 0, blocks of
// 4 or 8 KiB and at most 2 blocks and 1000 bytes of data per object keep one input to a few
// model builds.
// A push after finish fails with a status that stays while finish keeps its answer, and the
// encoder can be reset.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zarvo.h"

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void broken(const char* what, int status) {
  std::fprintf(stderr, "push contract broken: %s (status %d: %s)\n", what, status,
               zarvo_status_string(static_cast<zarvo_status>(status)));
  std::abort();
}

void require(bool holds, const char* what, int status = 0) {
  if (!holds) broken(what, status);
}

bool isFailure(zarvo_status status) {
  return status != ZARVO_OK && status != ZARVO_MORE_OUTPUT && status != ZARVO_STREAM_END;
}

// The input as small numbers, read in order; past its end, zeros.
struct Script {
  const uint8_t* data;
  size_t sizeBytes;
  size_t at = 0;

  bool done() const { return at >= sizeBytes; }
  uint32_t byte() { return at < sizeBytes ? data[at++] : 0; }
  // A size that favours the edges: 0 and a few bytes, up to 255, up to 16 KiB, or around a block.
  size_t size(uint32_t blockBytes) {
    const uint32_t shape = byte();
    const uint32_t value = byte();
    switch (shape >> 6) {
      case 0: return value % 16;
      case 1: return value;
      case 2: return size_t{value} * 64 + (shape & 63);
      default: return blockBytes + value - 128;
    }
  }
};

// The bytes the objects compress: text lines, then bytes without a pattern (where the runaway
// watch may cut a block), then text again; a function of the seed only.
Bytes makeTape(uint32_t seed, size_t sizeBytes) {
  Bytes tape;
  tape.reserve(sizeBytes);
  uint32_t state = 0x9E3779B9u * (seed + 1);
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 24;
  };
  static constexpr char words[][8] = {"frame ", "block ", "the ", "push ", "zarvo ", "of ", "data\n", "42 "};
  while (tape.size() < sizeBytes) {
    const bool noise = tape.size() > sizeBytes / 3 && tape.size() < sizeBytes / 2;
    if (noise) {
      tape.push_back(static_cast<uint8_t>(next()));
    } else {
      const char* word = words[next() % 8];
      tape.insert(tape.end(), word, word + std::strlen(word));
    }
  }
  tape.resize(sizeBytes);
  return tape;
}

zarvo_params baseParams(zarvo_profile profile, uint32_t blockBytes, int threads) {
  zarvo_params params;
  zarvo_params_init(&params);
  params.profile = profile;
  params.option = 0;
  params.block_bytes = blockBytes;
  params.threads = threads;
  return params;
}

Bytes compressed(const zarvo_params& params, const uint8_t* data, size_t sizeBytes) {
  void* out = nullptr;
  size_t outBytes = 0;
  const zarvo_status status = zarvo_compress2_alloc(&params, data, sizeBytes, &out, &outBytes);
  require(status == ZARVO_OK, "the one-shot compression failed", status);
  Bytes bytes(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + outBytes);
  zarvo_free(out);
  return bytes;
}

struct OneShot {
  zarvo_status status;
  Bytes output;
  zarvo_damage damage;
};

// Large enough for every source below, damaged or not: a failure never turns into a full buffer.
constexpr size_t oneShotCapacity = size_t{1} << 20;

OneShot decompressed(zarvo_params params, const Bytes& input) {
  OneShot result{ZARVO_OK, Bytes(oneShotCapacity), zarvo_damage{}};
  params.report = nullptr;
  params.damage = &result.damage;
  size_t outBytes = 0;
  result.status = zarvo_decompress2(&params, input.data(), input.size(), result.output.data(),
                                    result.output.size(), &outBytes);
  result.output.resize(outBytes);
  return result;
}

bool sameReason(const char* a, const char* b) {
  return (a == nullptr) == (b == nullptr) && (a == nullptr || std::strcmp(a, b) == 0);
}

enum class State { none, created, running, finishing, finished, failed };

// The report callback cancels once the harness has armed it; before, it lets the call go on.
int reportCancels(void* opaque, uint64_t, uint64_t) { return *static_cast<bool*>(opaque) ? 1 : 0; }

// What both objects share: the state, the bytes taken and given since create or reset, and the
// bookkeeping of the statuses that must stay.
struct Slot {
  State state = State::none;
  zarvo_status failure = ZARVO_OK;  // failed: the status every call returns
  zarvo_status refusal = ZARVO_OK;  // the status of a push after finish, once one was refused
  bool finishCalled = false;
  bool cancelArmed = false;
  zarvo_params params{};
  zarvo_damage damage{};
  Bytes taken;
  Bytes given;

  // What a call took from input and gave into room.
  void record(const uint8_t* input, size_t consumed, const Bytes& room, size_t produced) {
    if (consumed != 0) taken.insert(taken.end(), input, input + consumed);
    given.insert(given.end(), room.begin(), room.begin() + static_cast<ptrdiff_t>(produced));
  }
  void started() {
    state = State::created;
    failure = refusal = ZARVO_OK;
    finishCalled = cancelArmed = false;
    taken.clear();
    given.clear();
  }
  // A status allowed in every state but failed: CANCELLED from an armed report.
  bool cancelled(zarvo_status status) {
    if (status != ZARVO_CANCELLED) return false;
    require(cancelArmed, "cancelled without being asked", status);
    state = State::failed;
    failure = status;
    return true;
  }
  void checkStaysFailed(zarvo_status status, size_t consumed, size_t produced) {
    require(status == failure, "a failed object changed its status", status);
    require(consumed == 0 && produced == 0, "a failed object took input or gave output", status);
  }
  // A push after finish: refused, taking and giving nothing, with the same status every time.
  void checkRefused(zarvo_status status, size_t consumed, size_t produced) {
    require(consumed == 0, "a push after finish took input", status);
    require(isFailure(status), "a push after finish did not fail", status);
    require(produced == 0, "a refused push gave output", status);
    require(refusal == ZARVO_OK || refusal == status, "a refused push changed its status", status);
    refusal = status;
  }
};

class Run {
 public:
  explicit Run(Script& script) : script_(script) {
    const uint32_t config = script_.byte();
    profile_ = (config & 1) != 0 ? ZARVO_PROFILE_B : ZARVO_PROFILE_A;
    threads_ = 1 + static_cast<int>((config >> 1) & 1);
    blockBytes_ = ZARVO_FRAME_MIN_BLOCK_BYTES * (1 + ((config >> 2) & 1));
    tape_ = makeTape(config >> 3, 2 * size_t{blockBytes_} + 1000);
  }
  ~Run() {
    zarvo_encoder_free(encoder_);
    zarvo_decoder_free(decoder_);
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  void play() {
    constexpr int maxCalls = 64;
    constexpr int maxCreates = 6;
    int creates = 0;
    for (int call = 0; call < maxCalls && !script_.done(); ++call) {
      const uint32_t op = script_.byte();
      const bool onDecoder = (op & 1) != 0;
      Slot& slot = onDecoder ? decoderSlot_ : encoderSlot_;
      switch ((op >> 1) % 9) {
        case 0:
          if (++creates > maxCreates) return;
          if (onDecoder) createDecoder(); else createEncoder();
          break;
        case 1:
        case 2:
        case 3:
          if (slot.state == State::none) break;
          if (onDecoder) pushDecoder(); else pushEncoder();
          break;
        case 4:
        case 5:
          if (slot.state == State::none) break;
          if (onDecoder) finishDecoder(); else finishEncoder();
          break;
        case 6:
          if (slot.state == State::none) break;
          if (onDecoder) resetDecoder(); else resetEncoder();
          break;
        case 7:
          if (onDecoder) {
            zarvo_decoder_free(decoder_);
            decoder_ = nullptr;
          } else {
            zarvo_encoder_free(encoder_);
            encoder_ = nullptr;
          }
          slot.state = State::none;
          break;
        default:
          slot.cancelArmed = true;
          break;
      }
    }
  }

 private:
  // Room for a call's output: the size asked for, then a byte past it that must stay untouched.
  uint8_t* room(size_t capacity) {
    room_.assign(capacity + 1, 0xA5);
    return capacity == 0 && (script_.byte() & 1) != 0 ? nullptr : room_.data();
  }

  // A push's arguments: input from `from` at `at` (as much as the script asks and there is),
  // then room; the counts start off wrong, so that a call that does not set them shows.
  struct PushCall {
    const uint8_t* in;
    size_t inSize;
    uint8_t* out;
    size_t capacity;
    size_t consumed = 7;
    size_t produced = 7;
  };
  PushCall pushCall(const Bytes& from, size_t at) {
    const size_t inSize = std::min(script_.size(blockBytes_), from.size() - at);
    const size_t capacity = script_.size(blockBytes_);
    const uint8_t* in = inSize == 0 && (script_.byte() & 1) != 0 ? nullptr : from.data() + at;
    return PushCall{in, inSize, room(capacity), capacity};
  }
  void checkRoom(size_t capacity, size_t produced, zarvo_status status) {
    require(produced <= capacity, "produced more than the room", status);
    require(room_[capacity] == 0xA5, "wrote past the room", status);
  }

  // ---- Encoder ----

  void createEncoder() {
    zarvo_encoder_free(encoder_);
    encoder_ = nullptr;
    Slot& slot = encoderSlot_;
    slot.params = baseParams(profile_, blockBytes_, threads_);
    slot.params.report = reportCancels;
    slot.params.opaque = &slot.cancelArmed;
    slot.params.damage = &slot.damage;
    const zarvo_status status = zarvo_encoder_create(&slot.params, &encoder_);
    require(status == ZARVO_OK && encoder_ != nullptr, "an encoder could not be created", status);
    slot.started();
    tapeAt_ = 0;
  }

  void pushEncoder() {
    Slot& slot = encoderSlot_;
    const bool afterFinish = slot.finishCalled && slot.state != State::failed;
    PushCall call = pushCall(tape_, tapeAt_);
    const zarvo_status status =
        zarvo_encoder_push(encoder_, call.in, call.inSize, &call.consumed, call.out, call.capacity, &call.produced);
    checkRoom(call.capacity, call.produced, status);
    if (slot.state == State::failed) {
      slot.checkStaysFailed(status, call.consumed, call.produced);
      return;
    }
    if (afterFinish) {
      slot.checkRefused(status, call.consumed, call.produced);
      return;
    }
    if (slot.cancelled(status)) return;
    require(status == ZARVO_OK, "an encoder's push failed", status);
    require(call.consumed <= call.inSize, "consumed more than given", status);
    require(call.consumed == call.inSize || call.produced == call.capacity,
            "a push returned with input left and room free", status);
    slot.record(tape_.data() + tapeAt_, call.consumed, room_, call.produced);
    tapeAt_ += call.consumed;
    slot.state = State::running;
  }

  void finishEncoder() {
    Slot& slot = encoderSlot_;
    const size_t capacity = script_.size(blockBytes_);
    uint8_t* out = room(capacity);
    size_t produced = 7;
    const zarvo_status status = zarvo_encoder_finish(encoder_, out, capacity, &produced);
    checkRoom(capacity, produced, status);
    if (slot.state == State::failed) {
      slot.checkStaysFailed(status, 0, produced);
      return;
    }
    if (slot.state == State::finished) {
      require(status == ZARVO_OK && produced == 0, "finish changed its answer after the frame was complete", status);
      return;
    }
    slot.finishCalled = true;
    if (slot.cancelled(status)) return;
    require(status == ZARVO_OK || status == ZARVO_MORE_OUTPUT, "an encoder's finish failed", status);
    slot.record(nullptr, 0, room_, produced);
    if (status == ZARVO_MORE_OUTPUT) {
      require(produced == capacity, "more output asked for with room left", status);
      slot.state = State::finishing;
      return;
    }
    slot.state = State::finished;
    zarvo_params params = slot.params;
    params.report = nullptr;
    require(slot.given == compressed(params, slot.taken.data(), slot.taken.size()),
            "the encoder's frame differs from the one-shot compression's");
  }

  void resetEncoder() {
    Slot& slot = encoderSlot_;
    const zarvo_status status = zarvo_encoder_reset(encoder_);
    require(status == ZARVO_OK, "an encoder's reset failed", status);
    slot.started();
    tapeAt_ = 0;
  }

  // ---- Decoder ----

  // The decoder's input: a frame of the tape's first bytes, the same with one byte changed, cut
  // short or followed by another frame or by stray bytes, or a plain stream; decoded with the
  // frame's profile, the other one or the default, framed data allowed or not.
  void createDecoder() {
    zarvo_decoder_free(decoder_);
    decoder_ = nullptr;
    const uint32_t kind = script_.byte() % 5;
    const size_t dataBytes = std::min(script_.size(blockBytes_), tape_.size() / 2);
    const uint32_t position = script_.byte() << 8 | script_.byte();
    const uint32_t flip = script_.byte() | 1;
    const uint32_t choice = script_.byte();

    source_ = sourceOf(0, dataBytes, kind == 4);
    if (kind == 1) source_[position % source_.size()] ^= static_cast<uint8_t>(flip);
    if (kind == 2) source_.resize(position % source_.size());
    if (kind == 3) {
      const Bytes more = (flip & 2) != 0 ? sourceOf(dataBytes, position % 600, false)
                                         : Bytes(tape_.begin(), tape_.begin() + position % 40);
      source_.insert(source_.end(), more.begin(), more.end());
    }
    sourceAt_ = 0;

    Slot& slot = decoderSlot_;
    const zarvo_profile other = profile_ == ZARVO_PROFILE_A ? ZARVO_PROFILE_B : ZARVO_PROFILE_A;
    const zarvo_profile profiles[3] = {ZARVO_PROFILE_DEFAULT, profile_, other};
    slot.params = baseParams(profiles[choice % 3], 0, 1 + static_cast<int>((choice >> 2) & 1));
    slot.params.framed = (choice & 8) != 0 ? 0 : 1;
    slot.params.report = reportCancels;
    slot.params.opaque = &slot.cancelArmed;
    slot.params.damage = &slot.damage;
    plainSource_ = kind == 4;
    const zarvo_status status = zarvo_decoder_create(&slot.params, &decoder_);
    require(status == ZARVO_OK && decoder_ != nullptr, "a decoder could not be created", status);
    slot.started();
  }

  // Tape bytes [start, start + sizeBytes) compressed with the run's settings, framed or plain;
  // each only once per run.
  Bytes sourceOf(size_t start, size_t sizeBytes, bool plain) {
    for (const Compressed& made : compressions_) {
      if (made.start == start && made.sizeBytes == sizeBytes && made.plain == plain) return made.bytes;
    }
    zarvo_params writing = baseParams(profile_, blockBytes_, 1);
    writing.framed = plain ? 0 : 1;
    compressions_.push_back(Compressed{start, sizeBytes, plain, compressed(writing, tape_.data() + start, sizeBytes)});
    return compressions_.back().bytes;
  }

  void pushDecoder() {
    Slot& slot = decoderSlot_;
    const bool afterFinish = slot.finishCalled && slot.state != State::failed;
    PushCall call = pushCall(source_, sourceAt_);
    slot.damage = zarvo_damage{};
    const zarvo_status status =
        zarvo_decoder_push(decoder_, call.in, call.inSize, &call.consumed, call.out, call.capacity, &call.produced);
    checkRoom(call.capacity, call.produced, status);
    if (slot.state == State::failed) {
      slot.checkStaysFailed(status, call.consumed, call.produced);
      return;
    }
    if (afterFinish) {
      slot.checkRefused(status, call.consumed, call.produced);
      return;
    }
    if (slot.state == State::finished) {
      require(status == ZARVO_STREAM_END && call.consumed == 0 && call.produced == 0,
              "a push after the end of the frame did not answer the end alone", status);
      return;
    }
    if (slot.cancelled(status)) return;
    require(call.consumed <= call.inSize, "consumed more than given", status);
    slot.record(source_.data() + sourceAt_, call.consumed, room_, call.produced);
    sourceAt_ += call.consumed;
    if (status == ZARVO_OK) {
      require(call.consumed == call.inSize || call.produced == call.capacity,
              "a push returned with input left and room free", status);
      slot.state = State::running;
      return;
    }
    require(status != ZARVO_MORE_OUTPUT, "a push asked for more output", status);
    concluded(status);
  }

  void finishDecoder() {
    Slot& slot = decoderSlot_;
    const size_t capacity = script_.size(blockBytes_);
    uint8_t* out = room(capacity);
    size_t produced = 7;
    slot.damage = zarvo_damage{};
    const zarvo_status status = zarvo_decoder_finish(decoder_, out, capacity, &produced);
    checkRoom(capacity, produced, status);
    if (slot.state == State::failed) {
      slot.checkStaysFailed(status, 0, produced);
      return;
    }
    if (slot.state == State::finished) {
      require(status == ZARVO_STREAM_END && produced == 0, "finish changed its answer after the end", status);
      slot.finishCalled = true;
      return;
    }
    slot.finishCalled = true;
    if (slot.cancelled(status)) return;
    slot.record(nullptr, 0, room_, produced);
    if (status == ZARVO_MORE_OUTPUT) {
      require(produced == capacity, "more output asked for with room left", status);
      slot.state = State::finishing;
      return;
    }
    require(status != ZARVO_OK, "finish answered OK, which only push may", status);
    concluded(status);
  }

  // The end of the frame or a failure: the one-shot decompression of what the decoder took since
  // create or reset ends the same way, with the same bytes before it (for framed data, where a
  // damaged block gives all it decoded before it fails, or nothing) and the same damage.
  void concluded(zarvo_status status) {
    Slot& slot = decoderSlot_;
    slot.state = status == ZARVO_STREAM_END ? State::finished : State::failed;
    slot.failure = status == ZARVO_STREAM_END ? ZARVO_OK : status;
    // An empty input is "Not a zarvo file" or truncated, which the two may word differently.
    if (slot.taken.empty()) {
      require(status != ZARVO_STREAM_END, "an empty input decoded", status);
      return;
    }
    const OneShot whole = decompressed(slot.params, slot.taken);
    if (status == ZARVO_STREAM_END) {
      require(whole.status == ZARVO_OK, "the decoder ended where the one-shot decompression failed", whole.status);
      require(slot.given == whole.output, "the decoder's output differs from the one-shot decompression's");
      return;
    }
    require(whole.status == status, "the decoder and the one-shot decompression failed differently", whole.status);
    require(slot.damage.block == whole.damage.block && slot.damage.offset == whole.damage.offset &&
                sameReason(slot.damage.reason, whole.damage.reason),
            "the decoder and the one-shot decompression name different damage", status);
    // A plain stream gives out what it decoded before a failure as far as its buffers held it.
    if (!plainSource_) require(slot.given == whole.output, "the decoder's output before a failure differs", status);
  }

  void resetDecoder() {
    Slot& slot = decoderSlot_;
    const zarvo_status status = zarvo_decoder_reset(decoder_);
    require(status == ZARVO_OK, "a decoder's reset failed", status);
    slot.started();
  }

  Script& script_;
  zarvo_profile profile_;
  int threads_;
  uint32_t blockBytes_;
  Bytes tape_;
  Bytes room_;

  zarvo_encoder* encoder_ = nullptr;
  Slot encoderSlot_;
  size_t tapeAt_ = 0;

  zarvo_decoder* decoder_ = nullptr;
  Slot decoderSlot_;
  Bytes source_;
  size_t sourceAt_ = 0;
  bool plainSource_ = false;
  struct Compressed {
    size_t start;
    size_t sizeBytes;
    bool plain;
    Bytes bytes;
  };
  std::vector<Compressed> compressions_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t sizeBytes) {
  Script script{data, sizeBytes};
  Run run(script);
  run.play();
  return 0;
}

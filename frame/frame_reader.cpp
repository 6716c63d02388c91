#include "frame/frame_reader.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/counted_memory.h"
#include "base/failure.h"
#include "driver/byte_stream.h"
#include "driver/codec.h"
#include "driver/container.h"
#include "frame/engine_plan.h"
#include "frame/frame_blocks.h"
#include "frame/piece_handover.h"
#include "model/profile_a.h"
#include "model/profile_b.h"

namespace zarvo {

class PayloadJob : public BlockJob {
 public:
  PayloadJob(const BlockEntry& entry, BlockDecoder decoder, uint32_t option, uint64_t block, uint64_t offset)
      : entry(entry), decoder_(decoder), option_(option), block(block), offset(offset) {}
  void run(CountedMemory& memory, BlockProgress progress, SplitGrant) override {
    progress_ = progress.sink;
    pieces.open(entry.uncompressedBytes);
    decoder_(payload.data(), entry, option_, memory, progress, WriteCallback{&PayloadJob::handOver, this}, block,
             offset);
    payload = {};
  }
  uint64_t progressBytes() const override { return entry.uncompressedBytes; }
  uint64_t codedBytes() const override { return blockRecordBytes + entry.compressedBytes; }

  const BlockEntry entry;
  std::vector<uint8_t> payload;
  // The decoded bytes, published piece by piece (pages are touched only as the decoder writes
  // them, so a record that claims a large block from a tiny payload costs no memory until the
  // payload proves it).
  PieceHandover pieces;

 private:
  // Each piece, once published, is also counted as progress, which wakes the caller's thread.
  static int handOver(void* self, const void* data, size_t size) {
    auto* job = static_cast<PayloadJob*>(self);
    job->pieces.append(data, size);
    if (job->progress_.report != nullptr) {
      job->progress_.report(job->progress_.context, static_cast<int64_t>(job->pieces.bytesAppended()));
    }
    return 0;
  }

  BlockDecoder decoder_;
  uint32_t option_;
  ProgressSink progress_;

 public:
  const uint64_t block;
  const uint64_t offset;
  bool headerChecked = false;
};

// Plain data decoded on a thread of its own, between two bounded buffers: what feed gives goes
// in, what the stream decodes comes out. Nothing on that thread calls the caller.
struct FrameReader::Plain {
  static constexpr size_t inputLimit = size_t{1} << 20;
  static constexpr size_t outputLimit = size_t{1} << 20;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint8_t> input;
  size_t inputRead = 0;
  bool inputClosed = false;
  std::vector<uint8_t> output;
  size_t outputRead = 0;
  bool headerRead = false;
  bool done = false;
  bool stop = false;
  std::exception_ptr error;
  uint64_t progress = 0;
  uint64_t streamRead = 0;  // the bytes the stream has read: the compressed bytes of progress
  uint64_t events = 0;
  std::thread thread;

  explicit Plain(int profile) : thread([this, profile] { run(profile); }) {}
  ~Plain() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    changed.notify_all();
    thread.join();
  }

  void touched() {
    ++events;
    changed.notify_all();
  }

  static ptrdiff_t read(void* self, void* dest, size_t capacity) {
    auto* plain = static_cast<Plain*>(self);
    std::unique_lock<std::mutex> lock(plain->mutex);
    plain->changed.wait(lock, [&] { return plain->stop || plain->inputClosed || plain->inputRead < plain->input.size(); });
    if (plain->stop) fatal(Failure::cancelled);
    const size_t count = std::min(capacity, plain->input.size() - plain->inputRead);
    std::memcpy(dest, plain->input.data() + plain->inputRead, count);
    plain->inputRead += count;
    plain->streamRead += count;
    if (plain->inputRead == plain->input.size()) {
      plain->input.clear();
      plain->inputRead = 0;
    }
    plain->touched();
    return static_cast<ptrdiff_t>(count);
  }

  static int write(void* self, const void* data, size_t size) {
    auto* plain = static_cast<Plain*>(self);
    std::unique_lock<std::mutex> lock(plain->mutex);
    plain->changed.wait(lock, [&] { return plain->stop || plain->output.size() - plain->outputRead < outputLimit; });
    if (plain->stop) fatal(Failure::cancelled);
    const auto* bytes = static_cast<const uint8_t*>(data);
    plain->output.insert(plain->output.end(), bytes, bytes + size);
    plain->touched();
    return 0;
  }

  static void begin(void*, int64_t) {}
  static void report(void* self, int64_t done) {
    auto* plain = static_cast<Plain*>(self);
    std::lock_guard<std::mutex> lock(plain->mutex);
    if (plain->stop) fatal(Failure::cancelled);
    plain->progress = static_cast<uint64_t>(done);
    plain->touched();
  }

  template <class Profile>
  void decode() {
    ByteInput in(ReadCallback{&Plain::read, this}, -1);
    const Header header = readHeader(in);
    {
      std::lock_guard<std::mutex> lock(mutex);
      headerRead = true;
      touched();
    }
    ByteOutput out(WriteCallback{&Plain::write, this});
    CountedMemory memory;
    decompressBody<Profile>(in, out, header, memory, ProgressSink{&Plain::begin, &Plain::report, this});
    out.flush();
    std::lock_guard<std::mutex> lock(mutex);
    progress = static_cast<uint64_t>(header.size);
  }

  void run(int profile) {
    std::exception_ptr failure;
    try {
      if (profile == 0) {
        decode<ProfileA>();
      } else {
        decode<ProfileB>();
      }
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex);
    error = failure;
    done = true;
    touched();
  }

  // No more input: the stream decodes from what it was given.
  void closeInput() {
    std::lock_guard<std::mutex> lock(mutex);
    inputClosed = true;
    touched();
  }

  size_t feed(const uint8_t* in, size_t size) {
    std::lock_guard<std::mutex> lock(mutex);
    if (done) return size;  // what the stream did not read is trailing, and the stream says so
    const size_t pending = input.size() - inputRead;
    const size_t count = std::min(size, pending < inputLimit ? inputLimit - pending : 0);
    input.insert(input.end(), in, in + count);
    if (count != 0) touched();
    return count;
  }

  size_t deliver(uint8_t* out, size_t capacity) {
    std::lock_guard<std::mutex> lock(mutex);
    const size_t count = std::min(capacity, output.size() - outputRead);
    if (count != 0) std::memcpy(out, output.data() + outputRead, count);
    outputRead += count;
    if (outputRead == output.size()) {
      output.clear();
      outputRead = 0;
    }
    if (count != 0) touched();
    return count;
  }
};

FrameReader::FrameReader(const ReaderSettings& settings) : settings_(settings) {
  if (settings_.explicitLimit && settings_.framedAllowed && settings_.plainProfile < 0) {
    // The smallest frame: option 0 and the smallest block, of the profile with the smaller model.
    const uint64_t leastBytes =
        std::min(modelMemoryBytes(0, 0), modelMemoryBytes(1, 0)) + 2 * uint64_t{minFrameBlockBytes};
    if (settings_.memoryLimit < leastBytes) throw FatalError{Failure::memoryLimit, leastBytes};
  }
}

FrameReader::~FrameReader() = default;

void FrameReader::expect(Stage stage, uint32_t bytes) {
  stage_ = stage;
  pieceHave_ = 0;
  pieceNeed_ = bytes;
  if (stage == Stage::tag) recordOffset_ = offsetNow();
}

void FrameReader::startPlain() {
  plain_ = std::make_unique<Plain>(settings_.plainProfile);
  plain_->feed(piece_, pieceHave_);
}

void FrameReader::hold() {
  held_ = std::current_exception();
  job_.reset();
}

void FrameReader::onPiece() {
  switch (stage_) {
    case Stage::magic:
      if (settings_.followsFrame && !mayStartFrame(piece_, pieceHave_)) {
        frameFail(Failure::trailingBytes, 0, settings_.offsetBase, reasonTrailingBytes);
      }
      if (mayStartFrame(piece_, pieceHave_) && settings_.framedAllowed) {
        stage_ = Stage::head;
        pieceNeed_ = frameHeadBytes;
        return;
      }
      if (settings_.plainProfile < 0) {
        fatal(startsPlainHeader(piece_, pieceHave_) ? Failure::profileNeeded : Failure::notZarvoFile);
      }
      startPlain();
      return;
    case Stage::head: {
      params_ = walk_.head(piece_, settings_.offsetBase);
      if (settings_.plainProfile >= 0 && !settings_.framesAnyProfile &&
          params_.profile != static_cast<uint32_t>(settings_.plainProfile)) {
        fatal(Failure::profileMismatch);
      }
      const PoolShape shape =
          planEngine(params_, settings_.threads, settings_.memoryLimit, settings_.explicitLimit, false);
      pool_ = std::make_unique<BlockPool>(shape.threads, shape.inFlight);
      headDone_ = true;
      expect(Stage::tag, 1);
      return;
    }
    case Stage::tag:
      if (walk_.tag(piece_[0], recordOffset_) == RecordWalk::Record::block) {
        stage_ = Stage::blockRecord;
        pieceNeed_ = blockRecordBytes;
      } else {
        stage_ = Stage::endFixed;
        pieceNeed_ = endFixedBytes;
      }
      return;
    case Stage::blockRecord: {
      const uint64_t block = walk_.blocks();
      const BlockEntry entry = walk_.blockRecord(piece_, recordOffset_);
      job_ = std::make_unique<PayloadJob>(
          entry, settings_.blockDecoder != nullptr ? settings_.blockDecoder : blockDecoderFor(params_.profile),
          params_.option, block, recordOffset_);
      job_->payload.reserve(std::min<uint64_t>(entry.compressedBytes, uint64_t{1} << 20));
      payloadHave_ = 0;
      stage_ = Stage::payload;
      return;
    }
    case Stage::endFixed: {
      walk_.endFields(piece_, recordOffset_);
      indexLeft_ = walk_.blocks();
      if (indexLeft_ != 0) {
        stage_ = Stage::endIndex;
        pieceHave_ = 0;
        pieceNeed_ = indexEntryBytes;
      } else {
        expect(Stage::endCheck, endCheckBytes);
      }
      return;
    }
    case Stage::endIndex:
      walk_.indexEntry(piece_);
      if (--indexLeft_ == 0) {
        expect(Stage::endCheck, endCheckBytes);
      } else {
        expect(Stage::endIndex, indexEntryBytes);
      }
      return;
    case Stage::endCheck:
      walk_.endCheck(piece_);
      expect(Stage::footer, frameFooterBytes);
      return;
    case Stage::footer:
      walk_.footer(piece_);
      stage_ = Stage::ended;
      return;
    case Stage::payload:
    case Stage::ended:
      return;
  }
}

size_t FrameReader::feed(const uint8_t* in, size_t size) {
  size_t used = 0;
  while (used < size && held_ == nullptr && !inputEnded_) {
    if (plain_ != nullptr) {
      const size_t count = plain_->feed(in + used, size - used);
      used += count;
      consumed_ += count;
      break;
    }
    if (stage_ == Stage::ended) break;
    if (stage_ == Stage::tag && pieceHave_ == 0 && !pool_->hasRoom()) break;
    if (stage_ == Stage::payload) {
      const uint64_t left = job_->entry.compressedBytes - payloadHave_;
      const size_t count = static_cast<size_t>(std::min<uint64_t>(left, size - used));
      job_->payload.insert(job_->payload.end(), in + used, in + used + count);
      used += count;
      consumed_ += count;
      payloadHave_ += count;
      try {
        if (!job_->headerChecked && payloadHave_ >= headerBytes) {
          checkPayloadHeader(job_->payload.data(), job_->entry, params_.option, job_->block, job_->offset);
          job_->headerChecked = true;
        }
      } catch (...) {
        hold();
        break;
      }
      if (payloadHave_ == job_->entry.compressedBytes) {
        pool_->submit(std::move(job_));
        expect(Stage::tag, 1);
      }
      continue;
    }
    const size_t count = std::min<size_t>(pieceNeed_ - pieceHave_, size - used);
    std::memcpy(piece_ + pieceHave_, in + used, count);
    pieceHave_ += static_cast<uint32_t>(count);
    used += count;
    consumed_ += count;
    if (pieceHave_ == pieceNeed_) {
      try {
        onPiece();
      } catch (...) {
        hold();
      }
    }
  }
  return used;
}

void FrameReader::endInput() {
  if (inputEnded_) return;
  inputEnded_ = true;
  if (plain_ != nullptr) {
    plain_->closeInput();
    return;
  }
  if (held_ != nullptr || stage_ == Stage::ended) return;
  try {
    // No byte at all: a cut frame wherever a frame may come (the plain format's readers say
    // "Not a zarvo file", as zarvo-a does).
    if (stage_ == Stage::magic && pieceHave_ == 0) fatal(settings_.framedAllowed ? Failure::truncated : Failure::notZarvoFile);
    if (stage_ == Stage::magic && pieceHave_ == 1 && !mayStartFrame(piece_, pieceHave_)) {
      if (settings_.followsFrame) {
        frameFail(Failure::trailingBytes, 0, settings_.offsetBase, reasonTrailingBytes);
      }
      if (settings_.plainProfile < 0) fatal(Failure::notZarvoFile);
      startPlain();
      plain_->closeInput();
      return;
    }
    const uint64_t block = job_ != nullptr ? job_->block : walk_.blocks();
    const uint64_t offset = job_ != nullptr ? job_->offset : headDone_ ? recordOffset_ : settings_.offsetBase;
    frameFail(Failure::truncated, block, offset, failureMessage(Failure::truncated));
  } catch (...) {
    hold();
  }
}

bool FrameReader::hasOutput() const {
  if (plain_ != nullptr) {
    std::lock_guard<std::mutex> lock(plain_->mutex);
    return plain_->output.size() != plain_->outputRead;
  }
  return !ready_.empty();
}

bool FrameReader::headAccepted() const {
  if (plain_ != nullptr) {
    std::lock_guard<std::mutex> lock(plain_->mutex);
    return plain_->headerRead;
  }
  return headDone_;
}

bool FrameReader::ended() const {
  if (plain_ != nullptr) {
    std::lock_guard<std::mutex> lock(plain_->mutex);
    return plain_->done && plain_->error == nullptr && plain_->output.size() == plain_->outputRead;
  }
  return stage_ == Stage::ended && held_ == nullptr && (pool_ == nullptr || pool_->empty()) && ready_.empty();
}

size_t FrameReader::deliver(uint8_t* out, size_t capacity) {
  if (plain_ != nullptr) return plain_->deliver(out, capacity);
  size_t given = ready_.take(out, capacity);
  // A block whose last bytes have just gone out is taken at once, and the next one's pieces come
  // on, so that a frame whose last byte is delivered has ended (a failure waits for pump).
  while (ready_.empty() && collect(false)) given += ready_.take(out + given, capacity - given);
  return given;
}

void FrameReader::pump(bool wait) {
  if (plain_ != nullptr) {
    for (;;) {
      std::unique_lock<std::mutex> lock(plain_->mutex);
      const bool drained = plain_->output.size() == plain_->outputRead;
      if (plain_->done && drained && plain_->error != nullptr) std::rethrow_exception(plain_->error);
      const uint64_t progress = plain_->progress;
      const uint64_t coded = settings_.offsetBase + plain_->streamRead;
      // Waiting is useful only while the thread has output to make and input to make it from.
      const bool canWait = wait && drained && !plain_->done &&
                           (plain_->inputClosed || plain_->inputRead < plain_->input.size());
      if (!canWait) {
        lock.unlock();
        settings_.report.tell(progress, coded, true);
        return;
      }
      const uint64_t seen = plain_->events;
      plain_->changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return plain_->events != seen; });
      const bool moved = plain_->events != seen;
      const uint64_t now = plain_->progress;
      const uint64_t codedNow = settings_.offsetBase + plain_->streamRead;
      lock.unlock();
      settings_.report.tell(now, codedNow);
      if (moved && (plain_->done || hasOutput())) return;
    }
  }
  for (;;) {
    const bool moved = collect(true);
    if (!moved && held_ != nullptr && ready_.empty() && (pool_ == nullptr || pool_->empty())) {
      if (pool_ != nullptr) pool_->cancel();
      std::rethrow_exception(held_);
    }
    if (moved || !wait || pool_ == nullptr || pool_->empty() || !ready_.empty()) {
      tellProgress(true);
      return;
    }
    pool_->waitAWhile();
    tellProgress(false);
  }
}

// What the workers have decoded, and the compressed bytes they have read for it: the frames
// before this one, this one's head, and the records and payloads of its blocks (for the blocks in
// progress, their payloads so far).
void FrameReader::tellProgress(bool changedOnly) {
  const uint64_t done = pool_ != nullptr ? pool_->progress() : 0;
  const uint64_t coded = settings_.offsetBase + (headDone_ ? frameHeadBytes : 0) + (pool_ != nullptr ? pool_->codedProgress() : 0);
  settings_.report.tell(done, coded, changedOnly);
}

// The front block's pieces go to ready_ as they are published (the one that completes the block
// once its worker has checked it, so that the frame's last byte comes out with its end), or with
// verifiedOutput all at once when it has succeeded. A finished front block is taken, and its failure raised (with
// raise; otherwise a failed one stays), only once ready_ is empty, so that everything before the failure has been delivered (in streaming, what the
// failed block decoded too, deterministically: all of it), and so that ready_ never holds more
// than one block's bytes (a caller who does not take them holds the workers back).
bool FrameReader::collect(bool raise) {
  bool moved = false;
  while (pool_ != nullptr && !pool_->empty()) {
    auto& front = static_cast<PayloadJob&>(pool_->front());
    // Done first: a done job has published its last piece.
    const bool done = pool_->frontDone();
    if (!settings_.verifiedOutput) moved = front.pieces.moveInto(ready_, !done) || moved;
    if (!done || !ready_.empty() || (!raise && pool_->frontFailed())) break;
    const bool written = front.pieces.bytesMoved() != 0;
    std::unique_ptr<BlockJob> job;
    try {
      job = pool_->takeFront();
    } catch (const FrameError& failure) {
      if (written && failure.failure == Failure::damaged) {
        frameFail(Failure::damagedWritten, failure.block, failure.offset, failure.reason);
      }
      throw;
    }
    static_cast<PayloadJob&>(*job).pieces.moveInto(ready_);
    moved = true;
  }
  return moved;
}

}  // namespace zarvo

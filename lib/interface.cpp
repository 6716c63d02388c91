/*
 * Carries a call from the C side into the library. readSettings lays the caller's params over the
 * defaults and checks them, and engineOptions turns the result into what the framed engine runs
 * with. While a job runs, ProgressRelay passes the driver's figures to the caller, the callback
 * adapters turn a callback's failure into a StreamError, and GrowingBuffer collects output of
 * unknown length. Failures travel as exceptions until a guard in the header makes them statuses
 * through statusOf.
 */
#include "lib/interface.h"

#include "base/machine_facts.h"
#include "driver/byte_stream.h"
#include "frame/engine_plan.h"

namespace zarvo {

// The header's macros are the format's own constants.
static_assert(ZARVO_MAX_INPUT_BYTES == maxCompressibleBytes);
static_assert(ZARVO_FRAME_MIN_BLOCK_BYTES == minFrameBlockBytes && ZARVO_FRAME_MAX_BLOCK_BYTES == maxFrameBlockBytes &&
              ZARVO_FRAME_HEAD_BYTES == frameHeadBytes);

// A plain cast, so each Failure must keep the same number as its zarvo_status.
zarvo_status statusOf(Failure failure) { return static_cast<zarvo_status>(failure); }

zarvo_status statusOf(StreamRole role) {
  switch (role) {
    case StreamRole::input: return ZARVO_READ_ERROR;
    case StreamRole::output: return ZARVO_WRITE_ERROR;
    case StreamRole::temporary: return ZARVO_TEMPORARY_ERROR;
  }
  return ZARVO_INTERNAL_ERROR;
}

void setDefaults(zarvo_params& params) {
  // Zero is the default for whatever is not set by name: no callbacks, damage record or flags, and
  // 0 for threads, block_bytes and memlimit, which readSettings replaces with its own choices.
  std::memset(&params, 0, sizeof params);
  params.size = sizeof params;
  params.profile = ZARVO_PROFILE_DEFAULT;
  params.option = 6;
  params.framed = 1;
}

zarvo_status readSettings(const zarvo_params* given, Settings& settings) {
  if (given == nullptr || given->size < sizeof(size_t)) return ZARVO_BAD_ARGUMENT;
  setDefaults(settings.params);
  // Copies the smaller of the two sizes, so neither struct is overrun. Fields past a shorter
  // caller's struct keep their defaults, and the next line restores the size that the copy
  // overwrote.
  std::memcpy(&settings.params, given, given->size < sizeof(zarvo_params) ? given->size : sizeof(zarvo_params));
  settings.params.size = sizeof(zarvo_params);
  // A field is read only where the caller's size covers all of it.
  if (given->size < offsetof(zarvo_params, report_coded) + sizeof given->report_coded) settings.params.report_coded = nullptr;
  if (given->size < offsetof(zarvo_params, verified_output) + sizeof given->verified_output) {
    settings.params.verified_output = 0;
  }
  settings.damage = DamageRecord{settings.params.damage, given->size >= offsetof(zarvo_params, flags) + sizeof given->flags};
  settings.damage.clear();
  const auto* bytes = reinterpret_cast<const unsigned char*>(given);
  // Runs only for a larger struct: one 8 bytes longer has those 8 bytes checked, and any padding
  // among them must be zero too.
  for (size_t i = sizeof(zarvo_params); i < given->size; ++i) {
    if (bytes[i] != 0) return ZARVO_UNSUPPORTED_PARAMS;
  }
  const zarvo_params& params = settings.params;
  if ((params.flags & ~(ZARVO_FLAG_PLAIN_PROFILE | ZARVO_FLAG_CONCATENATED)) != 0) return ZARVO_UNSUPPORTED_PARAMS;
  if (params.profile != ZARVO_PROFILE_DEFAULT && params.profile != ZARVO_PROFILE_A &&
      params.profile != ZARVO_PROFILE_B) {
    return ZARVO_BAD_ARGUMENT;
  }
  if (!validOption(params.option) || (params.framed != 0 && params.framed != 1) || params.threads < 0 ||
      (params.verified_output != 0 && params.verified_output != 1)) {
    return ZARVO_BAD_ARGUMENT;
  }
  if (params.block_bytes != 0 &&
      (params.block_bytes < ZARVO_FRAME_MIN_BLOCK_BYTES || params.block_bytes > ZARVO_FRAME_MAX_BLOCK_BYTES)) {
    return ZARVO_BAD_ARGUMENT;
  }
  settings.profile = params.profile == ZARVO_PROFILE_B ? 1 : 0;
  settings.blockBytes = params.block_bytes != 0 ? params.block_bytes : defaultFrameBlockBytes;
  // More workers than processors would code nothing sooner and hold a model each.
  const uint32_t processors = processorsAllowed();
  // With 8 processors allowed, 0 and 20 both give 8, and 3 gives 3.
  settings.threads = params.threads != 0 && static_cast<uint32_t>(params.threads) < processors
                         ? static_cast<uint32_t>(params.threads)
                         : processors;
  settings.explicitLimit = params.memlimit != 0;
  settings.memoryLimit = settings.explicitLimit ? params.memlimit : defaultMemoryLimit();
  return ZARVO_OK;
}

EngineOptions engineOptions(const Settings& settings, uint64_t total) {
  EngineOptions options;
  options.profile = settings.profile;
  // settings.profile is 0 for both DEFAULT and A, so the caller's own field is consulted: DEFAULT
  // gives -1, A 0 and B 1.
  options.plainProfile = settings.params.profile == ZARVO_PROFILE_DEFAULT ? -1 : static_cast<int>(settings.profile);
  options.framesAnyProfile = (settings.params.flags & ZARVO_FLAG_PLAIN_PROFILE) != 0;
  options.framedAllowed = settings.params.framed != 0;
  options.option = static_cast<uint32_t>(settings.params.option);
  options.blockBytes = settings.blockBytes;
  options.threads = settings.threads;
  options.memoryLimit = settings.memoryLimit;
  options.explicitLimit = settings.explicitLimit;
  options.verifiedOutput = settings.params.verified_output != 0;
  options.report = ReportHook{settings.params.report, settings.params.opaque, total};
  options.report.reportCoded = settings.params.report_coded;
  options.expectedBytes = total;
  return options;
}

ProgressSink ProgressRelay::sink() {
  // tell calls report_ without a null check when the other two are null; the empty sink keeps it
  // from getting there.
  if (progress_ == nullptr && report_ == nullptr && reportCoded_ == nullptr) return {};
  return ProgressSink{&ProgressRelay::begin, &ProgressRelay::report, this};
}

void ProgressRelay::finish() {
  // With a total of 100000 and a last figure of 65536 this reports 100000. If begin has already
  // told 0 of 0, nothing more is sent.
  if (progress_ != nullptr && lastDone_ != totalBytes_) tell(totalBytes_);
}

void ProgressRelay::begin(void* self, int64_t total) {
  auto* relay = static_cast<ProgressRelay*>(self);
  relay->totalBytes_ = static_cast<uint64_t>(total);
  relay->tell(0);
}

void ProgressRelay::report(void* self, int64_t done) { static_cast<ProgressRelay*>(self)->tell(static_cast<uint64_t>(done)); }

void ProgressRelay::tell(uint64_t done) {
  lastDone_ = done;
  if (progress_ != nullptr) {
    progress_(opaque_, done, totalBytes_);
    return;
  }
  // A run on the caller's thread counts no compressed bytes: 0.
  const int answer = reportCoded_ != nullptr ? reportCoded_(opaque_, done, totalBytes_, 0) : report_(opaque_, done, totalBytes_);
  // A zarvo_progress_fn has returned above and cannot cancel; a report can, even at the opening 0.
  if (answer != 0) fatal(Failure::cancelled);
}

int GrowingBuffer::append(void* self, const void* source, size_t byteCount) {
  if (byteCount == 0) return 0;  // memcpy must not see the null data of an empty buffer
  auto* buffer = static_cast<GrowingBuffer*>(self);
  // sizeBytes never exceeds capacityBytes, so the subtraction cannot wrap. With 90 of 100 bytes
  // used and 150 to add, doubling gives 200, too few, so the block grows to 240.
  if (buffer->capacityBytes - buffer->sizeBytes < byteCount) {
    size_t grown = buffer->capacityBytes == 0 ? streamBufferBytes : 2 * buffer->capacityBytes;
    if (grown < buffer->sizeBytes + byteCount) grown = buffer->sizeBytes + byteCount;
    // Held in its own pointer because a failed realloc leaves the old block alive: data still owns
    // it, and the destructor frees it.
    void* moved = std::realloc(buffer->data, grown);
    if (moved == nullptr) throw std::bad_alloc();
    buffer->data = static_cast<uint8_t*>(moved);
    buffer->capacityBytes = grown;
  }
  std::memcpy(buffer->data + buffer->sizeBytes, source, byteCount);
  buffer->sizeBytes += byteCount;
  return 0;
}

// Nulling data hands ownership over, so the destructor frees nothing. The sizes are not reset, so
// nothing may be appended afterwards.
uint8_t* GrowingBuffer::release() {
  // Giving back the unused tail is only an offer: the larger block is as good.
  if (void* fitted = std::realloc(data, sizeBytes)) data = static_cast<uint8_t*>(fitted);
  uint8_t* taken = data;
  data = nullptr;
  return taken;
}

ReadChunk callbackSource(zarvo_read_fn read, void* opaque) {
  return [read, opaque](uint8_t* buffer, size_t capacity) -> size_t {
    // Cleared so that a value left by an earlier call is not reported as this callback's; EIO is
    // used when the callback sets none.
    errno = 0;
    const ptrdiff_t count = read(opaque, buffer, capacity);
    if (count < 0 || static_cast<size_t>(count) > capacity) throw StreamError{StreamRole::input, errno != 0 ? errno : EIO};
    return static_cast<size_t>(count);
  };
}

WriteChunk callbackSink(zarvo_write_fn write, void* opaque) {
  return [write, opaque](const uint8_t* data, size_t size) {
    errno = 0;
    if (size != 0 && write(opaque, data, size) != 0) throw StreamError{StreamRole::output, errno != 0 ? errno : EIO};
  };
}

void setTotals(const FileTotals& totals, uint64_t* bytesRead, uint64_t* bytesWritten) {
  if (bytesRead != nullptr) *bytesRead = static_cast<uint64_t>(totals.inputBytes);
  if (bytesWritten != nullptr) *bytesWritten = static_cast<uint64_t>(totals.outputBytes);
}

}  // namespace zarvo

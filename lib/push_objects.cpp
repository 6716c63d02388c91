// The push objects, zarvo_encoder and zarvo_decoder: the framed engine's writer and reader (one
// reader a frame, where frames follow one another) behind the states of zarvo.h's table, which
// each call moves along as its answer says; a failure sticks, with its place, until a reset.
#include "lib/interface.h"

#include <memory>
#include <type_traits>

#include "frame/frame_reader.h"
#include "frame/frame_writer.h"

namespace zarvo {
namespace {

// The push objects' states, as zarvo.h's table has them.
enum class PushState { created, running, ended, finishing, finished, failed };

}  // namespace
}  // namespace zarvo

struct zarvo_encoder {
  zarvo::Settings settings;
  std::unique_ptr<zarvo::FrameWriter> writer;
  zarvo::PushState state = zarvo::PushState::created;
  zarvo_status failed = ZARVO_OK;
  zarvo_damage failedAt{};  // where the failure was, told again with it
};

struct zarvo_decoder {
  zarvo::Settings settings;
  zarvo::ReaderSettings frame;  // of the frame being read (concatenated frames count on)
  std::unique_ptr<zarvo::FrameReader> reader;
  zarvo::PushState state = zarvo::PushState::created;
  zarvo_status failed = ZARVO_OK;
  zarvo_damage failedAt{};
};

namespace zarvo {
namespace {

std::unique_ptr<FrameWriter> makeWriter(const Settings& settings) {
  return makeFrameWriter(engineOptions(settings, 0));
}

// A decoder's reader for its first frame, since create or reset.
void startReading(zarvo_decoder& decoder) {
  decoder.frame = readerSettings(engineOptions(decoder.settings, 0));
  decoder.reader = std::make_unique<FrameReader>(decoder.frame);
}

// ZARVO_FLAG_CONCATENATED: the next frame has a reader of its own, which counts offsets and
// progress on from the frame before and takes anything but a frame head as trailing bytes.
void readNextFrame(zarvo_decoder& decoder) {
  decoder.frame.offsetBase += decoder.reader->consumed();
  decoder.frame.followsFrame = true;
  decoder.frame.report.doneBase += decoder.reader->decodedBytes();
  decoder.reader.reset();
  decoder.reader = std::make_unique<FrameReader>(decoder.frame);
}

// Runs a push or finish of an encoder or decoder and moves it to the state its answer leads to
// (zarvo.h's table); a failure sticks. The caller has refused the calls its state does not allow.
template <class Object, class Body>
zarvo_status stepOf(Object* object, bool finishing, Body body) {
  const DamageRecord& damage = object->settings.damage;
  if (object->state == PushState::failed) {
    damage.set(object->failedAt);
    return object->failed;
  }
  zarvo_damage located{};
  const zarvo_status status = framedGuarded(DamageRecord{&located, true}, body);
  damage.set(located);
  switch (status) {
    case ZARVO_OK:
      object->state = finishing ? PushState::finished : PushState::running;
      break;
    case ZARVO_STREAM_END:
      object->state = finishing ? PushState::finished : PushState::ended;
      break;
    case ZARVO_MORE_OUTPUT:
      object->state = PushState::finishing;
      break;
    default:
      object->state = PushState::failed;
      object->failed = status;
      object->failedAt = located;
      if constexpr (std::is_same_v<Object, zarvo_encoder>) {
        object->writer.reset();
      } else {
        object->reader.reset();
      }
  }
  return status;
}

// Once finish has been called, the input is closed until a reset.
bool inputClosed(PushState state) { return state == PushState::finishing || state == PushState::finished; }

// What every push of an encoder or decoder does first, in this order: refuse bad arguments,
// answer nothing taken and nothing given, clear the damage record, refuse a closed input.
// ZARVO_OK lets the push go on.
template <class Object>
zarvo_status beginPush(Object* object, const void* in, size_t in_size, size_t* consumed, const void* out,
                       size_t out_capacity, size_t* produced) {
  if (object == nullptr || consumed == nullptr || produced == nullptr || (in == nullptr && in_size != 0) ||
      (out == nullptr && out_capacity != 0)) {
    return ZARVO_BAD_ARGUMENT;
  }
  *consumed = 0;
  *produced = 0;
  object->settings.damage.clear();
  return inputClosed(object->state) ? ZARVO_OUT_OF_ORDER : ZARVO_OK;
}

}  // namespace
}  // namespace zarvo

using namespace zarvo;

extern "C" {

zarvo_status zarvo_encoder_create(const zarvo_params* params, zarvo_encoder** encoder) {
  Settings settings;
  if (encoder == nullptr) return ZARVO_BAD_ARGUMENT;
  *encoder = nullptr;
  if (const zarvo_status read = readSettings(params, settings); read != ZARVO_OK) return read;
  if (settings.params.framed == 0) return ZARVO_BAD_ARGUMENT;
  return framedGuarded(settings.damage, [&] {
    auto made = std::make_unique<zarvo_encoder>();
    made->settings = settings;
    made->writer = makeWriter(settings);
    *encoder = made.release();
    return ZARVO_OK;
  });
}

zarvo_status zarvo_encoder_push(zarvo_encoder* encoder, const void* in, size_t in_size, size_t* consumed, void* out,
                                size_t out_capacity, size_t* produced) {
  if (const zarvo_status begun = beginPush(encoder, in, in_size, consumed, out, out_capacity, produced);
      begun != ZARVO_OK) {
    return begun;
  }
  const auto* input = static_cast<const uint8_t*>(in);
  auto* output = static_cast<uint8_t*>(out);
  return stepOf(encoder, false, [&] {
    FrameWriter& writer = *encoder->writer;
    for (;;) {
      *produced += writer.deliver(output + *produced, out_capacity - *produced);
      *consumed += writer.feed(input + *consumed, in_size - *consumed);
      writer.pump(false);
      *produced += writer.deliver(output + *produced, out_capacity - *produced);
      if (*consumed == in_size || *produced == out_capacity) return ZARVO_OK;
      writer.pump(true);
    }
  });
}

zarvo_status zarvo_encoder_finish(zarvo_encoder* encoder, void* out, size_t out_capacity, size_t* produced) {
  if (encoder == nullptr || produced == nullptr || (out == nullptr && out_capacity != 0)) return ZARVO_BAD_ARGUMENT;
  *produced = 0;
  encoder->settings.damage.clear();
  if (encoder->state == PushState::finished) return ZARVO_OK;
  auto* output = static_cast<uint8_t*>(out);
  return stepOf(encoder, true, [&] {
    FrameWriter& writer = *encoder->writer;
    writer.endInput();
    for (;;) {
      writer.pump(false);
      *produced += writer.deliver(output + *produced, out_capacity - *produced);
      if (writer.complete()) return ZARVO_OK;
      if (*produced == out_capacity) return ZARVO_MORE_OUTPUT;
      writer.pump(true);
    }
  });
}

zarvo_status zarvo_encoder_flush(zarvo_encoder* encoder, void* out, size_t out_capacity, size_t* produced) {
  if (encoder == nullptr || produced == nullptr || (out == nullptr && out_capacity != 0)) return ZARVO_BAD_ARGUMENT;
  *produced = 0;
  encoder->settings.damage.clear();
  if (inputClosed(encoder->state)) return ZARVO_OUT_OF_ORDER;
  auto* output = static_cast<uint8_t*>(out);
  const zarvo_status status = stepOf(encoder, false, [&] {
    FrameWriter& writer = *encoder->writer;
    for (;;) {
      writer.pump(false);
      *produced += writer.deliver(output + *produced, out_capacity - *produced);
      if (writer.fullRangesDelivered()) return ZARVO_OK;
      if (*produced == out_capacity) return ZARVO_MORE_OUTPUT;
      writer.pump(true);
    }
  });
  // A flush that needs more room leaves the input open: push may go on before it is called again.
  if (status == ZARVO_MORE_OUTPUT) encoder->state = PushState::running;
  return status;
}

zarvo_status zarvo_encoder_reset(zarvo_encoder* encoder) {
  if (encoder == nullptr) return ZARVO_BAD_ARGUMENT;
  encoder->settings.damage.clear();
  return guarded([&] {
    encoder->failedAt = zarvo_damage{};
    encoder->state = PushState::failed;  // until the new frame has begun
    encoder->failed = ZARVO_OUT_OF_MEMORY;
    if (encoder->writer != nullptr) {
      encoder->writer->restart();
    } else {
      encoder->writer = makeWriter(encoder->settings);  // a failure had stopped the workers
    }
    encoder->state = PushState::created;
    encoder->failed = ZARVO_OK;
    return ZARVO_OK;
  });
}

void zarvo_encoder_free(zarvo_encoder* encoder) { delete encoder; }

zarvo_status zarvo_decoder_create(const zarvo_params* params, zarvo_decoder** decoder) {
  Settings settings;
  if (decoder == nullptr) return ZARVO_BAD_ARGUMENT;
  *decoder = nullptr;
  if (const zarvo_status read = readSettings(params, settings); read != ZARVO_OK) return read;
  return framedGuarded(settings.damage, [&] {
    auto made = std::make_unique<zarvo_decoder>();
    made->settings = settings;
    startReading(*made);
    *decoder = made.release();
    return ZARVO_OK;
  });
}

zarvo_status zarvo_decoder_push(zarvo_decoder* decoder, const void* in, size_t in_size, size_t* consumed, void* out,
                                size_t out_capacity, size_t* produced) {
  if (const zarvo_status begun = beginPush(decoder, in, in_size, consumed, out, out_capacity, produced);
      begun != ZARVO_OK) {
    return begun;
  }
  const auto* input = static_cast<const uint8_t*>(in);
  auto* output = static_cast<uint8_t*>(out);
  const bool concatenated = (decoder->settings.params.flags & ZARVO_FLAG_CONCATENATED) != 0;
  return stepOf(decoder, false, [&] {
    for (;;) {
      FrameReader& reader = *decoder->reader;
      reader.pump(false);
      *produced += reader.deliver(output + *produced, out_capacity - *produced);
      if (reader.ended()) {
        if (!concatenated || reader.isPlain()) return ZARVO_STREAM_END;
        if (*consumed == in_size) return ZARVO_OK;  // between two frames: finish may end here
        readNextFrame(*decoder);
        continue;
      }
      const size_t fed = reader.feed(input + *consumed, in_size - *consumed);
      *consumed += fed;
      if (*consumed == in_size) {
        reader.pump(false);
        *produced += reader.deliver(output + *produced, out_capacity - *produced);
        // When the frame needs no more input, its last blocks (or the failure held back for
        // them) are waited for here: a caller that has given the whole frame has nothing else
        // to give, and would otherwise see "needs input" forever.
        while (!reader.ended() && reader.inputComplete() && *produced < out_capacity) {
          reader.pump(true);
          *produced += reader.deliver(output + *produced, out_capacity - *produced);
        }
        return reader.ended() && (!concatenated || reader.isPlain()) ? ZARVO_STREAM_END : ZARVO_OK;
      }
      if (*produced == out_capacity) return ZARVO_OK;
      if (fed == 0) reader.pump(true);
    }
  });
}

zarvo_status zarvo_decoder_finish(zarvo_decoder* decoder, void* out, size_t out_capacity, size_t* produced) {
  if (decoder == nullptr || produced == nullptr || (out == nullptr && out_capacity != 0)) return ZARVO_BAD_ARGUMENT;
  *produced = 0;
  decoder->settings.damage.clear();
  if (decoder->state == PushState::finished) return ZARVO_STREAM_END;
  auto* output = static_cast<uint8_t*>(out);
  return stepOf(decoder, true, [&] {
    FrameReader& reader = *decoder->reader;
    reader.endInput();
    for (;;) {
      reader.pump(false);
      *produced += reader.deliver(output + *produced, out_capacity - *produced);
      if (reader.ended()) return ZARVO_STREAM_END;
      if (*produced == out_capacity) return ZARVO_MORE_OUTPUT;
      reader.pump(true);
    }
  });
}

zarvo_status zarvo_decoder_reset(zarvo_decoder* decoder) {
  if (decoder == nullptr) return ZARVO_BAD_ARGUMENT;
  decoder->settings.damage.clear();
  return guarded([&] {
    decoder->failedAt = zarvo_damage{};
    decoder->reader.reset();
    decoder->state = PushState::failed;  // until the new reader is there
    decoder->failed = ZARVO_OUT_OF_MEMORY;
    startReading(*decoder);
    decoder->state = PushState::created;
    decoder->failed = ZARVO_OK;
    return ZARVO_OK;
  });
}

void zarvo_decoder_free(zarvo_decoder* decoder) { delete decoder; }

}  // extern "C"

#include "driver/file_codec.h"

#include <optional>

#include "base/counted_memory.h"
#include "base/failure.h"
#include "driver/byte_stream.h"
#include "driver/codec.h"
#include "driver/container.h"
#include "driver/input_copy.h"
#include "driver/run_files.h"
#include "model/profile_a.h"
#include "model/profile_b.h"

namespace zarvo {

namespace {

// The input to compress, which must have a size before the header is written: a regular file is
// read in place; anything else (a pipe, a FIFO, a terminal, a device) is first read to its end
// into copy.
ByteInput measurableInput(RunFiles& files, std::optional<InputCopy>& copy) {
  if (files.inputRegular()) return ByteInput(files.input);
  copy.emplace(InputCopy::readToEnd(files.input));
  return copy->stream();
}

// Opens the output once the input has been judged, runs the coding, and finishes the output. On a
// failure whatever was coded is handed to the file, as far as it takes it.
template <class Code>
FileTotals runToOutput(RunFiles& files, ByteInput& in, CountedMemory& memory, Code code) {
  files.openOutput();
  ByteOutput out(files.output);
  try {
    code(out);
    out.flush();
  } catch (...) {
    try {
      out.flush();
    } catch (const StreamError&) {
    }
    throw;
  }
  const FileTotals totals{in.position(), out.position(), memory.bytesAllocated()};
  files.closeOutput();
  return totals;
}

}  // namespace

template <class Profile>
FileTotals compressFile(const char* inputPath, const char* outputPath, uint32_t optionChar, CountedMemory& memory,
                        ProgressSink progress) {
  RunFiles files(inputPath, outputPath);
  files.openInput();
  std::optional<InputCopy> copy;
  ByteInput in = measurableInput(files, copy);
  const CompressPlan plan = planCompression(in);
  return runToOutput(files, in, memory, [&](ByteOutput& out) {
    compressPlanned<Profile>(in, out, optionChar, plan, memory, progress);
  });
}

template <class Profile>
FileTotals decompressFile(const char* inputPath, const char* outputPath, CountedMemory& memory,
                          ProgressSink progress) {
  RunFiles files(inputPath, outputPath);
  files.openInput();
  ByteInput in(files.input);
  const Header header = readHeader(in);
  return runToOutput(files, in, memory, [&](ByteOutput& out) {
    decompressBody<Profile>(in, out, header, memory, progress);
  });
}

template FileTotals compressFile<ProfileA>(const char*, const char*, uint32_t, CountedMemory&, ProgressSink);
template FileTotals compressFile<ProfileB>(const char*, const char*, uint32_t, CountedMemory&, ProgressSink);
template FileTotals decompressFile<ProfileA>(const char*, const char*, CountedMemory&, ProgressSink);
template FileTotals decompressFile<ProfileB>(const char*, const char*, CountedMemory&, ProgressSink);

}  // namespace zarvo

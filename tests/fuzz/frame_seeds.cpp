// Writes the seed inputs of the frame fuzz targets into a folder, through the library's own
// framed functions, so that tests/fuzz/make_seeds.sh can make them again after a format change.
// The frames use option 0 and the smallest block size, which keeps every seed small and fast.
// With "records", each seed is written for the records targets: after three control bytes, 0 5 16
// (every check made good), and the frame of small blocks also with each of its parts spoiled.
// Usage: zarvo_frame_seeds FOLDER [records]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zarvo.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes frameOf(zarvo_profile profile, const Bytes& input, int framed = 1) {
  zarvo_params params;
  zarvo_params_init(&params);
  params.profile = profile;
  params.option = 0;
  params.framed = framed;
  params.block_bytes = ZARVO_FRAME_MIN_BLOCK_BYTES;
  params.threads = 1;
  void* out = nullptr;
  size_t outBytes = 0;
  if (zarvo_compress2_alloc(&params, input.data(), input.size(), &out, &outBytes) != ZARVO_OK) {
    std::fprintf(stderr, "frame_seeds: compression failed\n");
    std::exit(1);
  }
  Bytes bytes(static_cast<unsigned char*>(out), static_cast<unsigned char*>(out) + outBytes);
  zarvo_free(out);
  return bytes;
}

// A frame of one small block per range, as the per-range functions assemble it: three blocks
// that each cost little more than a model to decode.
Bytes tinyBlocks() {
  zarvo_params params;
  zarvo_params_init(&params);
  params.option = 0;
  params.block_bytes = ZARVO_FRAME_MIN_BLOCK_BYTES;
  Bytes frame(ZARVO_FRAME_HEAD_BYTES);
  size_t headBytes = 0;
  std::vector<void*> ranges;
  std::vector<size_t> rangeBytes;
  for (const char* words : {"one\n", "two\n", "three\n"}) {
    void* records = nullptr;
    size_t recordBytes = 0;
    if (zarvo_compress_range(&params, words, std::char_traits<char>::length(words), &records, &recordBytes) != ZARVO_OK) {
      std::fprintf(stderr, "frame_seeds: a range failed\n");
      std::exit(1);
    }
    ranges.push_back(records);
    rangeBytes.push_back(recordBytes);
  }
  void* end = nullptr;
  size_t endBytes = 0;
  if (zarvo_frame_head(&params, frame.data(), frame.size(), &headBytes) != ZARVO_OK ||
      zarvo_frame_end(ranges.data(), rangeBytes.data(), ranges.size(), &end, &endBytes) != ZARVO_OK) {
    std::fprintf(stderr, "frame_seeds: the head or end failed\n");
    std::exit(1);
  }
  for (size_t i = 0; i < ranges.size(); ++i) {
    const auto* bytes = static_cast<const unsigned char*>(ranges[i]);
    frame.insert(frame.end(), bytes, bytes + rangeBytes[i]);
    zarvo_free(ranges[i]);
  }
  frame.insert(frame.end(), static_cast<unsigned char*>(end), static_cast<unsigned char*>(end) + endBytes);
  zarvo_free(end);
  return frame;
}

Bytes text(const char* words) { return Bytes(words, words + std::char_traits<char>::length(words)); }

// Three blocks and a bit of text lines, then a short binary stretch.
Bytes threeBlocks() {
  Bytes input;
  for (int line = 0; input.size() < 3 * ZARVO_FRAME_MIN_BLOCK_BYTES - 300; ++line) {
    const std::string row = "row " + std::to_string(line) + ": framed seed text\n";
    input.insert(input.end(), row.begin(), row.end());
  }
  for (unsigned i = 0; i < 400; ++i) input.push_back(static_cast<unsigned char>(i * 37u + (i >> 3)));
  return input;
}

void saveFile(const std::string& path, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

struct SeedFolder {
  std::string path;
  bool forRecords;

  void save(const char* name, const Bytes& bytes) const { saveWith(name, bytes, 0); }

  // For the records targets, also one copy per part of the frame with a byte of it spoiled
  // (control: the part, and 8 to spoil it; then the byte and its mask).
  void saveSpoiled(const char* name, const Bytes& bytes) const {
    save(name, bytes);
    if (!forRecords) return;
    const char* const parts[] = {"head", "block-record", "end-fields", "index", "end-check", "footer"};
    for (unsigned char part = 1; part <= 6; ++part) {
      saveWith((std::string(name) + ".spoiled-" + parts[part - 1]).c_str(), bytes, part | 8);
    }
  }

 private:
  void saveWith(const char* name, const Bytes& bytes, unsigned char control) const {
    Bytes seed;
    if (forRecords) seed = {control, 5, 0x10};
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    saveFile(path + "/" + name, seed);
  }
};

Bytes joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && std::string(argv[2]) == "records")) {
    std::fprintf(stderr, "usage: zarvo_frame_seeds FOLDER [records]\n");
    return 2;
  }
  const SeedFolder folder{argv[1], argc == 3};
  const Bytes small = frameOf(ZARVO_PROFILE_A, text("a small frame\n"));
  const Bytes three = frameOf(ZARVO_PROFILE_A, threeBlocks());
  folder.save("empty-frame", frameOf(ZARVO_PROFILE_A, {}));
  folder.save("small-frame", small);
  folder.save("three-blocks", three);
  folder.saveSpoiled("tiny-blocks", tinyBlocks());
  folder.save("profile-b", frameOf(ZARVO_PROFILE_B, threeBlocks()));
  folder.save("concatenated", joined(small, frameOf(ZARVO_PROFILE_A, text("the second frame, after the first\n"))));
  folder.save("cut-in-a-block", Bytes(three.begin(), three.begin() + static_cast<long>(three.size() / 2)));
  folder.save("trailing-byte", joined(small, Bytes{0}));
  folder.save("plain-stream", frameOf(ZARVO_PROFILE_A, text("abc"), 0));
  return 0;
}

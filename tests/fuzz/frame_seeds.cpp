// Writes the seed inputs of the frame fuzz targets into a folder, through the library's own
// framed functions, so that tests/fuzz/make_seeds.sh can make them again after a format change.
// The frames use option 0 and the smallest block size, which keeps every seed small and fast.
// Usage: zarvo_frame_seeds FOLDER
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

void save(const std::string& folder, const char* name, const Bytes& bytes) {
  const std::string path = folder + "/" + name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

Bytes joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zarvo_frame_seeds FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  const Bytes small = frameOf(ZARVO_PROFILE_A, text("a small frame\n"));
  const Bytes three = frameOf(ZARVO_PROFILE_A, threeBlocks());
  save(folder, "empty-frame", frameOf(ZARVO_PROFILE_A, {}));
  save(folder, "small-frame", small);
  save(folder, "three-blocks", three);
  save(folder, "profile-b", frameOf(ZARVO_PROFILE_B, threeBlocks()));
  save(folder, "concatenated", joined(small, frameOf(ZARVO_PROFILE_A, text("the second frame, after the first\n"))));
  save(folder, "cut-in-a-block", Bytes(three.begin(), three.begin() + static_cast<long>(three.size() / 2)));
  save(folder, "trailing-byte", joined(small, Bytes{0}));
  save(folder, "plain-stream", frameOf(ZARVO_PROFILE_A, text("abc"), 0));
  return 0;
}

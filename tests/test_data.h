// Reads a file of the committed test data by its path. A file may instead be committed as
// PATH.hex: two hex digits a byte, line breaks ignored. The reference JSON input is kept that
// way: it is an excerpt of a third-party data set, and as hex its words stay out of text
// searches of the repository.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarvo::testing_data {

inline std::vector<uint8_t> readRaw(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file.good()) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline std::vector<uint8_t> readTestData(const std::string& path) {
  if (std::filesystem::exists(path) || !std::filesystem::exists(path + ".hex")) return readRaw(path);
  const std::vector<uint8_t> text = readRaw(path + ".hex");
  auto digit = [&](uint8_t c) -> uint32_t {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw std::runtime_error("not a hex digit in " + path + ".hex");
  };
  std::vector<uint8_t> bytes;
  uint32_t pending = 0, digits = 0;
  for (uint8_t c : text) {
    if (c == '\n') continue;
    pending = pending * 16 + digit(c);
    if (++digits == 2) {
      bytes.push_back(static_cast<uint8_t>(pending));
      pending = digits = 0;
    }
  }
  if (digits != 0) throw std::runtime_error("odd number of hex digits in " + path + ".hex");
  return bytes;
}

}  // namespace zarvo::testing_data

// The line a format-lock row prints when its compressed size differs from the table's, e.g.
// "gen-text zarvo-a 6: 423120 -> 423500 bytes (+0.09%, 0.8070 -> 0.8078 bits per byte)", so a
// change of ratio is named in the failure before any byte comparison.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zarvo::testing_data {

inline std::string describeSizeChange(const std::string& rowName, uint64_t inputBytes, uint64_t expectedBytes,
                                      uint64_t actualBytes) {
  char figures[128];
  const double expected = static_cast<double>(expectedBytes);
  const double actual = static_cast<double>(actualBytes);
  int length = std::snprintf(figures, sizeof figures, ": %llu -> %llu bytes (%+.2f%%",
                             static_cast<unsigned long long>(expectedBytes),
                             static_cast<unsigned long long>(actualBytes), 100.0 * (actual - expected) / expected);
  if (inputBytes > 0) {
    const double bitsPerInputByte = 8.0 / static_cast<double>(inputBytes);
    length += std::snprintf(figures + length, sizeof figures - length, ", %.4f -> %.4f bits per byte",
                            bitsPerInputByte * expected, bitsPerInputByte * actual);
  }
  std::snprintf(figures + length, sizeof figures - length, ")");
  return rowName + figures;
}

}  // namespace zarvo::testing_data

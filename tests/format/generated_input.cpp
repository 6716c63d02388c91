#include "tests/format/generated_input.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace zarvo::testing_data {
namespace {

// xorshift64* on 64-bit state; every product and shift wraps modulo 2^64.
struct GeneratorRandom {
  uint64_t state;
  uint64_t next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1Du;
  }
};

constexpr uint64_t vocabularyWords = 4096;
constexpr size_t wordsPerSentence = 12;
constexpr size_t minCopyBytes = 16;
constexpr uint64_t copyLengthRange = 256;
constexpr size_t copiesFromBytes = 4096;    // no back-reference before the output holds this much
constexpr size_t maxCopyDistance = size_t{2} << 20;
constexpr size_t randomRunBytes = 64;

}  // namespace

std::vector<uint8_t> generateInput(GeneratedKind kind, size_t sizeBytes) {
  GeneratorRandom random{kind == GeneratedKind::text ? 0x9E3779B97F4A7C15u : 0xD1B54A32D192ED03u};

  std::vector<std::string> vocabulary(vocabularyWords);
  for (std::string& word : vocabulary) {
    const size_t letters = 1 + random.next() % 10;
    for (size_t i = 0; i < letters; ++i) word.push_back(static_cast<char>('a' + random.next() % 26));
  }
  static const std::array<std::string_view, 4> endings = {".\n", "\x1f ", ". ", ". "};

  std::vector<uint8_t> out;
  // The longest single step is a copy of 271 bytes, so nothing reallocates.
  out.reserve(sizeBytes + minCopyBytes + copyLengthRange);
  size_t wordCount = 0;
  while (out.size() < sizeBytes) {
    const uint64_t choice = random.next() % 100;
    if (choice < 85) {
      // Two draws in this order: the product of two uniforms favours the first words.
      const uint64_t first = random.next() % vocabularyWords;
      const uint64_t second = random.next() % vocabularyWords;
      const std::string& word = vocabulary[first * second / vocabularyWords];
      out.insert(out.end(), word.begin(), word.end());
      if (++wordCount % wordsPerSentence == 0) {
        const std::string_view ending = endings[random.next() % endings.size()];
        out.insert(out.end(), ending.begin(), ending.end());
      } else {
        out.push_back(' ');
      }
    } else if (choice < 95) {
      if (out.size() < copiesFromBytes) continue;
      const size_t distance = 1 + random.next() % std::min(out.size(), maxCopyDistance);
      const size_t length = minCopyBytes + random.next() % copyLengthRange;
      // Byte by byte, so a copy closer than its length repeats its own start.
      const size_t start = out.size() - distance;
      for (size_t k = 0; k < length; ++k) out.push_back(out[start + k]);
    } else if (kind == GeneratedKind::mixed) {
      for (size_t k = 0; k < randomRunBytes; ++k) out.push_back(static_cast<uint8_t>(random.next() & 255));
    }
  }
  out.resize(sizeBytes);
  return out;
}

const std::vector<uint8_t>& referenceGeneratedInput(GeneratedKind kind) {
  // Magic statics: each input is made on first use, once, even with threads.
  if (kind == GeneratedKind::text) {
    static const std::vector<uint8_t> text = generateInput(GeneratedKind::text, referenceGeneratedBytes);
    return text;
  }
  static const std::vector<uint8_t> mixed = generateInput(GeneratedKind::mixed, referenceGeneratedBytes);
  return mixed;
}

}  // namespace zarvo::testing_data

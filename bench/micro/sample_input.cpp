/*
 * Builds repeatable inputs for the benchmarks: English-like text, the bits of a byte sequence and
 * uniformly drawn integers. The text comes from a loop that draws whole sentences, wraps them into
 * lines and cuts the result to size; its bytes can then be unpacked into the one-bit-per-element
 * form that the model benchmarks feed in. Each generator seeds its own engine, so no state carries
 * over between calls and equal arguments give equal output with the same standard library.
 */
#include "sample_input.h"

#include <array>
#include <cctype>
#include <string>

namespace zarvo::bench {

namespace {

// Order matters: a word's position is its rank, and earlier words are drawn more often. The size
// must match the list, since a missing entry would be a null pointer.
constexpr std::array<const char*, 120> words = {
    "the",     "of",      "and",     "to",       "a",        "in",      "that",    "is",     "was",
    "he",      "for",     "it",      "with",     "as",       "his",     "on",      "be",     "at",
    "by",      "had",     "not",     "are",      "but",      "from",    "or",      "have",   "an",
    "they",    "which",   "one",     "you",      "were",     "her",     "all",     "she",    "there",
    "would",   "their",   "we",      "him",      "been",     "has",     "when",    "who",    "will",
    "more",    "no",      "if",      "out",      "so",       "said",    "what",    "up",     "its",
    "about",   "into",    "than",    "them",     "can",      "only",    "other",   "new",    "some",
    "could",   "time",    "these",   "two",      "may",      "then",    "do",      "first",  "any",
    "my",      "now",     "such",    "like",     "our",      "over",    "man",     "me",     "even",
    "most",    "made",    "after",   "also",     "did",      "many",    "before",  "must",   "through",
    "years",   "where",   "much",    "your",     "way",      "well",    "down",    "should", "because",
    "each",    "just",    "those",   "people",   "house",    "between", "country", "water",  "morning",
    "evening", "letters", "against", "possible", "together", "nothing", "however", "window", "garden",
    "history", "council", "several"};

}  // namespace

std::vector<uint8_t> sampleText(size_t sizeBytes, uint32_t seed) {
  std::mt19937 random(seed);
  // Rank r is drawn with weight 1 / (r + 1).
  std::vector<double> weights;
  for (size_t rank = 0; rank < words.size(); ++rank) weights.push_back(1.0 / static_cast<double>(rank + 1));
  std::discrete_distribution<size_t> pickWord(weights.begin(), weights.end());
  std::uniform_int_distribution<int> sentenceWords(5, 24);
  std::uniform_int_distribution<int> percent(0, 99);

  std::vector<uint8_t> text;
  text.reserve(sizeBytes + 128);
  size_t lineLength = 0;
  auto append = [&](const std::string& piece) {
    // The 1 is the separating space: at length 66 a five-character piece still fits (66 + 5 + 1 =
    // 72), at 67 it starts a new line.
    if (lineLength + piece.size() + 1 > 72) {
      text.push_back('\n');
      lineLength = 0;
    } else if (lineLength > 0) {
      text.push_back(' ');
      ++lineLength;
    }
    text.insert(text.end(), piece.begin(), piece.end());
    lineLength += piece.size();
  };
  while (text.size() < sizeBytes) {
    const int count = sentenceWords(random);
    for (int i = 0; i < count; ++i) {
      std::string word = words[pickWord(random)];
      if (i == 0) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
      if (percent(random) < 3) word = std::to_string(random() % 2000);
      // Punctuation joins the word before append, so the wrap counts it and cannot part the two.
      if (i + 1 == count) {
        word += percent(random) < 85 ? "." : "?";
      } else if (percent(random) < 8) {
        word += ",";
      }
      append(word);
    }
    if (percent(random) < 15) {
      text.push_back('\n');
      text.push_back('\n');
      lineLength = 0;
    }
  }
  // The last sentence usually overshoots, so the text may end inside a word.
  text.resize(sizeBytes);
  return text;
}

std::vector<uint32_t> bitsOf(const std::vector<uint8_t>& data) {
  std::vector<uint32_t> bits;
  bits.reserve(8 * data.size());
  for (uint8_t byte : data) {
    // Highest bit first, the order in which the benchmarks reassemble bytes: 0x41 gives
    // 0,1,0,0,0,0,0,1.
    for (int i = 7; i >= 0; --i) bits.push_back((byte >> i) & 1u);
  }
  return bits;
}

// Both bounds are inclusive, and lowest must not exceed highest.
std::vector<int32_t> uniformValues(size_t count, int32_t lowest, int32_t highest, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int32_t> pick(lowest, highest);
  std::vector<int32_t> values(count);
  for (int32_t& value : values) value = pick(random);
  return values;
}

}  // namespace zarvo::bench

// Deterministic inputs for the micro-benchmarks: English-like text with the word frequencies,
// capitals, punctuation and line breaks of prose, and seeded random streams of probabilities,
// states and hashes. Everything is generated in memory, so a run reads no file.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace zarvo::bench {

// About sizeBytes of text: words drawn with a falling (roughly 1/rank) frequency, sentences of
// 5..24 words, lines of at most 72 characters, a number now and then.
std::vector<uint8_t> sampleText(size_t sizeBytes, uint32_t seed = 1);

// The bits of data, most significant first, as the coder hands them to the model.
std::vector<uint32_t> bitsOf(const std::vector<uint8_t>& data);

// count values uniformly drawn from lowest..highest.
std::vector<int32_t> uniformValues(size_t count, int32_t lowest, int32_t highest, uint32_t seed);

}  // namespace zarvo::bench

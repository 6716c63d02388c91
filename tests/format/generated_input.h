// The generated long inputs of the large reference rows: words of a fixed random vocabulary,
// sentence endings (some with byte 31), back-references up to 2 MiB long, and, for the mixed kind,
// runs of random bytes. The same bytes on every platform; the reference tables give their SHA-256.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarvo::testing_data {

enum class GeneratedKind { text, mixed };

// The input of kind and size; about 5 ms per MiB in a release build.
std::vector<uint8_t> generateInput(GeneratedKind kind, size_t sizeBytes);

// The 4 MiB input of the reference rows, generated once per process.
const std::vector<uint8_t>& referenceGeneratedInput(GeneratedKind kind);
inline constexpr size_t referenceGeneratedBytes = size_t{4} << 20;

}  // namespace zarvo::testing_data

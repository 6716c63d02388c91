// SHA-256 of a byte buffer, as 64 lower-case hex digits: the digest the reference tables give for
// inputs and compressed files. Test code only; it hashes a whole buffer at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarvo::testing_data {

std::string sha256Hex(const uint8_t* data, size_t sizeBytes);

inline std::string sha256Hex(const std::vector<uint8_t>& data) { return sha256Hex(data.data(), data.size()); }

}  // namespace zarvo::testing_data

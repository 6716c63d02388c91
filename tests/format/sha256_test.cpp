// The digest the format-lock tables are checked with, against published test vectors: the empty
// message, one block, the padding spilling into a second block, and a long message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/format/sha256.h"

namespace zarvo {
namespace {

struct DigestCase {
  std::string message;
  const char* digest;
};

TEST(Sha256, PublishedVectors) {
  const DigestCase cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const DigestCase& c : cases) {
    const std::vector<uint8_t> bytes(c.message.begin(), c.message.end());
    EXPECT_EQ(testing_data::sha256Hex(bytes), c.digest) << c.message.size() << " bytes";
  }
}

}  // namespace
}  // namespace zarvo

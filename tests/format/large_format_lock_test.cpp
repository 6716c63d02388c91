// Format lock on long inputs: two generated inputs of 4 MiB reach states the small reference files
// never do (the match history wrapping at options 0 and 1, buckets replaced many times over).
// Every row of large.tsv gives the size and SHA-256 of the compressed file; the input's own
// SHA-256 is checked first, so a generator fault is not mistaken for a model fault.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "driver/codec.h"
#include "model/profile_a.h"
#include "model/profile_b.h"
#include "tests/format/generated_input.h"
#include "tests/format/sha256.h"
#include "tests/format/golden_table.h"
#include "tests/format/size_change.h"

namespace zarvo {
namespace {

using testing_data::GeneratedKind;

struct LargeRow {
  std::string input;    // gen-text or gen-mixed
  uint64_t inputBytes;
  std::string inputSha256;
  std::string program;  // zarvo-a or zarvo-b
  char option;          // '0'..'9'
  uint64_t compressedBytes;
  std::string compressedSha256;
};

void PrintTo(const LargeRow& row, std::ostream* os) { *os << row.input << " " << row.program << " " << row.option; }

std::vector<LargeRow> largeRows() {
  std::vector<LargeRow> rows;
  const std::string path = std::string(ZARVO_TEST_DATA_DIR) + "/golden/large.tsv";
  for (const testing_data::TableRow& fields : testing_data::readGoldenTable(path)) {
    rows.push_back({fields.at("input"), testing_data::leadingNumber(fields.at("input_bytes")), fields.at("input_sha256"),
                    fields.at("program"), fields.at("option").at(0),
                    testing_data::leadingNumber(fields.at("compressed_bytes")), fields.at("sha256_of_compressed")});
  }
  return rows;
}

template <class Profile>
void checkRow(const LargeRow& row, const std::vector<uint8_t>& input) {
  const std::string rowName = row.input + " " + row.program + " " + row.option;
  // With the model's update divided between two threads, and on one.
  const std::vector<uint8_t> compressed =
      compressBuffer<Profile>(input, static_cast<uint32_t>(row.option), nullptr, {SplitMode::on});
  EXPECT_EQ(compressed.size(), row.compressedBytes)
      << testing_data::describeSizeChange(rowName, input.size(), row.compressedBytes, compressed.size());
  EXPECT_EQ(testing_data::sha256Hex(compressed), row.compressedSha256) << rowName << ": compressed file differs";
  const std::vector<uint8_t> oneThread =
      compressBuffer<Profile>(input, static_cast<uint32_t>(row.option), nullptr, {SplitMode::off});
  EXPECT_TRUE(oneThread == compressed) << rowName << ": one thread and two differ";
  // Restoring the own output: when the digest matched, that is the reference file.
  const std::vector<uint8_t> restored = decompressBuffer<Profile>(compressed.data(), compressed.size());
  EXPECT_TRUE(restored == input) << rowName << ": restored " << restored.size() << " bytes differ from the input";
}

class LargeFormatLock : public testing::TestWithParam<LargeRow> {};

TEST_P(LargeFormatLock, GeneratedInputReproducedAndRestored) {
  const LargeRow& row = GetParam();
  const GeneratedKind kind = row.input == "gen-text" ? GeneratedKind::text : GeneratedKind::mixed;
  const std::vector<uint8_t>& input = testing_data::referenceGeneratedInput(kind);
  ASSERT_EQ(input.size(), row.inputBytes);
  ASSERT_EQ(testing_data::sha256Hex(input), row.inputSha256) << row.input << ": the generator, not the model, differs";
  if (row.program == "zarvo-a") {
    checkRow<ProfileA>(row, input);
  } else {
    checkRow<ProfileB>(row, input);
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, LargeFormatLock, testing::ValuesIn(largeRows()), [](const auto& info) {
  std::string name = info.param.input + "_" + info.param.program.back() + info.param.option;
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

// Guards against a table that silently parses to nothing.
TEST(LargeFormatLock, ReferenceTableIsRead) { EXPECT_EQ(largeRows().size(), 12u); }

}  // namespace
}  // namespace zarvo

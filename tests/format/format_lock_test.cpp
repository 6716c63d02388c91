// Format lock: the committed reference files are the compressed format. Every row of
// golden.tsv must come out byte for byte, with the same memory figure, and restore exactly. A size
// that differs from the table's is named with its change of ratio before the bytes are compared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/codec.h"
#include "model/profile_a.h"
#include "model/profile_b.h"
#include "tests/format/golden_table.h"
#include "tests/format/size_change.h"
#include "tests/test_data.h"

namespace zarvo {
namespace {

const std::string goldenDir = std::string(ZARVO_TEST_DATA_DIR) + "/golden";

struct GoldenRow {
  std::string input;    // e.g. prose-64k.bin
  std::string program;  // zarvo-a or zarvo-b
  char option;          // '0'..'9'
  uint64_t inputBytes;
  uint64_t compressedBytes;
  uint32_t memoryMb;    // the summary's figure
};

void PrintTo(const GoldenRow& row, std::ostream* os) { *os << row.input << " " << row.program << " " << row.option; }

std::vector<GoldenRow> goldenRows() {
  std::vector<GoldenRow> rows;
  for (const testing_data::TableRow& fields : testing_data::readGoldenTable(goldenDir + "/golden.tsv")) {
    rows.push_back({fields.at("input"), fields.at("program"), fields.at("option").at(0),
                    testing_data::leadingNumber(fields.at("input_bytes")),
                    testing_data::leadingNumber(fields.at("compressed_bytes")),
                    static_cast<uint32_t>(testing_data::leadingNumber(fields.at("summary_memory")))});
  }
  return rows;
}

std::string expectedPath(const GoldenRow& row) {
  std::string stem = row.input.substr(0, row.input.size() - 4);  // drop ".bin"
  return goldenDir + "/expected/" + stem + "." + row.program.back() + row.option + ".zv";
}

template <class Profile>
void checkRow(const GoldenRow& row) {
  const std::vector<uint8_t> input = testing_data::readTestData(goldenDir + "/inputs/" + row.input);
  const std::vector<uint8_t> expected = testing_data::readTestData(expectedPath(row));
  ASSERT_EQ(input.size(), row.inputBytes) << row.input << ": the committed input differs from the table";
  ASSERT_EQ(expected.size(), row.compressedBytes) << expectedPath(row) << ": the file differs from the table";
  const std::string rowName = row.input.substr(0, row.input.size() - 4) + " " + row.program + " " + row.option;
  // On one thread and with the model's update divided between two.
  for (const SplitMode split : {SplitMode::off, SplitMode::on}) {
    SCOPED_TRACE(split == SplitMode::on ? "divided" : "one thread");
    uint32_t bytesAllocated = 0;
    const std::vector<uint8_t> compressed =
        compressBuffer<Profile>(input, static_cast<uint32_t>(row.option), &bytesAllocated, {split});
    EXPECT_EQ(compressed.size(), row.compressedBytes)
        << testing_data::describeSizeChange(rowName, input.size(), row.compressedBytes, compressed.size());
    EXPECT_EQ(compressed, expected) << rowName;
    EXPECT_EQ(bytesAllocated >> 20, row.memoryMb);
  }
  EXPECT_EQ(decompressBuffer<Profile>(expected.data(), expected.size()), input);
}

class FormatLock : public testing::TestWithParam<GoldenRow> {};

TEST_P(FormatLock, ReferenceFileReproducedAndRestored) {
  const GoldenRow& row = GetParam();
  if (row.program == "zarvo-a") {
    checkRow<ProfileA>(row);
  } else {
    checkRow<ProfileB>(row);
  }
}

INSTANTIATE_TEST_SUITE_P(Golden, FormatLock, testing::ValuesIn(goldenRows()), [](const auto& info) {
  std::string name = info.param.input.substr(0, info.param.input.size() - 4) + "_" + info.param.program.back() +
                     info.param.option;
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

// Guards against a table that silently parses to nothing.
TEST(FormatLock, ReferenceTableIsRead) { EXPECT_EQ(goldenRows().size(), 62u); }

}  // namespace
}  // namespace zarvo

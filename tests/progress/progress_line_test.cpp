// The text of the progress line at the points where its arithmetic can go wrong: no speed yet,
// minutes, hours, and an input that grew beyond the size it had at the start.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "programs/progress.h"

namespace zarvo {
namespace {

constexpr int64_t mebibyte = int64_t{1} << 20;

struct LineCase {
  const char* name;
  int64_t bytesDone;
  int64_t totalBytes;
  int64_t elapsedMs;
  const char* expected;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ProgressLine : public testing::TestWithParam<LineCase> {};

TEST_P(ProgressLine, ShowsPercentBytesSpeedAndTimeLeft) {
  const LineCase& c = GetParam();
  EXPECT_EQ(formatProgressLine(c.bytesDone, c.totalBytes, c.elapsedMs), std::string(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressLine,
    testing::Values(
        LineCase{"NoTimeElapsedYet", 64 << 10, 8 * mebibyte, 0, "  0%  0.1 of 8.0 MB  0.00 MB/s  --:-- left"},
        LineCase{"NothingDoneYet", 0, 8 * mebibyte, 300, "  0%  0.0 of 8.0 MB  0.00 MB/s  --:-- left"},
        LineCase{"MinutesAndSeconds", 2 * mebibyte, 8 * mebibyte, 2000, " 25%  2.0 of 8.0 MB  1.00 MB/s  0:06 left"},
        LineCase{"PercentRoundsDown", 8 * mebibyte - 1, 8 * mebibyte, 8000,
                 " 99%  8.0 of 8.0 MB  1.00 MB/s  0:00 left"},
        LineCase{"JustUnderAnHour", mebibyte, 3600 * mebibyte, 1000, "  0%  1.0 of 3600.0 MB  1.00 MB/s  59:59 left"},
        LineCase{"HoursFromOneHourOn", mebibyte, 2000 * mebibyte, 4000,
                 "  0%  1.0 of 2000.0 MB  0.25 MB/s  2:13:16 left"},
        LineCase{"InputGrewBeyondItsSize", 9 * mebibyte, 8 * mebibyte, 8000,
                 "100%  8.0 of 8.0 MB  1.00 MB/s  0:00 left"}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zarvo

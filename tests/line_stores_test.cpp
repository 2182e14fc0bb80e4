// The pattern stores of the line decoder against a byte-by-byte reference,
// for every pattern length up to past the longest short-pattern path and
// every run those lengths make up to a few hundred bytes, with the bytes
// past the run guarded.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "reader/line_stores.h"

namespace imgfilter::testing {
namespace {

constexpr uint8_t guard = 0xEE;

TEST(RepeatPattern, EqualsTheByteByByteRepeatAndWritesNothingPastTheRun) {
    for (uint32_t unit = 1; unit <= 40; ++unit) {
        for (uint32_t total = unit; total <= 300; total += unit) {
            std::vector<uint8_t> run(total + 64, guard);
            for (uint32_t i = 0; i < unit; ++i) {
                run[i] = static_cast<uint8_t>(0x31 + 7 * i + unit);
            }
            std::vector<uint8_t> want = run;
            for (uint32_t i = unit; i < total; ++i) {
                want[i] = want[i - unit];
            }
            repeatPattern(run.data(), unit, total);
            ASSERT_EQ(run, want) << "pattern of " << unit << " bytes, run of " << total;
        }
    }
}

}  // namespace
}  // namespace imgfilter::testing

// Plane merging and palettes: the documented examples, and the fast merges
// against a bit-by-bit reference for every width up to a few groups.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "reader/palette.h"
#include "reader/plane_merge.h"
#include "tests/support/case_name.h"
#include "tests/support/instrumented_kernel.h"
#include "tests/support/references.h"

namespace imgfilter::testing {
namespace {

constexpr uint8_t guard = 0xEE;

// Runs a merge into a guarded buffer and returns the bytes it filled,
// failing if it wrote anything past them.
template <typename Merge>
Bytes runMerge(Merge merge, const Bytes& planes, int w, size_t filled) {
    Bytes line(filled + 16, guard);
    merge(planes.data(), line.data(), w);
    EXPECT_EQ(Bytes(line.begin() + static_cast<long>(filled), line.end()), Bytes(16, guard))
        << "bytes past the line were written at width " << w;
    return Bytes(line.begin(), line.begin() + static_cast<long>(filled));
}

struct MergeCase {
    const char* what;
    int planes;
    int width;
    Bytes decoded;
    Bytes merged;
    friend void PrintTo(const MergeCase& c, std::ostream* out) { *out << c.what; }
};

class MergesExamples : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergesExamples, IntoPackedIndices) {
    const MergeCase& c = GetParam();
    Bytes planes = c.decoded;
    planes.resize(planes.size() + 16, 0);  // the rest of the plane buffer
    const Bytes merged = c.planes == 4 ? runMerge(mergeFourPlanes, planes, c.width, (c.width + 1) / 2)
                                       : runMerge(mergeEightPlanes, planes, c.width, c.width);
    EXPECT_EQ(merged, c.merged);
}

Bytes eightPlanes(int bytesPerPlane, std::initializer_list<std::pair<int, Bytes>> set) {
    Bytes planes(8 * bytesPerPlane, 0);
    for (const auto& [plane, bytes] : set) {
        std::copy(bytes.begin(), bytes.end(), planes.begin() + plane * bytesPerPlane);
    }
    return planes;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Documented, MergesExamples,
    ::testing::Values(
        MergeCase{"fourPlanesWidth3", 4, 3, {0x88, 0xF0}, {0x95, 0x30}},
        MergeCase{"fourPlanesPlaneZeroSet", 4, 3, {0xE0, 0x00}, {0x88, 0x80}},
        MergeCase{"fourPlanesWidth2", 4, 2, {0xFF}, {0xFF}},
        MergeCase{"eightPlanesPlaneZero", 8, 1, {0x80, 0, 0, 0, 0, 0, 0, 0}, {0x01}},
        MergeCase{"eightPlanesPlaneSeven", 8, 1, {0, 0, 0, 0, 0, 0, 0, 0x80}, {0x80}},
        MergeCase{"eightPlanesWidth9", 8, 9, eightPlanes(2, {{0, {0x00, 0x80}}, {2, {0x00, 0x80}}}),
                  {0, 0, 0, 0, 0, 0, 0, 0, 5}},
        MergeCase{"eightPlanesGroupOfEight", 8, 8,
                  eightPlanes(1, {{0, {0x80}}, {1, {0x40}}, {2, {0x20}}, {3, {0x10}},
                                  {4, {0x08}}, {5, {0x04}}, {6, {0x02}}, {7, {0x01}}}),
                  {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}},
        MergeCase{"fourPlanesWidth0", 4, 0, {}, {}},
        MergeCase{"eightPlanesWidth0", 8, 0, {}, {}}),
    NameByWhat());
// clang-format on

TEST(Merge, FastPathsMatchTheBitByBitReferenceAtEveryWidth) {
    std::mt19937 random(20261222);
    for (int w = 0; w <= 70; ++w) {
        for (int trial = 0; trial < 8; ++trial) {
            Bytes planes(8 * ((w + 7) / 8) + 16);
            for (auto& byte : planes) {
                byte = static_cast<uint8_t>(random());
            }
            EXPECT_EQ(runMerge(mergeFourPlanes, planes, w, (w + 1) / 2),
                      references::mergeFourPlanesByPixel(planes.data(), w))
                << "four planes, width " << w;
            EXPECT_EQ(runMerge(mergeEightPlanes, planes, w, w), references::mergeEightPlanesByPixel(planes.data(), w))
                << "eight planes, width " << w;
        }
    }
}

TEST(Merge, NegativeWidthsWriteNothing) {
    Bytes planes(16, 0xFF);
    runMerge(mergeFourPlanes, planes, -9, 0);
    runMerge(mergeEightPlanes, planes, -9, 0);
}

TEST(Palette, GreyLevelsAreTheReversedBitsInverted) {
    const std::vector<std::pair<int, int>> samples = {{0, 255}, {1, 127},   {2, 191},   {3, 63}, {64, 253},
                                                      {127, 1}, {128, 254}, {254, 128}, {255, 0}};
    for (const auto& [index, grey] : samples) {
        EXPECT_EQ(greyLevels[index], grey) << "index " << index;
    }
}

TEST(Palette, EachDepthHasItsColours) {
    PaletteEntry entries[paletteCapacity] = {};
    ASSERT_EQ(buildPalette(1, entries), 2);
    EXPECT_EQ((std::array<int, 4>{entries[0].blue, entries[0].green, entries[0].red, entries[0].reserved}),
              (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ((std::array<int, 4>{entries[1].blue, entries[1].green, entries[1].red, entries[1].reserved}),
              (std::array<int, 4>{255, 255, 255, 0}));

    ASSERT_EQ(buildPalette(4, entries), 16);
    EXPECT_EQ((std::array<int, 4>{entries[0].blue, entries[0].green, entries[0].red, entries[0].reserved}),
              (std::array<int, 4>{0x00, 0xAA, 0x55, 0}));
    EXPECT_EQ((std::array<int, 3>{entries[1].blue, entries[1].green, entries[1].red}),
              (std::array<int, 3>{0x00, 0x00, 0xFF}));
    EXPECT_EQ((std::array<int, 3>{entries[12].blue, entries[12].green, entries[12].red}),
              (std::array<int, 3>{0xAA, 0x00, 0x00}));
    EXPECT_EQ((std::array<int, 3>{entries[15].blue, entries[15].green, entries[15].red}),
              (std::array<int, 3>{0, 0, 0}));

    ASSERT_EQ(buildPalette(8, entries), 256);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(entries[i].blue, greyLevels[i]);
        ASSERT_EQ(entries[i].green, greyLevels[i]);
        ASSERT_EQ(entries[i].red, greyLevels[i]);
        ASSERT_EQ(entries[i].reserved, 0);
    }
}

}  // namespace
}  // namespace imgfilter::testing

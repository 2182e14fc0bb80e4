// Plane merging under both reading profiles: the exact profile's four
// planes end to end with plane 0 as the most significant bit and its eight
// padded planes, the complete profile's padded planes of every count with
// plane 0 as bit 0. Worked examples, each with each profile's result, the
// merges against a pixel-by-pixel reference for every width up to a few
// groups, and the complete profile's true-colour conversions. The complete
// profile's inputs are blocks of exactly their size, so that the sanitizer
// build sees any byte read past them; outputs are guarded.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "reader/plane_merge.h"
#include "tests/support/case_name.h"
#include "tests/support/profile_support.h"
#include "tests/support/references.h"

namespace imgfilter::testing {
namespace {

constexpr uint8_t guard = 0xEE;

// A block of exactly `size` bytes (a valid pointer also for size 0).
struct Block {
    explicit Block(size_t size) : bytes(new uint8_t[size]), length(size) {}
    std::unique_ptr<uint8_t[]> bytes;
    size_t length;
};

// The pixel values of padded planes, one plane row after another, plane 0
// giving bit 0.
std::vector<uint32_t> paddedPixels(const uint8_t* planes, int32_t width, uint32_t planeCount) {
    const auto rowBytes = static_cast<size_t>((width + 7) / 8);
    std::vector<uint32_t> pixels;
    for (int32_t x = 0; x < width; ++x) {
        const auto at = static_cast<size_t>(x);
        uint32_t value = 0;
        for (uint32_t p = 0; p < planeCount; ++p) {
            value |= static_cast<uint32_t>((planes[p * rowBytes + at / 8] >> (7 - at % 8)) & 1) << p;
        }
        pixels.push_back(value);
    }
    return pixels;
}

// The delivered line of pixel values, by the depth the plane count is
// delivered at.
Bytes deliveredLine(const std::vector<uint32_t>& pixels, uint32_t planeCount) {
    const size_t width = pixels.size();
    if (planeCount == 1) {
        Bytes line((width + 7) / 8, 0);
        for (size_t x = 0; x < width; ++x) {
            line[x / 8] = static_cast<uint8_t>(line[x / 8] | (pixels[x] << (7 - x % 8)));
        }
        return line;
    }
    if (planeCount <= 4) {
        Bytes line((width + 1) / 2, 0);
        for (size_t x = 0; x < width; ++x) {
            line[x / 2] = static_cast<uint8_t>(line[x / 2] | (x % 2 == 0 ? pixels[x] << 4 : pixels[x]));
        }
        return line;
    }
    Bytes line;
    for (uint32_t value : pixels) {
        line.push_back(static_cast<uint8_t>(value));
    }
    return line;
}

size_t deliveredBytes(int32_t width, uint32_t planeCount) {
    const auto w = static_cast<size_t>(std::max(width, 0));
    return planeCount == 1 ? (w + 7) / 8 : planeCount <= 4 ? (w + 1) / 2 : w;
}

struct MergeCase {
    const char* what;
    uint32_t planes;
    int32_t width;
    Bytes decoded;                 // the decoded plane rows; bytes left out are 0
    std::optional<Bytes> exact;    // none: the exact profile reads no such planes
    std::optional<Bytes> complete;
    friend void PrintTo(const MergeCase& c, std::ostream* out) { *out << c.what; }
};

// A reading profile's merge: the plane counts it merges, the bytes of
// planes it is given (exact: as the exact load's plane buffer leaves them,
// with room after them; complete: exactly the padded planes), and the
// pixel-by-pixel reference it must match.
struct MergeProfile {
    const char* name;
    bool (*merges)(uint32_t planeCount);
    void (*merge)(const uint8_t* planes, uint8_t* line, int32_t width, uint32_t planeCount);
    size_t (*planeBytes)(int32_t width, uint32_t planeCount);
    Bytes (*reference)(const uint8_t* planes, int32_t width, uint32_t planeCount);
    std::optional<Bytes> MergeCase::*expectation;
    friend void PrintTo(const MergeProfile& p, std::ostream* out) { *out << p.name; }
};

const MergeProfile exactMerge{
    "exact",
    [](uint32_t planeCount) { return planeCount == 4 || planeCount == 8; },
    [](const uint8_t* planes, uint8_t* line, int32_t width, uint32_t planeCount) {
        planeCount == 4 ? mergeFourPlanes(planes, line, width) : mergeEightPlanes(planes, line, width);
    },
    [](int32_t width, uint32_t) { return 8 * static_cast<size_t>((std::max(width, 0) + 7) / 8) + 16; },
    [](const uint8_t* planes, int32_t width, uint32_t planeCount) {
        return planeCount == 4 ? references::mergeFourPlanesByPixel(planes, width)
                               : references::mergeEightPlanesByPixel(planes, width);
    },
    &MergeCase::exact,
};
const MergeProfile completeMerge{
    "complete",
    [](uint32_t planeCount) { return planeCount >= 1 && planeCount <= 8; },
    &mergePaddedPlanes,
    [](int32_t width, uint32_t planeCount) { return planeCount * static_cast<size_t>((std::max(width, 0) + 7) / 8); },
    [](const uint8_t* planes, int32_t width, uint32_t planeCount) {
        return deliveredLine(paddedPixels(planes, width, planeCount), planeCount);
    },
    &MergeCase::complete,
};
const std::array<MergeProfile, 2> profiles{exactMerge, completeMerge};

// Merges `planes` (as many bytes as the profile is given; missing ones are
// 0) into a guarded line and returns the bytes the line holds, failing if
// anything past them was written. A 1-plane line keeps the file's padding
// bits, which are no pixel's, so those are cleared.
Bytes runMerge(const MergeProfile& profile, const Bytes& planes, int32_t width, uint32_t planeCount) {
    Block input(profile.planeBytes(width, planeCount));
    std::fill(input.bytes.get(), input.bytes.get() + input.length, uint8_t{0});
    std::copy_n(planes.begin(), std::min(planes.size(), input.length), input.bytes.get());
    const size_t filled = deliveredBytes(width, planeCount);
    Bytes line(filled + 16, guard);
    profile.merge(input.bytes.get(), line.data(), width, planeCount);
    EXPECT_EQ(Bytes(line.begin() + static_cast<long>(filled), line.end()), Bytes(16, guard))
        << profile.name << ": bytes past the line were written at width " << width;
    line.resize(filled);
    if (planeCount == 1 && width % 8 != 0) {
        line.back() = static_cast<uint8_t>(line.back() & (0xFF << (8 - width % 8)));
    }
    return line;
}

using ProfileCase = std::tuple<MergeCase, MergeProfile>;

class MergesExamples : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(MergesExamples, IntoPackedIndices) {
    const auto& [c, profile] = GetParam();
    EXPECT_EQ(runMerge(profile, c.decoded, c.width, c.planes), (c.*profile.expectation).value());
}

Bytes eightPlanes(int bytesPerPlane, std::initializer_list<std::pair<int, Bytes>> set) {
    Bytes planes(static_cast<size_t>(8 * bytesPerPlane), 0);
    for (const auto& [plane, bytes] : set) {
        std::copy(bytes.begin(), bytes.end(), planes.begin() + plane * bytesPerPlane);
    }
    return planes;
}

// The cases with each profile that has a result for them.
std::vector<ProfileCase> applicable(const std::vector<MergeCase>& cases) {
    std::vector<ProfileCase> all;
    for (const MergeCase& c : cases) {
        if (c.exact) {
            all.emplace_back(c, exactMerge);
        }
        if (c.complete) {
            all.emplace_back(c, completeMerge);
        }
    }
    return all;
}

// Four planes of width 3 given as 0x88 0xF0: end to end they are planes
// 100, 010, 001 and 111 (pixels 9, 5, 3); padded, plane 0 is 100 and plane
// 1 is 111 (pixels 3, 2, 2).
// clang-format off
const std::vector<MergeCase> documented = {
    {"fourPlanesWidth3", 4, 3, {0x88, 0xF0}, Bytes{0x95, 0x30}, Bytes{0x32, 0x20}},
    {"fourPlanesPlaneZeroSet", 4, 3, {0xE0, 0x00}, Bytes{0x88, 0x80}, Bytes{0x11, 0x10}},
    {"fourPlanesWidth2", 4, 2, {0xFF}, Bytes{0xFF}, Bytes{0x11}},
    {"eightPlanesPlaneZero", 8, 1, {0x80, 0, 0, 0, 0, 0, 0, 0}, Bytes{0x01}, Bytes{0x01}},
    {"eightPlanesPlaneSeven", 8, 1, {0, 0, 0, 0, 0, 0, 0, 0x80}, Bytes{0x80}, Bytes{0x80}},
    {"eightPlanesWidth9", 8, 9, eightPlanes(2, {{0, {0x00, 0x80}}, {2, {0x00, 0x80}}}),
     Bytes{0, 0, 0, 0, 0, 0, 0, 0, 5}, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 5}},
    {"eightPlanesGroupOfEight", 8, 8,
     eightPlanes(1, {{0, {0x80}}, {1, {0x40}}, {2, {0x20}}, {3, {0x10}}, {4, {0x08}}, {5, {0x04}}, {6, {0x02}},
                     {7, {0x01}}}),
     Bytes{0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}, Bytes{0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}},
    {"fourPlanesWidth0", 4, 0, {}, Bytes{}, Bytes{}},
    {"eightPlanesWidth0", 8, 0, {}, Bytes{}, Bytes{}},
    {"onePlaneIsCopied", 1, 12, {0xA5, 0x3F}, std::nullopt, Bytes{0xA5, 0x30}},
    {"twoPlanesWidth3", 2, 3, {0x88, 0xF0}, std::nullopt, Bytes{0x32, 0x20}},
    {"fivePlanesWidth2", 5, 2, {0x80, 0x40, 0xC0, 0x00, 0x40}, std::nullopt, Bytes{0x05, 0x16}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Documented, MergesExamples, ::testing::ValuesIn(applicable(documented)), NameByWhatAndProfile());

using PlaneCount = std::tuple<uint32_t, MergeProfile>;

// Every plane count with each profile that merges it.
std::vector<PlaneCount> mergedPlaneCounts() {
    std::vector<PlaneCount> all;
    for (uint32_t planeCount = 1; planeCount <= 8; ++planeCount) {
        for (const MergeProfile& profile : profiles) {
            if (profile.merges(planeCount)) {
                all.emplace_back(planeCount, profile);
            }
        }
    }
    return all;
}

class MergesPlanes : public ::testing::TestWithParam<PlaneCount> {};

TEST_P(MergesPlanes, AsThePixelByPixelReferenceAtEveryWidth) {
    const auto& [planeCount, profile] = GetParam();
    std::mt19937 random(20261222 + planeCount);
    std::vector<int32_t> widths;
    for (int32_t w = 0; w <= 70; ++w) {
        widths.push_back(w);
    }
    widths.push_back(100);
    for (int32_t width : widths) {
        for (int round = 0; round < 9; ++round) {
            // Random planes, padding bits and what follows included; round 0
            // all ones.
            Bytes planes(profile.planeBytes(width, planeCount));
            for (auto& byte : planes) {
                byte = round == 0 ? 0xFF : static_cast<uint8_t>(random());
            }
            Bytes want = profile.reference(planes.data(), width, planeCount);
            if (planeCount == 1 && width % 8 != 0) {
                want.back() = static_cast<uint8_t>(want.back() & (0xFF << (8 - width % 8)));
            }
            EXPECT_EQ(runMerge(profile, planes, width, planeCount), want)
                << planeCount << " planes, width " << width << ", round " << round;
        }
    }
}

TEST_P(MergesPlanes, NegativeWidthsWriteNothing) {
    const auto& [planeCount, profile] = GetParam();
    Bytes line(16, guard);
    const Bytes planes(64, 0xFF);
    profile.merge(planes.data(), line.data(), -9, planeCount);
    EXPECT_EQ(line, Bytes(16, guard));
}

INSTANTIATE_TEST_SUITE_P(PlaneCounts, MergesPlanes, ::testing::ValuesIn(mergedPlaneCounts()),
                         NameByNumberAndProfile{"planes"});

// True colour, which only the complete profile reads.
struct TrueColourCase {
    const char* what;
    PixelLayout layout;
    Bytes pixels;              // as the file stores them
    std::vector<Rgb> colours;  // as the host gets them
    friend void PrintTo(const TrueColourCase& c, std::ostream* out) { *out << c.what; }
};

class ConvertTrueColour : public ::testing::TestWithParam<TrueColourCase> {};

Bytes contents(const Block& block) { return Bytes(block.bytes.get(), block.bytes.get() + block.length); }

TEST_P(ConvertTrueColour, GivesRedGreenBlue) {
    const TrueColourCase& c = GetParam();
    const auto width = static_cast<int32_t>(c.colours.size());
    Block pixels(c.pixels.size());
    std::copy(c.pixels.begin(), c.pixels.end(), pixels.bytes.get());
    Block line(3 * c.colours.size());
    convertTrueColour(pixels.bytes.get(), line.bytes.get(), width, c.layout);
    EXPECT_EQ(coloursOf(contents(line), 24, width, {}), c.colours);
}

using L = PixelLayout;

INSTANTIATE_TEST_SUITE_P(
    Layouts, ConvertTrueColour,
    ::testing::Values(
        TrueColourCase{"rgb24", L::rgb24, {1, 2, 3, 0xFF, 0x80, 0x00}, {{1, 2, 3}, {0xFF, 0x80, 0x00}}},
        TrueColourCase{"bgr24", L::bgr24, {1, 2, 3, 0xFF, 0x80, 0x00}, {{3, 2, 1}, {0x00, 0x80, 0xFF}}},
        TrueColourCase{"xrgb32", L::xrgb32, {0xEE, 1, 2, 3, 0x00, 0xFF, 0x80, 0x40}, {{1, 2, 3}, {0xFF, 0x80, 0x40}}},
        TrueColourCase{"rgb16Big",
                       L::rgb16Big,
                       {0xF8, 0x00, 0x07, 0xE0, 0x00, 0x1F, 0xFF, 0xFF, 0x00, 0x00, 0x84, 0x10, 0x08, 0x21},
                       {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}, {132, 130, 132}, {8, 4, 8}}},
        TrueColourCase{"no pixels", L::rgb24, {}, {}}),
    NameByWhat());

// 15 bit planes, every plane row padded to whole bytes, make a value with
// red in bits 0-4, green in 5-9 and blue in 10-14; bit 15 does not exist.
TEST(ConvertTrueColour, FifteenPlanesGiveRedGreenBlueFromTheirValueBits) {
    const std::vector<uint32_t> values = {0x001F, 0x03E0, 0x7C00, 0x7FFF, 0x0000, 0x4210,
                                          0x0421, 0x1234, 0x6ED5, 0x0001, 0x5555};
    const std::vector<Rgb> colours = {{255, 0, 0},     {0, 255, 0},     {0, 0, 255},   {255, 255, 255},
                                      {0, 0, 0},       {132, 132, 132}, {8, 8, 8},     {165, 140, 33},
                                      {173, 181, 222}, {8, 0, 0},       {173, 82, 173}};
    const auto width = static_cast<int32_t>(values.size());
    const size_t rowBytes = (values.size() + 7) / 8;
    Block planes(15 * rowBytes);
    std::fill(planes.bytes.get(), planes.bytes.get() + planes.length, uint8_t{0});
    for (size_t x = 0; x < values.size(); ++x) {
        for (size_t p = 0; p < 15; ++p) {
            if ((values[x] >> p) & 1) {
                planes.bytes[p * rowBytes + x / 8] =
                    static_cast<uint8_t>(planes.bytes[p * rowBytes + x / 8] | (0x80 >> (x % 8)));
            }
        }
    }
    Block line(3 * values.size());
    convertTrueColour(planes.bytes.get(), line.bytes.get(), width, PixelLayout::bgr15Planes);
    EXPECT_EQ(coloursOf(contents(line), 24, width, {}), colours);
}

}  // namespace
}  // namespace imgfilter::testing

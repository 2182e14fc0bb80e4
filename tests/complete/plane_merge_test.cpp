// mergePaddedPlanes against a pixel-by-pixel reference for every plane
// count and many widths, and convertTrueColour for every layout. Inputs
// and outputs are blocks of exactly their size, so that the sanitizer
// build sees any byte read or written past them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "reader/plane_merge.h"
#include "tests/complete/complete_support.h"
#include "tests/support/case_name.h"

namespace imgfilter::testing {
namespace {

// A block of exactly `size` bytes (a valid pointer also for size 0).
struct Block {
    explicit Block(size_t size) : bytes(new uint8_t[size]), length(size) {}
    std::unique_ptr<uint8_t[]> bytes;
    size_t length;
    [[nodiscard]] Bytes contents() const { return Bytes(bytes.get(), bytes.get() + length); }
};

// The pixel values of padded planes, one plane row after another, plane 0
// giving bit 0.
std::vector<uint32_t> referencePixels(const Block& planes, int32_t width, uint32_t planeCount) {
    const auto rowBytes = static_cast<size_t>((width + 7) / 8);
    std::vector<uint32_t> pixels;
    for (int32_t x = 0; x < width; ++x) {
        const auto at = static_cast<size_t>(x);
        uint32_t value = 0;
        for (uint32_t p = 0; p < planeCount; ++p) {
            value |= static_cast<uint32_t>((planes.bytes[p * rowBytes + at / 8] >> (7 - at % 8)) & 1) << p;
        }
        pixels.push_back(value);
    }
    return pixels;
}

// The delivered line of the reference pixels, by the depth the plane
// count is delivered at.
Bytes referenceLine(const std::vector<uint32_t>& pixels, uint32_t planeCount) {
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

// The pixel bits of a 1-plane line (its padding bits are the file's).
Bytes pixelBitsOf(Bytes line, int32_t width) {
    if (width % 8 != 0) {
        line.back() = static_cast<uint8_t>(line.back() & (0xFF << (8 - width % 8)));
    }
    return line;
}

class MergePaddedPlanes : public ::testing::TestWithParam<uint32_t> {};

TEST_P(MergePaddedPlanes, GivesEveryPixelItsValue) {
    const uint32_t planeCount = GetParam();
    const int32_t depth = planeCount == 1 ? 1 : planeCount <= 4 ? 4 : 8;
    std::mt19937 random(planeCount);
    std::vector<int32_t> widths;
    for (int32_t w = 0; w <= 17; ++w) {
        widths.push_back(w);
    }
    widths.insert(widths.end(), {23, 24, 31, 64, 65, 100});
    for (int32_t width : widths) {
        for (int round = 0; round < 4; ++round) {
            // Random planes, padding bits included; round 0 all ones.
            Block planes(planeCount * static_cast<size_t>((width + 7) / 8));
            for (size_t i = 0; i < planes.length; ++i) {
                planes.bytes[i] = round == 0 ? 0xFF : static_cast<uint8_t>(random());
            }
            Block line(static_cast<size_t>(host::deliveredLineBytes(depth, width)));
            mergePaddedPlanes(planes.bytes.get(), line.bytes.get(), width, planeCount);
            Bytes expected = referenceLine(referencePixels(planes, width, planeCount), planeCount);
            Bytes merged = line.contents();
            if (planeCount == 1) {
                merged = pixelBitsOf(merged, width);
            }
            EXPECT_EQ(merged, expected) << planeCount << " planes, width " << width << ", round " << round;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PlaneCounts, MergePaddedPlanes, ::testing::Range(1u, 9u));

struct TrueColourCase {
    const char* what;
    PixelLayout layout;
    Bytes pixels;              // as the file stores them
    std::vector<Rgb> colours;  // as the host gets them
    friend void PrintTo(const TrueColourCase& c, std::ostream* out) { *out << c.what; }
};

class ConvertTrueColour : public ::testing::TestWithParam<TrueColourCase> {};

TEST_P(ConvertTrueColour, GivesRedGreenBlue) {
    const TrueColourCase& c = GetParam();
    const auto width = static_cast<int32_t>(c.colours.size());
    Block pixels(c.pixels.size());
    std::copy(c.pixels.begin(), c.pixels.end(), pixels.bytes.get());
    Block line(3 * c.colours.size());
    convertTrueColour(pixels.bytes.get(), line.bytes.get(), width, c.layout);
    EXPECT_EQ(coloursOf(line.contents(), 24, width, {}), c.colours);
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
    EXPECT_EQ(coloursOf(line.contents(), 24, width, {}), colours);
}

}  // namespace
}  // namespace imgfilter::testing

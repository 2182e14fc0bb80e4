// The complete profile's palettes: VDI units and hardware colour words to
// 0-255 levels, the palettes headers carry, and the standard palettes of
// files without one.
#include <gtest/gtest.h>

#include <cmath>

#include "imgformat/extended_header.h"
#include "reader/file_palette.h"
#include "tests/complete/complete_support.h"
#include "tests/support/case_name.h"

namespace imgfilter::testing {
namespace {

// The first two tests check the conversions of single colour components to levels. The others
// build a header in memory and pass it to paletteOf, which reads the header facts, locates the
// palette bytes from them and returns what buildFilePalette made. Expected colours are listed by
// pixel value, and firstOf cuts both sides to the number of colours the planes allow.
// standardColours is the shared reference for files whose palette is absent, refused or
// incomplete.
TEST(FilePalette, VdiUnitsRoundToTheNearestLevelAndStopAtAThousand) {
    const std::pair<uint32_t, uint8_t> levels[] = {{0, 0},      {1, 0},      {2, 1},      {3, 1},      {498, 127},
                                                   {499, 127},  {500, 128},  {501, 128},  {998, 254},  {999, 255},
                                                   {1000, 255}, {1001, 255}, {4000, 255}, {65535, 255}};
    for (const auto& [units, level] : levels) {
        EXPECT_EQ(levelFromVdiUnits(units), level) << units << " units";
    }
}

// With three bits the top bit of the nibble is ignored, so 8 gives the same level as 0, and n
// becomes 255 * n / 7 rounded: 2 gives 72.9, so 73. With four bits the level is 17 times the
// reordered value.
TEST(FilePalette, HardwareComponentsOfThreeAndFourBits) {
    const uint8_t threeBits[8] = {0, 36, 73, 109, 146, 182, 219, 255};
    for (uint32_t n = 0; n < 16; ++n) {
        EXPECT_EQ(levelFromHardwareNibble(n, false), threeBits[n & 7]) << "3-bit " << n;
    }
    // The fourth bit is the lowest of the 4-bit value: 8 is 1, 1 is 2.
    const uint8_t fourBits[16] = {0, 34, 68, 102, 136, 170, 204, 238, 17, 51, 85, 119, 153, 187, 221, 255};
    for (uint32_t n = 0; n < 16; ++n) {
        EXPECT_EQ(levelFromHardwareNibble(n, true), fourBits[n]) << "4-bit " << n;
    }
}

// colours is the count buildFilePalette returned; entries holds all 256 slots, including those it
// left alone.
struct PaletteOf {
    int32_t colours;
    std::vector<Rgb> entries;
};

// The palette buildFilePalette makes for `file`'s header, its palette bytes
// taken where the header facts say they lie.
PaletteOf paletteOf(const Bytes& file) {
    HeaderFacts facts{};
    // The reader is given at most the first variantBytes of the file, even when the palette runs
    // on past them.
    EXPECT_TRUE(
        readHeaderFacts(file.data(), static_cast<uint32_t>(std::min<size_t>(file.size(), variantBytes)), facts));
    const uint8_t* bytes = file.data() + facts.paletteOffset;
    // buildFilePalette gets a bare pointer with no length, so the palette has to lie wholly inside
    // the file.
    EXPECT_LE(facts.paletteOffset + headerPaletteBytes(facts), file.size());
    // Zeroed so that a slot nobody writes reads back as 0, 0, 0, which the true colour test relies
    // on.
    PaletteEntry entries[256] = {};
    PaletteOf palette{buildFilePalette(facts, bytes, entries), {}};
    for (const PaletteEntry& entry : entries) {
        EXPECT_EQ(entry.reserved, 0);
        palette.entries.push_back(Rgb{entry.red, entry.green, entry.blue});
    }
    return palette;
}

HeaderFields planes(int count, int headerWords = 8) {
    HeaderFields f;
    f.planes = count;
    f.headerWords = headerWords;
    return f;
}

// Indexed by pixel value. White is 0 and black is 15, so the first four or eight colours contain
// no black.
const std::vector<Rgb> standardColours = {{255, 255, 255}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                          {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {174, 174, 174},
                                          {85, 85, 85},    {174, 0, 0},   {0, 174, 0},   {174, 174, 0},
                                          {0, 0, 174},     {174, 0, 174}, {0, 174, 174}, {0, 0, 0}};

// count must not exceed the size of colours.
std::vector<Rgb> firstOf(const std::vector<Rgb>& colours, size_t count) {
    return std::vector<Rgb>(colours.begin(), colours.begin() + static_cast<std::ptrdiff_t>(count));
}

// One plane is a case of its own: the first two standard colours would be white and red.
TEST(FilePalette, OnePlaneWithoutAPaletteIsWhiteOnBlack) {
    const PaletteOf palette = paletteOf(header(planes(1)));
    EXPECT_EQ(palette.colours, 2);
    EXPECT_EQ(firstOf(palette.entries, 2), (std::vector<Rgb>{{255, 255, 255}, {0, 0, 0}}));
}

TEST(FilePalette, TwoToFourPlanesTakeTheFirstStandardColours) {
    for (int count : {2, 3, 4}) {
        const PaletteOf palette = paletteOf(header(planes(count)));
        const auto colours = size_t{1} << count;
        EXPECT_EQ(palette.colours, static_cast<int32_t>(colours));
        EXPECT_EQ(firstOf(palette.entries, colours), firstOf(standardColours, colours)) << count << " planes";
    }
}

TEST(FilePalette, FiveToSevenPlanesAreEvenGreysFromWhiteToBlack) {
    for (int count : {5, 6, 7}) {
        const PaletteOf palette = paletteOf(header(planes(count)));
        const int32_t colours = 1 << count;
        ASSERT_EQ(palette.colours, colours);
        for (int32_t i = 0; i < colours; ++i) {
            const Rgb& entry = palette.entries[static_cast<size_t>(i)];
            EXPECT_TRUE(entry.red == entry.green && entry.green == entry.blue) << count << " planes, " << i;
            // The unrounded grey; a difference of at most 0.5 accepts only the nearest level. With
            // 5 planes value 1 is 255 - 255 / 31 = 246.8, so 247.
            const double exact = 255.0 - 255.0 * i / (colours - 1);
            EXPECT_LE(std::fabs(entry.red - exact), 0.5) << count << " planes, value " << i;
        }
        EXPECT_EQ(palette.entries.front(), (Rgb{255, 255, 255}));
        EXPECT_EQ(palette.entries[static_cast<size_t>(colours - 1)], (Rgb{0, 0, 0}));
    }
}

// Value 1 reverses to 128 and gives grey 127, value 2 reverses to 64 and gives 191.
TEST(FilePalette, EightPlanesUnderAnEightOrNineWordHeaderAreTheGreysOfTheBitReversedValue) {
    for (const Bytes& file : {header(planes(8)), header(planes(8, 9))}) {
        const PaletteOf palette = paletteOf(file);
        ASSERT_EQ(palette.colours, 256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t reversed = 0;
            for (uint32_t bit = 0; bit < 8; ++bit) {
                reversed |= ((i >> bit) & 1u) << (7 - bit);
            }
            const auto grey = static_cast<uint8_t>(255 - reversed);
            EXPECT_EQ(palette.entries[i], (Rgb{grey, grey, grey})) << "value " << i;
        }
    }
}

TEST(FilePalette, EightPlanesUnderALongerHeaderWithoutAPaletteAreGreysFromWhiteToBlack) {
    // Ten words without a signature, an XIMG header long enough for 256 colours (8 + 3 + 768 = 779
    // words) but with 1 in its model word, and a TIMG header. Here value 1 is grey 254, not 127 as
    // under the shorter headers.
    const Bytes longer[] = {header(planes(8, 10)), header(planes(8, 779), concat({signature("XIMG"), words({1})})),
                            header(planes(8, 11), signature("TIMG"))};
    for (const Bytes& file : longer) {
        const PaletteOf palette = paletteOf(file);
        ASSERT_EQ(palette.colours, 256);
        for (uint32_t i = 0; i < 256; ++i) {
            const auto grey = static_cast<uint8_t>(255 - i);
            EXPECT_EQ(palette.entries[i], (Rgb{grey, grey, grey})) << "value " << i;
        }
    }
}

TEST(FilePalette, TrueColourHasNone) {
    for (int count : {15, 16, 24, 32}) {
        const PaletteOf palette = paletteOf(header(planes(count, 11), signature("XIMG")));
        EXPECT_EQ(palette.colours, 0) << count << " planes";
        EXPECT_EQ(palette.entries.front(), (Rgb{0, 0, 0})) << "nothing written";
    }
    // A ninth word of 3 makes even a one-plane file count as true colour, where the plain
    // eight-word header gives two colours.
    const PaletteOf nineWord = paletteOf(header(planes(1, 9), words({3})));
    EXPECT_EQ(nineWord.colours, 0);
}

TEST(FilePalette, XimgColoursInPixelValueOrder) {
    // 23 words are 8 standard, 2 of signature, 1 for the model and 12 components, three for each
    // of the 4 colours. Components above 1000 stop at level 255, and 250 gives 63.75, so 64.
    const Bytes file = header(
        planes(2, 23),
        concat({signature("XIMG"), words({0}), words({0, 2, 1000, 498, 499, 500, 501, 1001, 65535, 3, 250, 999})}));
    const PaletteOf palette = paletteOf(file);
    EXPECT_EQ(palette.colours, 4);
    EXPECT_EQ(firstOf(palette.entries, 4),
              (std::vector<Rgb>{{0, 1, 255}, {127, 127, 128}, {128, 255, 255}, {1, 64, 255}}));
}

TEST(FilePalette, XimgOfEightPlanesFillsAllColours) {
    Bytes colours;
    for (int i = 0; i < 256; ++i) {
        // The division drops less than one unit, about a quarter of a level, so rounding still
        // returns to i: for i = 2 it gives 7 units, which is 1.8 levels, so 2.
        const Bytes colour = words({i * 1000 / 255, 1000 - i * 1000 / 255, 500});
        colours.insert(colours.end(), colour.begin(), colour.end());
    }
    const PaletteOf palette = paletteOf(header(planes(8, 779), concat({signature("XIMG"), words({0}), colours})));
    ASSERT_EQ(palette.colours, 256);
    for (size_t i = 0; i < 256; ++i) {
        EXPECT_EQ(palette.entries[i], (Rgb{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 128})) << i;
    }
}

// A palette is refused as a whole. The second file lacks just the last component, yet its complete
// colours are not used either.
TEST(FilePalette, XimgPalettesThatAreNotTakenGiveTheStandardColours) {
    const Bytes colours = words({100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 0, 0});
    const Bytes otherModel = header(planes(2, 23), concat({signature("XIMG"), words({1}), colours}));
    const Bytes tooShort =
        header(planes(2, 22), concat({signature("XIMG"), words({0}), Bytes(colours.begin(), colours.end() - 2)}));
    for (const Bytes& file : {otherModel, tooShort}) {
        EXPECT_EQ(firstOf(paletteOf(file).entries, 4), firstOf(standardColours, 4));
    }
}

// The header is 8 standard words, 2 of signature, 1 holding the number of colours, then the
// colours themselves.
Bytes stttFile(int planeCount, std::initializer_list<int> colours) {
    const auto count = static_cast<int>(colours.size());
    return header(planes(planeCount, 11 + count), concat({signature("STTT"), words({count}), words(colours)}));
}

// Each colour word holds red, green and blue in its three low nibbles: 0x0123 is 1, 2, 3, so 36,
// 73, 109.
TEST(FilePalette, StttColoursOfThreeBits) {
    const PaletteOf palette = paletteOf(stttFile(2, {0x0000, 0x0777, 0x0123, 0x0456}));
    EXPECT_EQ(palette.colours, 4);
    EXPECT_EQ(firstOf(palette.entries, 4),
              (std::vector<Rgb>{{0, 0, 0}, {255, 255, 255}, {36, 73, 109}, {146, 182, 219}}));
}

// The 8 in 0x0800 changes how the other words are read too: 7 becomes 238 instead of 255, and
// 0x0123 becomes 34, 68, 102.
TEST(FilePalette, OneComponentWithTheFourthBitMakesTheWholePaletteFourBit) {
    const PaletteOf palette = paletteOf(stttFile(2, {0x0000, 0x0777, 0x0123, 0x0800}));
    EXPECT_EQ(firstOf(palette.entries, 4), (std::vector<Rgb>{{0, 0, 0}, {238, 238, 238}, {34, 68, 102}, {17, 0, 0}}));
}

// Unlike a short XIMG palette, the two colours present are kept, and only values 2 to 15 fall back
// to the standard ones.
TEST(FilePalette, StttColoursTheFileLacksAreStandard) {
    const PaletteOf palette = paletteOf(stttFile(4, {0x0700, 0x0070}));
    EXPECT_EQ(palette.colours, 16);
    std::vector<Rgb> expected = standardColours;
    expected[0] = Rgb{255, 0, 0};
    expected[1] = Rgb{0, 255, 0};
    EXPECT_EQ(firstOf(palette.entries, 16), expected);
}

TEST(FilePalette, HyperPaintColoursFollowTheWordAfterTheStandardOnes) {
    // The ninth word, 0x0777, is skipped; taken as a colour it would put 238, 238, 238 first. The
    // colours start at 0x0FFF, whose fourth bits make the palette four-bit, so 0x0008 is blue 17
    // and 0x0070 green 238.
    const Bytes file = header(planes(2, 13), words({0x0777, 0x0FFF, 0x0008, 0x0F00, 0x0070}));
    EXPECT_EQ(firstOf(paletteOf(file).entries, 4),
              (std::vector<Rgb>{{255, 255, 255}, {0, 0, 17}, {255, 0, 0}, {0, 238, 0}}));
}

}  // namespace
}  // namespace imgfilter::testing

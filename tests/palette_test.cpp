// The palettes a load hands to the host, under both reading profiles: the
// exact profile's own tables by depth (1 plane: 0 black, 1 white), the
// complete profile's palettes that headers carry (XIMG, STTT, HyperPaint)
// and its standard palettes of files without one (1 plane: 0 white, 1
// black). The table gives each file each profile's palette; the exact
// profile's column says where it refuses the file. Then the conversions
// behind the file palettes: VDI units and hardware colour words to 0-255
// levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "filter/library_entry.h"
#include "imgformat/extended_header.h"
#include "reader/file_palette.h"
#include "reader/palette.h"
#include "tests/support/case_name.h"
#include "tests/support/profile_support.h"

namespace imgfilter::testing {
namespace {

// A palette as a profile makes it: the number of colours and every entry
// (256 of them, zeroed before).
struct PaletteOf {
    int32_t colours;
    std::vector<Rgb> entries;
};

// What a profile's palette must be: its number of colours and its first
// entries (the entries after them are not looked at).
struct WantedPalette {
    int32_t colours;
    std::vector<Rgb> first;
};

PaletteOf paletteOfEntries(int32_t colours, const PaletteEntry (&entries)[paletteCapacity]) {
    PaletteOf palette{colours, {}};
    for (const PaletteEntry& entry : entries) {
        EXPECT_EQ(entry.reserved, 0);
        palette.entries.push_back(Rgb{entry.red, entry.green, entry.blue});
    }
    return palette;
}

// The exact profile's palette for `file`: its own table for the depth its
// probe gives, or none when the probe refuses the file.
std::optional<PaletteOf> exactPaletteOf(const Bytes& file) {
    InstrumentedKernel kernel;
    kernel.addFile("palette.img", file);
    const int32_t handle = kernel.openForHost("palette.img");
    FltFileInfo info{};
    FltInfoRequest request{};
    request.fileHandle = handle;
    request.fileInfo = &info;
    const int32_t probed = fltInfo(&request);
    kernel.closeForHost(handle);
    if (probed != fltOk) {
        EXPECT_EQ(probed, fltBadFormat);
        return std::nullopt;
    }
    PaletteEntry entries[paletteCapacity] = {};
    return paletteOfEntries(buildPalette(info.bitsPerPixel, entries), entries);
}

// The complete profile's palette for `file`'s header, its palette bytes
// taken where the header facts say they lie.
PaletteOf completePaletteOf(const Bytes& file) {
    HeaderFacts facts{};
    EXPECT_TRUE(
        readHeaderFacts(file.data(), static_cast<uint32_t>(std::min<size_t>(file.size(), variantBytes)), facts));
    const uint8_t* bytes = file.data() + facts.paletteOffset;
    EXPECT_LE(facts.paletteOffset + headerPaletteBytes(facts), file.size());
    PaletteEntry entries[paletteCapacity] = {};
    return paletteOfEntries(buildFilePalette(facts, bytes, entries), entries);
}

HeaderFields planes(int count, int headerWords = 8) {
    HeaderFields f;
    f.planes = count;
    f.headerWords = headerWords;
    return f;
}

// A file of `head` and a line's worth of bytes: the exact probe reads 20.
Bytes fileOf(const Bytes& head) { return concat({head, Bytes(8, 0x01)}); }

const std::vector<Rgb> standardColours = {{255, 255, 255}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                          {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {174, 174, 174},
                                          {85, 85, 85},    {174, 0, 0},   {0, 174, 0},   {174, 174, 0},
                                          {0, 0, 174},     {174, 0, 174}, {0, 174, 174}, {0, 0, 0}};

// The exact profile's sixteen colours: colour 0 is not white.
const std::vector<Rgb> exactColours = {{0x55, 0xAA, 0x00}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
                                       {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xAA, 0xAA, 0xAA},
                                       {0x55, 0x55, 0x55}, {0xAA, 0x00, 0x00}, {0x00, 0xAA, 0x00}, {0xAA, 0xAA, 0x00},
                                       {0x00, 0x00, 0xAA}, {0xAA, 0x00, 0xAA}, {0x00, 0xAA, 0xAA}, {0x00, 0x00, 0x00}};

std::vector<Rgb> firstOf(const std::vector<Rgb>& colours, size_t count) {
    return std::vector<Rgb>(colours.begin(), colours.begin() + static_cast<std::ptrdiff_t>(count));
}

// 255 minus the value with its 8 bits reversed, for every value.
std::vector<Rgb> bitReversedGreys() {
    std::vector<Rgb> greys;
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t reversed = 0;
        for (uint32_t bit = 0; bit < 8; ++bit) {
            reversed |= ((i >> bit) & 1u) << (7 - bit);
        }
        const auto grey = static_cast<uint8_t>(255 - reversed);
        greys.push_back(Rgb{grey, grey, grey});
    }
    return greys;
}

// 256 greys from white (0) to black (255).
std::vector<Rgb> whiteToBlack() {
    std::vector<Rgb> greys;
    for (uint32_t i = 0; i < 256; ++i) {
        const auto grey = static_cast<uint8_t>(255 - i);
        greys.push_back(Rgb{grey, grey, grey});
    }
    return greys;
}

// 16 greys from white (0) to black (15), 17 levels apart.
std::vector<Rgb> sixteenGreys() {
    std::vector<Rgb> greys;
    for (uint32_t i = 0; i < 16; ++i) {
        const auto grey = static_cast<uint8_t>(255 - 17 * i);
        greys.push_back(Rgb{grey, grey, grey});
    }
    return greys;
}

const Rgb black{0, 0, 0};
const Rgb white{255, 255, 255};
// True colour has no palette, and nothing is written.
const WantedPalette noPalette{0, {black}};

struct PaletteCase {
    const char* what;
    Bytes file;
    std::optional<WantedPalette> exact;  // none: the exact profile refuses the file
    WantedPalette complete;
    friend void PrintTo(const PaletteCase& c, std::ostream* out) { *out << c.what; }
};

// A reading profile as these tests ask it for a file's palette.
struct PaletteProfile {
    const char* name;
    bool exact;
    friend void PrintTo(const PaletteProfile& p, std::ostream* out) { *out << p.name; }
};

const std::array<PaletteProfile, 2> profiles{PaletteProfile{"exact", true}, PaletteProfile{"complete", false}};

class PaletteOfTheFile : public ::testing::TestWithParam<std::tuple<PaletteCase, PaletteProfile>> {};

TEST_P(PaletteOfTheFile, IsTheProfilesPalette) {
    const auto& [c, profile] = GetParam();
    std::optional<PaletteOf> palette = profile.exact ? exactPaletteOf(c.file) : completePaletteOf(c.file);
    const std::optional<WantedPalette> want = profile.exact ? c.exact : std::optional{c.complete};
    ASSERT_EQ(palette.has_value(), want.has_value()) << (want ? "the file is refused" : "the file is read");
    if (!want) {
        return;
    }
    EXPECT_EQ(palette->colours, want->colours);
    EXPECT_EQ(firstOf(palette->entries, want->first.size()), want->first);
}

Bytes stttFile(int planeCount, std::initializer_list<int> colours) {
    const auto count = static_cast<int>(colours.size());
    return fileOf(header(planes(planeCount, 11 + count), concat({signature("STTT"), words({count}), words(colours)})));
}

Bytes ximgOfEightPlanes() {
    Bytes colours;
    for (int i = 0; i < 256; ++i) {
        const Bytes colour = words({i * 1000 / 255, 1000 - i * 1000 / 255, 500});
        colours.insert(colours.end(), colour.begin(), colour.end());
    }
    return fileOf(header(planes(8, 779), concat({signature("XIMG"), words({0}), colours})));
}

std::vector<Rgb> ximgOfEightPlanesColours() {
    std::vector<Rgb> colours;
    for (int i = 0; i < 256; ++i) {
        colours.push_back(Rgb{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 128});
    }
    return colours;
}

// The standard colours with the file's first ones in their place.
std::vector<Rgb> standardAfter(const std::vector<Rgb>& fromTheFile) {
    std::vector<Rgb> colours = standardColours;
    std::copy(fromTheFile.begin(), fromTheFile.end(), colours.begin());
    return colours;
}

const Bytes notTakenColours = words({100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 0, 0});

// clang-format off
const std::vector<PaletteCase> paletteCases = {
    // The palettes both profiles make, each its own.
    {"1 plane", fileOf(header(planes(1))), WantedPalette{2, {black, white}}, {2, {white, black}}},
    {"1 plane, 9 words", fileOf(header(planes(1, 9))), WantedPalette{2, {black, white}}, {2, {white, black}}},
    {"4 planes", fileOf(header(planes(4))), WantedPalette{16, exactColours}, {16, standardColours}},
    {"4 planes, 9 words", fileOf(header(planes(4, 9))), WantedPalette{16, exactColours}, {16, standardColours}},
    {"8 planes", fileOf(header(planes(8))), WantedPalette{256, bitReversedGreys()}, {256, bitReversedGreys()}},
    {"8 planes, 9 words", fileOf(header(planes(8, 9))), WantedPalette{256, bitReversedGreys()},
     {256, bitReversedGreys()}},
    // The exact profile takes the ninth word for nothing; to the complete
    // one, 3 means true colour.
    {"1 plane, ninth word 3", fileOf(header(planes(1, 9), words({3}))), WantedPalette{2, {black, white}}, noPalette},
    // To the complete one, 1 means greys from white to black, 0 colour.
    {"1 plane, ninth word 1", fileOf(header(planes(1, 9), words({1}))), WantedPalette{2, {black, white}},
     {2, {white, black}}},
    {"4 planes, ninth word 0", fileOf(header(planes(4, 9), words({0}))), WantedPalette{16, exactColours},
     {16, standardColours}},
    {"4 planes, ninth word 1", fileOf(header(planes(4, 9), words({1}))), WantedPalette{16, exactColours},
     {16, sixteenGreys()}},
    {"8 planes, ninth word 1", fileOf(header(planes(8, 9), words({1}))), WantedPalette{256, bitReversedGreys()},
     {256, whiteToBlack()}},
    {"2 planes, ninth word 1", fileOf(header(planes(2, 9), words({1}))), std::nullopt,
     {4, {white, {170, 170, 170}, {85, 85, 85}, black}}},
    {"3 planes, ninth word 1", fileOf(header(planes(3, 9), words({1}))), std::nullopt,
     {8, {white, {219, 219, 219}, {182, 182, 182}, {146, 146, 146}, {109, 109, 109}, {73, 73, 73}, {36, 36, 36}, black}}},
    // What only the complete profile reads.
    {"2 planes", fileOf(header(planes(2))), std::nullopt, {4, firstOf(standardColours, 4)}},
    {"3 planes", fileOf(header(planes(3))), std::nullopt, {8, firstOf(standardColours, 8)}},
    {"8 planes, 10 words", fileOf(header(planes(8, 10))), std::nullopt, {256, whiteToBlack()}},
    {"8 planes, XIMG without colours", fileOf(header(planes(8, 779), concat({signature("XIMG"), words({1})}))),
     std::nullopt, {256, whiteToBlack()}},
    {"8 planes, TIMG", fileOf(header(planes(8, 11), signature("TIMG"))), std::nullopt, {256, whiteToBlack()}},
    {"15 planes", fileOf(header(planes(15, 11), signature("XIMG"))), std::nullopt, noPalette},
    {"16 planes", fileOf(header(planes(16, 11), signature("XIMG"))), std::nullopt, noPalette},
    {"24 planes", fileOf(header(planes(24, 11), signature("XIMG"))), std::nullopt, noPalette},
    {"32 planes", fileOf(header(planes(32, 11), signature("XIMG"))), std::nullopt, noPalette},
    {"XIMG colours in pixel value order",
     fileOf(header(planes(2, 23), concat({signature("XIMG"), words({0}),
                                          words({0, 2, 1000, 498, 499, 500, 501, 1001, 65535, 3, 250, 999})}))),
     std::nullopt, {4, {{0, 1, 255}, {127, 127, 128}, {128, 255, 255}, {1, 64, 255}}}},
    {"XIMG of 8 planes fills all colours", ximgOfEightPlanes(), std::nullopt, {256, ximgOfEightPlanesColours()}},
    {"XIMG of another colour model gives the standard colours",
     fileOf(header(planes(2, 23), concat({signature("XIMG"), words({1}), notTakenColours}))),
     std::nullopt, {4, firstOf(standardColours, 4)}},
    {"XIMG too short for its colours gives the standard colours",
     fileOf(header(planes(2, 22), concat({signature("XIMG"), words({0}),
                                          Bytes(notTakenColours.begin(), notTakenColours.end() - 2)}))),
     std::nullopt, {4, firstOf(standardColours, 4)}},
    {"STTT colours of three bits", stttFile(2, {0x0000, 0x0777, 0x0123, 0x0456}),
     std::nullopt, {4, {{0, 0, 0}, {255, 255, 255}, {36, 73, 109}, {146, 182, 219}}}},
    {"STTT with one fourth bit is four-bit throughout", stttFile(2, {0x0000, 0x0777, 0x0123, 0x0800}),
     std::nullopt, {4, {{0, 0, 0}, {238, 238, 238}, {34, 68, 102}, {17, 0, 0}}}},
    {"STTT colours the file lacks are standard", stttFile(4, {0x0700, 0x0070}), std::nullopt,
     {16, standardAfter({{255, 0, 0}, {0, 255, 0}})}},
    {"HyperPaint colours follow the word after the standard ones",
     fileOf(header(planes(2, 13), words({0x0777, 0x0FFF, 0x0008, 0x0F00, 0x0070}))),
     std::nullopt, {4, {{255, 255, 255}, {0, 0, 17}, {255, 0, 0}, {0, 238, 0}}}},
    {"HyperPaint of 2 planes with 16 colours takes the first 4",
     fileOf(header(planes(2, 25), concat({words({0, 0x0700, 0x0070, 0x0007, 0x0777}), Bytes(24, 0x01)}))),
     std::nullopt, {4, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Files, PaletteOfTheFile,
                         ::testing::Combine(::testing::ValuesIn(paletteCases), ::testing::ValuesIn(profiles)),
                         NameByWhatAndProfile());

// The complete profile's greys of 5 to 7 planes, each the nearest level
// to an even step from white to black.
TEST(FilePalette, FiveToSevenPlanesAreEvenGreysFromWhiteToBlack) {
    for (int count : {5, 6, 7}) {
        const PaletteOf palette = completePaletteOf(fileOf(header(planes(count))));
        const int32_t colours = 1 << count;
        ASSERT_EQ(palette.colours, colours);
        for (int32_t i = 0; i < colours; ++i) {
            const Rgb& entry = palette.entries[static_cast<size_t>(i)];
            EXPECT_TRUE(entry.red == entry.green && entry.green == entry.blue) << count << " planes, " << i;
            const double exact = 255.0 - 255.0 * i / (colours - 1);
            EXPECT_LE(std::fabs(entry.red - exact), 0.5) << count << " planes, value " << i;
        }
        EXPECT_EQ(palette.entries.front(), white);
        EXPECT_EQ(palette.entries[static_cast<size_t>(colours - 1)], black);
    }
}

TEST(Palette, GreyLevelsAreTheReversedBitsInverted) {
    const std::vector<std::pair<int, int>> samples = {{0, 255}, {1, 127},   {2, 191},   {3, 63}, {64, 253},
                                                      {127, 1}, {128, 254}, {254, 128}, {255, 0}};
    for (const auto& [index, grey] : samples) {
        EXPECT_EQ(greyLevels[index], grey) << "index " << index;
    }
}

TEST(Palette, TheExactTablesHaveNoOtherDepth) {
    for (int32_t depth : {0, 2, 16, 24, 32}) {
        PaletteEntry entries[paletteCapacity] = {};
        EXPECT_EQ(buildPalette(depth, entries), 0) << "depth " << depth;
    }
}

TEST(FilePalette, VdiUnitsRoundToTheNearestLevelAndStopAtAThousand) {
    const std::pair<uint32_t, uint8_t> levels[] = {{0, 0},      {1, 0},      {2, 1},      {3, 1},      {498, 127},
                                                   {499, 127},  {500, 128},  {501, 128},  {998, 254},  {999, 255},
                                                   {1000, 255}, {1001, 255}, {4000, 255}, {65535, 255}};
    for (const auto& [units, level] : levels) {
        EXPECT_EQ(levelFromVdiUnits(units), level) << units << " units";
    }
}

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

}  // namespace
}  // namespace imgfilter::testing

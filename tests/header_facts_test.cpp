// What readHeaderFacts makes of every header variant: which variant, the
// pixel layout, where the palette lies and how long the header is; the
// headers it refuses; and the line lengths of each layout.
#include <gtest/gtest.h>

#include "imgformat/extended_header.h"
#include "tests/support/profile_support.h"
#include "tests/support/case_name.h"

namespace imgfilter::testing {
namespace {

// One header and the facts expected of it. The table rows fill it by position, so a field added or
// moved here changes what every row means. PrintTo lets a failure show the short name.
struct FactsCase {
    const char* what;
    Bytes header;
    uint32_t count;  // bytes handed to readHeaderFacts; 0 for all of them
    HeaderVariant variant;
    PixelLayout layout;
    PaletteCoding coding;
    // Compared, like paletteColours, only when coding is not none; rows without a palette give 0
    // for both.
    uint32_t paletteOffset;
    uint32_t paletteColours;
    // What deliveredDepth returns, which need not be the plane count: 2 or 3 planes come out as 4
    // bits, 5 as 8, and 15 or 16 as 24.
    int32_t depth;
    friend void PrintTo(const FactsCase& c, std::ostream* out) { *out << c.what; }
};

class HeaderFactsOf : public ::testing::TestWithParam<FactsCase> {};

TEST_P(HeaderFactsOf, Variant) {
    const FactsCase& c = GetParam();
    HeaderFacts facts{};
    // A count below the header's size hands over only its first bytes. With 16 bytes of a
    // one-plane, nine-word header, the ninth word is out of reach and the layout stays bitPlanes.
    const uint32_t count = c.count != 0 ? c.count : static_cast<uint32_t>(c.header.size());
    ASSERT_TRUE(readHeaderFacts(c.header.data(), count, facts));
    EXPECT_EQ(facts.variant, c.variant);
    EXPECT_EQ(facts.layout, c.layout);
    EXPECT_EQ(facts.paletteCoding, c.coding);
    if (c.coding != PaletteCoding::none) {
        EXPECT_EQ(facts.paletteOffset, c.paletteOffset);
        EXPECT_EQ(facts.paletteColours, c.paletteColours);
    }
    EXPECT_EQ(deliveredDepth(facts), c.depth);
    // Bytes 2 and 3 hold the length in 16-bit words, high byte first. For 264 words they are 01
    // 08, which gives 528 bytes; the low byte alone would read as 8 words, the length of a plain
    // header.
    EXPECT_EQ(facts.headerLength, 2u * ((uint32_t{c.header[2]} << 8) | c.header[3]));
}

HeaderFields fields(int planes, int headerWords, int version = 1) {
    HeaderFields f;
    f.planes = planes;
    f.headerWords = headerWords;
    f.version = version;
    return f;
}

// The extension follows the 16 standard bytes: four of signature and two of model, so a palette
// begins at byte 22. It takes three words a colour, and headerWords must cover all of it: 4 planes
// need 11 + 3 * 16 = 59 words, and with 58 no palette is expected.
Bytes ximg(int planes, int headerWords, int model = 0) {
    return header(fields(planes, headerWords, 2), concat({signature("XIMG"), words({model})}));
}

// Shaped like ximg, with a colour count where the model was and one palette word a colour. The
// colours expected are the least of the stated count, 2^planes and the words after the first 11: 4
// planes, 20 words and 16 stated colours give 9.
Bytes sttt(int planes, int headerWords, int colours) {
    return header(fields(planes, headerWords), concat({signature("STTT"), words({colours})}));
}

// One word beyond the standard eight. A 3 in it means bgr24 whatever the plane count, as the rows
// with 24 planes and with 1 show; 0 and 2 leave the layout to the planes.
Bytes nineWord(int planes, int ninth) { return header(fields(planes, 9), words({ninth})); }

using V = HeaderVariant;
using L = PixelLayout;
using P = PaletteCoding;

// Without a signature, length and planes decide together: hyperPaint is expected at 11, 13 and 25
// words for 1, 2 and 4 planes, which is 9 + 2^planes. 2 planes with 25 words count too but give 4
// colours, while 1 or 3 planes with 25 words are extended. An XIMG signature needs its model word
// as well: with 10 words, or with 20 bytes read, the header is merely extended.
INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderFactsOf,
    ::testing::Values(
        FactsCase{"plain 1 plane", header(fields(1, 8)), 0, V::plain, L::bitPlanes, P::none, 0, 0, 1},
        FactsCase{"plain 3 planes version 3", header(fields(3, 8, 3)), 0, V::plain, L::bitPlanes, P::none, 0, 0, 4},
        FactsCase{"plain 5 planes", header(fields(5, 8)), 0, V::plain, L::bitPlanes, P::none, 0, 0, 8},
        FactsCase{"plain 15 planes", header(fields(15, 8)), 0, V::plain, L::bgr15Planes, P::none, 0, 0, 24},
        FactsCase{"plain 16 planes", header(fields(16, 8)), 0, V::plain, L::rgb16Big, P::none, 0, 0, 24},
        FactsCase{"plain 24 planes", header(fields(24, 8)), 0, V::plain, L::rgb24, P::none, 0, 0, 24},
        FactsCase{"plain 32 planes", header(fields(32, 8)), 0, V::plain, L::xrgb32, P::none, 0, 0, 24},
        FactsCase{"nine words, ninth 0", nineWord(4, 0), 0, V::nineWord, L::bitPlanes, P::none, 0, 0, 4},
        FactsCase{"nine words, ninth 3, 24 planes", nineWord(24, 3), 0, V::nineWord, L::bgr24, P::none, 0, 0, 24},
        FactsCase{"nine words, ninth 3, 1 plane", nineWord(1, 3), 0, V::nineWord, L::bgr24, P::none, 0, 0, 24},
        FactsCase{"nine words, ninth 3 not yet read", nineWord(1, 3), 16, V::nineWord, L::bitPlanes, P::none, 0, 0, 1},
        FactsCase{"nine words, ninth 2", nineWord(8, 2), 0, V::nineWord, L::bitPlanes, P::none, 0, 0, 8},
        FactsCase{"XIMG 1 plane", ximg(1, 17), 0, V::ximg, L::bitPlanes, P::vdiUnits, 22, 2, 1},
        FactsCase{"XIMG 4 planes", ximg(4, 59), 0, V::ximg, L::bitPlanes, P::vdiUnits, 22, 16, 4},
        FactsCase{"XIMG 8 planes", ximg(8, 779), 0, V::ximg, L::bitPlanes, P::vdiUnits, 22, 256, 8},
        FactsCase{"XIMG with more words than its palette", ximg(2, 40), 0, V::ximg, L::bitPlanes, P::vdiUnits, 22, 4,
                  4},
        FactsCase{"XIMG one word short of its palette", ximg(4, 58), 0, V::ximg, L::bitPlanes, P::none, 0, 0, 4},
        FactsCase{"XIMG colour model 1", ximg(2, 23, 1), 0, V::ximg, L::bitPlanes, P::none, 0, 0, 4},
        FactsCase{"XIMG true colour", ximg(24, 11), 0, V::ximg, L::rgb24, P::none, 0, 0, 24},
        FactsCase{"XIMG 16 planes with words to spare", ximg(16, 30), 0, V::ximg, L::rgb16Big, P::none, 0, 0, 24},
        FactsCase{"XIMG signature in 10 words", ximg(1, 10), 0, V::extended, L::bitPlanes, P::none, 0, 0, 1},
        FactsCase{"XIMG signature not among the bytes read", ximg(1, 17), 20, V::extended, L::bitPlanes, P::none, 0, 0,
                  1},
        FactsCase{"STTT 16 colours", sttt(4, 27, 16), 0, V::sttt, L::bitPlanes, P::hardware, 22, 16, 4},
        FactsCase{"STTT fewer colours than values", sttt(4, 15, 4), 0, V::sttt, L::bitPlanes, P::hardware, 22, 4, 4},
        FactsCase{"STTT more colours than values", sttt(2, 31, 20), 0, V::sttt, L::bitPlanes, P::hardware, 22, 4, 4},
        FactsCase{"STTT more colours than words", sttt(4, 20, 16), 0, V::sttt, L::bitPlanes, P::hardware, 22, 9, 4},
        FactsCase{"STTT no colours", sttt(4, 11, 0), 0, V::sttt, L::bitPlanes, P::none, 0, 0, 4},
        FactsCase{"TIMG 15 planes", header(fields(15, 11), signature("TIMG")), 0, V::timg, L::bgr15Planes, P::none, 0,
                  0, 24},
        FactsCase{"HyperPaint 1 plane", header(fields(1, 11)), 0, V::hyperPaint, L::bitPlanes, P::hardware, 18, 2, 1},
        FactsCase{"HyperPaint 2 planes", header(fields(2, 13)), 0, V::hyperPaint, L::bitPlanes, P::hardware, 18, 4, 4},
        FactsCase{"HyperPaint 4 planes", header(fields(4, 25)), 0, V::hyperPaint, L::bitPlanes, P::hardware, 18, 16, 4},
        FactsCase{"HyperPaint 2 planes of 16 colours", header(fields(2, 25)), 0, V::hyperPaint, L::bitPlanes,
                  P::hardware, 18, 4, 4},
        FactsCase{"25 words, 3 planes", header(fields(3, 25)), 0, V::extended, L::bitPlanes, P::none, 0, 0, 4},
        FactsCase{"25 words, 1 plane", header(fields(1, 25)), 0, V::extended, L::bitPlanes, P::none, 0, 0, 1},
        FactsCase{"9 + 32 words, 5 planes", header(fields(5, 41)), 0, V::extended, L::bitPlanes, P::none, 0, 0, 8},
        FactsCase{"12 words, no signature", header(fields(1, 12)), 0, V::extended, L::bitPlanes, P::none, 0, 0, 1},
        FactsCase{"264 words (0x0108)", header(fields(1, 264)), 0, V::extended, L::bitPlanes, P::none, 0, 0, 1},
        FactsCase{"10 words", header(fields(8, 10)), 0, V::extended, L::bitPlanes, P::none, 0, 0, 8}),
    NameByWhat());

// The values mix unlike high and low bytes, as 0x0203 and 0x1234 do, so a swapped or dropped byte
// shows; 0x8001 and 0xFFFF would turn negative if read as signed. The length, 2 * 0x0123 = 0x0246,
// lies far past the 16 bytes handed over, which are still enough to accept the header.
TEST(HeaderFacts, TakesEveryStandardWordWhole) {
    HeaderFields f;
    f.version = 2;
    f.headerWords = 0x0123;
    f.planes = 8;
    f.patternLength = 0x0203;
    f.pixelWidth = 0x8001;
    f.pixelHeight = 0x00FF;
    f.width = 0xFFFF;
    f.height = 0x1234;
    const Bytes bytes = header(f);
    HeaderFacts facts{};
    ASSERT_TRUE(readHeaderFacts(bytes.data(), 16, facts));
    EXPECT_EQ(facts.version, 2);
    EXPECT_EQ(facts.headerWords, 0x0123);
    EXPECT_EQ(facts.planes, 8);
    EXPECT_EQ(facts.patternLength, 0x0203);
    EXPECT_EQ(facts.pixelWidth, 0x8001);
    EXPECT_EQ(facts.pixelHeight, 0x00FF);
    EXPECT_EQ(facts.lineWidth, 0xFFFF);
    EXPECT_EQ(facts.lineCount, 0x1234);
    EXPECT_EQ(facts.headerLength, 0x0246u);
}

struct RefusedCase {
    const char* what;
    HeaderFields fields;
    friend void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.what; }
};

// This and the next two helpers change one field and keep the defaults for the rest. A header of
// defaults alone is accepted, as NeedsSixteenBytes shows, so a refusal can be put down to the
// changed field.
HeaderFields withVersion(int version) {
    HeaderFields f;
    f.version = version;
    return f;
}

HeaderFields withWords(int headerWords) {
    HeaderFields f;
    f.headerWords = headerWords;
    return f;
}

HeaderFields withPlanes(int planes) {
    HeaderFields f;
    f.planes = planes;
    return f;
}

class HeaderFactsRefuse : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(HeaderFactsRefuse, Header) {
    const Bytes bytes = header(GetParam().fields);
    HeaderFacts facts{};
    EXPECT_FALSE(readHeaderFacts(bytes.data(), static_cast<uint32_t>(bytes.size()), facts));
}

// Versions 0 and 4 lie just outside 1 to 3, and 7 words are one fewer than the standard eight.
// 0x0101, 0x0108 and 0x0118 have an acceptable low byte (1, 8 and 24), so a reader that looked at
// half the word would let them pass.
INSTANTIATE_TEST_SUITE_P(
    Fields, HeaderFactsRefuse,
    ::testing::Values(RefusedCase{"version 0", withVersion(0)}, RefusedCase{"version 4", withVersion(4)},
                      RefusedCase{"version 0x0101", withVersion(0x0101)}, RefusedCase{"headerWords 0", withWords(0)},
                      RefusedCase{"headerWords 7", withWords(7)}, RefusedCase{"planes 0", withPlanes(0)},
                      RefusedCase{"planes 9", withPlanes(9)}, RefusedCase{"planes 14", withPlanes(14)},
                      RefusedCase{"planes 17", withPlanes(17)}, RefusedCase{"planes 23", withPlanes(23)},
                      RefusedCase{"planes 31", withPlanes(31)}, RefusedCase{"planes 33", withPlanes(33)},
                      RefusedCase{"planes 0x0101", withPlanes(0x0101)},
                      RefusedCase{"planes 0x0108", withPlanes(0x0108)},
                      RefusedCase{"planes 0x0118", withPlanes(0x0118)}),
    NameByWhat());

// Eight words of two bytes make 16; at 15 the last standard word is half there, and the header is
// refused.
TEST(HeaderFacts, NeedsSixteenBytes) {
    const Bytes bytes = header(HeaderFields{});
    HeaderFacts facts{};
    EXPECT_FALSE(readHeaderFacts(bytes.data(), 15, facts));
    EXPECT_TRUE(readHeaderFacts(bytes.data(), 16, facts));
}

TEST(HeaderFacts, AcceptsEveryReadablePlaneCount) {
    for (int planes : {1, 2, 3, 4, 5, 6, 7, 8, 15, 16, 24, 32}) {
        const Bytes bytes = header(withPlanes(planes));
        HeaderFacts facts{};
        EXPECT_TRUE(readHeaderFacts(bytes.data(), 16, facts)) << planes << " planes";
    }
}

struct LengthCase {
    const char* what;
    int planes;
    PixelLayout layout;
    int32_t width;
    int64_t length;
    friend void PrintTo(const LengthCase& c, std::ostream* out) { *out << c.what; }
};

class PaddedLineLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(PaddedLineLength, OfLayout) {
    // Only the planes and the layout are filled in. The width comes as an argument, so the line
    // width in facts stays 0 and must not enter the result.
    HeaderFacts facts{};
    facts.planes = static_cast<uint16_t>(GetParam().planes);
    facts.layout = GetParam().layout;
    EXPECT_EQ(paddedLineLength(facts, GetParam().width), GetParam().length);
}

// Layouts made of planes round each plane's row up to a whole byte: 21 pixels take 3 bytes, times
// 3 planes is 9. The other layouts round the width up to a multiple of 16 pixels: 17 become 32,
// times 3 bytes is 96, and a single 16-bit pixel takes 32 bytes. A width of 0 or less gives 0.
INSTANTIATE_TEST_SUITE_P(Layouts, PaddedLineLength,
                         ::testing::Values(LengthCase{"1 plane, 21 pixels", 1, L::bitPlanes, 21, 3},
                                           LengthCase{"3 planes, 21 pixels", 3, L::bitPlanes, 21, 9},
                                           LengthCase{"7 planes, 8 pixels", 7, L::bitPlanes, 8, 7},
                                           LengthCase{"8 planes, 9 pixels", 8, L::bitPlanes, 9, 16},
                                           LengthCase{"2 planes, 0 pixels", 2, L::bitPlanes, 0, 0},
                                           LengthCase{"4 planes, negative width", 4, L::bitPlanes, -5, 0},
                                           LengthCase{"15 planes, 19 pixels", 15, L::bgr15Planes, 19, 45},
                                           LengthCase{"16 planes, 16 pixels", 16, L::rgb16Big, 16, 32},
                                           LengthCase{"16 planes, 1 pixel", 16, L::rgb16Big, 1, 32},
                                           LengthCase{"24 planes, 17 pixels", 24, L::rgb24, 17, 96},
                                           LengthCase{"nine-word BGR, 33 pixels", 24, L::bgr24, 33, 144},
                                           LengthCase{"32 planes, 35 pixels", 32, L::xrgb32, 35, 192},
                                           LengthCase{"32 planes, 65535 pixels", 32, L::xrgb32, 65535, 4 * 65536},
                                           LengthCase{"24 planes, 0 pixels", 24, L::rgb24, 0, 0}),
                         NameByWhat());

TEST(HeaderFacts, OnlyTimgFilesCodeTheirLinesAsOneStream) {
    // TIMG is true at 15 and at 4 planes, while XIMG with the same 15 planes and 11 words is
    // false, so neither the layout nor the length decides the answer.
    const std::pair<Bytes, bool> headers[] = {{header(fields(15, 11), signature("TIMG")), true},
                                              {header(fields(4, 11), signature("TIMG")), true},
                                              {header(fields(15, 8)), false},
                                              {header(fields(15, 11), signature("XIMG")), false},
                                              {nineWord(24, 3), false}};
    for (const auto& [bytes, oneStream] : headers) {
        HeaderFacts facts{};
        ASSERT_TRUE(readHeaderFacts(bytes.data(), static_cast<uint32_t>(bytes.size()), facts));
        EXPECT_EQ(codesOneStream(facts), oneStream) << "planes " << facts.planes << ", words " << facts.headerWords;
    }
}

// rgb24 also takes three bytes a pixel yet counts in units of 1, so the unit follows the bgr24
// layout and not the pixel size.
TEST(HeaderFacts, OnlyNineWordTrueColourCountsRunsInPixels) {
    EXPECT_EQ(runCountUnit(L::bgr24), 3u);
    for (PixelLayout layout : {L::bitPlanes, L::bgr15Planes, L::rgb16Big, L::rgb24, L::xrgb32}) {
        EXPECT_EQ(runCountUnit(layout), 1u);
    }
}

}  // namespace
}  // namespace imgfilter::testing

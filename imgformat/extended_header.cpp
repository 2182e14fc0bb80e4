/*
 * Turns the opening bytes of an IMG file into the HeaderFacts that tell a reader how to decode it.
 * The eight standard words are read and checked first, then the plane count gives a pixel layout,
 * the words after the eighth give the variant and the palette's place, and the line layout comes
 * last. That order matters: a nine-word header can replace the pixel layout, and the line layout
 * depends on both pixel layout and variant. Palette colours are located here, not read.
 */
#include "imgformat/extended_header.h"

#include <cstring>

#include "imgformat/byte_order.h"
#include "imgformat/header.h"

namespace imgfilter {

namespace {

// The ninth word's values: 1 makes a picture of 1 to 8 planes greyscale,
// 3 makes it true colour.
constexpr uint16_t nineWordGreyscale = 1;
constexpr uint16_t nineWordTrueColour = 3;

// The colours of a HyperPaint header of 2 planes: it carries 16, as one of
// 4 planes does, of which the pixel values use the first 4.
constexpr uint32_t hyperPaintTwoPlaneColours = 16;

// True for the header lengths of a HyperPaint header: one word after the
// standard ones, then 2^planes hardware colours (16 for 2 planes too).
bool isHyperPaintLength(uint32_t words, uint32_t planes, uint32_t colours) {
    // Zero stands for more than 8 planes; without this test a 9-word header of 16 planes could
    // match 9 + 0. Palettes above 16 colours, so 5 to 8 planes, are refused too.
    if (colours == 0 || colours > 16) {
        return false;
    }
    // 4 planes give 9 + 16 = 25 words; 2 planes match at 13 or at 25.
    return words == 9 + colours || (planes == 2 && words == 9 + hyperPaintTwoPlaneColours);
}

PixelLayout layoutOfPlanes(uint32_t planes) {
    switch (planes) {
        case 15: return PixelLayout::bgr15Planes;
        case 16: return PixelLayout::rgb16Big;
        case 24: return PixelLayout::rgb24;
        case 32: return PixelLayout::xrgb32;
        default: return PixelLayout::bitPlanes;
    }
}

bool hasSignature(const uint8_t* bytes, uint32_t count, const char* signature) {
    // The 22 bytes reach past the signature to the word at bytes 20 and 21, so classify may read
    // that word once this is true.
    return count >= variantBytes && std::memcmp(bytes + signatureOffset, signature, 4) == 0;
}

// Which variant the words after the eighth make, and where its palette
// lies. A palette is taken only when the header holds all of it.
void classify(const uint8_t* bytes, uint32_t count, HeaderFacts& facts) {
    const uint32_t words = facts.headerWords;
    const uint32_t colours = facts.planes <= 8 ? 1u << facts.planes : 0;
    facts.paletteCoding = PaletteCoding::none;
    facts.paletteOffset = 0;
    facts.paletteColours = 0;
    facts.greyscale = false;
    if (words == 8) {
        facts.variant = HeaderVariant::plain;
        return;
    }
    if (words == 9 && count >= 18) {
        facts.variant = HeaderVariant::nineWord;
        const uint16_t ninth = readBigEndian16(bytes + 16);
        if (ninth == nineWordTrueColour) {
            facts.layout = PixelLayout::bgr24;
        }
        facts.greyscale = ninth == nineWordGreyscale;
        return;
    }
    if (words >= 11 && hasSignature(bytes, count, ximgSignature)) {
        facts.variant = HeaderVariant::ximg;
        const uint16_t colourModel = readBigEndian16(bytes + ximgColourModelOffset);
        // 4 planes need 11 + 3 x 16 = 59 words; a shorter header is still XIMG but gets no
        // palette.
        if (colourModel == ximgColourModelRgb && colours != 0 && words >= ximgHeaderWords(colours)) {
            facts.paletteCoding = PaletteCoding::vdiUnits;
            facts.paletteOffset = ximgPaletteOffset;
            facts.paletteColours = colours;
        }
        return;
    }
    if (words >= 11 && hasSignature(bytes, count, "STTT")) {
        facts.variant = HeaderVariant::sttt;
        const uint32_t carried = readBigEndian16(bytes + 20);
        const uint32_t fit = words - 11;
        // The stated count is held to the words present, then to 2^planes: 4 planes, 19 words and
        // a count of 16 give 19 - 11 = 8 colours.
        const uint32_t taken = carried < fit ? carried : fit;
        if (colours != 0 && taken != 0) {
            facts.paletteCoding = PaletteCoding::hardware;
            facts.paletteOffset = 22;
            facts.paletteColours = taken < colours ? taken : colours;
        }
        return;
    }
    if (words >= 11 && hasSignature(bytes, count, "TIMG")) {
        facts.variant = HeaderVariant::timg;
        return;
    }
    if (isHyperPaintLength(words, facts.planes, colours)) {
        facts.variant = HeaderVariant::hyperPaint;
        facts.paletteCoding = PaletteCoding::hardware;
        facts.paletteOffset = 18;
        facts.paletteColours = colours;
        return;
    }
    // Nine words get this far only when fewer than 18 bytes were given: the ninth word is unread,
    // so layout and greyscale keep their defaults.
    facts.variant = words == 9 ? HeaderVariant::nineWord : HeaderVariant::extended;
}

LineLayout lineLayoutOf(const HeaderFacts& facts) {
    // Tested before the pixel layout, so a TIMG file of 16, 24 or 32 planes is a stream, not
    // chunky.
    if (facts.variant == HeaderVariant::timg) {
        return LineLayout::stream;
    }
    return isChunky(facts.layout) ? LineLayout::chunky : LineLayout::paddedPlanes;
}

}  // namespace

bool readHeaderFacts(const uint8_t* bytes, uint32_t count, HeaderFacts& facts) {
    if (count < 16) {
        return false;
    }
    facts.version = readBigEndian16(bytes + headerOffset::version);
    facts.headerWords = readBigEndian16(bytes + headerOffset::headerWords);
    facts.planes = readBigEndian16(bytes + headerOffset::planes);
    facts.patternLength = readBigEndian16(bytes + headerOffset::patternLength);
    facts.pixelWidth = readBigEndian16(bytes + headerOffset::pixelWidth);
    facts.pixelHeight = readBigEndian16(bytes + headerOffset::pixelHeight);
    facts.lineWidth = readBigEndian16(bytes + headerOffset::lineWidth);
    facts.lineCount = readBigEndian16(bytes + headerOffset::lineCount);
    // A refusal here leaves the words above stored and the other fields untouched, so facts is
    // complete only after true.
    if (facts.version < 1 || facts.version > 3 || facts.headerWords < 8 ||
        !isReadablePlaneCount(facts.planes)) {
        return false;
    }
    facts.headerLength = 2u * facts.headerWords;
    facts.layout = layoutOfPlanes(facts.planes);
    classify(bytes, count, facts);
    facts.lineLayout = lineLayoutOf(facts);
    facts.paletteSource = PaletteSource::file;
    facts.repeatsLines = true;
    facts.width = facts.lineWidth;
    facts.height = facts.lineCount;
    return true;
}

}  // namespace imgfilter

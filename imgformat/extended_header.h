// The IMG header as writers in the wild extend it: any length from 8 words,
// with what the words after the eighth carry.
//
//   words   variant       what follows the 8 standard words
//   8       plain         nothing
//   9       nine-word     one word: 3 makes the picture true colour, three
//                         bytes a pixel (blue, green, red) whatever the
//                         plane count; 1 makes 1 to 8 planes greyscale,
//                         0 colour; other values are not used
//   11+     XIMG          "XIMG", colour model (0 = RGB), then for 1 to 8
//                         planes 3 words (red, green, blue, 0-1000) for each
//                         of the 2^planes colours, pixel value order
//   11+     STTT          "STTT", colour count c, then c hardware colour
//                         words 0x0RGB (3 or 4 bits a component)
//   9+2^p   HyperPaint    one word, then 2^planes hardware colour words
//   25      HyperPaint    2 planes: one word, then 16 hardware colour words,
//                         as 4 planes have; the first 4 are the pixels'
//   11+     TIMG          "TIMG", then words this reader does not use; the
//                         lines are coded as one stream (below)
//   other   extended      words this reader does not use
//
// Planes 1 to 8 and 15 are stored as bit planes, every plane row padded to
// whole bytes, plane 0 giving bit 0 of the pixel value; 15 planes make a
// true-colour value with red in bits 0-4, green 5-9 and blue 10-14
// (layout bgr15Planes). 16, 24 and 32 planes are stored chunky, pixel
// after pixel:
//
//   layout        planes  bytes a pixel  bytes
//   rgb16Big      16      2              big-endian word, red in bits 11-15,
//                                        green 5-10, blue 0-4
//   rgb24         24      3              red, green, blue
//   bgr24         (9-word header, word 8 = 3)  blue, green, red
//   xrgb32        32      4              an unused byte, then red, green, blue
//
// A true-colour line holds a whole number of 16-pixel groups, as the
// rasters these files come from are word-aligned: the pixels past the
// width are coded and never shown. The 9-word true-colour files count
// every run (solid, literal and the repeats of a pattern) in pixels of
// three bytes; all other files count bytes.
//
// TIMG files code their lines as one stream: a run may go on across plane
// rows and lines, a literal count of 0 stands for 256, a vertical
// replication count of 0 for 256, and `00 00 m` with m other than 0xFF is
// a 3-byte record that leaves the next m + 1 bytes as the line above has
// them.
#ifndef IMGFILTER_IMGFORMAT_EXTENDED_HEADER_H
#define IMGFILTER_IMGFORMAT_EXTENDED_HEADER_H

#include <cstdint>

namespace imgfilter {

enum class HeaderVariant : uint8_t { plain, nineWord, ximg, sttt, hyperPaint, timg, extended };

enum class PixelLayout : uint8_t { bitPlanes, bgr15Planes, rgb16Big, rgb24, bgr24, xrgb32 };

enum class PaletteCoding : uint8_t {
    none,      // the standard palette of the plane count
    vdiUnits,  // three big-endian words 0-1000 a colour
    hardware,  // one big-endian word 0x0RGB a colour
};

// How a decoded line lies before it is delivered.
enum class LineLayout : uint8_t {
    // Four planes end to end, w bits each, bit-packed with no padding;
    // plane 0 gives the most significant bit of the pixel.
    packedPlanes,
    // The planes one after another, every plane row padded to whole bytes,
    // plane 0 giving bit 0 of the pixel (15 planes: the true-colour value).
    paddedPlanes,
    // True-colour pixels one after another in whole 16-pixel groups.
    chunky,
    // True-colour pixels one after another, the line ending with its last
    // pixel, as some writers leave it. Never read from a header: a load
    // takes it only where the grouped reading runs out before the last
    // line and this one ends every line exactly at the end of the file.
    chunkyUngrouped,
    // Padded planes or chunky pixels whose codes run as one stream across
    // rows and lines (TIMG).
    stream,
};

// Where a picture's palette comes from.
enum class PaletteSource : uint8_t {
    moduleTables,  // the module's own palette of the delivered depth
    file,          // the palette the header carries, else the standard one
};

// The 4-byte signature of an extended header stands in bytes 16 to 19.
inline constexpr uint32_t signatureOffset = 16;
// An XIMG header: the 8 standard words, the signature, the colour model
// word (0 for RGB), then for 1 to 8 planes the palette: 3 words for each
// of the 2^planes colours, in pixel-value order.
inline constexpr char ximgSignature[4] = {'X', 'I', 'M', 'G'};
inline constexpr uint32_t ximgColourModelOffset = 20;
inline constexpr uint16_t ximgColourModelRgb = 0;
inline constexpr uint32_t ximgPaletteOffset = 22;
// Words of an XIMG header that carries `colours` palette colours.
[[nodiscard]] constexpr uint32_t ximgHeaderWords(uint32_t colours) { return 11 + 3 * colours; }

// The bytes of an extended header that say which variant it is: the 8
// standard words, the 4-byte signature and the word after it.
inline constexpr uint32_t variantBytes = 22;

// What a header says, and how a reader takes the file it heads: the one
// description of a file that its reading follows. readHeaderFacts fills it
// as the format's writers in the wild lay files out; a reader's own rules
// then settle the last five fields.
struct HeaderFacts {
    uint16_t version;
    uint16_t headerWords;
    uint16_t planes;
    uint16_t patternLength;
    uint16_t pixelWidth;
    uint16_t pixelHeight;
    uint16_t lineWidth;
    uint16_t lineCount;
    HeaderVariant variant;
    PixelLayout layout;
    PaletteCoding paletteCoding;
    uint32_t headerLength;    // bytes before line 0's codes
    uint32_t paletteOffset;   // byte of the first colour
    uint32_t paletteColours;  // colours the header carries
    // A 9-word header's ninth word says the pixel values are greys, not
    // colours: without a palette, they show grey levels.
    bool greyscale;
    LineLayout lineLayout;
    PaletteSource paletteSource;
    // A `00 00 FF n` record makes its line stand n times; otherwise it is
    // four bytes passed over.
    bool repeatsLines;
    // The lines decoded and delivered: the header's lineWidth and
    // lineCount, or what the host says they are where a load takes them
    // from the host.
    int32_t width;
    int32_t height;
};

// True for the plane counts the complete profile reads.
[[nodiscard]] constexpr bool isReadablePlaneCount(uint32_t planes) {
    return (planes >= 1 && planes <= 8) || planes == 15 || planes == 16 || planes == 24 ||
           planes == 32;
}

// True for the layouts delivered as 24-bit red, green and blue.
[[nodiscard]] constexpr bool isTrueColour(PixelLayout layout) {
    return layout != PixelLayout::bitPlanes;
}

// True for the layouts stored chunky, pixel after pixel.
[[nodiscard]] constexpr bool isChunky(PixelLayout layout) {
    return isTrueColour(layout) && layout != PixelLayout::bgr15Planes;
}

// The planes of a line stored as bit planes.
[[nodiscard]] constexpr uint32_t bitPlaneCount(const HeaderFacts& facts) {
    return facts.layout == PixelLayout::bgr15Planes ? 15 : facts.planes;
}

// Bits a pixel of the line handed to the host: 1 for one plane, 4 for two
// to four, 8 for five to eight, 24 (red, green, blue) for true colour.
[[nodiscard]] constexpr int32_t deliveredDepth(const HeaderFacts& facts) {
    if (isTrueColour(facts.layout)) {
        return 24;
    }
    if (facts.planes == 1) {
        return 1;
    }
    return facts.planes <= 4 ? 4 : 8;
}

// Bytes a pixel of a true-colour line, as the file stores it.
[[nodiscard]] constexpr int64_t trueColourPixelBytes(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::rgb16Big: return 2;
        case PixelLayout::rgb24:
        case PixelLayout::bgr24: return 3;
        case PixelLayout::xrgb32: return 4;
        case PixelLayout::bitPlanes:
        case PixelLayout::bgr15Planes: break;
    }
    return 0;
}

// Bytes of one decoded line as the complete profile lays it out: every
// plane row padded to whole bytes, or the chunky pixels of true colour in
// whole 16-pixel groups (or ungrouped, where the load found them so).
[[nodiscard]] constexpr int64_t paddedLineLength(const HeaderFacts& facts, int32_t width) {
    const int64_t w = width > 0 ? width : 0;
    if (isChunky(facts.layout)) {
        const int64_t pixels =
            facts.lineLayout == LineLayout::chunkyUngrouped ? w : (w + 15) / 16 * 16;
        return trueColourPixelBytes(facts.layout) * pixels;
    }
    return static_cast<int64_t>(bitPlaneCount(facts)) * ((w + 7) / 8);
}

// True for files whose lines are coded as one stream.
[[nodiscard]] constexpr bool codesOneStream(const HeaderFacts& facts) {
    return facts.lineLayout == LineLayout::stream;
}

// The bytes one unit of a run's count stands for.
[[nodiscard]] constexpr uint32_t runCountUnit(PixelLayout layout) {
    return layout == PixelLayout::bgr24 ? 3 : 1;
}

// Bytes of one decoded line of facts.width pixels as facts.lineLayout lays
// it out.
[[nodiscard]] constexpr int64_t decodedLineBytes(const HeaderFacts& facts) {
    if (facts.lineLayout == LineLayout::packedPlanes) {
        const int64_t w = facts.width > 0 ? facts.width : 0;
        return (static_cast<int64_t>(facts.planes) * w + 7) / 8;
    }
    return paddedLineLength(facts, facts.width);
}

// Bytes of the rows a decoded line is coded in: a plane row of padded
// planes, else the whole line.
[[nodiscard]] constexpr int64_t codedRowBytes(const HeaderFacts& facts) {
    if (facts.lineLayout == LineLayout::paddedPlanes) {
        const int64_t w = facts.width > 0 ? facts.width : 0;
        return (w + 7) / 8;
    }
    return decodedLineBytes(facts);
}

// True when the decoded line is the delivered one: one padded plane.
[[nodiscard]] constexpr bool decodesDeliveredLine(const HeaderFacts& facts) {
    return facts.lineLayout == LineLayout::paddedPlanes && facts.planes == 1;
}

// Reads what the first bytes of a header say (count of them, at least 16;
// the variant needs the header's first variantBytes bytes, or all of a
// shorter header, and counts as plain or extended without them), with the
// file laid out as writers in the wild lay it out: padded planes, chunky
// true colour or one stream, the file's palette, lines that repeat, the
// header's sizes. False when the complete profile cannot read the file: a
// version other than 1 to 3, fewer than 8 header words, or a plane count
// it lacks.
[[nodiscard]] bool readHeaderFacts(const uint8_t* bytes, uint32_t count, HeaderFacts& facts);

// The 0-255 level of a colour component in VDI units (0-1000), rounded to
// the nearest; values above 1000 count as 1000.
[[nodiscard]] constexpr uint8_t levelFromVdiUnits(uint32_t units) {
    const uint32_t clamped = units > 1000 ? 1000 : units;
    return static_cast<uint8_t>((clamped * 255 + 500) / 1000);
}

// The VDI units (0-1000) of a 0-255 level: the nearest, so that
// levelFromVdiUnits gives the level back (within 127.5 units of
// level x 1000 / 255, half of the 500 levelFromVdiUnits rounds by).
[[nodiscard]] constexpr uint16_t vdiUnitsFromLevel(uint8_t level) {
    return static_cast<uint16_t>((static_cast<uint32_t>(level) * 1000 + 127) / 255);
}

// The 0-255 level of a hardware colour component: 3 bits scaled to the
// full range, or 4 bits (the extended hardware's low bit in bit 3).
[[nodiscard]] constexpr uint8_t levelFromHardwareNibble(uint32_t nibble, bool fourBits) {
    if (fourBits) {
        const uint32_t value = ((nibble & 7u) << 1) | ((nibble >> 3) & 1u);
        return static_cast<uint8_t>(value * 17);
    }
    return static_cast<uint8_t>(((nibble & 7u) * 255 + 3) / 7);
}

}  // namespace imgfilter

#endif

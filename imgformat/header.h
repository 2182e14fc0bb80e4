// The IMG file header: eight or nine big-endian 16-bit words, then the
// coded lines.
//
//   bytes  word  field
//   0-1    0     version        1
//   2-3    1     headerWords    8 or 9; the coded lines start at 2 x this
//   4-5    2     planes         1, 4 or 8 (bits per pixel)
//   6-7    3     patternLength  bytes in the pattern of every pattern run
//   8-9    4     pixelWidth     micrometres
//   10-11  5     pixelHeight    micrometres
//   12-13  6     lineWidth      pixels per line
//   14-15  7     lineCount      lines
//   16-17  8     (9-word headers only; carries nothing used here)
#ifndef IMGFILTER_IMGFORMAT_HEADER_H
#define IMGFILTER_IMGFORMAT_HEADER_H

#include <cstdint>

namespace imgfilter {

// The probe reads this many bytes, more than any header holds, and rejects
// shorter files.
inline constexpr uint32_t probeLength = 20;
// What a saved file's header always is.
inline constexpr int32_t savedHeaderLength = 16;

namespace headerOffset {
inline constexpr int version = 0;
inline constexpr int headerWords = 2;
inline constexpr int planes = 4;
inline constexpr int patternLength = 6;
inline constexpr int pixelWidth = 8;
inline constexpr int pixelHeight = 10;
inline constexpr int lineWidth = 12;
inline constexpr int lineCount = 14;
}  // namespace headerOffset

// The loader takes only these header bytes on its own: headerLength from
// byte 3 and patternLength from bytes 6 and 7. It needs the first 8 bytes.
inline constexpr uint32_t loaderHeaderBytes = 8;

// True when the first 20 bytes of a file form a header this module reads.
// The bytes are tested in a fixed order, as the probe specifies; only the
// verdict is visible.
[[nodiscard]] bool isAcceptedHeader(const uint8_t* bytes);

// headerLength as the loader takes it: twice the low byte of headerWords.
[[nodiscard]] constexpr uint32_t headerLengthFromByte(uint8_t headerWordsLowByte) {
    return 2u * headerWordsLowByte;
}

// Header pixel size (micrometres) to dots per inch: 0 stands for 150;
// otherwise rounded to the nearest whole number, so that sizes above twice
// an inch's 25400 micrometres give 0.
[[nodiscard]] constexpr int32_t dotsPerInchFromPixelSize(uint16_t micrometres) {
    if (micrometres == 0) {
        return 150;
    }
    const uint32_t v = micrometres;
    return static_cast<int32_t>((v / 2u + 25400u) / v);
}

// Dots per inch to the header's pixel size: 0 stands for 150; the division
// truncates toward zero and the low 16 bits are stored.
[[nodiscard]] constexpr uint16_t pixelSizeFromDotsPerInch(int32_t dotsPerInch) {
    const int64_t r = dotsPerInch == 0 ? 150 : dotsPerInch;
    const int64_t size = (r / 2 + 25400) / r;
    return static_cast<uint16_t>(static_cast<uint64_t>(size) & 0xFFFFu);
}

// The words a saved header sets apart from the picture's size and
// resolution.
struct SavedHeaderWords {
    uint16_t headerWords;
    uint16_t planes;
    uint16_t patternLength;
};

// Writes the 8 standard words (16 bytes) of a saved header: version 1, the
// given words, the pixel size of dotsPerInch in both pixel-size words, and
// the low 16 bits of width and height.
void writeStandardWords(uint8_t* bytes, SavedHeaderWords words, int32_t dotsPerInch,
                        int32_t width, int32_t height);

// Writes the 16-byte header of a saved one-plane file: 8 words, one
// plane, patternLength 1.
void writeSavedHeader(uint8_t* bytes, int32_t dotsPerInch, int32_t width, int32_t height);

}  // namespace imgfilter

#endif

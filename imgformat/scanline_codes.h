// The scan-line codes of an IMG line, and the length of a decoded line.
//
//   code byte   followed by                 output
//   0x01-0x7F   -                           that many 0x00 bytes
//   0x81-0xFF   -                           (code & 0x7F) 0xFF bytes
//   0x00        k (1-255), pattern bytes    the pattern k times
//   0x00        0x00, two bytes             nothing (line-repeat record,
//                                           whose count this reader ignores)
//   0x80        k (0-255), k bytes          the k bytes as they stand
//
// A line ends when its codes have produced exactly its decoded length; no
// code produces bytes for two lines.
#ifndef IMGFILTER_IMGFORMAT_SCANLINE_CODES_H
#define IMGFILTER_IMGFORMAT_SCANLINE_CODES_H

#include <cstdint>

namespace imgfilter {

inline constexpr uint8_t codePatternEscape = 0x00;
inline constexpr uint8_t codeLiteralEscape = 0x80;
inline constexpr uint8_t codeSolidOnesFlag = 0x80;
inline constexpr uint8_t codeRunLengthMask = 0x7F;
inline constexpr uint8_t codeLineRepeatMarker = 0x00;  // the byte after 0x00
// The third byte of a line-repeat record that asks for vertical
// replication: `00 00 FF n` makes its line count n times.
inline constexpr uint8_t codeVerticalReplicationMarker = 0xFF;

// Limits the encoder keeps: runs of 2 to 127 bytes, literals of 1 to 126.
inline constexpr int32_t longestRun = 127;
inline constexpr int32_t longestLiteral = 126;

// Bytes of one decoded line of `planes` planes and `width` pixels, in 64-bit
// arithmetic so that any int32 width is safe; divisions truncate as in
// signed 32-bit arithmetic. Returns -1 for a plane count the format lacks.
[[nodiscard]] constexpr int64_t decodedLineLength(int32_t planes, int32_t width) {
    const int64_t w = width;
    switch (planes) {
        case 1: return (w + 7) / 8;
        case 4: return (w + 1) / 2;
        case 8: return 8 * ((w + 7) / 8);
        default: return -1;
    }
}

}  // namespace imgfilter

#endif

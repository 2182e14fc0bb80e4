/*
 * Checks a file's leading bytes for version 1, 8 or 9 header words and 1, 4 or 8 planes, and
 * writes the eight big-endian words that head a saved file.
 */
#include "imgformat/header.h"

#include "imgformat/byte_order.h"

namespace imgfilter {

bool isAcceptedHeader(const uint8_t* bytes) {
    if (bytes[0] != 0 || bytes[1] != 1) {
        return false;  // version 1 only
    }
    // With both high bytes zero, the low bytes tested below are the whole values.
    if (bytes[2] != 0 || bytes[4] != 0) {
        return false;  // high bytes of headerWords and planes
    }
    if (bytes[3] != 8 && bytes[3] != 9) {
        return false;
    }
    return bytes[5] == 1 || bytes[5] == 4 || bytes[5] == 8;
}

void writeStandardWords(uint8_t* bytes, SavedHeaderWords words, int32_t dotsPerInch,
                        int32_t width, int32_t height) {
    // 150 dots per inch give (75 + 25400) / 150 = 169 micrometres, truncated.
    const uint16_t pixelSize = pixelSizeFromDotsPerInch(dotsPerInch);
    writeBigEndian16(bytes + headerOffset::version, 1);
    writeBigEndian16(bytes + headerOffset::headerWords, words.headerWords);
    writeBigEndian16(bytes + headerOffset::planes, words.planes);
    writeBigEndian16(bytes + headerOffset::patternLength, words.patternLength);
    writeBigEndian16(bytes + headerOffset::pixelWidth, pixelSize);
    writeBigEndian16(bytes + headerOffset::pixelHeight, pixelSize);
    // A width of 70000 is stored as 70000 - 65536 = 4464.
    writeBigEndian16(bytes + headerOffset::lineWidth, static_cast<uint16_t>(width & 0xFFFF));
    writeBigEndian16(bytes + headerOffset::lineCount, static_cast<uint16_t>(height & 0xFFFF));
}

void writeSavedHeader(uint8_t* bytes, int32_t dotsPerInch, int32_t width, int32_t height) {
    writeStandardWords(bytes, SavedHeaderWords{8, 1, 1}, dotsPerInch, width, height);
}

}  // namespace imgfilter

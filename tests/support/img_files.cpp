/*
 * Builds the byte arrays of test files: imgHeader turns its numbers into two-byte words and joins
 * them with concat.
 */
#include "tests/support/img_files.h"

namespace imgfilter::testing {

Bytes imgHeader(int planes, int width, int height, int patternLength, int headerWords, int pixelWidth,
                int pixelHeight) {
    auto word = [](int value) {
        // Only the low 16 bits are kept, so 65537 is written as 0x00, 0x01.
        return Bytes{static_cast<uint8_t>((value >> 8) & 0xFF), static_cast<uint8_t>(value & 0xFF)};
    };
    Bytes header = concat({word(1), word(headerWords), word(planes), word(patternLength), word(pixelWidth),
                           word(pixelHeight), word(width), word(height)});
    // The extra word must match the count already written in the second word.
    if (headerWords == 9) {
        header.push_back(0xEE);  // the ninth word is never examined
        header.push_back(0xEE);
    }
    return header;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

}  // namespace imgfilter::testing

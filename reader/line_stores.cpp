#include "reader/line_stores.h"

namespace imgfilter {

namespace {

// Lays out 32 bytes of the 3-byte pattern at `pattern` (one true-colour
// pixel, the commonest pattern of all but the 1-byte one) in four words:
// the pattern repeats every 24 bytes, and each word starts at another
// phase of it.
inline void layOutPixelPattern(const uint8_t* pattern, uint8_t (&block)[32]) {
    const uint64_t b0 = pattern[0];
    const uint64_t b1 = pattern[1];
    const uint64_t b2 = pattern[2];
    auto word = [](uint64_t first, uint64_t second, uint64_t third) {
        const uint64_t three = first | second << 8 | third << 16;
        return three | three << 24 | three << 48;
    };
    const uint64_t words[4] = {word(b0, b1, b2), word(b2, b0, b1), word(b1, b2, b0),
                               word(b0, b1, b2)};
    std::memcpy(block, words, 32);
}

}  // namespace

void repeatPattern(uint8_t* run, uint32_t unit, uint32_t total) {
    if (unit == 1 || unit == 2 || unit == 4 || unit == 8) {
        // Eight bytes of the run make a word that every store repeats.
        uint8_t first[8];
        for (uint32_t i = 0; i < 8; ++i) {
            first[i] = i < unit ? run[i] : first[i - unit];
        }
        uint64_t word;
        std::memcpy(&word, first, 8);
        fillPeriodic(run, word, total);
        return;
    }
    if (unit == 16) {
        uint8_t block[16];
        std::memcpy(block, run, 16);
        for (uint32_t i = 16; i < total; i += 16) {
            std::memcpy(run + i, block, 16);
        }
        return;
    }
    if (unit < 32) {
        // 32-byte stores of the pattern laid out over 32 bytes, at a
        // stride of the most whole patterns that fit in 32 bytes; the
        // stores overlap with equal bytes. The last part of the run, less
        // than 32 bytes, is copied exactly.
        uint8_t block[32];
        if (unit == 3) {
            layOutPixelPattern(run, block);
        } else if (total <= 32) {
            // Short runs are written byte by byte: laying out a block
            // first would cost more.
            for (uint32_t i = unit; i < total; ++i) {
                run[i] = run[i - unit];
            }
            return;
        } else {
            std::memcpy(block, run, unit);
            for (uint32_t i = unit; i < 32; ++i) {
                block[i] = block[i - unit];
            }
        }
        const uint32_t stride = unit * (32 / unit);
        uint32_t i = 0;
        for (; i + 32 <= total; i += stride) {
            std::memcpy(run + i, block, 32);
        }
        copyBytes(run + i, block, total - i);
        return;
    }
    // A long pattern: block copies that double what is in place.
    uint32_t filled = unit;
    while (filled < total) {
        const uint32_t chunk = filled < total - filled ? filled : total - filled;
        std::memcpy(run + filled, run, chunk);
        filled += chunk;
    }
}

}  // namespace imgfilter

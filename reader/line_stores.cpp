#include "reader/line_stores.h"

namespace imgfilter {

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
        // 32-byte stores of the pattern laid out twice over or more, at a
        // stride of the most whole patterns that fit in 32 bytes; the
        // stores overlap with equal bytes. The last part of the run, less
        // than 32 bytes, is copied exactly.
        uint8_t block[64];
        std::memcpy(block, run, unit);
        for (uint32_t i = unit; i < 64; ++i) {
            block[i] = block[i - unit];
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

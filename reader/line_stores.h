// The stores the line decoder writes its runs with: solid fills, periodic
// fills, copies of a code's bytes and repeats of a pattern. They know
// nothing of the format; they are tuned for the short runs most lines are
// made of, where a call into the C library costs more than the stores, and
// kept here apart from the code logic of reader/line_decoder.cpp.
#ifndef IMGFILTER_READER_LINE_STORES_H
#define IMGFILTER_READER_LINE_STORES_H

#include <cstdint>
#include <cstring>

namespace imgfilter {

inline void store4(uint8_t* at, uint64_t word) {
    const auto low = static_cast<uint32_t>(word);
    std::memcpy(at, &low, 4);
}

// Writes exactly `count` bytes at `at` from `word`, whose 8 bytes (in
// memory order) are the first 8 bytes of a run with a period that divides
// 8, and count a multiple of that period. The stores are 16 bytes wide,
// the last ones overlapping the ones before at offsets that are multiples
// of the period, so every byte gets the value its position calls for.
// Runs are at most a line long and mostly short, where a call to memset
// costs more than the stores; and memset with a length the compiler can
// bound is expanded as `rep stos`, which is slower still at these sizes.
inline void fillPeriodic(uint8_t* at, uint64_t word, uint32_t count) {
    if (count >= 16) {
        uint8_t block[16];
        std::memcpy(block, &word, 8);
        std::memcpy(block + 8, &word, 8);
        if (count >= 32) {
            // Two stores a step: a run of 127 bytes takes 3 steps and the
            // last 32 bytes.
            for (uint32_t i = 0; i + 32 < count; i += 32) {
                std::memcpy(at + i, block, 16);
                std::memcpy(at + i + 16, block, 16);
            }
            std::memcpy(at + count - 32, block, 16);
        } else {
            std::memcpy(at, block, 16);
        }
        std::memcpy(at + count - 16, block, 16);
    } else if (count >= 8) {
        std::memcpy(at, &word, 8);
        std::memcpy(at + count - 8, &word, 8);
    } else if (count >= 4) {
        store4(at, word);
        store4(at + count - 4, word);
    } else if (count > 0) {
        uint8_t bytes[8];
        std::memcpy(bytes, &word, 8);
        at[0] = bytes[0];
        at[count >> 1] = bytes[count >> 1];
        at[count - 1] = bytes[count - 1];
    }
}

// `count` bytes of `value`.
inline void fillRun(uint8_t* at, uint8_t value, uint32_t count) {
    fillPeriodic(at, 0x0101010101010101ull * value, count);
}

// A fill of one or more solid runs: the C library's memset is faster than
// the 16-byte stores once a fill is a few hundred bytes long.
inline void fillSolid(uint8_t* at, uint8_t value, uint32_t count) {
    if (count > 256) {
        std::memset(at, value, count);
    } else {
        fillRun(at, value, count);
    }
}

// Copies exactly `count` bytes (at most 255, from the read buffer into the
// line, which never overlap) in blocks of 16, the last block overlapping
// the one before it; shorter counts go as two overlapping words. Like
// fillPeriodic, this keeps the compiler from expanding a bounded memcpy as
// `rep movs`.
inline void copyBytes(uint8_t* to, const uint8_t* from, uint32_t count) {
    if (count >= 16) {
        uint32_t i = 0;
        for (; i + 16 < count; i += 16) {
            std::memcpy(to + i, from + i, 16);
        }
        std::memcpy(to + count - 16, from + count - 16, 16);
    } else if (count >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + count - 8, from + count - 8, 8);
    } else if (count >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + count - 4, from + count - 4, 4);
    } else if (count > 0) {
        to[0] = from[0];
        to[count >> 1] = from[count >> 1];
        to[count - 1] = from[count - 1];
    }
}

// Copies a code's data: literals of at most 255 units and patterns of any
// length. Patterns longer than 256 bytes go through the C library's
// memcpy, which beats the 16-byte copies at that size.
inline void copyData(uint8_t* to, const uint8_t* from, uint32_t count) {
    if (count > 256) {
        std::memcpy(to, from, count);
    } else {
        copyBytes(to, from, count);
    }
}

// Repeats the `unit` bytes at run[0] until `total` bytes are filled (total
// a multiple of unit, at least unit). Short patterns are written from a
// copy held apart from the line, not by reading back bytes just written:
// that would chain every 16-byte store to the load before it.
void repeatPattern(uint8_t* run, uint32_t unit, uint32_t total);

}  // namespace imgfilter

#endif

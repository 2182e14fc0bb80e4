#include "reader/plane_merge.h"

#include <array>
#include <cstring>

#include "reader/palette.h"

namespace imgfilter {

namespace {

// Bit k of a line, counted from the most significant bit of byte 0.
inline uint32_t lineBit(const uint8_t* bytes, int64_t k) {
    return (bytes[k >> 3] & bitMasks[k & 7]) != 0 ? 1u : 0u;
}

// Eight bits of a line starting at bit k, most significant first. Reads
// the byte after only when k is not on a byte boundary.
inline uint32_t lineOctet(const uint8_t* bytes, int64_t k) {
    const int64_t at = k >> 3;
    const unsigned shift = static_cast<unsigned>(k & 7);
    if (shift == 0) {
        return bytes[at];
    }
    return ((static_cast<uint32_t>(bytes[at]) << shift) | (bytes[at + 1] >> (8 - shift))) & 0xFFu;
}

// For a byte of 8 pixels (pixel 0 in bit 7), the 32-bit word in which pixel
// i's bit stands at the bottom of nibble i counted from the top: bit 28 - 4i.
constexpr std::array<uint32_t, 256> makeNibbleSpread() {
    std::array<uint32_t, 256> table{};
    for (uint32_t value = 0; value < 256; ++value) {
        uint32_t spread = 0;
        for (uint32_t pixel = 0; pixel < 8; ++pixel) {
            if ((value >> (7 - pixel)) & 1u) {
                spread |= 1u << (28 - 4 * pixel);
            }
        }
        table[value] = spread;
    }
    return table;
}

constexpr std::array<uint32_t, 256> nibbleSpread = makeNibbleSpread();

inline void storeBigEndian32(uint8_t* at, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    std::memcpy(at, bytes, 4);
}

// Transposes an 8 x 8 bit matrix held as 8 bytes: bit c of byte r moves to
// bit r of byte c.
inline uint64_t transposeBits(uint64_t x) {
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x ^= t ^ (t << 28);
    return x;
}

void mergeFourPlanesTail(const uint8_t* planes, uint8_t* line, int64_t width, int64_t from) {
    for (int64_t x = from; x < width; ++x) {
        const uint32_t v = 8 * lineBit(planes, x) + 4 * lineBit(planes, width + x) +
                           2 * lineBit(planes, 2 * width + x) + lineBit(planes, 3 * width + x);
        if ((x & 1) == 0) {
            line[x >> 1] = static_cast<uint8_t>(v << 4);
        } else {
            line[x >> 1] = static_cast<uint8_t>(line[x >> 1] | v);
        }
    }
}

void mergeEightPlanesTail(const uint8_t* planes, uint8_t* line, int64_t width, int64_t from) {
    const int64_t bytesPerPlane = (width + 7) / 8;
    for (int64_t x = from; x < width; ++x) {
        uint32_t v = 0;
        for (int plane = 0; plane < 8; ++plane) {
            if ((planes[plane * bytesPerPlane + (x >> 3)] & bitMasks[x & 7]) != 0) {
                v |= 1u << plane;
            }
        }
        line[x] = static_cast<uint8_t>(v);
    }
}

}  // namespace

// Whole groups of 8 pixels take one octet of each plane (every bit of which
// lies inside the line) and spread them into four output bytes at once; the
// last pixels of a width that is not a multiple of 8 go bit by bit.
void mergeFourPlanes(const uint8_t* planes, uint8_t* line, int32_t width) {
    const int64_t w = width;
    const int64_t groups = w > 0 ? w / 8 : 0;
    for (int64_t g = 0; g < groups; ++g) {
        const int64_t x = 8 * g;
        const uint32_t merged = (nibbleSpread[lineOctet(planes, x)] << 3) |
                                (nibbleSpread[lineOctet(planes, w + x)] << 2) |
                                (nibbleSpread[lineOctet(planes, 2 * w + x)] << 1) |
                                nibbleSpread[lineOctet(planes, 3 * w + x)];
        storeBigEndian32(line + 4 * g, merged);
    }
    mergeFourPlanesTail(planes, line, w, 8 * groups);
}

// Whole groups of 8 pixels are an 8 x 8 bit transpose of one byte from each
// plane; the last pixels go bit by bit.
void mergeEightPlanes(const uint8_t* planes, uint8_t* line, int32_t width) {
    const int64_t w = width;
    const int64_t groups = w > 0 ? w / 8 : 0;
    const int64_t bytesPerPlane = (w + 7) / 8;
    for (int64_t g = 0; g < groups; ++g) {
        uint64_t matrix = 0;
        for (int plane = 0; plane < 8; ++plane) {
            matrix |= static_cast<uint64_t>(planes[plane * bytesPerPlane + g]) << (8 * plane);
        }
        // Byte c of the transpose holds bit c of every plane; pixel i is
        // bit 7 - i of the plane bytes, so the bytes go out in reverse.
        const uint64_t pixels = transposeBits(matrix);
        uint8_t* out = line + 8 * g;
        for (int i = 0; i < 8; ++i) {
            out[i] = static_cast<uint8_t>(pixels >> (8 * (7 - i)));
        }
    }
    mergeEightPlanesTail(planes, line, w, 8 * groups);
}

}  // namespace imgfilter

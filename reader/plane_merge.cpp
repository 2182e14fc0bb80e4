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

// For a byte of 8 pixels (pixel 0 in bit 7), the 32-bit word whose byte j
// (counted from the least significant) holds pixels 2j and 2j + 1 as the
// output does: pixel 2j's bit at the bottom of the high nibble (bit
// 8j + 4), pixel 2j + 1's at the bottom of the low nibble (bit 8j).
constexpr std::array<uint32_t, 256> makeNibbleSpread() {
    std::array<uint32_t, 256> table{};
    for (uint32_t value = 0; value < 256; ++value) {
        uint32_t spread = 0;
        for (uint32_t pixel = 0; pixel < 8; ++pixel) {
            if ((value >> (7 - pixel)) & 1u) {
                spread |= 1u << (8 * (pixel / 2) + ((pixel & 1u) != 0 ? 0 : 4));
            }
        }
        table[value] = spread;
    }
    return table;
}

constexpr std::array<uint32_t, 256> nibbleSpread = makeNibbleSpread();

// For a byte of 8 pixels (pixel 0 in bit 7), the 64-bit word whose byte i
// (counted from the least significant) is 1 when pixel i's bit is set.
// Shifted left by p, it puts plane p's bits where they belong in 8 pixel
// bytes, so ORing the words of the eight planes transposes the 8 x 8 bit
// matrix of a group of 8 pixels: two table loads per plane byte, which
// measures about twice as fast as the shift-and-mask transpose.
constexpr std::array<uint64_t, 256> makeByteSpread() {
    std::array<uint64_t, 256> table{};
    for (uint32_t value = 0; value < 256; ++value) {
        uint64_t spread = 0;
        for (uint32_t pixel = 0; pixel < 8; ++pixel) {
            if ((value >> (7 - pixel)) & 1u) {
                spread |= uint64_t{1} << (8 * pixel);
            }
        }
        table[value] = spread;
    }
    return table;
}

constexpr std::array<uint64_t, 256> byteSpread = makeByteSpread();

// Byte j of the line gets byte j of the word, counted from the least
// significant, on any byte order; compilers make one store of it.
inline void storeLowFirst32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

inline void storeLowFirst64(uint8_t* at, uint64_t value) {
    storeLowFirst32(at, static_cast<uint32_t>(value));
    storeLowFirst32(at + 4, static_cast<uint32_t>(value >> 32));
}

inline uint32_t mergeFourOctets(uint32_t plane0, uint32_t plane1, uint32_t plane2,
                                uint32_t plane3) {
    return (nibbleSpread[plane0] << 3) | (nibbleSpread[plane1] << 2) | (nibbleSpread[plane2] << 1) |
           nibbleSpread[plane3];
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

// Eight 4-bit pixels of group g from `count` padded planes (count 2 to 4),
// plane p's bits going to bit p of each nibble. The planes are passed one
// by one so that the compiler holds each start in a register.
template <uint32_t count>
inline uint32_t paddedNibbles(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2,
                              const uint8_t* plane3, int64_t g) {
    uint32_t word = nibbleSpread[plane0[g]] | (nibbleSpread[plane1[g]] << 1);
    if constexpr (count > 2) {
        word |= nibbleSpread[plane2[g]] << 2;
    }
    if constexpr (count > 3) {
        word |= nibbleSpread[plane3[g]] << 3;
    }
    return word;
}

// Eight 8-bit pixels of group g from `count` padded planes (count 5 to 8).
template <uint32_t count>
inline uint64_t paddedOctets(const uint8_t* planes, int64_t bytesPerPlane, int64_t g) {
    uint64_t word = 0;
    for (uint32_t p = 0; p < count; ++p) {
        word |= byteSpread[planes[p * bytesPerPlane + g]] << p;
    }
    return word;
}

// Whole groups of 8 pixels go as one word; the last, partial group is made
// the same way and stored byte by byte, its pixels past the width cleared.
template <uint32_t count>
void mergePaddedToNibbles(const uint8_t* planes, uint8_t* line, int64_t width) {
    const int64_t bytesPerPlane = (width + 7) / 8;
    const uint8_t* const plane0 = planes;
    const uint8_t* const plane1 = plane0 + bytesPerPlane;
    const uint8_t* const plane2 = plane1 + bytesPerPlane;
    const uint8_t* const plane3 = plane2 + bytesPerPlane;
    const int64_t groups = width / 8;
    for (int64_t g = 0; g < groups; ++g) {
        storeLowFirst32(line + 4 * g, paddedNibbles<count>(plane0, plane1, plane2, plane3, g));
    }
    const int64_t rest = width - 8 * groups;
    if (rest > 0) {
        const uint32_t word = paddedNibbles<count>(plane0, plane1, plane2, plane3, groups);
        for (int64_t j = 0; 2 * j < rest; ++j) {
            const auto pair = static_cast<uint8_t>(word >> (8 * j));
            line[4 * groups + j] = 2 * j + 1 < rest ? pair : static_cast<uint8_t>(pair & 0xF0);
        }
    }
}

template <uint32_t count>
void mergePaddedToOctets(const uint8_t* planes, uint8_t* line, int64_t width) {
    const int64_t bytesPerPlane = (width + 7) / 8;
    const int64_t groups = width / 8;
    for (int64_t g = 0; g < groups; ++g) {
        storeLowFirst64(line + 8 * g, paddedOctets<count>(planes, bytesPerPlane, g));
    }
    const int64_t rest = width - 8 * groups;
    if (rest > 0) {
        const uint64_t word = paddedOctets<count>(planes, bytesPerPlane, groups);
        for (int64_t j = 0; j < rest; ++j) {
            line[8 * groups + j] = static_cast<uint8_t>(word >> (8 * j));
        }
    }
}

// A component of `bits` bits scaled to 0-255 by repeating its high bits.
inline uint8_t widenComponent(uint32_t value, unsigned bits) {
    return static_cast<uint8_t>((value << (8 - bits)) | (value >> (2 * bits - 8)));
}

// 15 padded planes into red, green and blue: red in bits 0-4 of a pixel's
// value, green in 5-9, blue in 10-14.
void mergeFifteenPlanes(const uint8_t* planes, uint8_t* line, int32_t width) {
    const int64_t w = width > 0 ? width : 0;
    const int64_t bytesPerPlane = (w + 7) / 8;
    for (int64_t g = 0; 8 * g < w; ++g) {
        // The low 8 bits and the high 7 bits of each pixel's value, a byte
        // a pixel in each word.
        const uint64_t low = paddedOctets<8>(planes, bytesPerPlane, g);
        const uint64_t high = paddedOctets<7>(planes + 8 * bytesPerPlane, bytesPerPlane, g);
        for (int64_t j = 0; j < 8 && 8 * g + j < w; ++j) {
            const uint32_t v = static_cast<uint32_t>((low >> (8 * j)) & 0xFF) |
                               (static_cast<uint32_t>((high >> (8 * j)) & 0x7F) << 8);
            uint8_t* pixel = line + 3 * (8 * g + j);
            pixel[0] = widenComponent(v & 0x1F, 5);
            pixel[1] = widenComponent((v >> 5) & 0x1F, 5);
            pixel[2] = widenComponent((v >> 10) & 0x1F, 5);
        }
    }
}

}  // namespace

void mergePaddedPlanes(const uint8_t* planes, uint8_t* line, int32_t width, uint32_t planeCount) {
    const int64_t w = width > 0 ? width : 0;
    switch (planeCount) {
        case 1: std::memcpy(line, planes, static_cast<size_t>((w + 7) / 8)); return;
        case 2: return mergePaddedToNibbles<2>(planes, line, w);
        case 3: return mergePaddedToNibbles<3>(planes, line, w);
        case 4: return mergePaddedToNibbles<4>(planes, line, w);
        case 5: return mergePaddedToOctets<5>(planes, line, w);
        case 6: return mergePaddedToOctets<6>(planes, line, w);
        case 7: return mergePaddedToOctets<7>(planes, line, w);
        case 8: return mergeEightPlanes(planes, line, width);
        default: return;
    }
}

void convertTrueColour(const uint8_t* pixels, uint8_t* line, int32_t width, PixelLayout layout) {
    const int64_t w = width > 0 ? width : 0;
    switch (layout) {
        case PixelLayout::rgb24: std::memcpy(line, pixels, static_cast<size_t>(3 * w)); return;
        case PixelLayout::bgr24:
            for (int64_t x = 0; x < w; ++x) {
                line[3 * x] = pixels[3 * x + 2];
                line[3 * x + 1] = pixels[3 * x + 1];
                line[3 * x + 2] = pixels[3 * x];
            }
            return;
        case PixelLayout::xrgb32:
            for (int64_t x = 0; x < w; ++x) {
                line[3 * x] = pixels[4 * x + 1];
                line[3 * x + 1] = pixels[4 * x + 2];
                line[3 * x + 2] = pixels[4 * x + 3];
            }
            return;
        case PixelLayout::rgb16Big:
            for (int64_t x = 0; x < w; ++x) {
                const uint32_t v = (uint32_t{pixels[2 * x]} << 8) | pixels[2 * x + 1];
                line[3 * x] = widenComponent(v >> 11, 5);
                line[3 * x + 1] = widenComponent((v >> 5) & 0x3F, 6);
                line[3 * x + 2] = widenComponent(v & 0x1F, 5);
            }
            return;
        case PixelLayout::bgr15Planes: mergeFifteenPlanes(pixels, line, width); return;
        case PixelLayout::bitPlanes: return;
    }
}

// Whole groups of 8 pixels take one octet of each plane (every bit of which
// lies inside the line) and spread them into four output bytes at once; the
// last pixels of a width that is not a multiple of 8 go bit by bit. When
// the width is a multiple of 8 every plane starts on a byte boundary and
// its octets are plain bytes.
void mergeFourPlanes(const uint8_t* planes, uint8_t* line, int32_t width) {
    const int64_t w = width;
    const int64_t groups = w > 0 ? w / 8 : 0;
    if (w % 8 == 0) {
        const uint8_t* plane0 = planes;
        const uint8_t* plane1 = plane0 + groups;
        const uint8_t* plane2 = plane1 + groups;
        const uint8_t* plane3 = plane2 + groups;
        for (int64_t g = 0; g < groups; ++g) {
            storeLowFirst32(line + 4 * g,
                            mergeFourOctets(plane0[g], plane1[g], plane2[g], plane3[g]));
        }
        return;
    }
    for (int64_t g = 0; g < groups; ++g) {
        const int64_t x = 8 * g;
        storeLowFirst32(
            line + 4 * g,
            mergeFourOctets(lineOctet(planes, x), lineOctet(planes, w + x),
                            lineOctet(planes, 2 * w + x), lineOctet(planes, 3 * w + x)));
    }
    mergeFourPlanesTail(planes, line, w, 8 * groups);
}

// Whole groups of 8 pixels are an 8 x 8 bit transpose of one byte from each
// plane, made from byteSpread; the last pixels go bit by bit.
void mergeEightPlanes(const uint8_t* planes, uint8_t* line, int32_t width) {
    const int64_t w = width;
    const int64_t groups = w > 0 ? w / 8 : 0;
    const int64_t bytesPerPlane = (w + 7) / 8;
    for (int64_t g = 0; g < groups; ++g) {
        const uint8_t* column = planes + g;
        const uint64_t pixels = byteSpread[column[0]] | (byteSpread[column[bytesPerPlane]] << 1) |
                                (byteSpread[column[2 * bytesPerPlane]] << 2) |
                                (byteSpread[column[3 * bytesPerPlane]] << 3) |
                                (byteSpread[column[4 * bytesPerPlane]] << 4) |
                                (byteSpread[column[5 * bytesPerPlane]] << 5) |
                                (byteSpread[column[6 * bytesPerPlane]] << 6) |
                                (byteSpread[column[7 * bytesPerPlane]] << 7);
        storeLowFirst64(line + 8 * g, pixels);
    }
    mergeEightPlanesTail(planes, line, w, 8 * groups);
}

}  // namespace imgfilter

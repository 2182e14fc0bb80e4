#include "writer/saved_lines.h"

#include <cstring>

namespace imgfilter {

namespace {

constexpr int32_t pixelsPerPlaneByte = 8;

// Pixel x of a row of packed `depth`-bit values (1, 2, 4 or 8), most
// significant first.
uint32_t pixelValue(const uint8_t* row, int32_t depth, int32_t x) {
    const int32_t bit = x * depth;  // at most 65535 x 8: no overflow
    const int32_t shift = 8 - depth - bit % 8;
    return (static_cast<uint32_t>(row[bit / 8]) >> shift) & ((1u << depth) - 1u);
}

// The `Count` bytes at `bytes` (2, 4 or 8) as one number, the first byte
// the most significant; written out, so that the compiler makes one load.
template <int32_t Count>
uint64_t bigEndianBytes(const uint8_t* bytes) {
    const auto at = [bytes](int32_t b, int32_t shift) { return static_cast<uint64_t>(bytes[b]) << shift; };
    if constexpr (Count == 2) {
        return at(0, 8) | at(1, 0);
    } else if constexpr (Count == 4) {
        return at(0, 24) | at(1, 16) | at(2, 8) | at(3, 0);
    } else {
        static_assert(Count == 8);
        return at(0, 56) | at(1, 48) | at(2, 40) | at(3, 32) | at(4, 24) | at(5, 16) | at(6, 8) |
               at(7, 0);
    }
}

// The eight pixel values of a group of pixels that lies wholly within the
// width, one a byte, the first in the most significant byte: the `Depth`
// bytes of the row at `bytes`, their values spread apart by halving the
// fields at each step (16-bit halves, then bytes, nibbles, 2-bit fields)
// until each value stands in a byte of its own.
template <int32_t Depth>
uint64_t eightPixels(const uint8_t* bytes) {
    uint64_t x = bigEndianBytes<Depth>(bytes);
    if constexpr (Depth == 4) {
        x = (x | x << 16) & 0x0000FFFF0000FFFFu;
        x = (x | x << 8) & 0x00FF00FF00FF00FFu;
        x = (x | x << 4) & 0x0F0F0F0F0F0F0F0Fu;
    } else if constexpr (Depth == 2) {
        x = (x | x << 24) & 0x000000FF000000FFu;
        x = (x | x << 12) & 0x000F000F000F000Fu;
        x = (x | x << 6) & 0x0303030303030303u;
    }
    return x;
}

// The same for the last group, which reaches past the width: those pixels
// repeat the last one.
uint64_t lastEightPixels(const uint8_t* row, int32_t depth, int32_t width, int32_t first) {
    uint64_t pixels = 0;
    for (int32_t k = 0; k < pixelsPerPlaneByte; ++k) {
        const int32_t x = first + k < width ? first + k : width - 1;
        pixels = (pixels << 8) | pixelValue(row, depth, x);
    }
    return pixels;
}

// Transposes the 8 x 8 bit matrix whose rows are the bytes of `m`, most
// significant byte first and each byte's most significant bit first. With
// pixels one a byte, byte 7 - p of the result (counted from the most
// significant) is then plane p of the eight pixels, the first pixel in
// its most significant bit.
inline uint64_t transposeBits(uint64_t m) {
    uint64_t t = (m ^ (m >> 7)) & 0x00AA00AA00AA00AAu;
    m = m ^ t ^ (t << 7);
    t = (m ^ (m >> 14)) & 0x0000CCCC0000CCCCu;
    m = m ^ t ^ (t << 14);
    t = (m ^ (m >> 28)) & 0x00000000F0F0F0F0u;
    return m ^ t ^ (t << 28);
}

// Stores byte p of the transposed group (plane p of its eight pixels) at
// `group` of plane row p, for the planes of `Depth`; written out, as a
// loop here is not unrolled at every optimisation level.
template <int32_t Depth>
void storePlanes(uint64_t pixels, int32_t unitBytes, int32_t group, uint8_t* line) {
    const uint64_t planes = transposeBits(pixels);
    uint8_t* const at = line + group;
    const auto plane = [&](int32_t p) { at[p * unitBytes] = static_cast<uint8_t>(planes >> (8 * p)); };
    plane(0);
    plane(1);
    if constexpr (Depth >= 4) {
        plane(2);
        plane(3);
    }
    if constexpr (Depth == 8) {
        plane(4);
        plane(5);
        plane(6);
        plane(7);
    }
}

template <int32_t Depth>
void makePlaneRows(const SavedLayout& layout, const uint8_t* row, uint8_t* line) {
    const int32_t wholeGroups = layout.width / pixelsPerPlaneByte;
    for (int32_t group = 0; group < wholeGroups; ++group) {
        storePlanes<Depth>(eightPixels<Depth>(row + group * Depth), layout.unitBytes, group, line);
    }
    if (wholeGroups < layout.unitBytes) {
        storePlanes<Depth>(lastEightPixels(row, Depth, layout.width, wholeGroups * pixelsPerPlaneByte),
                           layout.unitBytes, wholeGroups, line);
    }
}

// bytes[0, count) = ~bytes[0, count), eight bytes at a time.
void complementBytes(uint8_t* bytes, size_t count) {
    size_t i = 0;
    for (; count - i >= sizeof(uint64_t); i += sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        word = ~word;
        std::memcpy(bytes + i, &word, sizeof word);
    }
    for (; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(~bytes[i]);
    }
}

// The one plane row in written form, the bits past the width set to the
// last pixel's.
void makeOnePlaneRow(const SavedLayout& layout, const uint8_t* row, Polarity polarity,
                     uint8_t* line) {
    const auto count = static_cast<size_t>(layout.rowBytes);
    std::memcpy(line, row, count);
    if (polarity == Polarity::complemented) {
        complementBytes(line, count);
    }
    const int32_t usedBits = layout.width % pixelsPerPlaneByte;
    if (usedBits == 0) {
        return;
    }
    uint8_t& last = line[layout.rowBytes - 1];
    const auto padBits = static_cast<uint8_t>((1u << (8 - usedBits)) - 1u);
    const bool lastPixelSet = ((last >> (8 - usedBits)) & 1u) != 0;
    last = static_cast<uint8_t>(lastPixelSet ? last | padBits : last & ~padBits);
}

// The chunky line: the row, then its last pixel until the group is whole.
void makeChunkyLine(const SavedLayout& layout, const uint8_t* row, uint8_t* line) {
    std::memcpy(line, row, static_cast<size_t>(layout.rowBytes));
    for (int32_t at = layout.rowBytes; at < layout.lineBytes; at += 3) {
        std::memcpy(line + at, row + layout.rowBytes - 3, 3);
    }
}

}  // namespace

SavedLayout savedLayoutOf(int32_t depth, int32_t width) {
    SavedLayout layout{};
    layout.depth = depth;
    layout.width = width;
    if (depth == trueColourDepth) {
        const int32_t groups = (width + chunkyGroupPixels - 1) / chunkyGroupPixels;
        layout.rowBytes = 3 * width;
        layout.unitBytes = 3 * chunkyGroupPixels * groups;
        layout.units = 1;
    } else {
        layout.rowBytes = (width * depth + 7) / 8;
        layout.unitBytes = (width + 7) / 8;
        layout.units = depth;
    }
    layout.lineBytes = layout.units * layout.unitBytes;
    return layout;
}

void makeSavedLine(const SavedLayout& layout, const uint8_t* row, Polarity polarity,
                   uint8_t* line) {
    if (layout.width == 0) {
        return;
    }
    if (layout.depth == 1) {
        makeOnePlaneRow(layout, row, polarity, line);
    } else if (layout.depth == trueColourDepth) {
        makeChunkyLine(layout, row, line);
    } else if (layout.depth == 2) {
        makePlaneRows<2>(layout, row, line);
    } else if (layout.depth == 4) {
        makePlaneRows<4>(layout, row, line);
    } else {
        makePlaneRows<8>(layout, row, line);
    }
}

}  // namespace imgfilter

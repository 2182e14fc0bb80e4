// The palettes the loader hands to the kernel, and the tables behind them.
#ifndef IMGFILTER_READER_PALETTE_H
#define IMGFILTER_READER_PALETTE_H

#include <array>
#include <cstdint>

#include "kernel/kernel_services.h"

namespace imgfilter {

// Entry j selects bit 7 - j of a byte.
inline constexpr uint8_t bitMasks[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

// Sixteen colours as red, green, blue, colour 0 first. Colour 0 is
// (0x55, 0xAA, 0x00), not white; colour 15 is black.
inline constexpr uint8_t fourPlaneColors[48] = {
    0x55, 0xAA, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF,
    0x00, 0xFF, 0x00, 0xFF, 0xFF, 0xAA, 0xAA, 0xAA, 0x55, 0x55, 0x55, 0xAA, 0x00, 0x00, 0x00, 0xAA,
    0x00, 0xAA, 0xAA, 0x00, 0x00, 0x00, 0xAA, 0xAA, 0x00, 0xAA, 0x00, 0xAA, 0xAA, 0x00, 0x00, 0x00};

// Entry i is 255 minus i with its 8 bits reversed: the grey of an 8-plane
// index, plane 0 weighing most.
constexpr std::array<uint8_t, 256> makeGreyLevels() {
    std::array<uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned reversed = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((i >> bit) & 1u) {
                reversed |= 1u << (7 - bit);
            }
        }
        table[i] = static_cast<uint8_t>(255 - reversed);
    }
    return table;
}
inline constexpr std::array<uint8_t, 256> greyLevels = makeGreyLevels();

inline constexpr int32_t paletteCapacity = 256;

// Fills the palette of a depth (1, 4 or 8) into entries, which the caller
// has zeroed, and returns the number of colours: 2, 16 or 256; 0 for any
// other depth. One plane: 0 black, 1 white.
int32_t buildPalette(int32_t depth, PaletteEntry* entries);

}  // namespace imgfilter

#endif

/*
 * Builds a saved picture's header in the caller's buffer and looks up colours in the host's
 * palette. The number of colours to carry is settled first, because it fixes both the header's
 * length and whether the extended part is written. For 1-plane pictures the lookup goes through
 * the polarity, so the colours match the bits as they stand in the file.
 */
#include "writer/saved_header.h"

#include <cstring>

#include "filter/record_fields.h"
#include "imgformat/byte_order.h"
#include "imgformat/extended_header.h"
#include "imgformat/header.h"

namespace imgfilter {

namespace {

// Counted in 16-bit words, so the plain header takes 16 bytes.
constexpr uint16_t plainHeaderWords = 8;

bool isColour(const PaletteEntry& entry, uint8_t level) {
    return entry.red == level && entry.green == level && entry.blue == level;
}

// The colour a written pixel value stands for: at 1 plane a complemented
// save writes the other value than the one delivered.
PaletteEntry writtenColour(const HostPalette& palette, Polarity polarity, int32_t written) {
    // The XOR swaps 0 and 1, so it holds for 1-plane values only.
    const int32_t delivered = polarity == Polarity::complemented ? written ^ 1 : written;
    return hostColour(palette, delivered);
}

// The colours the header carries: none for 24 planes, and none for a
// 1-plane picture without colours or whose written 0 is white and 1 black
// (what a file without a palette means); else 2^depth.
uint32_t coloursCarried(const SavedLayout& layout, const HostPalette& palette, Polarity polarity) {
    if (layout.depth == trueColourDepth) {
        return 0;
    }
    // The count is tested first because an empty palette reads as black for both values and would
    // fail the white test. A complemented save with palette black, white needs no colours: written
    // 0 is delivered 1, white.
    if (layout.depth == 1 &&
        (palette.count == 0 || (isColour(writtenColour(palette, polarity, 0), 0xFF) &&
                                isColour(writtenColour(palette, polarity, 1), 0x00)))) {
        return 0;
    }
    return 1u << layout.depth;
}

void writeVdiColour(uint8_t* bytes, const PaletteEntry& colour) {
    writeBigEndian16(bytes, vdiUnitsFromLevel(colour.red));
    writeBigEndian16(bytes + 2, vdiUnitsFromLevel(colour.green));
    writeBigEndian16(bytes + 4, vdiUnitsFromLevel(colour.blue));
}

}  // namespace

// The address is used only when value is below count, so it does not matter for an empty palette.
// value must not be negative.
PaletteEntry hostColour(const HostPalette& palette, int32_t value) {
    if (value >= palette.count) {
        return PaletteEntry{0, 0, 0, 0};
    }
    const void* const entries = reinterpret_cast<const void*>(palette.address);
    return readFieldAt<PaletteEntry>(entries, static_cast<size_t>(value) * sizeof(PaletteEntry));
}

int32_t writePictureHeader(uint8_t* bytes, const SavedLayout& layout, int32_t height,
                           const HostPalette& palette, Polarity polarity, uint16_t patternLength,
                           int32_t dotsPerInch) {
    const uint32_t colours = coloursCarried(layout, palette, polarity);
    // 24 planes also carry no colours, yet still take the extended header.
    const bool plain = layout.depth != trueColourDepth && colours == 0;
    // For 4 planes, 16 colours give 11 + 3 x 16 = 59 words, or 118 bytes.
    const auto words = static_cast<uint16_t>(plain ? plainHeaderWords : ximgHeaderWords(colours));
    writeStandardWords(bytes,
                       SavedHeaderWords{words, static_cast<uint16_t>(layout.depth), patternLength},
                       dotsPerInch, layout.width, height);
    if (plain) {
        return 2 * words;
    }
    std::memcpy(bytes + signatureOffset, ximgSignature, sizeof ximgSignature);
    writeBigEndian16(bytes + ximgColourModelOffset, ximgColourModelRgb);
    for (uint32_t value = 0; value < colours; ++value) {
        const auto v = static_cast<int32_t>(value);
        // Deeper pictures are not complemented, so their written values index the palette
        // directly.
        const PaletteEntry colour = layout.depth == 1 ? writtenColour(palette, polarity, v)
                                                      : hostColour(palette, v);
        writeVdiColour(bytes + ximgPaletteOffset + 6 * value, colour);
    }
    return 2 * words;
}

}  // namespace imgfilter

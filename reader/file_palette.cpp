#include "reader/file_palette.h"

#include "imgformat/byte_order.h"
#include "reader/palette.h"

namespace imgfilter {

namespace {

// The 16 standard colours of 2 to 4 planes as red, green, blue, by pixel
// value (the order in which colour pens are placed in the pixel values).
constexpr uint8_t standardColours[48] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF,
    0x00, 0xFF, 0x00, 0xFF, 0xFF, 0xAE, 0xAE, 0xAE, 0x55, 0x55, 0x55, 0xAE, 0x00, 0x00, 0x00, 0xAE,
    0x00, 0xAE, 0xAE, 0x00, 0x00, 0x00, 0xAE, 0xAE, 0x00, 0xAE, 0x00, 0xAE, 0xAE, 0x00, 0x00, 0x00};

void setEntry(PaletteEntry& entry, uint8_t red, uint8_t green, uint8_t blue) {
    entry.blue = blue;
    entry.green = green;
    entry.red = red;
    entry.reserved = 0;
}

// Greys from white for pixel value 0 to black for the largest value, for
// a greyscale 9-word header, for 5 to 7 planes and for 8 planes under an
// extended header; 8 planes under an 8- or 9-word colour header keep the
// grey table other readers show, and 1 to 4 planes their standard colours.
bool usesGreyRamp(const HeaderFacts& facts) {
    if (facts.greyscale) {
        return true;
    }
    if (facts.planes <= 4) {
        return false;
    }
    return facts.planes < 8 ||
           (facts.variant != HeaderVariant::plain && facts.variant != HeaderVariant::nineWord);
}

void fillStandardPalette(const HeaderFacts& facts, uint32_t colours, PaletteEntry* entries) {
    const bool greyRamp = usesGreyRamp(facts);
    for (uint32_t i = 0; i < colours; ++i) {
        if (greyRamp) {
            const auto level =
                static_cast<uint8_t>(255 - (i * 255 + (colours - 1) / 2) / (colours - 1));
            setEntry(entries[i], level, level, level);
        } else if (facts.planes == 1) {
            const uint8_t level = i == 0 ? 0xFF : 0x00;
            setEntry(entries[i], level, level, level);
        } else if (facts.planes <= 4) {
            setEntry(entries[i], standardColours[3 * i], standardColours[3 * i + 1],
                     standardColours[3 * i + 2]);
        } else {
            setEntry(entries[i], greyLevels[i], greyLevels[i], greyLevels[i]);
        }
    }
}

// Hardware colour words use the fourth bit of a component only on the
// extended hardware; a palette in which no component has it is 3-bit.
bool usesFourBitComponents(const uint8_t* bytes, uint32_t colours) {
    for (uint32_t i = 0; i < colours; ++i) {
        if ((readBigEndian16(bytes + 2 * i) & 0x0888) != 0) {
            return true;
        }
    }
    return false;
}

void readVdiPalette(const uint8_t* bytes, uint32_t colours, PaletteEntry* entries) {
    for (uint32_t i = 0; i < colours; ++i) {
        const uint8_t* colour = bytes + 6 * i;
        setEntry(entries[i], levelFromVdiUnits(readBigEndian16(colour)),
                 levelFromVdiUnits(readBigEndian16(colour + 2)),
                 levelFromVdiUnits(readBigEndian16(colour + 4)));
    }
}

void readHardwarePalette(const uint8_t* bytes, uint32_t colours, PaletteEntry* entries) {
    const bool fourBits = usesFourBitComponents(bytes, colours);
    for (uint32_t i = 0; i < colours; ++i) {
        const uint32_t word = readBigEndian16(bytes + 2 * i);
        setEntry(entries[i], levelFromHardwareNibble((word >> 8) & 0xF, fourBits),
                 levelFromHardwareNibble((word >> 4) & 0xF, fourBits),
                 levelFromHardwareNibble(word & 0xF, fourBits));
    }
}

}  // namespace

uint32_t headerPaletteBytes(const HeaderFacts& facts) {
    switch (facts.paletteCoding) {
        case PaletteCoding::vdiUnits: return 6 * facts.paletteColours;
        case PaletteCoding::hardware: return 2 * facts.paletteColours;
        case PaletteCoding::none: break;
    }
    return 0;
}

int32_t buildFilePalette(const HeaderFacts& facts, const uint8_t* paletteBytes,
                         PaletteEntry* entries) {
    if (isTrueColour(facts.layout)) {
        return 0;
    }
    const uint32_t colours = 1u << facts.planes;
    fillStandardPalette(facts, colours, entries);
    if (facts.paletteCoding == PaletteCoding::vdiUnits) {
        readVdiPalette(paletteBytes, facts.paletteColours, entries);
    } else if (facts.paletteCoding == PaletteCoding::hardware) {
        readHardwarePalette(paletteBytes, facts.paletteColours, entries);
    }
    return static_cast<int32_t>(colours);
}

}  // namespace imgfilter

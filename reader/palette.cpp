/*
 * Writes the fixed colours for a bit depth into the caller's array, which needs room for the whole
 * count returned.
 */
#include "reader/palette.h"

namespace imgfilter {

namespace {

void setEntry(PaletteEntry& entry, uint8_t red, uint8_t green, uint8_t blue) {
    entry.blue = blue;
    entry.green = green;
    entry.red = red;
    entry.reserved = 0;
}

}  // namespace

int32_t buildPalette(int32_t depth, PaletteEntry* entries) {
    switch (depth) {
        case 1:
            setEntry(entries[0], 0x00, 0x00, 0x00);
            setEntry(entries[1], 0xFF, 0xFF, 0xFF);
            return 2;
        case 4:
            for (int i = 0; i < 16; ++i) {
                // Three bytes a colour: i = 15 takes bytes 45 to 47, the table's last.
                setEntry(entries[i], fourPlaneColors[3 * i], fourPlaneColors[3 * i + 1],
                         fourPlaneColors[3 * i + 2]);
            }
            return 16;
        case 8:
            for (int i = 0; i < 256; ++i) {
                // Index 1 reverses to 128, giving grey 127; index 128 reverses to 1, giving 254.
                setEntry(entries[i], greyLevels[i], greyLevels[i], greyLevels[i]);
            }
            return 256;
        default: return 0;
    }
}

}  // namespace imgfilter

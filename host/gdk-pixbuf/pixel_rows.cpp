/*
 * Copies a picture's palette once, then turns each line into 3-byte pixels by looking up its pixel
 * values there, or copies 24-bit lines unchanged.
 */
#include "host/gdk-pixbuf/pixel_rows.h"

#include <algorithm>
#include <cstring>

namespace imgfilter::pixbuf {

RowConverter::RowConverter(const ImghostPicture& picture)
        : width_(picture.width), depth_(picture.depth) {
    // Keeps the loop within both 256-entry tables; a negative count copies nothing.
    const int32_t count = std::clamp(picture.colourCount, 0, 256);
    for (int32_t value = 0; value < count; ++value) {
        const PaletteEntry& entry = picture.palette[value];
        colours_[static_cast<size_t>(value)] = RgbColour{entry.red, entry.green, entry.blue};
    }
}

uint32_t RowConverter::pixelValue(const uint8_t* line, int32_t x) const {
    switch (depth_) {
        // The leftmost pixel is the top bit: x = 10 reads byte 1, shifted right by 5.
        case 1: return (line[x / 8] >> (7 - x % 8)) & 1U;
        case 4: return x % 2 == 0 ? line[x / 2] >> 4 : line[x / 2] & 0x0FU;
        default: return line[x];
    }
}

void RowConverter::convert(const uint8_t* line, uint8_t* row) const {
    if (depth_ == 24) {
        std::memcpy(row, line, static_cast<size_t>(width_) * 3);
        return;
    }
    for (int32_t x = 0; x < width_; ++x) {
        // The value is at most 255 at any depth, so the index stays inside the table.
        const RgbColour& colour = colours_[pixelValue(line, x)];
        row[0] = colour.red;
        row[1] = colour.green;
        row[2] = colour.blue;
        row += 3;
    }
}

}  // namespace imgfilter::pixbuf

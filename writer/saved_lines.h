// How the complete module lays out the lines it saves, and how a fetched
// row becomes one.
//
//   depth  row fetched                 line written
//   1      (w + 7) / 8 bytes, bits     one plane row of (w + 7) / 8 bytes, in
//          most significant first      written form (complemented when the
//                                      row record asks for it)
//   2      (w + 3) / 4 bytes           2, 4 or 8 plane rows of (w + 7) / 8
//   4      (w + 1) / 2 bytes           bytes each, plane 0 first; plane p
//   8      w bytes: pixel values,      holds bit p of every pixel value,
//          most significant first      pixel x in bit 7 - (x mod 8)
//   24     3 w bytes: red, green,      one chunky line of 3 bytes (red,
//          blue a pixel                green, blue) for each pixel of
//                                      whole 16-pixel groups
//
// Every plane row and every chunky line is a unit, coded on its own. The
// pixels past the width that a unit holds (the low bits of a plane row's
// last byte, the pixels that fill the last 16-pixel group) repeat the
// row's last pixel: they are no part of the picture, readers drop them,
// and runs grow over them (a row that ends in black ends in one solid
// run). So a 1-plane row loads back with its spare bits so set, whatever
// the host delivered there.
#ifndef IMGFILTER_WRITER_SAVED_LINES_H
#define IMGFILTER_WRITER_SAVED_LINES_H

#include <cstdint>

#include "writer/row_encoder.h"

namespace imgfilter {

// True for the depths the complete module saves.
[[nodiscard]] constexpr bool isSavedDepth(int32_t depth) {
    return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 24;
}

inline constexpr int32_t trueColourDepth = 24;
// A chunky line holds whole groups of this many pixels.
inline constexpr int32_t chunkyGroupPixels = 16;

// The sizes of a saved picture's rows and lines. All fit int32 for widths
// up to 65535.
struct SavedLayout {
    int32_t depth;      // bits a fetched pixel, which is the planes written
    int32_t width;      // pixels
    int32_t rowBytes;   // bytes of a fetched row
    int32_t unitBytes;  // bytes of a plane row, or of the chunky line
    int32_t units;      // units a line: the planes, or 1 chunky line
    int32_t lineBytes;  // units x unitBytes
};

// The layout of `depth` (a saved depth) and `width` (0 to 65535).
[[nodiscard]] SavedLayout savedLayoutOf(int32_t depth, int32_t width);

// Makes the fetched row `row` into the line `line` (lineBytes bytes),
// reading exactly rowBytes bytes of the row. `polarity` applies to 1 bit a
// pixel only.
void makeSavedLine(const SavedLayout& layout, const uint8_t* row, Polarity polarity,
                   uint8_t* line);

}  // namespace imgfilter

#endif

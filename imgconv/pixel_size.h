// The size of a pixel as an IMG header records it, in micrometres across
// and down (header words 4 and 5), and what imgconv makes of it: whether
// it is a resolution at all, and whether --square-pixels repeats lines or
// columns to show the picture in its own proportions.
//
// The module turns each word into dots per inch on its own, with 0 read as
// 150 dpi; a file of 0 x 4 micrometres so gives 150 x 6350 dpi, a picture
// 42 times as tall as wide once a viewer honours it. imgconv takes such
// sizes for what they are, no resolution.
#ifndef IMGFILTER_IMGCONV_PIXEL_SIZE_H
#define IMGFILTER_IMGCONV_PIXEL_SIZE_H

#include <cstdint>
#include <optional>
#include <string>

namespace imgconv {

struct PixelSize {
    uint16_t width = 0;   // micrometres across
    uint16_t height = 0;  // micrometres down
};

// The pixel size in the header of the file at `path`; empty when the file
// cannot be read or is shorter than the two words.
std::optional<PixelSize> readPixelSize(const std::string& path);

// A pixel no side of which is 0 or more than 8 times the other: the
// largest real ones are about twice as tall as wide (the Atari ST's
// 640 x 200 mode). Any other size records no resolution.
bool isPlausible(PixelSize size);

// What --square-pixels does to a picture of pixels of `size`: repeat every
// line when a pixel is about twice as tall as wide, repeat every pixel of
// a line when it is about twice as wide as tall, nothing otherwise.
// "About twice": the longer side 7/4 to 9/4 times the shorter, so that the
// ST's 169 x 372 micrometres (2.2) counts and 4 : 3 does not.
enum class Squaring { none, repeatLines, repeatColumns };
Squaring squaringOf(PixelSize size);

}  // namespace imgconv

#endif

// The pixel conversions of every picture path, in one place so that each
// path gives the same grey for the same colour: a PNG or PNM read for
// `imgconv encode`, a decoded image written as grey, and the browser page
// (web/page/convert.js), which follows the same formulas.
//
// - The grey of a colour is its Rec. 601 luma,
//   (299 R + 587 G + 114 B + 500) / 1000, rounded down.
// - A pixel with alpha is its grey laid over white paper:
//   (grey * alpha + 255 * (255 - alpha) + 127) / 255, so opaque pixels
//   keep their grey and transparent ones are white. The colour is greyed
//   first, then laid over the paper.
#ifndef IMGFILTER_TOOLS_IMGCONV_PIXELS_H
#define IMGFILTER_TOOLS_IMGCONV_PIXELS_H

#include <cstddef>
#include <cstdint>

namespace imgconv {

struct Colour {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

constexpr uint8_t luminance(unsigned red, unsigned green, unsigned blue) {
    return static_cast<uint8_t>((299 * red + 587 * green + 114 * blue + 500) / 1000);
}

constexpr uint8_t luminance(const Colour& colour) {
    return luminance(colour.red, colour.green, colour.blue);
}

constexpr uint8_t overWhitePaper(unsigned grey, unsigned alpha) {
    return static_cast<uint8_t>((grey * alpha + 255 * (255 - alpha) + 127) / 255);
}

// A sample of 0 to `maxval` (at most 65535; larger samples count as
// `maxval`) as 0 to 255, rounded to the nearest.
constexpr uint8_t scaledToByte(unsigned sample, unsigned maxval) {
    return static_cast<uint8_t>(((sample < maxval ? sample : maxval) * 255 + maxval / 2) / maxval);
}

// Pixels of 8-bit samples, `channels` a pixel: 1 grey, 2 grey and alpha,
// 3 red, green and blue, 4 red, green, blue and alpha.
//
// The grey level of one pixel.
uint8_t greyOfPixel(const uint8_t* samples, int channels);
// The grey levels of `width` pixels into `grey`.
void greyRow(const uint8_t* samples, int channels, size_t width, uint8_t* grey);

}  // namespace imgconv

#endif

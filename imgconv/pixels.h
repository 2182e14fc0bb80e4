// The pixel conversions of every picture path, in one place so that each
// path gives the same grey for the same colour: a PNG or PNM read for
// `imgconv encode`, and a decoded image written as grey. The grey of a
// colour and of a pixel with alpha (laid over white paper) are the ink
// rule every host shares, host/facts/ink_rule.h.
#ifndef IMGFILTER_IMGCONV_PIXELS_H
#define IMGFILTER_IMGCONV_PIXELS_H

#include <cstddef>
#include <cstdint>

#include "host/facts/ink_rule.h"

namespace imgconv {

struct Colour {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

// A sample of 0 to `maxval` (at most 65535; larger samples count as
// `maxval`) as 0 to 255, rounded to the nearest.
constexpr uint8_t scaledToByte(unsigned sample, unsigned maxval) {
    return static_cast<uint8_t>(((sample < maxval ? sample : maxval) * 255 + maxval / 2) / maxval);
}

// The grey levels of `width` pixels of 8-bit samples into `grey`,
// `channels` a pixel: 1 grey, 2 grey and alpha, 3 red, green and blue, 4
// red, green, blue and alpha (one pixel's is imgfilterGreyOfPixel).
void greyRow(const uint8_t* samples, int channels, size_t width, uint8_t* grey);

}  // namespace imgconv

#endif

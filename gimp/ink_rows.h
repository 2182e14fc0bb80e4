// The rows of a 1-plane export: the ink of pixels of 8-bit red, green,
// blue and alpha, a set bit for ink, by the ink rule every host shares
// (host/facts/ink_rule.h): the grey of a pixel laid over white paper is ink
// below the threshold. With dithering, the Floyd-Steinberg rows of the
// same rule (imgfilterDitherRow), as imgconv encode --dither makes them.
#ifndef IMGFILTER_GIMP_INK_ROWS_H
#define IMGFILTER_GIMP_INK_ROWS_H

#include <cstdint>
#include <vector>

namespace imgfilter::gimp {

class InkRows {
public:
    // `threshold` a grey level (imghostInkThresholdOfPercent of the user's
    // percentage); rows come top to bottom.
    InkRows(int32_t width, int32_t threshold, bool dither);
    // Writes the (width + 7) / 8 bytes of the next row's ink.
    void next(const uint8_t* rgba, uint8_t* bits);

private:
    void diffuse(const uint8_t* rgba, uint8_t* bits);

    int32_t width_;
    int32_t threshold_;
    bool dither_;
    // Sixteenths of error carried into this row and the next, one spare
    // slot at each end so that no pixel needs a test for its edge.
    std::vector<int32_t> carried_;
    std::vector<int32_t> carriedBelow_;
    std::vector<uint8_t> grey_;  // the row's grey levels over paper
};

}  // namespace imgfilter::gimp

#endif

// The rows of a 1-plane export: the ink of pixels of 8-bit red, green,
// blue and alpha, a set bit for ink, by the ink rule every host shares
// (host/facts/ink_rule.h): the grey of a pixel laid over white paper is ink
// below the threshold. With dithering, Floyd-Steinberg error diffusion
// left to right on every row, as imgconv encode --dither makes it: each
// pixel's level is its grey plus a sixteenth of the error carried to it
// (rounded toward zero), and its error (the level less 0 for ink, 255 for
// paper) goes 7/16 to the right and 3/16, 5/16, 1/16 to the row below,
// left to right; what would fall past either edge is dropped.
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
};

}  // namespace imgfilter::gimp

#endif

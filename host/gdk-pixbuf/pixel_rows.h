// A delivered line turned into a pixbuf row of 8-bit red, green, blue:
// pixel values of 1-, 4- and 8-bit lines through the picture's palette,
// 24-bit lines as they come.
#ifndef IMGFILTER_HOST_GDK_PIXBUF_PIXEL_ROWS_H
#define IMGFILTER_HOST_GDK_PIXBUF_PIXEL_ROWS_H

#include <array>
#include <cstdint>

#include "host/imgfilter_host.h"

namespace imgfilter::pixbuf {

struct RgbColour {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};

class RowConverter {
public:
    explicit RowConverter(const ImghostPicture& picture);
    // Writes picture.width pixels of 3 bytes to `row`.
    void convert(const uint8_t* line, uint8_t* row) const;

private:
    uint32_t pixelValue(const uint8_t* line, int32_t x) const;

    int32_t width_;
    int32_t depth_;
    // Every value a pixel can have; values the palette lacks stay black.
    std::array<RgbColour, 256> colours_{};
};

}  // namespace imgfilter::pixbuf

#endif

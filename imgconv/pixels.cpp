#include "imgconv/pixels.h"

#include <algorithm>

namespace imgconv {

void greyRow(const uint8_t* samples, int channels, size_t width, uint8_t* grey) {
    // One loop for each kind of pixel, so that the choice is made once a row.
    switch (channels) {
        case 2:
            for (size_t x = 0; x < width; ++x) {
                grey[x] = imgfilterOverPaper(samples[2 * x], samples[2 * x + 1]);
            }
            break;
        case 3:
            for (size_t x = 0; x < width; ++x) {
                grey[x] = imgfilterGrey(samples[3 * x], samples[3 * x + 1], samples[3 * x + 2]);
            }
            break;
        case 4:
            for (size_t x = 0; x < width; ++x) {
                const uint8_t* pixel = samples + 4 * x;
                grey[x] = imgfilterOverPaper(imgfilterGrey(pixel[0], pixel[1], pixel[2]), pixel[3]);
            }
            break;
        // copy_n, unlike memcpy, may be given the null rows of width 0.
        default: std::copy_n(samples, width, grey); break;
    }
}

}  // namespace imgconv

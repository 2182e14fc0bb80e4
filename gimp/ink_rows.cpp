#include "gimp/ink_rows.h"

#include <algorithm>
#include <cstring>

#include "host/imgfilter_host.h"

namespace imgfilter::gimp {

namespace {

constexpr int32_t rgbaChannels = 4;

void setInk(uint8_t* bits, int32_t x) { bits[x / 8] |= static_cast<uint8_t>(0x80U >> (x % 8)); }

}  // namespace

InkRows::InkRows(int32_t width, int32_t threshold, bool dither)
        : width_(width), threshold_(threshold), dither_(dither) {
    if (dither_) {
        carried_.assign(static_cast<size_t>(width_) + 2, 0);
        carriedBelow_.assign(static_cast<size_t>(width_) + 2, 0);
    }
}

void InkRows::next(const uint8_t* rgba, uint8_t* bits) {
    if (!dither_) {
        (void)imghostInkRow(rgba, rgbaChannels, width_, threshold_, bits);
        return;
    }
    diffuse(rgba, bits);
}

void InkRows::diffuse(const uint8_t* rgba, uint8_t* bits) {
    std::memset(bits, 0, static_cast<size_t>(imghostSavedRowBytes(1, width_)));
    std::fill(carriedBelow_.begin(), carriedBelow_.end(), 0);
    int32_t* here = carried_.data() + 1;  // here[x]: carried into pixel x
    int32_t* below = carriedBelow_.data() + 1;
    for (int32_t x = 0; x < width_; ++x) {
        const uint8_t* pixel = rgba + static_cast<ptrdiff_t>(x) * rgbaChannels;
        const int32_t grey = imghostOverPaper(
            static_cast<uint8_t>(imghostGrey(pixel[0], pixel[1], pixel[2])), pixel[3]);
        const int32_t level = grey + here[x] / 16;
        const bool ink = imghostIsInk(level, threshold_) != 0;
        if (ink) {
            setInk(bits, x);
        }
        const int32_t error = level - (ink ? 0 : imgfilterWhite);
        here[x + 1] += 7 * error;
        below[x - 1] += 3 * error;
        below[x] += 5 * error;
        below[x + 1] += error;
    }
    carried_.swap(carriedBelow_);
}

}  // namespace imgfilter::gimp

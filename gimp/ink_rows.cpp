/*
 * Turns RGBA rows into packed ink bits, by threshold alone or with error diffusion. The diffusion
 * carries state from one row to the next, so an object serves one image, each row given once and
 * in order.
 */
#include "gimp/ink_rows.h"

#include <algorithm>
#include <cstring>

#include "host/facts/ink_rule.h"
#include "host/imgfilter_host.h"

namespace imgfilter::gimp {

namespace {

constexpr int32_t rgbaChannels = 4;

}  // namespace

InkRows::InkRows(int32_t width, int32_t threshold, bool dither)
        : width_(width), threshold_(threshold), dither_(dither) {
    if (dither_) {
        carried_.assign(static_cast<size_t>(width_) + 2, 0);
        carriedBelow_.assign(static_cast<size_t>(width_) + 2, 0);
        grey_.assign(static_cast<size_t>(width_), 0);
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
    for (int32_t x = 0; x < width_; ++x) {
        grey_[static_cast<size_t>(x)] =
            imgfilterGreyOfPixel(rgba + static_cast<ptrdiff_t>(x) * rgbaChannels, rgbaChannels);
    }
    imgfilterDitherRow(grey_.data(), width_, threshold_, carried_.data(), carriedBelow_.data(),
                       bits);
    // What this row pushed down becomes what the next row starts from. Swapping exchanges the
    // buffers without copying; without it the next row would reuse this row's incoming error.
    carried_.swap(carriedBelow_);
}

}  // namespace imgfilter::gimp

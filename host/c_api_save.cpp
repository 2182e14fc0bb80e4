// The C API's depth rule (imgfilter_host.h, "saving at other depths"):
// the row lengths of a save and the census, each call the definition of
// host/facts/depth_rule.h behind the checks a binding's arguments need.
#include "host/imgfilter_host.h"

#include <algorithm>

extern "C" {

// Checks arguments from a binding, then hands them to the shared depth rule. The caller owns the
// census: start it, add rows, ask for a depth, then make the palette, which gives each counted
// colour the pixel value that row writing looks up. Rows at depth 24 need no census.
IMGHOST_API int64_t imghostSavedRowBytes(int32_t depth, int64_t width) {
    if (!imgfilterIsSaveDepth(depth) || width < 0 || width > imghostMaxSide) {
        // Failure is -1 because 0 is the true length of an empty row.
        return -1;
    }
    return imgfilterSavedRowBytes(depth, width);
}

IMGHOST_API size_t imghostCensusSize(void) { return sizeof(ImgfilterCensus); }

IMGHOST_API void imghostCensusStart(ImgfilterCensus* census) {
    if (census != nullptr) {
        imgfilterCensusStart(census);
    }
}

IMGHOST_API int imghostCensusAddRow(ImgfilterCensus* census, const uint8_t* pixels,
                                    int32_t channels, int32_t width) {
    // A 0 also means more than 256 colours; only then is the count 257.
    if (census == nullptr || (pixels == nullptr && width > 0)) {
        return 0;
    }
    return imgfilterCensusAddRow(census, pixels, channels, width);
}

IMGHOST_API int32_t imghostCensusCount(const ImgfilterCensus* census) {
    return census != nullptr ? census->count : 0;
}

IMGHOST_API int32_t imghostCensusDepth(const ImgfilterCensus* census) {
    return census != nullptr ? imgfilterCensusDepth(census) : 0;
}

IMGHOST_API int32_t imghostCensusPalette(ImgfilterCensus* census, int32_t depth,
                                         PaletteEntry* palette) {
    if (census == nullptr || palette == nullptr) {
        return 0;
    }
    return imgfilterCensusPalette(census, depth, palette);
}

IMGHOST_API int imghostCensusRow(const ImgfilterCensus* census, const uint8_t* pixels,
                                 int32_t channels, int32_t width, int32_t depth, uint8_t* row) {
    // A null census passes here, since depth 24 never reads it; the call below refuses it at other
    // depths.
    if (row == nullptr || (pixels == nullptr && width > 0) || width > imghostMaxSide) {
        return 0;
    }
    return imgfilterCensusRow(census, pixels, channels, width, depth, row);
}

IMGHOST_API int32_t imghostPaletteDepth(int32_t entries) { return imgfilterPaletteDepth(entries); }

IMGHOST_API int imghostPackValues(const uint8_t* values, int32_t width, int32_t depth,
                                  uint8_t* row) {
    // Depth 24 must stop here: packing divides by 8 / depth, which would be 0.
    if (depth == imgfilterTrueColourDepth || imghostSavedRowBytes(depth, width) < 0 ||
        row == nullptr || (values == nullptr && width > 0)) {
        return 0;
    }
    // Checking every value before writing leaves a refused row untouched.
    for (int32_t x = 0; x < width; ++x) {
        if (values[x] >= (1u << depth)) {
            return 0;
        }
    }
    // Packing only ORs bits in, so old bytes would show through. At depth 2, values 1, 2, 3 give
    // 0x6C.
    std::fill_n(row, imgfilterSavedRowBytes(depth, width), uint8_t{0});
    for (int32_t x = 0; x < width; ++x) {
        imgfilterPackValue(row, x, depth, values[x]);
    }
    return 1;
}

}  // extern "C"

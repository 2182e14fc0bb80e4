// Exporting a drawable as an IMG file through the complete module's fltSave.
//
// The depth, unless one is chosen, follows the image's mode: an indexed
// image keeps its palette in its order at the fewest planes that hold its
// entries up to the highest pixel value it uses (the depth rule every host
// shares, host/facts/depth_rule.h); RGB is written as 24-bit true colour;
// greyscale as 8 planes whose pixel values are the grey levels; an indexed
// image with alpha at the fewest planes that hold its colours. Alpha is
// laid over white paper first. A chosen depth of 2, 4 or 8 keeps an indexed
// image's palette where the depth holds it, else takes the colours' own
// palette, lightest first, and is refused, in imgconv's words, for more
// colours than it holds; 24 keeps every colour; 1 is the ink rule: a pixel
// is ink where its grey is below the threshold (a percentage of lightness,
// as imgconv's --threshold), or by Floyd-Steinberg dithering around it (as
// imgconv's --dither).
#ifndef IMGFILTER_GIMP_GEM_EXPORT_H
#define IMGFILTER_GIMP_GEM_EXPORT_H

#include <libgimp/gimp.h>

#include <cstdint>
#include <string>

namespace imgfilter::gimp {

// What the dialog and the procedure's arguments choose. Plain data: GIMP
// keeps the last values used (gimp_set_data) as these bytes.
struct ExportOptions {
    int32_t depth = 0;              // depthByMode, or 1, 2, 4, 8, 24
    int32_t thresholdPercent = 50;  // depth 1: ink below this lightness
    int32_t dither = 0;             // depth 1: 1 for Floyd-Steinberg
};

inline constexpr int32_t depthByMode = 0;

// Words for options out of range, or empty when they can be used.
std::string optionsProblem(const ExportOptions& options);

// Writes `drawable` of `image` (its resolution recorded) to `fileName`.
// Returns false with imgconv's words in `error`; a file whose writing
// failed part-way is removed.
bool exportDrawable(gint32 image, gint32 drawable, const char* fileName,
                    const ExportOptions& options, std::string& error);

}  // namespace imgfilter::gimp

#endif

// How `imgconv encode` writes a picture: the depth, the palette, and where
// each row's bytes come from. At 1 bit with the ink rule (--depth 1) the
// rows are the picture's ink; at any other depth the picture is written
// without loss, its colours counted first where the depth needs them
// (host/facts/depth_rule.h, the rule every host follows).
#ifndef IMGFILTER_IMGCONV_SAVE_PLAN_H
#define IMGFILTER_IMGCONV_SAVE_PLAN_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/facts/depth_rule.h"
#include "imgconv/image_sources.h"

namespace imgconv {

// Where a saved row's bytes come from.
enum class RowKind {
    ink,            // the grey levels' ink (threshold, dither, invert)
    blackBits,      // a black and white picture's bits as they are read
    censusValues,   // each colour's pixel value in the census's palette
    paletteValues,  // the picture's own palette indices
    trueColour,     // red, green and blue
};

struct SavePlan {
    int32_t depth = 1;
    RowKind rows = RowKind::ink;
    std::vector<PaletteEntry> palette;  // the colour of each pixel value; empty at 24
    ImgfilterCensus census{};           // censusValues: the colours and their values
    bool readPicture = false;           // the source was read through to count its colours
};

// The plan for a save at `depth` (depthAuto, or 1, 2, 4, 8, 24; 1 is the
// ink rule at `threshold` percent) of the picture `source` gives, reading
// it through when its colours must be counted (plan.readPicture: the save
// opens it again). False, with the message, when the depth cannot hold
// the picture's colours or the picture cannot be read.
bool planSave(GreySource& source, const std::string& input, int32_t depth, int threshold,
              SavePlan& plan, std::string& error);

// The colour of each palette index over white paper (an index past the
// palette is black), to count or write a palette picture's colours.
using PaletteColours = std::array<std::array<uint8_t, 3>, imgfilterMostPaletteColours>;
PaletteColours paletteColours(const GreySource& source);

// Fills saved rows from a source's samples for a plan of censusValues,
// paletteValues or trueColour rows.
class ColourRows {
public:
    ColourRows(const GreySource& source, const SavePlan& plan);
    // The next row of `source` into `row`, imgfilterSavedRowBytes(depth,
    // width) bytes. False, with a reason, when the source fails or gives a
    // colour the plan has no value for (the file changed since it was
    // counted).
    bool fill(GreySource& source, uint8_t* row, std::string& error);

private:
    const SavePlan& plan_;
    int32_t width_;
    int channels_;
    bool hasPalette_;
    PaletteColours colours_;
    std::vector<uint8_t> samples_;
    std::vector<uint8_t> rgb_;  // a palette row's colours
};

}  // namespace imgconv

#endif

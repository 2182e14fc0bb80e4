#include "imgconv/save_plan.h"

#include <algorithm>

#include "host/messages/result_text.h"
#include "imgconv/convert.h"

namespace imgconv {

namespace {

// The colours of one row of samples as red, green and blue: a palette
// row's indices looked up, other rows as they are (alpha is laid over
// paper where the census or the row takes them).
const uint8_t* rgbOfIndices(const PaletteColours& colours, const std::vector<uint8_t>& indices,
                            std::vector<uint8_t>& rgb) {
    rgb.resize(indices.size() * 3);
    for (size_t x = 0; x < indices.size(); ++x) {
        const auto& colour = colours[indices[x]];
        rgb[3 * x] = colour[0];
        rgb[3 * x + 1] = colour[1];
        rgb[3 * x + 2] = colour[2];
    }
    return rgb.data();
}

// What a read through the picture finds: its colours, and for a palette
// picture the highest index it uses.
struct PictureColours {
    ImgfilterCensus census{};
    int32_t highestIndex = -1;
};

bool countColours(GreySource& source, PictureColours& found, std::string& error) {
    imgfilterCensusStart(&found.census);
    const auto width = static_cast<int32_t>(source.width());
    const bool hasPalette = !source.palette().empty();
    const PaletteColours colours = paletteColours(source);
    std::vector<uint8_t> samples(static_cast<size_t>(width) * static_cast<size_t>(source.channels()));
    std::vector<uint8_t> rgb;
    for (int64_t y = 0; y < source.height(); ++y) {
        if (!source.readSamples(samples.data(), error)) {
            return false;
        }
        if (hasPalette) {
            for (const uint8_t index : samples) {
                found.highestIndex = std::max<int32_t>(found.highestIndex, index);
            }
            (void)imgfilterCensusAddRow(&found.census, rgbOfIndices(colours, samples, rgb), 3, width);
        } else {
            (void)imgfilterCensusAddRow(&found.census, samples.data(), source.channels(), width);
        }
    }
    return true;
}

// The words for a depth too small for the picture's colours.
std::string tooManyColoursText(const std::string& input, const ImgfilterCensus& census,
                               int32_t depth) {
    return input + ": " +
           imgfilter::host::tooManyColoursText(census.count, depth, "--depth ",
                                               "write it with --depth 24, or --depth 1 --dither");
}

// The census's palette at `depth`, with every colour's pixel value.
void takeCensus(SavePlan& plan, const ImgfilterCensus& census, int32_t depth) {
    plan.census = census;
    plan.depth = depth;
    plan.rows = RowKind::censusValues;
    plan.palette.resize(imgfilterMostPaletteColours);
    const int32_t entries = imgfilterCensusPalette(&plan.census, depth, plan.palette.data());
    plan.palette.resize(static_cast<size_t>(entries));
}

// A palette picture's own palette, in its order, up to the highest index
// it uses.
void takePalette(SavePlan& plan, const GreySource& source, int32_t highestIndex, int32_t depth) {
    const PaletteColours colours = paletteColours(source);
    plan.depth = depth;
    plan.rows = RowKind::paletteValues;
    plan.palette.clear();
    for (int32_t i = 0; i <= highestIndex; ++i) {
        const auto& c = colours[static_cast<size_t>(i)];
        plan.palette.push_back(PaletteEntry{c[2], c[1], c[0], 0});
    }
}

}  // namespace

PaletteColours paletteColours(const GreySource& source) {
    PaletteColours colours{};
    const std::vector<Colour>& palette = source.palette();
    const std::vector<uint8_t>& alpha = source.paletteAlpha();
    for (size_t i = 0; i < palette.size() && i < colours.size(); ++i) {
        const uint8_t pixel[4] = {palette[i].red, palette[i].green, palette[i].blue,
                                  i < alpha.size() ? alpha[i] : uint8_t{imgfilterWhite}};
        imgfilterColourOfPixel(pixel, 4, colours[i].data());
    }
    return colours;
}

bool planSave(GreySource& source, const std::string& input, int32_t depth, int threshold,
              SavePlan& plan, std::string& error) {
    plan = SavePlan{};
    if (depth == 1) {
        // Black is grey 0, ink at any threshold above 0; white is grey 255,
        // ink at none (the threshold is at most 100). Neither leaves an
        // error to diffuse, so dithering changes nothing either: a black and
        // white picture's bits are its rows, read straight into the
        // module's buffer.
        plan.rows = source.hasBlackBits() && threshold > 0 ? RowKind::blackBits : RowKind::ink;
        return true;
    }
    if (depth == imgfilterTrueColourDepth) {
        plan.depth = depth;
        plan.rows = RowKind::trueColour;
        return true;
    }
    if (depth == depthAuto && source.hasBlackBits()) {
        plan.rows = RowKind::blackBits;  // black and white: the plain 1-plane file
        return true;
    }
    PictureColours found;
    plan.readPicture = true;
    if (!countColours(source, found, error)) {
        error = input + ": " + error;
        return false;
    }
    if (found.highestIndex >= 0) {
        const int32_t ownDepth = imgfilterPaletteDepth(found.highestIndex + 1);
        if (depth == depthAuto || imgfilterDepthHolds(depth, found.highestIndex + 1)) {
            takePalette(plan, source, found.highestIndex, depth == depthAuto ? ownDepth : depth);
            return true;
        }
    }
    const int32_t smallest = imgfilterCensusDepth(&found.census);
    if (depth == depthAuto && smallest == imgfilterTrueColourDepth) {
        plan.depth = smallest;
        plan.rows = RowKind::trueColour;
        return true;
    }
    const int32_t chosen = depth == depthAuto ? smallest : depth;
    if (!imgfilterDepthHolds(chosen, found.census.count)) {
        error = tooManyColoursText(input, found.census, chosen);
        return false;
    }
    takeCensus(plan, found.census, chosen);
    return true;
}

ColourRows::ColourRows(const GreySource& source, const SavePlan& plan)
        : plan_(plan),
          width_(static_cast<int32_t>(source.width())),
          channels_(source.channels()),
          hasPalette_(!source.palette().empty()),
          colours_(paletteColours(source)),
          samples_(static_cast<size_t>(width_) * static_cast<size_t>(channels_)) {}

bool ColourRows::fill(GreySource& source, uint8_t* row, std::string& error) {
    if (!source.readSamples(samples_.data(), error)) {
        return false;
    }
    if (plan_.rows == RowKind::paletteValues) {
        std::fill_n(row, imgfilterSavedRowBytes(plan_.depth, width_), uint8_t{0});
        for (int32_t x = 0; x < width_; ++x) {
            const uint8_t index = samples_[static_cast<size_t>(x)];
            if (index >= plan_.palette.size()) {
                error = "the picture changed while it was read (index " + std::to_string(index) +
                        " past the palette counted)";
                return false;
            }
            imgfilterPackValue(row, x, plan_.depth, index);
        }
        return true;
    }
    const uint8_t* pixels = hasPalette_ ? rgbOfIndices(colours_, samples_, rgb_) : samples_.data();
    const int channels = hasPalette_ ? 3 : channels_;
    const ImgfilterCensus* census = plan_.rows == RowKind::censusValues ? &plan_.census : nullptr;
    if (imgfilterCensusRow(census, pixels, channels, width_, plan_.depth, row) == 0) {
        error = "the picture changed while it was read (a colour that was not counted)";
        return false;
    }
    return true;
}

}  // namespace imgconv

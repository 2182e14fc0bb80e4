#include "gimp/gem_export.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "gimp/host_words.h"
#include "gimp/ink_rows.h"
#include "host/imgfilter_host.h"

namespace imgfilter::gimp {

namespace {

constexpr int32_t rgbaChannels = 4;

// The rows of a drawable in one pixel format, read a strip of rows a tile
// high at a time; rows are asked for top to bottom.
class DrawableRows {
public:
    DrawableRows(gint32 drawable, const Babl* format)
            : buffer_(gimp_drawable_get_buffer(drawable)),
              format_(format),
              width_(gimp_drawable_width(drawable)),
              height_(gimp_drawable_height(drawable)),
              rowBytes_(static_cast<size_t>(width_) *
                        static_cast<size_t>(babl_format_get_bytes_per_pixel(format))),
              stripRows_(
                  std::clamp(static_cast<int32_t>(gimp_tile_height()), 1, std::max(height_, 1))),
              strip_(rowBytes_ * static_cast<size_t>(stripRows_)) {}
    ~DrawableRows() { g_object_unref(buffer_); }
    DrawableRows(const DrawableRows&) = delete;
    DrawableRows& operator=(const DrawableRows&) = delete;

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    const uint8_t* row(int32_t y);

private:
    GeglBuffer* buffer_;
    const Babl* format_;
    int32_t width_;
    int32_t height_;
    size_t rowBytes_;
    int32_t stripRows_;
    std::vector<uint8_t> strip_;
    int32_t stripTop_ = -1;
};

const uint8_t* DrawableRows::row(int32_t y) {
    if (stripTop_ < 0 || y < stripTop_ || y >= stripTop_ + stripRows_) {
        stripTop_ = y - y % stripRows_;
        const int32_t rows = std::min(stripRows_, height_ - stripTop_);
        gegl_buffer_get(buffer_, GEGL_RECTANGLE(0, stripTop_, width_, rows), 1.0, format_,
                        strip_.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    }
    return strip_.data() + static_cast<size_t>(y - stripTop_) * rowBytes_;
}

const Babl* rgbaFormat() { return babl_format("R'G'B'A u8"); }

// How the rows of an export are made.
enum class RowKind {
    ink,            // depth 1: InkRows of the pixels over paper
    paletteValues,  // an indexed image's own pixel values
    censusValues,   // the census's pixel value of each colour
    trueColour      // red, green, blue over paper
};

struct ExportPlan {
    int32_t depth = 1;
    RowKind rows = RowKind::ink;
    std::array<PaletteEntry, 256> palette{};
    int32_t colourCount = 0;
    ImgfilterCensus census{};
};

// ---- planning

bool isIndexed(GimpImageType type) { return type == GIMP_INDEXED_IMAGE; }

// The highest pixel value an indexed drawable uses (-1 for no pixels).
int32_t highestValue(gint32 drawable) {
    DrawableRows rows(drawable, gimp_drawable_get_format(drawable));
    int32_t highest = -1;
    for (int32_t y = 0; y < rows.height(); ++y) {
        const uint8_t* values = rows.row(y);
        highest = std::max<int32_t>(highest, *std::max_element(values, values + rows.width()));
    }
    return highest;
}

void countColours(gint32 drawable, ImgfilterCensus& census) {
    imghostCensusStart(&census);
    DrawableRows rows(drawable, rgbaFormat());
    for (int32_t y = 0; y < rows.height(); ++y) {
        if (imghostCensusAddRow(&census, rows.row(y), rgbaChannels, rows.width()) == 0) {
            return;  // more than a palette holds
        }
    }
}

// The image's colour map, entries 0 to `entries` - 1 (black where the map
// is shorter).
void takeColourMap(gint32 image, int32_t entries, ExportPlan& plan) {
    gint count = 0;
    guchar* map = gimp_image_get_colormap(image, &count);
    for (int32_t value = 0; value < entries; ++value) {
        PaletteEntry& entry = plan.palette[static_cast<size_t>(value)];
        if (value < count) {
            const guchar* rgb = map + static_cast<ptrdiff_t>(value) * 3;
            entry = PaletteEntry{rgb[2], rgb[1], rgb[0], 0};
        }
    }
    g_free(map);
    plan.colourCount = entries;
}

// The census's palette at plan.depth, or false with the words for a depth
// too small for the colours.
bool takeCensusPalette(ExportPlan& plan, std::string& error) {
    plan.rows = RowKind::censusValues;
    plan.colourCount = imghostCensusPalette(&plan.census, plan.depth, plan.palette.data());
    if (plan.colourCount == 0) {
        error = tooManyColoursWords(imghostCensusCount(&plan.census), plan.depth);
        return false;
    }
    return true;
}

// The depth the image's mode gives: RGB true colour, greys 8 planes, an
// indexed image with alpha the fewest planes for its colours over paper.
int32_t depthOfMode(GimpImageType type, const ImgfilterCensus& census) {
    switch (type) {
        case GIMP_GRAY_IMAGE:
        case GIMP_GRAYA_IMAGE: return 8;
        case GIMP_INDEXEDA_IMAGE: return imghostCensusDepth(&census);
        default: return imgfilterTrueColourDepth;
    }
}

bool planExport(gint32 image, gint32 drawable, int32_t depth, ExportPlan& plan,
                std::string& error) {
    plan.depth = depth;
    if (depth == 1) {
        plan.rows = RowKind::ink;
        return true;
    }
    if (depth == imgfilterTrueColourDepth) {
        plan.rows = RowKind::trueColour;
        return true;
    }
    const GimpImageType type = gimp_drawable_type(drawable);
    if (isIndexed(type)) {
        const int32_t entries = highestValue(drawable) + 1;
        const int32_t ownDepth = imghostPaletteDepth(entries);
        if (depth == depthByMode || (1 << depth) >= entries) {
            plan.depth = depth == depthByMode ? ownDepth : depth;
            plan.rows = RowKind::paletteValues;
            takeColourMap(image, entries, plan);
            return true;
        }
    }
    countColours(drawable, plan.census);
    if (depth == depthByMode) {
        plan.depth = depthOfMode(type, plan.census);
        if (plan.depth == imgfilterTrueColourDepth) {
            plan.rows = RowKind::trueColour;
            return true;
        }
    }
    return takeCensusPalette(plan, error);
}

// ---- saving

struct RowSupply {
    const ExportPlan* plan = nullptr;
    std::optional<DrawableRows> pixels;
    std::optional<InkRows> ink;
};

int32_t fetchRow(void* user, uint8_t* row, int32_t index) {
    auto& supply = *static_cast<RowSupply*>(user);
    const ExportPlan& plan = *supply.plan;
    const uint8_t* pixels = supply.pixels->row(index);
    const int32_t width = supply.pixels->width();
    switch (plan.rows) {
        case RowKind::ink: supply.ink->next(pixels, row); return fltOk;
        case RowKind::paletteValues:
            return imghostPackValues(pixels, width, plan.depth, row) != 0 ? fltOk : fltBadDepth;
        default:
            return imghostCensusRow(&plan.census, pixels, rgbaChannels, width, plan.depth, row) != 0
                       ? fltOk
                       : fltBadDepth;
    }
}

// The one resolution an IMG file records: the image's horizontal one.
int32_t dotsPerInch(gint32 image) {
    gdouble x = 0;
    gdouble y = 0;
    gimp_image_get_resolution(image, &x, &y);
    return static_cast<int32_t>(std::clamp(std::lround(x), 1L, 65535L));
}

bool save(gint32 image, gint32 drawable, const char* fileName, const ExportPlan& plan,
          const ExportOptions& options, std::string& error) {
    const CompleteModule module;
    if (module.get() == nullptr) {
        error = module.why();
        return false;
    }
    RowSupply supply;
    supply.plan = &plan;
    supply.pixels.emplace(drawable, plan.rows == RowKind::paletteValues
                                        ? gimp_drawable_get_format(drawable)
                                        : rgbaFormat());
    if (plan.rows == RowKind::ink) {
        supply.ink.emplace(supply.pixels->width(),
                           imghostInkThresholdOfPercent(options.thresholdPercent),
                           options.dither != 0);
    }
    const ImghostSaveFormat format{plan.depth, plan.colourCount > 0 ? plan.palette.data() : nullptr,
                                   plan.colourCount};
    imghostClearKernelError();
    const int32_t result = imghostSaveFormatted(module.get(), nullptr, fileName,
                                                supply.pixels->width(), supply.pixels->height(),
                                                dotsPerInch(image), &format, &fetchRow, &supply);
    // The module reports success whatever closing the file returned; a
    // write the file system deferred and could not make shows only here.
    const bool deferredFailure = result == fltOk && imghostLastKernelError() != 0;
    if (result == fltOk && !deferredFailure) {
        return true;
    }
    error =
        withKernelReason(deferredFailure ? std::string("cannot write ") + fileName
                                         : failureWords(imgfilterOperationSave, result, fileName));
    if (deferredFailure || result == fltWriteFailed) {
        (void)g_remove(fileName);  // a file cut short is no picture; one never made stays as it was
    }
    return false;
}

}  // namespace

std::string optionsProblem(const ExportOptions& options) {
    if (options.depth != depthByMode && !imgfilterIsSaveDepth(options.depth)) {
        return "depth must be 0 (by the image's mode), 1, 2, 4, 8 or 24, not " +
               std::to_string(options.depth);
    }
    if (options.thresholdPercent < 0 || options.thresholdPercent > 100) {
        return "threshold must be a percentage from 0 to 100, not " +
               std::to_string(options.thresholdPercent);
    }
    if (options.dither != 0 && options.dither != 1) {
        return "dither must be 0 or 1, not " + std::to_string(options.dither);
    }
    return {};
}

bool exportDrawable(gint32 image, gint32 drawable, const char* fileName,
                    const ExportOptions& options, std::string& error) {
    error = optionsProblem(options);
    if (!error.empty()) {
        return false;
    }
    ExportPlan plan;  // some KiB, the census's table among them
    if (!planExport(image, drawable, options.depth, plan, error)) {
        error = std::string(fileName) + ": " + error;
        return false;
    }
    return save(image, drawable, fileName, plan, options, error);
}

}  // namespace imgfilter::gimp

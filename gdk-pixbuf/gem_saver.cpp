#include "gdk-pixbuf/gem_saver.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "gdk-pixbuf/pixbuf_builder.h"
#include "host/imgfilter_host.h"
#include "host/measured_text.h"

namespace imgfilter::pixbuf {

namespace {

constexpr const char* savedFileName = "saved.img";
constexpr int32_t defaultDotsPerInch = 300;
// depth=auto: the smallest depth that holds the pixbuf without loss.
constexpr int32_t depthAuto = 0;

// The threshold is a grey level (0 to 256): a pixel is ink when its grey is
// below it, by the ink rule every host shares (host/facts/ink_rule.h).
struct SaveOptions {
    std::optional<int32_t> depth;  // depthAuto or a depth a save writes
    std::optional<int32_t> threshold;
    std::optional<int32_t> xDotsPerInch;
    std::optional<int32_t> yDotsPerInch;
};

bool setFailure(GError** error, GdkPixbufError code, const std::string& text) {
    g_propagate_error(error, makeError(code, text));
    return false;
}

std::optional<int32_t> wholeNumber(const char* text, int32_t lowest, int32_t highest) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < lowest || value > highest) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

std::optional<int32_t> depthOption(const char* text) {
    if (std::strcmp(text, "auto") == 0) {
        return depthAuto;
    }
    const auto depth = wholeNumber(text, 1, imgfilterTrueColourDepth);
    return depth && imgfilterIsSaveDepth(*depth) ? depth : std::nullopt;
}

bool readOption(SaveOptions& options, const char* key, const char* value, GError** error) {
    if (std::strcmp(key, "depth") == 0) {
        options.depth = depthOption(value);
        if (!options.depth) {
            return setFailure(error, GDK_PIXBUF_ERROR_BAD_OPTION,
                              std::string("depth must be auto, 1, 2, 4, 8 or 24, not ") + value);
        }
        return true;
    }
    if (std::strcmp(key, "threshold") == 0) {
        const auto threshold = wholeNumber(value, 0, 256);
        if (!threshold) {
            return setFailure(
                error, GDK_PIXBUF_ERROR_BAD_OPTION,
                std::string("threshold must be a whole number from 0 to 256, not ") + value);
        }
        options.threshold = *threshold;
        return true;
    }
    const bool x = std::strcmp(key, "x-dpi") == 0;
    if (x || std::strcmp(key, "y-dpi") == 0) {
        const auto dotsPerInch = wholeNumber(value, 1, 65535);
        if (!dotsPerInch) {
            return setFailure(
                error, GDK_PIXBUF_ERROR_BAD_OPTION,
                std::string(key) + " must be a whole number from 1 to 65535, not " + value);
        }
        (x ? options.xDotsPerInch : options.yDotsPerInch) = dotsPerInch;
        return true;
    }
    return setFailure(error, GDK_PIXBUF_ERROR_BAD_OPTION,
                      std::string("the IMG saver has no option ") + key);
}

bool readOptions(SaveOptions& options, gchar** keys, gchar** values, GError** error) {
    for (size_t i = 0; keys != nullptr && keys[i] != nullptr; ++i) {
        if (!readOption(options, keys[i], values[i], error)) {
            return false;
        }
    }
    if (options.xDotsPerInch && options.yDotsPerInch &&
        *options.xDotsPerInch != *options.yDotsPerInch) {
        return setFailure(error, GDK_PIXBUF_ERROR_BAD_OPTION,
                          "an IMG file is saved with one resolution: x-dpi and y-dpi differ");
    }
    if (options.threshold && options.depth.value_or(1) != 1) {
        return setFailure(error, GDK_PIXBUF_ERROR_BAD_OPTION,
                          "threshold is the ink rule of depth 1, not of depth " +
                              std::string(options.depth == depthAuto ? "auto"
                                                                     : std::to_string(*options.depth)));
    }
    return true;
}

// The depth asked for: a threshold alone means the ink rule, depth 1.
int32_t requestedDepth(const SaveOptions& options) {
    return options.depth.value_or(options.threshold ? 1 : depthAuto);
}

int32_t dotsPerInch(const SaveOptions& options) {
    return options.xDotsPerInch.value_or(options.yDotsPerInch.value_or(defaultDotsPerInch));
}

// What a save writes and where its rows come from: with the ink rule
// (depth 1 asked for) ink at `threshold`; at 1 to 8 otherwise the census's
// palette and each pixel's value in it; at 24 red, green and blue.
struct SavePlan {
    GdkPixbuf* pixbuf = nullptr;
    int32_t depth = 1;
    bool inkRule = false;
    int32_t threshold = imgfilterDefaultInkThreshold;
    std::array<PaletteEntry, imgfilterMostPaletteColours> palette{};
    int32_t colourCount = 0;
    ImgfilterCensus census{};
};

const guchar* rowOf(GdkPixbuf* pixbuf, int32_t index) {
    return gdk_pixbuf_read_pixels(pixbuf) +
           static_cast<ptrdiff_t>(index) * gdk_pixbuf_get_rowstride(pixbuf);
}

// Counts the pixbuf's colours (alpha over white paper), up to "more than 256".
void countColours(SavePlan& plan) {
    imghostCensusStart(&plan.census);
    const int32_t channels = gdk_pixbuf_get_n_channels(plan.pixbuf);
    const int32_t width = gdk_pixbuf_get_width(plan.pixbuf);
    const int32_t height = gdk_pixbuf_get_height(plan.pixbuf);
    for (int32_t y = 0; y < height; ++y) {
        if (imghostCensusAddRow(&plan.census, rowOf(plan.pixbuf, y), channels, width) == 0) {
            return;  // more than a palette holds: only true colour is left
        }
    }
}

// The words for a depth too small for the picture's colours, the option
// named as gdk_pixbuf_save takes it.
std::string tooManyColoursText(int32_t count, int32_t depth) {
    const char* const instead = "save it with depth 24, or depth 1 and a threshold";
    return host::measuredText([&](char* text, size_t size) {
        return imghostTooManyColoursText(count, depth, "depth ", instead, text, size);
    });
}

// The depth, palette and rows of a save at `depth` (depthAuto or a depth a
// save writes). False, with the GError, for a depth the colours exceed.
bool planSave(SavePlan& plan, int32_t depth, GError** error) {
    plan.depth = depth;
    plan.inkRule = depth == 1;
    if (depth == 1 || depth == imgfilterTrueColourDepth) {
        return true;
    }
    countColours(plan);
    if (depth == depthAuto) {
        plan.depth = imghostCensusDepth(&plan.census);
        if (plan.depth == imgfilterTrueColourDepth) {
            return true;
        }
    }
    plan.colourCount = imghostCensusPalette(&plan.census, plan.depth, plan.palette.data());
    if (plan.colourCount == 0) {
        return setFailure(error, GDK_PIXBUF_ERROR_BAD_OPTION,
                          tooManyColoursText(imghostCensusCount(&plan.census), plan.depth));
    }
    return true;
}

// A row of the pixbuf (8-bit red, green, blue and perhaps alpha) as the
// plan writes it.
int32_t fetchRow(void* user, uint8_t* row, int32_t index) {
    const auto& plan = *static_cast<const SavePlan*>(user);
    const guchar* pixels = rowOf(plan.pixbuf, index);
    const int32_t channels = gdk_pixbuf_get_n_channels(plan.pixbuf);
    const int32_t width = gdk_pixbuf_get_width(plan.pixbuf);
    const int filled =
        plan.inkRule
            ? imghostInkRow(pixels, channels, width, plan.threshold, row)
            : imghostCensusRow(&plan.census, pixels, channels, width, plan.depth, row);
    return filled != 0 ? fltOk : fltBadDepth;
}

std::string saveWords(int32_t result) { return resultWords(imgfilterOperationSave, result, 0, 0); }

// Runs fltSave into a file in memory and hands its bytes to saveFunction.
bool saveThroughModule(ImghostModule* module, SavePlan& plan, int32_t resolution,
                       GdkPixbufSaveFunc saveFunction, gpointer user, GError** error) {
    ImghostMemoryKernel* kernel = imghostMemoryKernelCreate();
    if (kernel == nullptr) {
        return setFailure(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, saveWords(fltNoMemory));
    }
    const ImghostSaveFormat format{plan.depth, plan.colourCount > 0 ? plan.palette.data() : nullptr,
                                   plan.colourCount};
    const int32_t result = imghostSaveFormatted(
        module, kernel, savedFileName, gdk_pixbuf_get_width(plan.pixbuf),
        gdk_pixbuf_get_height(plan.pixbuf), resolution, &format, &fetchRow, &plan);
    bool saved = false;
    if (result != fltOk) {
        setFailure(error, GDK_PIXBUF_ERROR_FAILED, saveWords(result));
    } else {
        size_t size = 0;
        const uint8_t* bytes = imghostMemoryKernelFile(kernel, savedFileName, &size);
        saved = bytes != nullptr &&
                saveFunction(reinterpret_cast<const gchar*>(bytes), size, error, user) != FALSE;
    }
    imghostMemoryKernelDestroy(kernel);
    return saved;
}

}  // namespace

gboolean saveToCallback(GdkPixbufSaveFunc saveFunction, gpointer user, GdkPixbuf* pixbuf,
                        gchar** keys, gchar** values, GError** error) {
    SaveOptions options;
    if (!readOptions(options, keys, values, error)) {
        return FALSE;
    }
    SavePlan plan;  // some KiB, the census's table among them
    plan.pixbuf = pixbuf;
    plan.threshold = options.threshold.value_or(imgfilterDefaultInkThreshold);
    if (!planSave(plan, requestedDepth(options), error)) {
        return FALSE;
    }
    char reason[512] = "";
    ImghostModule* module = imghostOpenModule(imghostProfileComplete, reason, sizeof reason);
    if (module == nullptr) {
        return setFailure(error, GDK_PIXBUF_ERROR_FAILED, reason) ? TRUE : FALSE;
    }
    const bool saved =
        saveThroughModule(module, plan, dotsPerInch(options), saveFunction, user, error);
    imghostCloseModule(module);
    return saved ? TRUE : FALSE;
}

gboolean isSaveOptionSupported(const gchar* key) {
    return std::strcmp(key, "depth") == 0 || std::strcmp(key, "threshold") == 0 ||
                   std::strcmp(key, "x-dpi") == 0 || std::strcmp(key, "y-dpi") == 0
               ? TRUE
               : FALSE;
}

}  // namespace imgfilter::pixbuf

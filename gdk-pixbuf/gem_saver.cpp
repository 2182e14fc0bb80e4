#include "gdk-pixbuf/gem_saver.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "gdk-pixbuf/pixbuf_builder.h"
#include "host/imgfilter_host.h"

namespace imgfilter::pixbuf {

namespace {

constexpr const char* savedFileName = "saved.img";
constexpr int32_t defaultDotsPerInch = 300;

// The threshold is a grey level (0 to 256): a pixel is ink when its grey is
// below it, by the ink rule every host shares (host/facts/ink_rule.h).
struct SaveOptions {
    int32_t threshold = imgfilterDefaultInkThreshold;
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

bool readOption(SaveOptions& options, const char* key, const char* value, GError** error) {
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
    return true;
}

int32_t dotsPerInch(const SaveOptions& options) {
    return options.xDotsPerInch.value_or(options.yDotsPerInch.value_or(defaultDotsPerInch));
}

struct RowSource {
    GdkPixbuf* pixbuf = nullptr;
    int32_t threshold = imgfilterDefaultInkThreshold;
};

// A row of the pixbuf (8-bit red, green, blue and perhaps alpha) as ink.
int32_t fetchRow(void* user, uint8_t* row, int32_t index) {
    const auto& source = *static_cast<const RowSource*>(user);
    const guchar* pixels = gdk_pixbuf_read_pixels(source.pixbuf) +
                           static_cast<ptrdiff_t>(index) * gdk_pixbuf_get_rowstride(source.pixbuf);
    return imghostInkRow(pixels, gdk_pixbuf_get_n_channels(source.pixbuf),
                         gdk_pixbuf_get_width(source.pixbuf), source.threshold, row) != 0
               ? fltOk
               : fltBadDepth;
}

std::string saveWords(int32_t result) { return resultWords(imgfilterOperationSave, result, 0, 0); }

// Runs fltSave into a file in memory and hands its bytes to saveFunction.
bool saveThroughModule(ImghostModule* module, const RowSource& source, int32_t resolution,
                       GdkPixbufSaveFunc saveFunction, gpointer user, GError** error) {
    ImghostMemoryKernel* kernel = imghostMemoryKernelCreate();
    if (kernel == nullptr) {
        return setFailure(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, saveWords(fltNoMemory));
    }
    RowSource rows = source;
    const int32_t result =
        imghostSaveWith(module, kernel, savedFileName, gdk_pixbuf_get_width(source.pixbuf),
                    gdk_pixbuf_get_height(source.pixbuf), resolution, &fetchRow, &rows);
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
    char reason[512] = "";
    ImghostModule* module = imghostOpenModule(imghostProfileComplete, reason, sizeof reason);
    if (module == nullptr) {
        return setFailure(error, GDK_PIXBUF_ERROR_FAILED, reason) ? TRUE : FALSE;
    }
    const RowSource source{pixbuf, options.threshold};
    const bool saved =
        saveThroughModule(module, source, dotsPerInch(options), saveFunction, user, error);
    imghostCloseModule(module);
    return saved ? TRUE : FALSE;
}

gboolean isSaveOptionSupported(const gchar* key) {
    return std::strcmp(key, "threshold") == 0 || std::strcmp(key, "x-dpi") == 0 ||
                   std::strcmp(key, "y-dpi") == 0
               ? TRUE
               : FALSE;
}

}  // namespace imgfilter::pixbuf

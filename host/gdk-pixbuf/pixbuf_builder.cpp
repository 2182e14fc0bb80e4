/*
 * Builds the RGB pixbuf of a load from the module's lines and sends gdk-pixbuf's size, prepared
 * and updated notifications. The description is checked first, the pixbuf is made when the first
 * line arrives, and each line is then converted straight into its row. The first failure is kept
 * until the caller takes it.
 */
#include "host/gdk-pixbuf/pixbuf_builder.h"

#include <string>

#include "host/gdk-pixbuf/failure_words.h"

namespace imgfilter::pixbuf {

namespace {

int64_t pixbufBytes(int64_t width, int64_t height) {
    // Three bytes a pixel, rounded up to a multiple of 4: 5 pixels take 15 bytes, so 16.
    const int64_t rowstride = (width * 3 + 3) / 4 * 4;
    return rowstride * height;
}

std::string tooLargeWords(int32_t width, int32_t height) {
    // Rounded up, so that one byte past a whole MiB counts as another MiB.
    const int64_t mebibytes = (pixbufBytes(width, height) + (1 << 20) - 1) >> 20;
    return "the picture is too large to open: " + std::to_string(width) + " x " +
           std::to_string(height) + " pixels need " + std::to_string(mebibytes) +
           " MiB, more than the " + std::to_string(maxPixbufBytes >> 20) +
           " MiB a picture may take";
}

void setResolutionOption(GdkPixbuf* pixbuf, const char* key, int32_t dotsPerInch) {
    if (dotsPerInch > 0) {
        gdk_pixbuf_set_option(pixbuf, key, std::to_string(dotsPerInch).c_str());
    }
}

}  // namespace

PixbufBuilder::~PixbufBuilder() {
    g_clear_object(&pixbuf_);
    g_clear_error(&failure_);
}

bool PixbufBuilder::fail(GdkPixbufError code, const std::string& text) {
    // Keeps the first failure, as a later one may only follow from it. The result is always false,
    // so callers can return it directly.
    if (failure_ == nullptr) {
        failure_ = makeError(code, text);
    }
    return false;
}

bool PixbufBuilder::described(const FltFileInfo& info) {
    if (info.width <= 0 || info.height <= 0) {
        return fail(GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "the image has no pixels (" +
                                                        std::to_string(info.width) + " x " +
                                                        std::to_string(info.height) + ")");
    }
    if (pixbufBytes(info.width, info.height) > maxPixbufBytes) {
        return fail(GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, tooLargeWords(info.width, info.height));
    }
    if (notify_.size != nullptr) {
        // The pixels come at the file's size; gdk-pixbuf scales them to the
        // size asked for. A size of nothing asks for no pixels at all.
        int width = info.width;
        int height = info.height;
        // The handler may change both numbers, but they are only tested for zero here; the pixbuf
        // takes its size from the picture.
        notify_.size(&width, &height, notify_.user);
        if (width == 0 || height == 0) {
            return fail(GDK_PIXBUF_ERROR_FAILED, "no pixels were asked for");
        }
    }
    return true;
}

bool PixbufBuilder::createPixbuf(const ImghostPicture& picture) {
    pixbuf_ = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, picture.width, picture.height);
    if (pixbuf_ == nullptr) {
        return fail(GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "not enough memory for a picture of " + std::to_string(picture.width) + " x " +
                        std::to_string(picture.height) + " pixels");
    }
    // Opaque white, so that rows not yet delivered show as blank instead of uninitialised memory.
    gdk_pixbuf_fill(pixbuf_, 0xFFFFFFFFU);
    // The options are set before the prepared notification, so its handler can already read them.
    setResolutionOption(pixbuf_, "x-dpi", picture.xResolution);
    setResolutionOption(pixbuf_, "y-dpi", picture.yResolution);
    // Must exist before the first writeRow, which uses it unchecked.
    converter_.emplace(picture);
    if (notify_.prepared != nullptr) {
        notify_.prepared(pixbuf_, nullptr, notify_.user);
    }
    return true;
}

// Sends no notification, so the decoding thread can call it while announcing stays with the
// feeder. The pixbuf must already exist.
bool PixbufBuilder::writeRow(const uint8_t* bytes, int32_t index) {
    if (index < 0 || index >= gdk_pixbuf_get_height(pixbuf_)) {
        return fail(GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "a line past the picture's height");
    }
    // The cast makes the product pointer-sized: row 50000 at 60000 bytes a row starts at
    // 3,000,000,000, past what a 32-bit int holds.
    guchar* row = gdk_pixbuf_get_pixels(pixbuf_) +
                  static_cast<ptrdiff_t>(index) * gdk_pixbuf_get_rowstride(pixbuf_);
    converter_->convert(bytes, row);
    return true;
}

void PixbufBuilder::announceRow(int32_t index) {
    if (notify_.updated != nullptr) {
        notify_.updated(pixbuf_, 0, index, gdk_pixbuf_get_width(pixbuf_), 1, notify_.user);
    }
}

bool PixbufBuilder::line(const ImghostPicture& picture, const uint8_t* bytes, int32_t index) {
    // Only the first line gets to createPixbuf; later ones find the pixbuf made.
    if (pixbuf_ == nullptr && !createPixbuf(picture)) {
        return false;
    }
    if (!writeRow(bytes, index)) {
        return false;
    }
    announceRow(index);
    return true;
}

// The caller owns the error from here on; clearing the field keeps the destructor from freeing it
// too.
GError* PixbufBuilder::takeFailure() {
    GError* failure = failure_;
    failure_ = nullptr;
    return failure;
}

// Hands over the builder's reference in the same way; null if no line ever came.
GdkPixbuf* PixbufBuilder::takePixbuf() {
    GdkPixbuf* pixbuf = pixbuf_;
    pixbuf_ = nullptr;
    return pixbuf;
}

}  // namespace imgfilter::pixbuf

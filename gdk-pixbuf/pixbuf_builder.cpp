#include "gdk-pixbuf/pixbuf_builder.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/messages/result_text.h"

namespace imgfilter::pixbuf {

// ---- failure words

namespace {

// Stands for the file's name in the shared texts, which all name it.
constexpr char nameMark[] = "\x1f";

std::string withoutName(std::string text) {
    const std::string prefix = std::string(nameMark) + ": ";
    if (text.rfind(prefix, 0) == 0) {
        text.erase(0, prefix.size());
    }
    for (size_t at = text.find(nameMark); at != std::string::npos; at = text.find(nameMark)) {
        text.replace(at, 1, "the file");
    }
    return text;
}

GdkPixbufError errorCode(int32_t result) {
    return result == fltNoMemory ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY
                                 : GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
}

}  // namespace

std::string resultWords(ImgfilterOperation operation, int32_t result, int64_t line,
                        int64_t height) {
    const size_t length = imghostFailureText(operation, result, nameMark, line, height,
                                             imghostProfileComplete, nullptr, 0);
    std::vector<char> text(length + 1);
    imghostFailureText(operation, result, nameMark, line, height, imghostProfileComplete,
                       text.data(), text.size());
    return withoutName(text.data());
}

GError* loadFailure(const DecodeOutcome& outcome) {
    if (!outcome.moduleError.empty()) {
        return makeError(GDK_PIXBUF_ERROR_FAILED, outcome.moduleError);
    }
    const std::string words = resultWords(outcome.operation, outcome.result,
                                          int64_t{outcome.linesDelivered} + 1, outcome.height);
    return makeError(errorCode(outcome.result), words);
}

std::string pixelLimitWords(int64_t width, int64_t height) {
    return withoutName(host::pixelLimitText(nameMark, width, height, imgfilterDefaultMaxPixels));
}

GError* makeError(GdkPixbufError code, const std::string& text) {
    return g_error_new_literal(GDK_PIXBUF_ERROR, code, text.c_str());
}

// ---- pixel rows

RowConverter::RowConverter(const ImghostPicture& picture)
        : width_(picture.width), depth_(picture.depth) {
    const int32_t count = std::clamp(picture.colourCount, 0, 256);
    for (int32_t value = 0; value < count; ++value) {
        const PaletteEntry& entry = picture.palette[value];
        colours_[static_cast<size_t>(value)] = RgbColour{entry.red, entry.green, entry.blue};
    }
}

uint32_t RowConverter::pixelValue(const uint8_t* line, int32_t x) const {
    switch (depth_) {
        case 1: return (line[x / 8] >> (7 - x % 8)) & 1U;
        case 4: return x % 2 == 0 ? line[x / 2] >> 4 : line[x / 2] & 0x0FU;
        default: return line[x];
    }
}

void RowConverter::convert(const uint8_t* line, uint8_t* row) const {
    if (depth_ == 24) {
        std::memcpy(row, line, static_cast<size_t>(width_) * 3);
        return;
    }
    for (int32_t x = 0; x < width_; ++x) {
        const RgbColour& colour = colours_[pixelValue(line, x)];
        row[0] = colour.red;
        row[1] = colour.green;
        row[2] = colour.blue;
        row += 3;
    }
}

// ---- the builder

namespace {

void setResolutionOption(GdkPixbuf* pixbuf, const char* key, int32_t dotsPerInch) {
    if (dotsPerInch > 0) {
        gdk_pixbuf_set_option(pixbuf, key, std::to_string(dotsPerInch).c_str());
    }
}

// A reference to the notifications' owner for the length of one
// notification. Dropping it may finalize the owner (when a handler dropped
// the last reference of its own), which the load hears of through its weak
// reference (pixbuf_module.cpp).
class OwnerHold {
public:
    explicit OwnerHold(GObject* owner) : owner_(owner) {
        if (owner_ != nullptr) {
            g_object_ref(owner_);
        }
    }
    ~OwnerHold() {
        if (owner_ != nullptr) {
            g_object_unref(owner_);
        }
    }
    OwnerHold(const OwnerHold&) = delete;
    OwnerHold& operator=(const OwnerHold&) = delete;

private:
    GObject* owner_;
};

}  // namespace

PixbufBuilder::~PixbufBuilder() {
    g_clear_object(&pixbuf_);
    g_clear_error(&failure_);
}

bool PixbufBuilder::fail(GdkPixbufError code, const std::string& text) {
    if (failure_ == nullptr) {
        failure_ = makeError(code, text);
    }
    return false;
}

// The pixels come at the file's size; gdk-pixbuf scales them to the size
// asked for. A size of nothing asks for no pixels at all.
bool PixbufBuilder::askSize(const FltFileInfo& info) {
    if (notify_.size == nullptr) {
        return true;
    }
    int width = info.width;
    int height = info.height;
    {
        const OwnerHold hold(notify_.owner);
        notify_.size(&width, &height, notify_.user);
    }
    if (silenced_) {
        return false;
    }
    if (width == 0 || height == 0) {
        return fail(GDK_PIXBUF_ERROR_FAILED, "no pixels were asked for");
    }
    return true;
}

bool PixbufBuilder::described(const FltFileInfo& info) {
    if (info.width <= 0 || info.height <= 0) {
        return fail(GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "the image has no pixels (" +
                                                        std::to_string(info.width) + " x " +
                                                        std::to_string(info.height) + ")");
    }
    // Within the limit a pixbuf takes at most 3 bytes a pixel and 3 of
    // padding a row, under 800 MiB: the limit bounds the memory as well.
    if (host::exceedsPixelLimit(info.width, info.height, imgfilterDefaultMaxPixels)) {
        return fail(GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, pixelLimitWords(info.width, info.height));
    }
    height_ = info.height;
    return askSize(info);
}

bool PixbufBuilder::createPixbuf(const ImghostPicture& picture) {
    pixbuf_ = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, picture.width, picture.height);
    if (pixbuf_ == nullptr) {
        return fail(GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "not enough memory for a picture of " + std::to_string(picture.width) + " x " +
                        std::to_string(picture.height) + " pixels");
    }
    gdk_pixbuf_fill(pixbuf_, 0xFFFFFFFFU);
    setResolutionOption(pixbuf_, "x-dpi", picture.xResolution);
    setResolutionOption(pixbuf_, "y-dpi", picture.yResolution);
    converter_.emplace(picture);
    if (notify_.prepared != nullptr) {
        const OwnerHold hold(notify_.owner);
        notify_.prepared(pixbuf_, nullptr, notify_.user);
    }
    return true;
}

bool PixbufBuilder::writeRow(const uint8_t* bytes, int32_t index) {
    if (index < 0 || index >= gdk_pixbuf_get_height(pixbuf_)) {
        return fail(GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "a line past the picture's height");
    }
    guchar* row = gdk_pixbuf_get_pixels(pixbuf_) +
                  static_cast<ptrdiff_t>(index) * gdk_pixbuf_get_rowstride(pixbuf_);
    converter_->convert(bytes, row);
    return true;
}

void PixbufBuilder::announceRow(int32_t index) {
    rowsAnnounced_ = index + 1;
    if (notify_.updated != nullptr) {
        const OwnerHold hold(notify_.owner);
        notify_.updated(pixbuf_, 0, index, gdk_pixbuf_get_width(pixbuf_), 1, notify_.user);
    }
}

void PixbufBuilder::announceRowsBefore(int32_t end) {
    while (!silenced_ && rowsAnnounced_ < end) {
        announceRow(rowsAnnounced_);
    }
}

bool PixbufBuilder::line(const ImghostPicture& picture, const uint8_t* bytes, int32_t index) {
    if (pixbuf_ == nullptr && !createPixbuf(picture)) {
        return false;
    }
    if (silenced_ || !writeRow(bytes, index)) {
        return false;
    }
    announceRow(index);
    return true;
}

GError* PixbufBuilder::takeFailure() {
    GError* failure = failure_;
    failure_ = nullptr;
    return failure;
}

GdkPixbuf* PixbufBuilder::takePixbuf() {
    GdkPixbuf* pixbuf = pixbuf_;
    pixbuf_ = nullptr;
    return pixbuf;
}

}  // namespace imgfilter::pixbuf

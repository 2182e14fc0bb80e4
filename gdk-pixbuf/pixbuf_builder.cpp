#include "gdk-pixbuf/pixbuf_builder.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "host/measured_text.h"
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
    const std::string text = host::measuredText([&](char* into, size_t size) {
        return imghostFailureText(operation, result, nameMark, line, height,
                                  imghostProfileComplete, into, size);
    });
    return withoutName(text);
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
        colours_[static_cast<size_t>(value)] = Colour{entry.red, entry.green, entry.blue, 0};
    }
    if (depth_ == 1 || depth_ == 4) {
        fillByteTable();
    }
}

// The pixels of every line byte value, leftmost in the byte's high bits.
void RowConverter::fillByteTable() {
    const int32_t perByte = 8 / depth_;
    const uint32_t mask = (1U << depth_) - 1;
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint8_t* pixel = bytePixels_[byte].data();
        for (int32_t k = 0; k < perByte; ++k) {
            const uint32_t value = (byte >> (8 - depth_ * (k + 1))) & mask;
            std::memcpy(pixel, colours_[value].data(), rgbBytes);
            pixel += rgbBytes;
        }
    }
}

// 1 or 4 bits a pixel: each whole line byte is one copy of fixed size from
// the table; a last byte the width ends inside gives only its first pixels.
template <int32_t Depth>
void RowConverter::convertPacked(const uint8_t* line, uint8_t* row) const {
    constexpr int32_t perByte = 8 / Depth;
    constexpr size_t byteBytes = perByte * rgbBytes;
    const int32_t wholeBytes = width_ / perByte;
    for (int32_t at = 0; at < wholeBytes; ++at) {
        std::memcpy(row, bytePixels_[line[at]].data(), byteBytes);
        row += byteBytes;
    }
    const int32_t rest = width_ % perByte;
    if (rest > 0) {
        std::memcpy(row, bytePixels_[line[wholeBytes]].data(),
                    static_cast<size_t>(rest) * rgbBytes);
    }
}

// 8 bits a pixel: every pixel but the last is stored 4 bytes at a time,
// its spare byte overwritten by the next pixel; the last stores its 3 alone
// (a pixbuf's last row ends with its last pixel).
void RowConverter::convertBytes(const uint8_t* line, uint8_t* row) const {
    const int32_t last = width_ - 1;
    for (int32_t x = 0; x < last; ++x) {
        std::memcpy(row, colours_[line[x]].data(), sizeof(Colour));
        row += rgbBytes;
    }
    std::memcpy(row, colours_[line[last]].data(), rgbBytes);
}

void RowConverter::convert(const uint8_t* line, uint8_t* row) const {
    switch (depth_) {
        case 1: convertPacked<1>(line, row); break;
        case 4: convertPacked<4>(line, row); break;
        case 8: convertBytes(line, row); break;
        default: std::memcpy(row, line, static_cast<size_t>(width_) * rgbBytes); break;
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
        return fail(GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                    host::measuredText([&](char* text, size_t size) {
                        return imghostNoPixelsText(info.width, info.height, text, size);
                    }));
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
    // A pixbuf gdk-pixbuf shows from "prepared" on is white until its
    // lines come; one no one sees before the end is whitened below the
    // last line written only, when it is taken.
    if (notify_.prepared != nullptr) {
        gdk_pixbuf_fill(pixbuf_, 0xFFFFFFFFU);
    }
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
    rowsWritten_ = std::max(rowsWritten_, index + 1);
    return true;
}

// White paper in the rows from `first` to the bottom.
void PixbufBuilder::whitenRowsFrom(int32_t first) {
    const int32_t height = gdk_pixbuf_get_height(pixbuf_);
    const auto rowBytes = static_cast<size_t>(gdk_pixbuf_get_width(pixbuf_)) * rgbBytes;
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf_);
    const ptrdiff_t stride = gdk_pixbuf_get_rowstride(pixbuf_);
    for (int32_t y = first; y < height; ++y) {
        std::memset(pixels + static_cast<ptrdiff_t>(y) * stride, 0xFF, rowBytes);
    }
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
    if (pixbuf_ != nullptr && notify_.prepared == nullptr) {
        whitenRowsFrom(rowsWritten_);
    }
    GdkPixbuf* pixbuf = pixbuf_;
    pixbuf_ = nullptr;
    return pixbuf;
}

}  // namespace imgfilter::pixbuf

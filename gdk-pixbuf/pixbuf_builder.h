// The picture a load builds, and the words of its failures.
//
// A PixbufBuilder builds the pixbuf of a load from what the module
// delivers, on the thread gdk-pixbuf called the loader on, and sends
// gdk-pixbuf's notifications:
//   size-prepared  once the file is described (before any pixel memory),
//   prepared       with the first line, when the pixbuf exists (its pixels
//                  white until their line arrives),
//   updated        after every line, for that one line.
// Pictures past the pixel limit every host applies
// (imgfilterDefaultMaxPixels) are refused from the header, before anything
// is allocated; the loader has no way to raise it.
//
// A RowConverter turns a delivered line into a pixbuf row of 8-bit red,
// green, blue: pixel values of 1-, 4- and 8-bit lines through the picture's
// palette, 24-bit lines as they come.
//
// The GErrors the loader and the saver report are in imgconv's words.
// gdk-pixbuf puts the file's name in front where it knows it, so the words
// here leave it out ("truncated: ends in line 3 of 10").
#ifndef IMGFILTER_GDK_PIXBUF_PIXBUF_BUILDER_H
#define IMGFILTER_GDK_PIXBUF_PIXBUF_BUILDER_H

#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "gdk-pixbuf/stream_kernel.h"
#include "host/imgfilter_host.h"

namespace imgfilter::pixbuf {

// ---- failure words

// The shared words for a module result, without the file's name.
std::string resultWords(ImgfilterOperation operation, int32_t result, int64_t line, int64_t height);

// The error of a load that failed in the module (not stopped by the loader).
GError* loadFailure(const DecodeOutcome& outcome);

// The shared words for a picture past the pixel limit every host applies
// (imgfilterDefaultMaxPixels), without the file's name. The loader has no
// way to raise the limit, so the words stop there.
std::string pixelLimitWords(int64_t width, int64_t height);

GError* makeError(GdkPixbufError code, const std::string& text);

// ---- pixel rows

struct RgbColour {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};

class RowConverter {
public:
    explicit RowConverter(const ImghostPicture& picture);
    // Writes picture.width pixels of 3 bytes to `row`.
    void convert(const uint8_t* line, uint8_t* row) const;

private:
    uint32_t pixelValue(const uint8_t* line, int32_t x) const;

    int32_t width_;
    int32_t depth_;
    // Every value a pixel can have; values the palette lacks stay black.
    std::array<RgbColour, 256> colours_{};
};

// ---- the builder

struct Notifications {
    GdkPixbufModuleSizeFunc size = nullptr;
    GdkPixbufModulePreparedFunc prepared = nullptr;
    GdkPixbufModuleUpdatedFunc updated = nullptr;
    gpointer user = nullptr;
    // The object the notifications reach (gdk-pixbuf's GdkPixbufLoader), or
    // null: it is held across each notification, so that a handler that
    // drops the last reference to it does not free it under the code of
    // gdk-pixbuf's that sent the signal.
    GObject* owner = nullptr;
};

class PixbufBuilder final : public DecodeSink {
public:
    explicit PixbufBuilder(const Notifications& notifications = {}) : notify_(notifications) {}
    ~PixbufBuilder() override;
    PixbufBuilder(const PixbufBuilder&) = delete;
    PixbufBuilder& operator=(const PixbufBuilder&) = delete;

    bool described(const FltFileInfo& info) override;
    bool line(const ImghostPicture& picture, const uint8_t* bytes, int32_t index) override;
    // A line's row written into the pixbuf made already, without a
    // notification (for a thread other than gdk-pixbuf's).
    bool writeRow(const uint8_t* bytes, int32_t index);
    // The "updated" notifications of the rows from the first not announced
    // yet to `end` (exclusive), one row at a time, until silenced.
    void announceRowsBefore(int32_t end);
    // No notification from now on (the load was closed, or its loader
    // finalized, from a handler); a line delivered after it stops the load.
    void silence() { silenced_ = true; }

    // The loader's own reason for stopping a load, if it stopped one.
    bool failed() const { return failure_ != nullptr; }
    bool hasPixbuf() const { return pixbuf_ != nullptr; }
    // The header's height (0 before the file is described) and the rows
    // whose "updated" notification has been sent or is being sent.
    int32_t height() const { return height_; }
    int32_t rowsAnnounced() const { return rowsAnnounced_; }
    GError* takeFailure();
    // The finished pixbuf (a reference the caller owns), or null.
    GdkPixbuf* takePixbuf();

private:
    bool fail(GdkPixbufError code, const std::string& text);
    bool createPixbuf(const ImghostPicture& picture);
    bool askSize(const FltFileInfo& info);
    void announceRow(int32_t index);

    Notifications notify_;
    GdkPixbuf* pixbuf_ = nullptr;
    std::optional<RowConverter> converter_;
    GError* failure_ = nullptr;
    int32_t height_ = 0;
    int32_t rowsAnnounced_ = 0;
    bool silenced_ = false;
};

}  // namespace imgfilter::pixbuf

#endif

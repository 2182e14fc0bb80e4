// The picture a load builds, and the words of its failures.
//
// A PixbufBuilder builds the pixbuf of a load from what the module
// delivers, on the thread gdk-pixbuf called the loader on, and sends
// gdk-pixbuf's notifications:
//   size-prepared  once the file is described (before any pixel memory),
//   prepared       with the first line, when the pixbuf exists (its pixels
//                  white until their line arrives; a load without this
//                  notification, whose pixbuf no one sees before the end,
//                  whitens only the rows no line reached, at the end),
//   updated        after every line, for that one line.
// Pictures past the pixel limit every host applies
// (imgfilterDefaultMaxPixels) are refused from the header, before anything
// is allocated; the loader has no way to raise it.
//
// A RowConverter turns a delivered line into a pixbuf row of 8-bit red,
// green, blue: pixel values of 1-, 4- and 8-bit lines through the picture's
// palette, 24-bit lines as they come. It works a line byte at a time: for 1
// and 4 bits a pixel a table gives the 8 or 2 pixels of each byte value,
// for 8 bits the palette gives each byte's pixel.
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

#include "host/imgfilter_host.h"
#include "host/stream_kernel.h"

namespace imgfilter::pixbuf {

// The module run over a file's bytes, shared with the Qt plugin.
using host::ByteSupply;
using host::DecodeOutcome;
using host::DecodeSink;
using host::runDecode;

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

// The bytes of one pixbuf pixel.
constexpr size_t rgbBytes = 3;

class RowConverter {
public:
    explicit RowConverter(const ImghostPicture& picture);
    // Writes picture.width pixels of 3 bytes to `row`, and nothing past them.
    void convert(const uint8_t* line, uint8_t* row) const;

private:
    template <int32_t Depth>
    void convertPacked(const uint8_t* line, uint8_t* row) const;
    void convertBytes(const uint8_t* line, uint8_t* row) const;
    void fillByteTable();

    // One pixel's colour with a spare fourth byte, so that a row of them
    // can be written 4 bytes at a time.
    using Colour = std::array<uint8_t, 4>;
    // The 8 pixels of a 1-bit line byte, or the 2 of a 4-bit one.
    using BytePixels = std::array<uint8_t, 8 * rgbBytes>;

    int32_t width_;
    int32_t depth_;
    // Every value a pixel can have; values the palette lacks stay black.
    std::array<Colour, 256> colours_{};
    // The pixels of each line byte value at 1 and 4 bits a pixel.
    std::array<BytePixels, 256> bytePixels_{};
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
    // notification (for a thread other than gdk-pixbuf's). Lines come in
    // order, top to bottom.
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
    // The finished pixbuf (a reference the caller owns), or null; rows no
    // line was written to are white.
    GdkPixbuf* takePixbuf();

private:
    bool fail(GdkPixbufError code, const std::string& text);
    bool createPixbuf(const ImghostPicture& picture);
    bool askSize(const FltFileInfo& info);
    void announceRow(int32_t index);
    void whitenRowsFrom(int32_t first);

    Notifications notify_;
    GdkPixbuf* pixbuf_ = nullptr;
    std::optional<RowConverter> converter_;
    GError* failure_ = nullptr;
    int32_t height_ = 0;
    int32_t rowsAnnounced_ = 0;
    // The rows from the top that hold their line (written by writeRow).
    int32_t rowsWritten_ = 0;
    bool silenced_ = false;
};

}  // namespace imgfilter::pixbuf

#endif

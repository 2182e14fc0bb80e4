// Builds the pixbuf of a load from what the module delivers, on the thread
// gdk-pixbuf called the loader on, and sends gdk-pixbuf's notifications:
//   size-prepared  once the file is described (before any pixel memory),
//   prepared       with the first line, when the pixbuf exists (its pixels
//                  white until their line arrives),
//   updated        after every line, for that one line.
// Pictures whose pixbuf would take more than maxPixbufBytes are refused
// before anything is allocated.
#ifndef IMGFILTER_HOST_GDK_PIXBUF_PIXBUF_BUILDER_H
#define IMGFILTER_HOST_GDK_PIXBUF_PIXBUF_BUILDER_H

#include <gdk-pixbuf/gdk-pixbuf-io.h>

#include <cstdint>
#include <optional>

#include "host/gdk-pixbuf/decode_run.h"
#include "host/gdk-pixbuf/pixel_rows.h"

namespace imgfilter::pixbuf {

inline constexpr int64_t maxPixbufBytes = int64_t{1} << 30;

struct Notifications {
    GdkPixbufModuleSizeFunc size = nullptr;
    GdkPixbufModulePreparedFunc prepared = nullptr;
    GdkPixbufModuleUpdatedFunc updated = nullptr;
    gpointer user = nullptr;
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
    // The "updated" notification for one row.
    void announceRow(int32_t index);

    // The loader's own reason for stopping a load, if it stopped one.
    bool failed() const { return failure_ != nullptr; }
    bool hasPixbuf() const { return pixbuf_ != nullptr; }
    GError* takeFailure();
    // The finished pixbuf (a reference the caller owns), or null.
    GdkPixbuf* takePixbuf();

private:
    bool fail(GdkPixbufError code, const std::string& text);
    bool createPixbuf(const ImghostPicture& picture);

    Notifications notify_;
    GdkPixbuf* pixbuf_ = nullptr;
    std::optional<RowConverter> converter_;
    GError* failure_ = nullptr;
};

}  // namespace imgfilter::pixbuf

#endif

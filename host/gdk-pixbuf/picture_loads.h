// The two ways gdk-pixbuf loads a picture.
//
// Whole file: all bytes are there; the module runs on the calling thread.
//
// Incremental: gdk-pixbuf pushes chunks while the module pulls bytes. The
// module runs on a thread of its own whose reads wait for the chunks
// (FeedChannel); each feed hands the chunk over and then handles, on the
// feeding thread, whatever the module found with the bytes so far, until
// it waits for more. stop() ends the data: the module reads what there is
// and, if the file is cut short, fails with "truncated", so a viewer that
// stops early never waits.
#ifndef IMGFILTER_HOST_GDK_PIXBUF_PICTURE_LOADS_H
#define IMGFILTER_HOST_GDK_PIXBUF_PICTURE_LOADS_H

#include <gdk-pixbuf/gdk-pixbuf-io.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "host/gdk-pixbuf/feed_channel.h"
#include "host/gdk-pixbuf/pixbuf_builder.h"

namespace imgfilter::pixbuf {

// The pixbuf of a whole file, or null with `error` set.
GdkPixbuf* loadWholeFile(const std::vector<uint8_t>& bytes, GError** error);

class IncrementalLoad {
public:
    // Bytes the module asks for at a time: a line shows as soon as the
    // bytes up to it and this many more have arrived.
    static constexpr uint32_t readBufferSize = 4096;

    explicit IncrementalLoad(const Notifications& notifications);
    ~IncrementalLoad();
    IncrementalLoad(const IncrementalLoad&) = delete;
    IncrementalLoad& operator=(const IncrementalLoad&) = delete;

    bool start(GError** error);
    bool feed(const uint8_t* bytes, size_t count, GError** error);
    bool stop(GError** error);

private:
    // What the decoding thread hands its findings to.
    class DecoderSide final : public DecodeSink {
    public:
        DecoderSide(FeedChannel& channel, PixbufBuilder& builder)
                : channel_(channel), builder_(builder) {}
        bool described(const FltFileInfo& info) override;
        bool line(const ImghostPicture& picture, const uint8_t* bytes, int32_t index) override;

    private:
        FeedChannel& channel_;
        PixbufBuilder& builder_;
        bool pixbufMade_ = false;
    };

    void serveDecoder();
    void announceRows();
    bool report(GError** error);

    FeedChannel channel_;
    PixbufBuilder builder_;
    DecoderSide decoderSide_{channel_, builder_};
    int32_t rowsAnnounced_ = 0;
    DecodeOutcome outcome_;
    std::thread decoder_;
    bool finished_ = false;
    bool abandoned_ = false;     // the load is dropped: stop the decoder at its next posting
    GError* failure_ = nullptr;  // the first failure reported, reported again after it
};

}  // namespace imgfilter::pixbuf

#endif

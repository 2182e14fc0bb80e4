// The two ways gdk-pixbuf loads a picture.
//
// Whole file: all bytes are there; the module runs on the calling thread.
//
// Incremental: gdk-pixbuf pushes chunks while the module pulls bytes. The
// module runs on a thread of its own whose reads wait for the chunks
// (FeedChannel); each feed hands the chunk over and then handles, on the
// feeding thread, whatever the module found with the bytes so far, until
// it waits for more. close() ends the data: the module reads what there is
// and, if the file is cut short, fails with "truncated", so a viewer that
// stops early never waits.
//
// gdk-pixbuf holds an incremental load from begin() until it closes it or
// until the GdkPixbufLoader it belongs to is finalized without a close (a
// weak reference tells the load); a feed or close under way holds it too,
// so a handler of a notification may close the loader or drop it and the
// load goes away once the notification's call has returned. Either way the
// decoding thread ends with the load.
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

    // A load with its decoding thread started, held by gdk-pixbuf; or null
    // with `error` set. `notifications.user` is watched when it is a
    // GdkPixbufLoader (what gdk-pixbuf's loader passes; other callers pass
    // data of their own, null included).
    static IncrementalLoad* begin(Notifications notifications, GError** error);

    bool feed(const uint8_t* bytes, size_t count, GError** error);
    // gdk-pixbuf's stop_load: ends the load, says how it went and lets go of
    // gdk-pixbuf's hold. From a notification's handler the load ends where
    // it is: it succeeds if every line has been announced, else it fails
    // with the line it stopped before; the feed under way then succeeds.
    bool close(GError** error);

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

    // A reference to the load for the length of a call.
    class Hold {
    public:
        explicit Hold(IncrementalLoad& load) : load_(load) { ++load_.references_; }
        ~Hold() { load_.release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        IncrementalLoad& load_;
    };

    explicit IncrementalLoad(const Notifications& notifications);
    ~IncrementalLoad();
    IncrementalLoad(const IncrementalLoad&) = delete;
    IncrementalLoad& operator=(const IncrementalLoad&) = delete;

    static void ownerFinalized(gpointer data, GObject* owner);

    bool start(GError** error);
    void watchOwner(GObject* owner);
    void release();
    void releaseGdkPixbufHold();
    bool stop(GError** error);
    bool stopFromNotification(GError** error);
    void abandon();
    void serveDecoder();
    void answerPosting();
    bool handle(const Posting& posting);
    GError* failureSoFar();
    bool report(GError** error);

    FeedChannel channel_;
    PixbufBuilder builder_;
    DecoderSide decoderSide_{channel_, builder_};
    DecodeOutcome outcome_;
    std::thread decoder_;
    GObject* owner_ = nullptr;  // the GdkPixbufLoader watched, until it is finalized
    int references_ = 1;        // gdk-pixbuf's and those of the calls under way
    bool heldByGdkPixbuf_ = true;
    bool serving_ = false;       // handling the decoder: notifications may be sent
    bool finished_ = false;
    bool abandoned_ = false;     // the load is dropped: stop the decoder at its next posting
    bool closedEarly_ = false;   // closed or finalized from a notification: the result is fixed
    GError* failure_ = nullptr;  // the first failure reported, reported again after it
};

}  // namespace imgfilter::pixbuf

#endif

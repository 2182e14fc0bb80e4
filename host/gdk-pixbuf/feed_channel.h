// The meeting point of an incremental load's two threads. The viewer's
// thread (the feeder) appends the chunks gdk-pixbuf hands over; the
// decoding thread runs the module, whose reads wait here until the bytes
// they ask for have arrived or the data has ended. What the decoder finds
// (the file's description, each line) it posts here and waits until the
// feeder has handled it on its own thread, where gdk-pixbuf wants its
// notifications. Once the pixbuf exists the decoder writes the rows into it
// itself and only counts them here; the feeder announces them while the
// decoder waits, so nobody reads a row that is being written.
#ifndef IMGFILTER_HOST_GDK_PIXBUF_FEED_CHANNEL_H
#define IMGFILTER_HOST_GDK_PIXBUF_FEED_CHANNEL_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "host/gdk-pixbuf/byte_supply.h"
#include "host/gdk-pixbuf/decode_run.h"

namespace imgfilter::pixbuf {

// What the decoder posted, valid until the feeder answers.
struct Posting {
    enum class Kind { described, line } kind = Kind::described;
    const FltFileInfo* info = nullptr;
    const ImghostPicture* picture = nullptr;
    const uint8_t* bytes = nullptr;
    int32_t index = 0;
};

// What the decoder is doing when awaitDecoder returns.
enum class DecoderState {
    needsBytes,  // waits for bytes that have not arrived
    posted,      // waits for the answer to posting()
    finished     // has returned
};

class FeedChannel final : public ByteSupply {
public:
    // ---- the feeder's side
    // Appends a chunk; returns false when memory runs out.
    bool append(const uint8_t* bytes, size_t count);
    // No more bytes will come: reads past the end return what there is.
    void endData();
    // The load is dropped: no more bytes come and no more lines are wanted.
    void abandon();
    DecoderState awaitDecoder();
    const Posting& posting() const { return posting_; }
    // Lets the decoder go on (true) or stop (false) after a posting.
    void answer(bool goOn);
    // Rows 0 to this (exclusive) are in the pixbuf.
    int32_t rowsWritten();

    // ---- the decoder's side
    size_t read(size_t offset, uint8_t* destination, size_t count) override;
    // Waits until the feeder has handled the posting; returns its answer.
    bool post(const Posting& posting);
    // True once the feeder has dropped the load: the decoder writes no
    // more rows and stops at its next line.
    bool abandoned();
    void noteRowWritten(int32_t index);
    void finish();

private:
    void end(bool abandon);
    bool decoderIdle() const;

    std::mutex mutex_;
    std::condition_variable decoderWakes_;
    std::condition_variable feederWakes_;
    std::vector<uint8_t> bytes_;
    bool ended_ = false;
    bool abandoned_ = false;
    size_t wantedEnd_ = 0;  // the decoder waits until the bytes reach this
    bool waiting_ = false;
    bool posted_ = false;
    bool answered_ = false;
    bool goOn_ = true;
    bool finished_ = false;
    int32_t rowsWritten_ = 0;
    Posting posting_;
};

}  // namespace imgfilter::pixbuf

#endif

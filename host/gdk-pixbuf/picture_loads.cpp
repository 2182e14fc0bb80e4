#include "host/gdk-pixbuf/picture_loads.h"

#include <system_error>

#include "host/gdk-pixbuf/failure_words.h"
#include "host/gdk-pixbuf/stream_kernel.h"

namespace imgfilter::pixbuf {

namespace {

// The module reads a whole file in loads of this size.
constexpr uint32_t wholeFileReadBufferSize = 64 * 1024;

// The error of a finished load, or null when it succeeded.
GError* outcomeError(const DecodeOutcome& outcome, PixbufBuilder& builder) {
    if (builder.failed()) {
        return builder.takeFailure();
    }
    return outcome.result == fltOk ? nullptr : loadFailure(outcome);
}

}  // namespace

GdkPixbuf* loadWholeFile(const std::vector<uint8_t>& bytes, GError** error) {
    WholeFileSupply supply(bytes);
    PixbufBuilder builder;
    const DecodeOutcome outcome = runDecode(supply, builder, wholeFileReadBufferSize);
    GError* failure = outcomeError(outcome, builder);
    if (failure != nullptr) {
        g_propagate_error(error, failure);
        return nullptr;
    }
    return builder.takePixbuf();
}

IncrementalLoad::IncrementalLoad(const Notifications& notifications) : builder_(notifications) {}

IncrementalLoad::~IncrementalLoad() {
    if (decoder_.joinable()) {
        abandoned_ = true;  // stop() was never called
        channel_.endData();
        serveDecoder();
        decoder_.join();
    }
    g_clear_error(&failure_);
}

bool IncrementalLoad::start(GError** error) {
    try {
        decoder_ = std::thread([this] {
            outcome_ = runDecode(channel_, decoderSide_, readBufferSize);
            channel_.finish();
        });
        return true;
    } catch (const std::system_error& failure) {
        g_propagate_error(error,
                          makeError(GDK_PIXBUF_ERROR_FAILED,
                                    std::string("cannot start the decoder: ") + failure.what()));
        return false;
    }
}

bool IncrementalLoad::DecoderSide::described(const FltFileInfo& info) {
    return channel_.post(Posting{Posting::Kind::described, &info, nullptr, nullptr, 0});
}

bool IncrementalLoad::DecoderSide::line(const ImghostPicture& picture, const uint8_t* bytes,
                                        int32_t index) {
    if (!pixbufMade_) {
        // The feeder makes the pixbuf with the first line and announces it.
        pixbufMade_ = channel_.post(Posting{Posting::Kind::line, nullptr, &picture, bytes, index});
        return pixbufMade_;
    }
    if (!builder_.writeRow(bytes, index)) {
        return false;
    }
    channel_.noteRowWritten(index);
    return true;
}

// Announces the rows the decoder wrote since the last time; the decoder
// waits meanwhile.
void IncrementalLoad::announceRows() {
    for (const int32_t written = channel_.rowsWritten(); rowsAnnounced_ < written;
         ++rowsAnnounced_) {
        builder_.announceRow(rowsAnnounced_);
    }
}

// Handles what the decoder posts until it waits for bytes or has finished.
void IncrementalLoad::serveDecoder() {
    for (;;) {
        const DecoderState state = channel_.awaitDecoder();
        if (!abandoned_) {
            announceRows();
        }
        switch (state) {
            case DecoderState::needsBytes: return;
            case DecoderState::finished: finished_ = true; return;
            case DecoderState::posted: {
                const Posting& posting = channel_.posting();
                const bool goOn =
                    !abandoned_ && !builder_.failed() &&
                    (posting.kind == Posting::Kind::described
                         ? builder_.described(*posting.info)
                         : builder_.line(*posting.picture, posting.bytes, posting.index));
                if (goOn && posting.kind == Posting::Kind::line) {
                    rowsAnnounced_ = posting.index + 1;
                }
                channel_.answer(goOn);
                break;
            }
        }
    }
}

bool IncrementalLoad::report(GError** error) {
    if (failure_ == nullptr) {
        failure_ = builder_.failed() ? builder_.takeFailure()
                   : finished_       ? outcomeError(outcome_, builder_)
                                     : nullptr;
    }
    if (failure_ != nullptr) {
        g_propagate_error(error, g_error_copy(failure_));
        return false;
    }
    return true;
}

bool IncrementalLoad::feed(const uint8_t* bytes, size_t count, GError** error) {
    if (finished_ || failure_ != nullptr) {
        return report(error);  // bytes after the last line are not needed
    }
    if (!channel_.append(bytes, count)) {
        failure_ =
            makeError(GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory for the file's bytes");
        abandoned_ = true;
        channel_.endData();
    }
    serveDecoder();
    return report(error);
}

bool IncrementalLoad::stop(GError** error) {
    if (decoder_.joinable()) {
        channel_.endData();
        serveDecoder();
        decoder_.join();
    }
    if (!report(error)) {
        return false;
    }
    if (!builder_.hasPixbuf()) {
        failure_ = makeError(GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "the file has no lines");
        return report(error);
    }
    return true;
}

}  // namespace imgfilter::pixbuf

#include "host/gdk-pixbuf/picture_loads.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <new>
#include <string>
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

// The loader closed from a handler before the picture's last line.
GError* closedEarlyError(int32_t line, int32_t height) {
    return makeError(GDK_PIXBUF_ERROR_FAILED, "closed before line " + std::to_string(line) +
                                                  " of " + std::to_string(height));
}

// The GdkPixbufLoader a load's notifications go to, or null where the
// caller passed data of its own.
GObject* loaderObject(gpointer user) {
    return GDK_IS_PIXBUF_LOADER(user) ? G_OBJECT(user) : nullptr;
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

IncrementalLoad* IncrementalLoad::begin(Notifications notifications, GError** error) {
    notifications.owner = loaderObject(notifications.user);
    auto* load = new (std::nothrow) IncrementalLoad(notifications);
    if (load == nullptr) {
        g_propagate_error(error, makeError(GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory"));
        return nullptr;
    }
    if (!load->start(error)) {
        load->release();
        return nullptr;
    }
    load->watchOwner(notifications.owner);
    return load;
}

IncrementalLoad::IncrementalLoad(const Notifications& notifications) : builder_(notifications) {}

// Ends the decoding thread, which a load dropped without a close still has,
// then lets go of the loader it watches.
IncrementalLoad::~IncrementalLoad() {
    if (decoder_.joinable()) {
        abandon();
        serveDecoder();
        decoder_.join();
    }
    if (owner_ != nullptr) {
        g_object_weak_unref(owner_, &ownerFinalized, this);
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

// gdk-pixbuf finalizes a GdkPixbufLoader dropped without a close and never
// stops its load: the weak reference is how the load hears of it.
void IncrementalLoad::watchOwner(GObject* owner) {
    owner_ = owner;
    if (owner_ != nullptr) {
        g_object_weak_ref(owner_, &ownerFinalized, this);
    }
}

// The loader is gone, maybe from its own handler: nothing reads the load
// any more. It ends now, or once the call under way returns.
void IncrementalLoad::ownerFinalized(gpointer data, GObject*) {
    auto* load = static_cast<IncrementalLoad*>(data);
    load->owner_ = nullptr;  // the weak reference is spent
    load->abandon();
    load->closedEarly_ = true;
    load->releaseGdkPixbufHold();
}

// Not inlined: GCC cannot tell that a call's Hold keeps the count above
// zero across the calls it makes, and takes the Hold's release for a use
// after a delete.
[[gnu::noinline]] void IncrementalLoad::release() {
    if (--references_ == 0) {
        delete this;
    }
}

// Once only: a close, or the loader's finalization.
void IncrementalLoad::releaseGdkPixbufHold() {
    if (heldByGdkPixbuf_) {
        heldByGdkPixbuf_ = false;
        release();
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
    if (channel_.abandoned() || !builder_.writeRow(bytes, index)) {
        return false;
    }
    channel_.noteRowWritten(index);
    return true;
}

// Drops the load: no notification from now on; the decoder reads no more
// and stops at its next line or posting.
void IncrementalLoad::abandon() {
    abandoned_ = true;
    builder_.silence();
    channel_.abandon();
}

bool IncrementalLoad::handle(const Posting& posting) {
    return posting.kind == Posting::Kind::described
               ? builder_.described(*posting.info)
               : builder_.line(*posting.picture, posting.bytes, posting.index);
}

// The handlers of what handling the posting sent may have dropped the load.
void IncrementalLoad::answerPosting() {
    const bool handled = !abandoned_ && !builder_.failed() && handle(channel_.posting());
    channel_.answer(handled && !abandoned_);
}

// Handles what the decoder posts, and announces the rows it wrote, until it
// waits for bytes or has finished; the decoder waits meanwhile. A dropped
// decoder reads no bytes: it is served until it has finished.
void IncrementalLoad::serveDecoder() {
    serving_ = true;
    for (;;) {
        const DecoderState state = channel_.awaitDecoder();
        builder_.announceRowsBefore(channel_.rowsWritten());
        if (state == DecoderState::finished) {
            finished_ = true;
            break;
        }
        if (state == DecoderState::posted) {
            answerPosting();
        } else if (!abandoned_) {
            break;
        }
    }
    serving_ = false;
}

// The failure known so far: the loader's own, or the module's once it has
// finished.
GError* IncrementalLoad::failureSoFar() {
    if (builder_.failed()) {
        return builder_.takeFailure();
    }
    return finished_ ? outcomeError(outcome_, builder_) : nullptr;
}

bool IncrementalLoad::report(GError** error) {
    if (failure_ == nullptr && !closedEarly_) {
        failure_ = failureSoFar();
    }
    if (failure_ != nullptr) {
        g_propagate_error(error, g_error_copy(failure_));
        return false;
    }
    return true;
}

bool IncrementalLoad::feed(const uint8_t* bytes, size_t count, GError** error) {
    const Hold hold(*this);
    if (closedEarly_) {
        return true;
    }
    if (finished_ || failure_ != nullptr) {
        return report(error);  // bytes after the last line are not needed
    }
    if (!channel_.append(bytes, count)) {
        failure_ =
            makeError(GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory for the file's bytes");
        abandon();
    }
    serveDecoder();
    // A load closed from a handler meanwhile was reported by that close.
    return closedEarly_ || report(error);
}

bool IncrementalLoad::close(GError** error) {
    const Hold hold(*this);
    const bool loaded = stop(error);
    releaseGdkPixbufHold();
    return loaded;
}

bool IncrementalLoad::stop(GError** error) {
    if (serving_) {
        return stopFromNotification(error);
    }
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

// A handler closed the loader while the decoder waits for the answer to
// what it posted: the load ends where it is, a success only if every line
// has been announced. The serving under way lets the decoder go.
bool IncrementalLoad::stopFromNotification(GError** error) {
    if (failure_ == nullptr) {
        failure_ = failureSoFar();
    }
    const int32_t announced = builder_.rowsAnnounced();
    if (failure_ == nullptr && announced < builder_.height()) {
        failure_ = closedEarlyError(announced + 1, builder_.height());
    }
    abandon();
    closedEarly_ = true;
    return report(error);
}

}  // namespace imgfilter::pixbuf

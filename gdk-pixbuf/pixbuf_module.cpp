// The gdk-pixbuf loader module for GEM raster IMG files: the entry points
// gdk-pixbuf looks up (fill_info, fill_vtable) and the loading and saving
// functions they name, over the complete filter module.
//
// The two ways gdk-pixbuf loads a picture:
//
// Whole file: all bytes are there; the module runs on the calling thread,
// reading a regular file where it lies (anything else is read whole first).
//
// Incremental: gdk-pixbuf pushes chunks while the module pulls bytes. The
// module runs on a thread of its own whose reads wait for the chunks
// (FeedChannel); each feed hands the chunk over and then handles, on the
// feeding thread, whatever the module found with the bytes so far, until
// it waits for more. close() ends the data: the module reads what there is,
// so a viewer that stops early never waits; a file cut short after its
// first line closes with the lines it holds, the rest white, as a cut PNG
// closes in gdk-pixbuf's own loader.
//
// gdk-pixbuf holds an incremental load from begin() until it closes it or
// until the GdkPixbufLoader it belongs to is finalized without a close (a
// weak reference tells the load); a feed or close under way holds it too,
// so a handler of a notification may close the loader or drop it and the
// load goes away once the notification's call has returned. Either way the
// decoding thread ends with the load. A handler may also write to the
// loader: the bytes are queued and the feed under way goes on with them
// once the handler has returned, as if they had come with its own chunk.

#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "gdk-pixbuf/gem_saver.h"
#include "gdk-pixbuf/pixbuf_builder.h"
#include "host/stream_kernel.h"

namespace imgfilter::pixbuf {

namespace {

// ---- the whole file

// The error of a finished load of either kind, or null when it succeeded.
GError* outcomeError(const DecodeOutcome& outcome, PixbufBuilder& builder) {
    if (builder.failed()) {
        return builder.takeFailure();
    }
    return outcome.result == fltOk ? nullptr : loadFailure(outcome);
}

// The module reads a whole file in loads of this size.
constexpr uint32_t wholeFileReadBufferSize = 64 * 1024;

// A file whose bytes are all there.
class WholeFileSupply final : public ByteSupply {
public:
    explicit WholeFileSupply(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    size_t read(size_t offset, uint8_t* destination, size_t count) override;

private:
    std::span<const uint8_t> bytes_;
};

size_t WholeFileSupply::read(size_t offset, uint8_t* destination, size_t count) {
    if (offset >= bytes_.size()) {
        return 0;
    }
    const size_t length = std::min(count, bytes_.size() - offset);
    std::memcpy(destination, bytes_.data() + offset, length);
    return length;
}

// A regular file read where it lies, each of the module's loads straight
// into its buffer: no copy of the whole file is held in memory, which for
// a large file costs more than the decoding. A failed read ends the bytes
// there and is remembered, so that the load fails as unreadable rather
// than as a file cut short.
class RegularFileSupply final : public ByteSupply {
public:
    RegularFileSupply(int descriptor, off_t start) : descriptor_(descriptor), start_(start) {}
    size_t read(size_t offset, uint8_t* destination, size_t count) override;
    bool failed() const { return failed_; }

private:
    int descriptor_;
    off_t start_;
    bool failed_ = false;
};

size_t RegularFileSupply::read(size_t offset, uint8_t* destination, size_t count) {
    constexpr auto farthest = std::numeric_limits<off_t>::max();
    size_t done = 0;
    while (done < count) {
        const size_t at = offset + done;
        if (at > static_cast<uint64_t>(farthest - start_)) {
            break;  // no file reaches that far
        }
        const ssize_t got =
            pread(descriptor_, destination + done, count - done, start_ + static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            failed_ = got < 0;
            break;
        }
        done += static_cast<size_t>(got);
    }
    return done;
}

// The pixbuf of a whole file, or null with `error` set.
GdkPixbuf* loadWholeFile(ByteSupply& supply, GError** error) {
    PixbufBuilder builder;
    const DecodeOutcome outcome = runDecode(supply, builder, wholeFileReadBufferSize);
    GError* failure = outcomeError(outcome, builder);
    if (failure != nullptr) {
        g_propagate_error(error, failure);
        return nullptr;
    }
    return builder.takePixbuf();
}

GdkPixbuf* loadWholeFile(std::span<const uint8_t> bytes, GError** error) {
    WholeFileSupply supply(bytes);
    return loadWholeFile(supply, error);
}

// The pixbuf of a regular file from `start` on, or null with `error` set.
GdkPixbuf* loadRegularFile(int descriptor, off_t start, GError** error) {
    RegularFileSupply supply(descriptor, start);
    GError* failure = nullptr;
    GdkPixbuf* pixbuf = loadWholeFile(supply, &failure);
    if (supply.failed()) {
        g_clear_object(&pixbuf);
        g_clear_error(&failure);
        failure = makeError(GDK_PIXBUF_ERROR_FAILED, "cannot read the file");
    }
    if (failure != nullptr) {
        g_propagate_error(error, failure);
    }
    return pixbuf;
}

// ---- the feed channel

// The meeting point of an incremental load's two threads. The viewer's
// thread (the feeder) appends the chunks gdk-pixbuf hands over; the
// decoding thread runs the module, whose reads wait here until the bytes
// they ask for have arrived or the data has ended. What the decoder finds
// (the file's description, each line) it posts here and waits until the
// feeder has handled it on its own thread, where gdk-pixbuf wants its
// notifications. Once the pixbuf exists the decoder writes the rows into it
// itself and only counts them here; the feeder announces them while the
// decoder waits, so nobody reads a row that is being written.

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

bool FeedChannel::append(const uint8_t* bytes, size_t count) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            bytes_.insert(bytes_.end(), bytes, bytes + count);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    decoderWakes_.notify_one();
    return true;
}

void FeedChannel::endData() { end(false); }

void FeedChannel::abandon() { end(true); }

void FeedChannel::end(bool abandon) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        abandoned_ = abandoned_ || abandon;
    }
    decoderWakes_.notify_one();
}

bool FeedChannel::abandoned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return abandoned_;
}

bool FeedChannel::decoderIdle() const {
    const bool starved = waiting_ && !ended_ && bytes_.size() < wantedEnd_;
    return starved || (posted_ && !answered_) || finished_;
}

DecoderState FeedChannel::awaitDecoder() {
    std::unique_lock<std::mutex> lock(mutex_);
    feederWakes_.wait(lock, [this] { return decoderIdle(); });
    if (finished_) {
        return DecoderState::finished;
    }
    return posted_ && !answered_ ? DecoderState::posted : DecoderState::needsBytes;
}

void FeedChannel::answer(bool goOn) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        goOn_ = goOn;
        answered_ = true;
    }
    decoderWakes_.notify_one();
}

size_t FeedChannel::read(size_t offset, uint8_t* destination, size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_ = true;
    wantedEnd_ = offset + count;
    feederWakes_.notify_one();
    decoderWakes_.wait(lock, [&] { return ended_ || bytes_.size() >= wantedEnd_; });
    waiting_ = false;
    if (offset >= bytes_.size()) {
        return 0;
    }
    const size_t length = std::min(count, bytes_.size() - offset);
    std::memcpy(destination, bytes_.data() + offset, length);
    return length;
}

bool FeedChannel::post(const Posting& posting) {
    std::unique_lock<std::mutex> lock(mutex_);
    posting_ = posting;
    posted_ = true;
    answered_ = false;
    feederWakes_.notify_one();
    decoderWakes_.wait(lock, [this] { return answered_; });
    posted_ = false;
    return goOn_;
}

void FeedChannel::noteRowWritten(int32_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    rowsWritten_ = index + 1;
}

int32_t FeedChannel::rowsWritten() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rowsWritten_;
}

void FeedChannel::finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    feederWakes_.notify_one();
}

// ---- the incremental load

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
    bool endedAfterItsFirstLine() const;
    bool report(GError** error);

    FeedChannel channel_;
    PixbufBuilder builder_;
    DecoderSide decoderSide_{channel_, builder_};
    DecodeOutcome outcome_;
    std::thread decoder_;
    GObject* owner_ = nullptr;  // the GdkPixbufLoader watched, until it is finalized
    int references_ = 1;        // gdk-pixbuf's and those of the calls under way
    bool heldByGdkPixbuf_ = true;
    bool serving_ = false;  // handling the decoder: notifications may be sent
    bool finished_ = false;
    bool dataEnded_ = false;     // closed: no byte counts any more
    bool abandoned_ = false;     // the load is dropped: stop the decoder at its next posting
    bool closedEarly_ = false;   // closed or finalized from a notification: the result is fixed
    GError* failure_ = nullptr;  // the first failure reported, reported again after it
};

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

// A file whose data ended part-way, after its first line: the pixbuf holds
// the lines read and paper white below them. gdk-pixbuf's own PNG loader
// closes a cut PNG without an error, so that viewers show what there is
// and gdk-pixbuf-thumbnailer makes a thumbnail of it; this close does the
// same. A damaged line still fails (as the PNG loader's feed does), and so
// does a whole-file load of either (gdk_pixbuf_new_from_file).
bool IncrementalLoad::endedAfterItsFirstLine() const {
    return finished_ && failure_ == nullptr && !builder_.failed() && builder_.hasPixbuf() &&
           outcome_.operation == imgfilterOperationLoad && outcome_.result == fltReadFailed;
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
    if (serving_ && dataEnded_) {
        // A handler wrote while the loader closes: the decoder may already
        // have met the end of the data, so the bytes cannot count.
        g_propagate_error(error, makeError(GDK_PIXBUF_ERROR_FAILED, "written while closing"));
        return false;
    }
    if (!channel_.append(bytes, count)) {
        failure_ =
            makeError(GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory for the file's bytes");
        abandon();
    }
    if (serving_) {
        // A handler of a notification this load sent wrote more: the bytes
        // are queued, and the serving under way, which still owes the
        // decoder its answer, hands them over once the handler has
        // returned. Serving here would handle that posting a second time.
        return report(error);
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
        dataEnded_ = true;
        channel_.endData();
        serveDecoder();
        decoder_.join();
    }
    if (endedAfterItsFirstLine()) {
        return true;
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

}  // namespace

}  // namespace imgfilter::pixbuf

// ---- the entry points

namespace {

using imgfilter::pixbuf::IncrementalLoad;
using imgfilter::pixbuf::makeError;

bool readAll(FILE* file, std::vector<uint8_t>& bytes) {
    uint8_t chunk[64 * 1024];
    size_t count = 0;
    while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + count);
    }
    return std::ferror(file) == 0;
}

// Where `file` stands in a regular file (gdk-pixbuf hands it over at its
// start), or -1 for anything else (a pipe), which is read whole instead.
off_t regularFilePosition(FILE* file) {
    struct stat status {};
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) {
        return -1;
    }
    return ftello(file);
}

GdkPixbuf* loadFile(FILE* file, GError** error) {
    const off_t position = regularFilePosition(file);
    if (position >= 0) {
        return imgfilter::pixbuf::loadRegularFile(fileno(file), position, error);
    }
    try {
        std::vector<uint8_t> bytes;
        if (!readAll(file, bytes)) {
            g_propagate_error(error, makeError(GDK_PIXBUF_ERROR_FAILED, "cannot read the file"));
            return nullptr;
        }
        return imgfilter::pixbuf::loadWholeFile(bytes, error);
    } catch (const std::bad_alloc&) {
        g_propagate_error(error, makeError(GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                                           "out of memory for the file's bytes"));
        return nullptr;
    }
}

gpointer beginLoad(GdkPixbufModuleSizeFunc size, GdkPixbufModulePreparedFunc prepared,
                   GdkPixbufModuleUpdatedFunc updated, gpointer user, GError** error) {
    return IncrementalLoad::begin({size, prepared, updated, user, nullptr}, error);
}

gboolean loadIncrement(gpointer context, const guchar* bytes, guint count, GError** error) {
    return static_cast<IncrementalLoad*>(context)->feed(bytes, count, error) ? TRUE : FALSE;
}

// The load goes away with the close, or once the call it was closed from
// (a notification's handler) has returned.
gboolean stopLoad(gpointer context, GError** error) {
    return static_cast<IncrementalLoad*>(context)->close(error) ? TRUE : FALSE;
}

// gdk-pixbuf picks the loader by the MIME type (imgfilter-gem.xml holds the
// full magic); these signatures serve where it sniffs by them instead:
// version 1 with a header of 8 or 9 big-endian words, or an XIMG header.
// In a mask, 'z' is a zero byte, ' ' a byte as given, '*' any byte.
GdkPixbufModulePattern signatures[] = {
    {const_cast<char*>("x\x01x\x08"), const_cast<char*>("z z "), 100},
    {const_cast<char*>("x\x01x\x09"), const_cast<char*>("z z "), 100},
    {const_cast<char*>("x\x01xxxxxxxxxxxxxxXIMG"), const_cast<char*>("z **************    "), 100},
    {nullptr, nullptr, 0}};

gchar* mimeTypes[] = {const_cast<gchar*>("image/x-gem"), nullptr};
gchar* extensions[] = {const_cast<gchar*>("img"), nullptr};

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
    module->load = loadFile;
    module->begin_load = beginLoad;
    module->load_increment = loadIncrement;
    module->stop_load = stopLoad;
    module->save_to_callback = imgfilter::pixbuf::saveToCallback;
    module->is_save_option_supported = imgfilter::pixbuf::isSaveOptionSupported;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
    info->name = const_cast<gchar*>("gem");
    info->signature = signatures;
    info->domain = nullptr;
    info->description = const_cast<gchar*>("GEM raster image");
    info->mime_types = mimeTypes;
    info->extensions = extensions;
    info->flags = GDK_PIXBUF_FORMAT_WRITABLE | GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = nullptr;
}

}  // extern "C"

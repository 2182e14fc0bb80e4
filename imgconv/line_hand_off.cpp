#include "imgconv/line_hand_off.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "host/facts/line_bytes.h"

namespace imgconv {

namespace {

constexpr size_t batchBytes = size_t{256} << 10;
// Pictures of fewer line bytes are written on the decoding thread.
constexpr size_t smallestHandedOff = size_t{4} << 20;

// Lines of 4 and 8 bits a pixel are expanded through the palette, which
// takes about a third of a conversion to PNM; a large picture's expansion
// gains from a thread of its own. One plane and true colour are written
// almost as they are, and small pictures quickly: copying their lines to
// another thread would cost more than it saves.
bool worthHandingOff(const ImageLayout& layout, size_t lineBytes) {
    return (layout.depth == 4 || layout.depth == 8) &&
           lineBytes * static_cast<size_t>(layout.height) >= smallestHandedOff;
}

struct Batch {
    std::vector<uint8_t> bytes;
    size_t lines = 0;
};

class HandedOffSink final : public ImageSink {
public:
    explicit HandedOffSink(std::unique_ptr<ImageSink> sink) : sink_(std::move(sink)) {}

    ~HandedOffSink() override { stopWriter(); }

    bool begin(const ImageLayout& layout, std::FILE* stream, std::string& error) override {
        if (!sink_->begin(layout, stream, error)) {
            return false;
        }
        lineBytes_ = static_cast<size_t>(imgfilterLineBytes(layout.depth, layout.width));
        if (!worthHandingOff(layout, lineBytes_)) {
            return true;  // written on this thread
        }
        batchLines_ = std::max<size_t>(1, batchBytes / std::max<size_t>(1, lineBytes_));
        for (Batch& batch : batches_) {
            batch.bytes.resize(batchLines_ * lineBytes_);
        }
        writer_ = std::thread([this] { writeBatches(); });
        return true;
    }

    bool writeLine(const uint8_t* line, std::string& error) override {
        if (!writer_.joinable()) {
            return sink_->writeLine(line, error);
        }
        Batch& filling = batches_[filling_];
        std::memcpy(filling.bytes.data() + filling.lines * lineBytes_, line, lineBytes_);
        if (++filling.lines < batchLines_) {
            return true;
        }
        return handOver(error);
    }

    bool finish(std::string& error) override {
        if (writer_.joinable() && batches_[filling_].lines > 0 && !handOver(error)) {
            stopWriter();
            return false;
        }
        stopWriter();
        if (!writerError_.empty()) {
            error = writerError_;
            return false;
        }
        return sink_->finish(error);
    }

private:
    // Waits for the writer to be done with the other batch, gives it the
    // full one and fills the other. False once the writer has failed.
    bool handOver(std::string& error) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !handed_; });
        if (!writerError_.empty()) {
            error = writerError_;
            return false;
        }
        handed_ = true;
        changed_.notify_all();
        filling_ = 1 - filling_;
        batches_[filling_].lines = 0;
        return true;
    }

    void writeBatches() {
        size_t writing = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return handed_ || stopping_; });
                if (!handed_) {
                    return;
                }
            }
            const Batch& batch = batches_[writing];
            std::string error;
            bool written = true;
            for (size_t i = 0; i < batch.lines && written; ++i) {
                written = sink_->writeLine(batch.bytes.data() + i * lineBytes_, error);
            }
            std::lock_guard lock(mutex_);
            if (!written) {
                writerError_ = error;
            }
            handed_ = false;
            changed_.notify_all();
            writing = 1 - writing;
        }
    }

    // Lets the writer finish the batch it holds, then ends it.
    void stopWriter() {
        if (!writer_.joinable()) {
            return;
        }
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !handed_; });
            stopping_ = true;
            changed_.notify_all();
        }
        writer_.join();
    }

    std::unique_ptr<ImageSink> sink_;
    size_t lineBytes_ = 0;
    size_t batchLines_ = 1;
    Batch batches_[2];
    size_t filling_ = 0;  // the batch the decoding thread fills
    std::thread writer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool handed_ = false;    // the other batch is the writer's
    bool stopping_ = false;  // no more batches come
    std::string writerError_;
};

}  // namespace

std::unique_ptr<ImageSink> handedOffSink(std::unique_ptr<ImageSink> sink) {
    return std::make_unique<HandedOffSink>(std::move(sink));
}

}  // namespace imgconv

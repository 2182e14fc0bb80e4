/*
 * Hands bytes one way and postings the other between two threads, with all waiting done under one
 * mutex. Each side sleeps on its own condition variable and is woken by the other: the decoder by
 * new bytes, the end of the data or an answer, the feeder by a read, a posting or the finish.
 */
#include "host/gdk-pixbuf/feed_channel.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace imgfilter::pixbuf {

bool FeedChannel::append(const uint8_t* bytes, size_t count) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            bytes_.insert(bytes_.end(), bytes, bytes + count);
        } catch (const std::bad_alloc&) {
            // The decoder is not woken here; its read goes on waiting until the feeder ends the
            // data.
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
        // Once set it stays set, even if endData follows.
        abandoned_ = abandoned_ || abandon;
    }
    decoderWakes_.notify_one();
}

bool FeedChannel::abandoned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return abandoned_;
}

bool FeedChannel::decoderIdle() const {
    // waiting_ stays set until the decoder really wakes, so the other two tests are needed: a read
    // of 4096 bytes at 4096 is starved with 5000 bytes there, but not with 8192. Without them the
    // feeder would return although the decoder was about to run.
    const bool starved = waiting_ && !ended_ && bytes_.size() < wantedEnd_;
    // An answered posting stays posted_ until the decoder wakes; testing answered_ keeps the
    // feeder from handling it twice.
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
    // Clears the answer to the previous posting, which would otherwise end the wait below at once.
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

}  // namespace imgfilter::pixbuf

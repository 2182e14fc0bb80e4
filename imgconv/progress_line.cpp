/*
 * Draws and erases one status line on standard error and prints messages in between. The functions
 * say, startBatch, fileDone, finish and the callback's showPercent take the mutex. The helpers
 * showBatch, show and clearLine expect it held and must not lock it again, since std::mutex is not
 * recursive.
 */
#include "imgconv/progress_line.h"

#include <algorithm>
#include <cstdio>

namespace imgconv {

void ProgressLine::say(const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    clearLine();
    std::fprintf(stderr, "imgconv: %s\n", message.c_str());
}

void ProgressLine::startBatch(size_t total) {
    std::lock_guard<std::mutex> lock(mutex_);
    batchTotal_ = total;
    batchDone_ = 0;
}

void ProgressLine::fileDone() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (batchTotal_ == 0) {
        return;
    }
    ++batchDone_;
    const Clock::time_point now = Clock::now();
    finishedAt_.push_back(now);
    // The time just pushed has age 0, so the loop stops before the deque is empty and front()
    // stays valid.
    while (now - finishedAt_.front() > rateWindow) {
        finishedAt_.pop_front();
    }
    const bool last = batchDone_ == batchTotal_;
    // The last file ignores the redraw interval, and so does the first one after a message has
    // cleared the line.
    if (shown_ && (last || !showing_ || now - shownAt_ >= redrawInterval)) {
        showBatch(now);
    }
    if (last) {
        clearLine();
    }
}

ProgressFunction ProgressLine::progressFor(const std::string& name) {
    if (!shown_ || batchTotal_ != 0) {
        return {};
    }
    // The function holds this and its own copy of the name, so the ProgressLine must outlive it.
    return [this, name](int64_t done, int64_t total) { showPercent(name, done, total); };
}

void ProgressLine::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    clearLine();
}

void ProgressLine::showPercent(const std::string& name, int64_t done, int64_t total) {
    std::lock_guard<std::mutex> lock(mutex_);
    // 50 of 200 gives 25; a total of 0 gives 100 without dividing.
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    if (percent == shownPercent_) {
        return;
    }
    shownPercent_ = percent;
    show("imgconv: " + name + ": " + std::to_string(percent) + "%");
    if (done >= total) {
        clearLine();
    }
}

void ProgressLine::showBatch(Clock::time_point now) {
    // 12 finish times held 2 seconds after startedAt_ give 6.0 files/s; after 20 seconds the
    // divisor stays at 5. The floor of 1e-3 avoids a division by zero.
    const Clock::duration span = std::min(now - startedAt_, rateWindow);
    const double seconds = std::max(std::chrono::duration<double>(span).count(), 1e-3);
    char text[160];
    std::snprintf(text, sizeof text, "imgconv: %zu of %zu files, %.1f files/s", batchDone_,
                  batchTotal_, static_cast<double>(finishedAt_.size()) / seconds);
    show(text);
    shownAt_ = now;
}

void ProgressLine::show(const std::string& text) {
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
    showing_ = true;
}

void ProgressLine::clearLine() {
    if (showing_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        showing_ = false;
    }
}

}  // namespace imgconv

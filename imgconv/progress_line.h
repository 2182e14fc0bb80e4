// imgconv's standard error: every message goes through one ProgressLine,
// which serialises them and keeps the one progress line at the bottom of
// a terminal: a single file's percentage, or, for a batch, the files done
// of all and the current rate.
#ifndef IMGFILTER_IMGCONV_PROGRESS_LINE_H
#define IMGFILTER_IMGCONV_PROGRESS_LINE_H

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include "imgconv/convert.h"

namespace imgconv {

class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;

    // `shown`: draw the progress line (standard error is a terminal and
    // --quiet was not given); messages are written either way.
    explicit ProgressLine(bool shown) : shown_(shown) {}

    // A failure or a warning, one line.
    void say(const std::string& message);

    // From here on, progress counts files of `total`; the files' own
    // progress is not shown.
    void startBatch(size_t total);

    // A file of the batch is done (or failed): the count and the rate.
    void fileDone();

    // What a single file's conversion calls with its progress; empty in a
    // batch or when nothing is shown.
    ProgressFunction progressFor(const std::string& name);

    // Clears the line, if it shows.
    void finish();

private:
    // The rate is of the files finished in the last few seconds, or since
    // the batch began when it began later.
    static constexpr Clock::duration rateWindow = std::chrono::seconds(5);
    // A line redrawn more often than this only flickers.
    static constexpr Clock::duration redrawInterval = std::chrono::milliseconds(100);

    void showPercent(const std::string& name, int64_t done, int64_t total);
    void showBatch(Clock::time_point now);
    void show(const std::string& text);
    void clearLine();

    std::mutex mutex_;
    bool shown_;
    bool showing_ = false;
    int shownPercent_ = -1;
    size_t batchTotal_ = 0;  // 0: not a batch
    size_t batchDone_ = 0;
    const Clock::time_point startedAt_ = Clock::now();
    Clock::time_point shownAt_;
    std::deque<Clock::time_point> finishedAt_;  // within the rate's window
};

}  // namespace imgconv

#endif

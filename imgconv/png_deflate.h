// A PNG's rows filtered and compressed into the one zlib stream its IDAT
// chunks hold, in parts that worker threads compress side by side, as pigz
// does: each part is raw deflate primed with the last 32 KiB of the part
// before it and ended by a sync flush (the last by the stream's end), so
// that the parts laid end to end are one valid stream; their Adler-32
// sums are combined into the stream's. Only a few parts are held at once,
// so memory does not grow with the height.
#ifndef IMGFILTER_IMGCONV_PNG_DEFLATE_H
#define IMGFILTER_IMGCONV_PNG_DEFLATE_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "imgconv/memory_budget.h"

namespace imgconv {

// The PNG filter types, and the choice among all five row by row.
enum class RowFilter { none = 0, sub = 1, up = 2, average = 3, paeth = 4, adaptive = 5 };

// How the rows are coded: the filter and zlib's level and strategy.
struct RowCoding {
    RowFilter filter;
    int zlibLevel;
    int zlibStrategy;
};

class PartedDeflate {
public:
    // About this many filtered bytes (whole rows) make a part.
    static constexpr size_t partBytes = size_t{1} << 20;

    // `threads` workers compress the parts; with 1 each part is compressed
    // on the calling thread as it fills. `rowBytes` is a row's size.
    PartedDeflate(const RowCoding& coding, size_t rowBytes, size_t pixelBytes, unsigned threads);
    PartedDeflate(const PartedDeflate&) = delete;
    PartedDeflate& operator=(const PartedDeflate&) = delete;
    // Stops and joins the workers (after a failure, with parts unwritten).
    ~PartedDeflate();

    // Filters the next row into the part being filled, and hands the part
    // on when it is full. The caller takes every output ready (nextOutput)
    // before the next row.
    void addRow(const uint8_t* row);
    // Ends the stream: the last part is compressed with the stream's end.
    void finish();
    // Sets `bytes` to the stream's next compressed bytes in order, a part's
    // (an IDAT chunk's data), or to none when no part is ready; it waits
    // for a part when the parts in hand fill the ring, and after finish()
    // until the last part, which carries the stream's Adler-32 sum. The
    // bytes stay valid until the next call. False when zlib failed (out of
    // memory).
    bool nextOutput(std::span<const uint8_t>& bytes);

private:
    struct Part {
        uint64_t number = 0;
        std::vector<uint8_t> dictionary;  // the last bytes of the part before
        std::vector<uint8_t> input;       // filtered rows
        std::vector<uint8_t> output;      // raw deflate (after the zlib header for part 0)
        uint32_t adler = 1;               // of `input`
        bool last = false;
        bool done = false;  // compressed (under mutex_ when workers run)
        bool failed = false;
    };

    Part& slot(uint64_t number) { return parts_[number % parts_.size()]; }
    void startPart();
    void filterInto(const uint8_t* row, uint8_t* out);
    void submit(bool last);
    void compressPart(Part& part) const;
    void work();
    void startWorkers(unsigned threads);
    void stopWorkers();
    bool waitFor(Part& part);

    RowCoding coding_;
    size_t rowBytes_;
    size_t pixelBytes_;
    // A ring: part n lies in parts_[n % size]. Parts `written_` up to
    // `filling_` are compressing or compressed, `filling_` takes rows.
    std::vector<Part> parts_;
    uint64_t filling_ = 0;
    uint64_t written_ = 0;  // the parts nextOutput has handed out
    bool started_ = false;  // part `filling_` has been set up for rows
    bool finished_ = false;
    uint32_t adler_ = 1;                // of the parts handed out
    std::vector<uint8_t> tail_;         // the last 32 KiB of the part handed on last
    std::vector<uint8_t> previousRow_;  // unfiltered; empty before the first row
    std::vector<uint8_t> trial_;        // the adaptive choice's rows
    std::vector<uint8_t> best_;
    MemoryReservation reservation_;

    std::mutex mutex_;
    std::condition_variable workReady_;
    std::condition_variable partDone_;
    std::deque<Part*> waiting_;  // handed on, for the workers to take
    bool stopping_ = false;
    std::vector<std::thread> workers_;  // none: parts are compressed as they fill
};

}  // namespace imgconv

#endif

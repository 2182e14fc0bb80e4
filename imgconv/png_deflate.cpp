#include "imgconv/png_deflate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <zlib.h>

namespace imgconv {

namespace {

// Deflate's window: what a part is primed with of the part before.
constexpr size_t windowBytes = 32 * 1024;
// zlib's state for a stream of windowBits 15 and memLevel 8, and some room.
constexpr size_t zlibStateBytes = 320 * 1024;
constexpr int windowBits = 15;
constexpr int memoryLevel = 8;

uint8_t paethPredictor(int left, int above, int aboveLeft) {
    const int estimate = left + above - aboveLeft;
    const int toLeft = std::abs(estimate - left);
    const int toAbove = std::abs(estimate - above);
    const int toAboveLeft = std::abs(estimate - aboveLeft);
    if (toLeft <= toAbove && toLeft <= toAboveLeft) {
        return static_cast<uint8_t>(left);
    }
    return static_cast<uint8_t>(toAbove <= toAboveLeft ? above : aboveLeft);
}

// The sum of the filtered bytes taken as signed: the adaptive choice takes
// the filter whose row sums least, as libpng's heuristic does.
uint64_t filteredCost(const uint8_t* bytes, size_t size) {
    uint64_t sum = 0;
    for (size_t i = 0; i < size; ++i) {
        sum += bytes[i] < 128 ? bytes[i] : 256u - bytes[i];
    }
    return sum;
}

// The zlib header's second byte (FLEVEL as zlib's own deflate sets it, and
// FCHECK making the two bytes a multiple of 31); the first is 0x78, deflate
// with a 32 KiB window.
uint8_t zlibHeaderFlags(int level, int strategy) {
    int flags = 0;
    if (strategy < Z_HUFFMAN_ONLY && level >= 2) {
        flags = level < 6 ? 1 : level == 6 ? 2 : 3;
    }
    const unsigned header = 0x7800u | static_cast<unsigned>(flags << 6);
    return static_cast<uint8_t>((header | ((31 - header % 31) % 31)) & 0xFF);
}

void appendBigEndian(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// Writes `row` filtered by `filter` (adaptive: none) into `out`: the filter
// byte, then one byte for each of the row's `size` bytes. `previous` is the
// row above (null for the first), `pixelBytes` the bytes of a pixel (1 for
// pixels of 8 bits or fewer, which filters take a byte at a time).
void filterRow(RowFilter filter, const uint8_t* row, const uint8_t* previous, size_t size,
               size_t pixelBytes, uint8_t* out) {
    out[0] = static_cast<uint8_t>(filter == RowFilter::adaptive ? RowFilter::none : filter);
    uint8_t* filtered = out + 1;
    const size_t lead = std::min(pixelBytes, size);  // the bytes with no pixel to their left
    switch (filter) {
        case RowFilter::none:
        case RowFilter::adaptive: std::memcpy(filtered, row, size); break;
        case RowFilter::sub:
            std::memcpy(filtered, row, lead);
            for (size_t i = lead; i < size; ++i) {
                filtered[i] = static_cast<uint8_t>(row[i] - row[i - pixelBytes]);
            }
            break;
        case RowFilter::up:
            if (previous == nullptr) {
                std::memcpy(filtered, row, size);
                break;
            }
            for (size_t i = 0; i < size; ++i) {
                filtered[i] = static_cast<uint8_t>(row[i] - previous[i]);
            }
            break;
        case RowFilter::average:
            for (size_t i = 0; i < size; ++i) {
                const unsigned left = i >= pixelBytes ? row[i - pixelBytes] : 0u;
                const unsigned above = previous != nullptr ? previous[i] : 0u;
                filtered[i] = static_cast<uint8_t>(row[i] - ((left + above) >> 1));
            }
            break;
        case RowFilter::paeth:
            for (size_t i = 0; i < size; ++i) {
                const int left = i >= pixelBytes ? row[i - pixelBytes] : 0;
                const int above = previous != nullptr ? previous[i] : 0;
                const int aboveLeft =
                    previous != nullptr && i >= pixelBytes ? previous[i - pixelBytes] : 0;
                filtered[i] = static_cast<uint8_t>(row[i] - paethPredictor(left, above, aboveLeft));
            }
            break;
    }
}

}  // namespace

PartedDeflate::PartedDeflate(const RowCoding& coding, size_t rowBytes, size_t pixelBytes,
                             unsigned threads)
        : coding_(coding), rowBytes_(rowBytes), pixelBytes_(pixelBytes) {
    // One part compressing on each worker and one taking rows; alone, the
    // one part is compressed as it fills.
    const size_t ringSize = threads > 1 ? threads + 1 : 1;
    reservation_ = MemoryReservation(static_cast<int64_t>(
        ringSize * (2 * (partBytes + rowBytes_ + 1) + windowBytes + zlibStateBytes)));
    parts_.resize(ringSize);
    if (threads > 1) {
        startWorkers(threads);
    }
}

PartedDeflate::~PartedDeflate() { stopWorkers(); }

// As many workers as the system gives, up to `threads`; with none, the
// parts are compressed on the calling thread.
void PartedDeflate::startWorkers(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break;
        }
    }
}

void PartedDeflate::stopWorkers() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    workReady_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
    workers_.clear();
}

void PartedDeflate::work() {
    for (;;) {
        Part* part = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            workReady_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_) {
                return;
            }
            part = waiting_.front();
            waiting_.pop_front();
        }
        compressPart(*part);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            part->done = true;
        }
        partDone_.notify_all();
    }
}

// Sets up part `filling_` for rows: primed with the end of the part before.
void PartedDeflate::startPart() {
    Part& part = slot(filling_);
    part.number = filling_;
    part.dictionary = tail_;
    part.input.clear();
    part.input.reserve(partBytes + rowBytes_ + 1);
    part.output.clear();
    part.adler = 1;
    part.last = false;
    part.done = false;
    part.failed = false;
    started_ = true;
}

void PartedDeflate::filterInto(const uint8_t* row, uint8_t* out) {
    const uint8_t* previous = previousRow_.empty() ? nullptr : previousRow_.data();
    if (coding_.filter != RowFilter::adaptive) {
        filterRow(coding_.filter, row, previous, rowBytes_, pixelBytes_, out);
        return;
    }
    trial_.resize(rowBytes_ + 1);
    best_.resize(rowBytes_ + 1);
    uint64_t bestCost = UINT64_MAX;
    for (const RowFilter filter :
         {RowFilter::none, RowFilter::sub, RowFilter::up, RowFilter::average, RowFilter::paeth}) {
        filterRow(filter, row, previous, rowBytes_, pixelBytes_, trial_.data());
        const uint64_t cost = filteredCost(trial_.data() + 1, rowBytes_);
        if (cost < bestCost) {
            bestCost = cost;
            best_.swap(trial_);
        }
    }
    std::memcpy(out, best_.data(), rowBytes_ + 1);
}

void PartedDeflate::addRow(const uint8_t* row) {
    if (!started_) {
        startPart();
    }
    Part& part = slot(filling_);
    const size_t at = part.input.size();
    part.input.resize(at + rowBytes_ + 1);
    filterInto(row, part.input.data() + at);
    if (coding_.filter != RowFilter::none) {
        previousRow_.assign(row, row + rowBytes_);
    }
    if (part.input.size() >= partBytes) {
        submit(false);
    }
}

void PartedDeflate::finish() {
    if (!started_) {
        startPart();
    }
    submit(true);
    finished_ = true;
}

// Hands part `filling_` to a worker (or compresses it here) and keeps its
// end to prime the next part.
void PartedDeflate::submit(bool last) {
    Part& part = slot(filling_);
    part.last = last;
    const size_t kept = std::min(windowBytes, part.input.size());
    tail_.assign(part.input.end() - static_cast<std::ptrdiff_t>(kept), part.input.end());
    if (workers_.empty()) {
        compressPart(part);
        part.done = true;
    } else {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            waiting_.push_back(&part);
        }
        workReady_.notify_one();
    }
    ++filling_;
    started_ = false;
}

// Raw deflate of the part's rows, primed with its dictionary, ended by a
// sync flush (an empty stored block, so the next part starts on a byte) or,
// for the last part, by the stream's final block. Runs on a worker: it
// touches nothing but the part.
void PartedDeflate::compressPart(Part& part) const {
    z_stream stream{};
    if (deflateInit2(&stream, coding_.zlibLevel, Z_DEFLATED, -windowBits, memoryLevel,
                     coding_.zlibStrategy) != Z_OK) {
        part.failed = true;
        return;
    }
    try {
        if (part.number == 0) {
            part.output = {0x78, zlibHeaderFlags(coding_.zlibLevel, coding_.zlibStrategy)};
        }
        if (!part.dictionary.empty()) {
            deflateSetDictionary(&stream, part.dictionary.data(),
                                 static_cast<uInt>(part.dictionary.size()));
        }
        const size_t start = part.output.size();
        // deflateBound covers the final block; the sync flush adds at most
        // a stored block's 5 bytes and the adler sum 4.
        part.output.resize(start + deflateBound(&stream, static_cast<uLong>(part.input.size())) +
                           16);
        stream.next_in = part.input.data();
        stream.avail_in = static_cast<uInt>(part.input.size());
        stream.next_out = part.output.data() + start;
        stream.avail_out = static_cast<uInt>(part.output.size() - start);
        const int result = deflate(&stream, part.last ? Z_FINISH : Z_SYNC_FLUSH);
        const bool complete = part.last
                                  ? result == Z_STREAM_END
                                  : result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0;
        part.failed = !complete;
        part.output.resize(part.output.size() - stream.avail_out);
        part.adler = static_cast<uint32_t>(
            adler32(1, part.input.data(), static_cast<uInt>(part.input.size())));
    } catch (const std::exception&) {  // out of memory
        part.failed = true;
    }
    deflateEnd(&stream);
}

// Waits until `part` is compressed; false when it failed.
bool PartedDeflate::waitFor(Part& part) {
    if (!workers_.empty()) {
        std::unique_lock<std::mutex> lock(mutex_);
        partDone_.wait(lock, [&part] { return part.done; });
    }
    return !part.failed;
}

bool PartedDeflate::nextOutput(std::span<const uint8_t>& bytes) {
    bytes = {};
    if (written_ == filling_) {
        return true;
    }
    Part& part = slot(written_);
    const bool ringFull = filling_ - written_ >= parts_.size();
    if (!finished_ && !ringFull) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!part.done) {
            return true;  // not yet: the rows go on meanwhile
        }
    }
    if (!waitFor(part)) {
        return false;
    }
    adler_ = part.number == 0 ? part.adler
                              : static_cast<uint32_t>(adler32_combine(
                                    adler_, part.adler, static_cast<z_off_t>(part.input.size())));
    if (part.last) {
        appendBigEndian(part.output, adler_);
    }
    ++written_;
    bytes = part.output;
    return true;
}

}  // namespace imgconv

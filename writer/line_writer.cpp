/*
 * Gathers equal consecutive lines into a run and codes the run only once it ends, so output lags
 * input by up to one run. take() either counts a line or writes the run before it; finish() must
 * follow the last take(), or the final run is lost. A failed write is passed up at once.
 */
#include "writer/line_writer.h"

#include <cstring>

#include "imgformat/scanline_codes.h"

namespace imgfilter {

int64_t lineCodingLength(const SavedLayout& layout, CodingScratch& scratch, const uint8_t* line) {
    int64_t length = 0;
    for (int32_t unit = 0; unit < layout.units; ++unit) {
        length += scratch.shortestLength(line + unit * layout.unitBytes, layout.unitBytes);
    }
    return length;
}

WriteOutcome LineWriter::take(const uint8_t* line) {
    // 300 equal lines become runs of 255 and 45: the 256th fails the count test and starts a new
    // run.
    const bool repeats =
        line_ != nullptr && repeats_ < mostReplicatedLines &&
        std::memcmp(line, line_, static_cast<size_t>(layout_.lineBytes)) == 0;
    if (repeats) {
        // line_ stays on the run's first line, so the caller may reuse the repeat's memory.
        ++repeats_;
        return WriteOutcome::done;
    }
    if (line_ != nullptr && writeRun() == WriteOutcome::failed) {
        return WriteOutcome::failed;
    }
    line_ = line;
    repeats_ = 1;
    return WriteOutcome::done;
}

WriteOutcome LineWriter::finish() {
    if (line_ == nullptr) {
        return WriteOutcome::done;
    }
    const WriteOutcome outcome = writeRun();
    // A second finish() then finds no run and writes nothing.
    line_ = nullptr;
    repeats_ = 0;
    return outcome;
}

WriteOutcome LineWriter::writeRun() {
    int32_t plainCopies = repeats_;
    // Two lines of 4 bytes stay plain, as 4 + 4 is not below 8; at 5 bytes, 9 beats 10 and the
    // record is written.
    if (repeats_ >= 2 && replicationPays(lineCodingLength(layout_, scratch_, line_), repeats_)) {
        if (writeReplicationRecord(repeats_) == WriteOutcome::failed) {
            return WriteOutcome::failed;
        }
        plainCopies = 1;
    }
    for (int32_t copy = 0; copy < plainCopies; ++copy) {
        if (writeLine(line_) == WriteOutcome::failed) {
            return WriteOutcome::failed;
        }
    }
    return WriteOutcome::done;
}

WriteOutcome LineWriter::writeLine(const uint8_t* line) {
    for (int32_t unit = 0; unit < layout_.units; ++unit) {
        if (scratch_.emitShortest(line + unit * layout_.unitBytes, layout_.unitBytes, output_) ==
            WriteOutcome::failed) {
            return WriteOutcome::failed;
        }
    }
    return WriteOutcome::done;
}

WriteOutcome LineWriter::writeReplicationRecord(int32_t lines) {
    const uint8_t record[replicationRecordBytes] = {codePatternEscape, codeLineRepeatMarker,
                                                    codeVerticalReplicationMarker,
                                                    static_cast<uint8_t>(lines)};
    for (const uint8_t b : record) {
        if (output_.emitByte(b) == WriteOutcome::failed) {
            return WriteOutcome::failed;
        }
    }
    return WriteOutcome::done;
}

}  // namespace imgfilter

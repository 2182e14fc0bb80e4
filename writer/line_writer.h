// The lines of a saved picture into codes: each unit of a line (a plane
// row, or the chunky line) in its shortest coding, and identical lines in
// a row written once after a vertical replication record `00 00 FF n`.
//
// A record stands for 2 to 255 lines (readers disagree on 0 and 1), and
// only where it makes the file smaller: n lines coded in C bytes each take
// n x C bytes, or 4 + C with the record. More than 255 identical lines are
// cut from the top into runs of 255 and what remains.
#ifndef IMGFILTER_WRITER_LINE_WRITER_H
#define IMGFILTER_WRITER_LINE_WRITER_H

#include <cstdint>

#include "writer/output_buffer.h"
#include "writer/saved_lines.h"
#include "writer/shortest_coding.h"

namespace imgfilter {

inline constexpr int32_t mostReplicatedLines = 255;
inline constexpr int32_t replicationRecordBytes = 4;

// The bytes of the shortest coding of a line, its units one by one.
[[nodiscard]] int64_t lineCodingLength(const SavedLayout& layout, CodingScratch& scratch,
                                       const uint8_t* line);

// True when n lines coded in `lineLength` bytes each are shorter as one
// line after a replication record.
[[nodiscard]] constexpr bool replicationPays(int64_t lineLength, int32_t lines) {
    return replicationRecordBytes + lineLength < lines * lineLength;
}

class LineWriter {
public:
    LineWriter(const SavedLayout& layout, CodingScratch& scratch, OutputBuffer& output)
            : layout_(layout), scratch_(scratch), output_(output) {}

    // Takes the next line, which must stay in place until the next call:
    // a line equal to the one before is counted, not yet written. Returns
    // failed as soon as a write of the full buffer fails.
    WriteOutcome take(const uint8_t* line);
    // Writes the lines still counted.
    WriteOutcome finish();
    // The line taken last, whose bytes are still needed; null before the
    // first.
    [[nodiscard]] const uint8_t* heldLine() const { return line_; }

private:
    WriteOutcome writeRun();
    WriteOutcome writeLine(const uint8_t* line);
    WriteOutcome writeReplicationRecord(int32_t lines);

    const SavedLayout& layout_;
    CodingScratch& scratch_;
    OutputBuffer& output_;
    const uint8_t* line_ = nullptr;
    int32_t repeats_ = 0;  // lines equal to line_, it included
};

}  // namespace imgfilter

#endif

// The decoder of files whose lines are coded as one stream (TIMG): a run
// may go on across plane rows and lines, so what a run has left over is
// kept from one line to the next.
#ifndef IMGFILTER_READER_STREAM_DECODER_H
#define IMGFILTER_READER_STREAM_DECODER_H

#include <cstdint>

#include "reader/byte_source.h"
#include "reader/line_decoder.h"

namespace imgfilter {

// The longest pattern a stream-coded file may have: its run may be cut by
// a line's end, so the pattern is kept until the run is placed.
inline constexpr uint32_t longestStreamPattern = 256;

// The run being placed, and the vertical replication of the line.
struct StreamState {
    enum class Run : uint8_t { none, fill, literal, pattern, keep };
    Run run = Run::none;
    uint8_t value = 0;       // the byte of a fill
    uint32_t remaining = 0;  // bytes of the run still to place
    uint32_t phase = 0;      // where in the pattern the next byte comes from
    uint32_t repeats = 1;    // how many times the line decoded last stands
    uint8_t pattern[longestStreamPattern] = {};
};

// Decodes one line into line[0, lineLength), which holds the line above
// (zeros above line 0): a record that keeps bytes leaves them as they are.
// patternLength is at most longestStreamPattern. A `00 00 FF n` record met
// while the line is decoded makes it stand n times (256 for 0); the caller
// sets state.repeats to 1 before each line.
[[nodiscard]] LineOutcome decodeStreamLine(ByteSource& source, uint8_t* line, int32_t lineLength,
                                           uint32_t patternLength, StreamState& state);

}  // namespace imgfilter

#endif

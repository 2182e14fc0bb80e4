// The scan-line decoder: the codes of one line into its decoded bytes.
#ifndef IMGFILTER_READER_LINE_DECODER_H
#define IMGFILTER_READER_LINE_DECODER_H

#include <cstdint>

#include "reader/byte_source.h"
#include "reader/reading_profile.h"

namespace imgfilter {

// What decoding a line leaves for the caller, and how the file counts.
struct LineCodeState {
    // How many times the line just decoded stands (vertical replication);
    // set to 1 by the caller before each line.
    uint32_t repeats = 1;
    // Bytes that one unit of a run's count stands for: 1, or the bytes of
    // a pixel in files that count runs in pixels.
    uint32_t countUnit = 1;
    // Bytes of each row of the line (its plane rows), at whose ends a
    // profile that tolerates overlong runs cuts them; 0 for one row.
    int32_t rowLength = 0;
};

enum class LineOutcome {
    complete,    // exactly lineLength bytes decoded; the source is at the next line
    overrun,     // a run would have reached past the end of the line
    endOfInput,  // a byte the codes needed was not in the file
};

// Decodes one line into line[0, lineLength). Nothing is ever written at or
// beyond lineLength; a line of length 0 or less takes no input. After any
// outcome but complete, the line's bytes are unspecified.
//
// With a profile that expands vertical replication, a `00 00 FF n` record
// in the line sets state.repeats to n (1 for n = 0: the line stands once).
// With a profile that tolerates overlong runs, the line is decoded in rows
// of state.rowLength bytes, and a run that reaches past the end of its row
// takes all of its input and writes the bytes that fit; the next code
// begins the next row. Only a profile that reads every header counts runs
// in state.countUnit; the others count bytes.
template <ReadingProfile profile>
[[nodiscard]] LineOutcome decodeLine(ByteSource& source, uint8_t* line, int32_t lineLength,
                                     uint32_t patternLength, LineCodeState& state);

// The exact profile's decoder, in which no line repeats.
[[nodiscard]] inline LineOutcome decodeLine(ByteSource& source, uint8_t* line, int32_t lineLength,
                                            uint32_t patternLength) {
    LineCodeState state;
    return decodeLine<exactProfile>(source, line, lineLength, patternLength, state);
}

}  // namespace imgfilter

#endif

// The scan-line decoder: the codes of one line into its decoded bytes.
#ifndef IMGFILTER_READER_LINE_DECODER_H
#define IMGFILTER_READER_LINE_DECODER_H

#include <cstdint>

#include "reader/byte_source.h"
#include "reader/reading_profile.h"

namespace imgfilter {

// What decoding a line leaves for the caller, and how the file counts.
struct LineCodeState {
    // How many times the line just decoded stands as its vertical
    // replication record asks (1 without one); set to 1 by the caller
    // before each line, and honoured or not as the file's description says.
    uint32_t repeats = 1;
    // Bytes that one unit of a run's count stands for: 1, or the bytes of
    // a pixel in files that count runs in pixels.
    uint32_t countUnit = 1;
    // Bytes of each row of the line (its plane rows), at whose ends the
    // rule that cuts overlong runs cuts them; 0 for one row.
    int32_t rowLength = 0;
};

enum class LineOutcome {
    complete,    // exactly lineLength bytes decoded; the source is at the next line
    overrun,     // a run would have reached past the end of the line
    endOfInput,  // a byte the codes needed was not in the file
};

// What a run that reaches past the end of its line or row does: end the
// load (the codes running across the line's plane rows, as one row), or
// take all of its input and write the bytes that fit its row, the line
// being decoded a row at a time.
enum class OverrunRule { fail, cutAtRowEnd };

// The one place where the line decoder asks the profile.
[[nodiscard]] constexpr OverrunRule overrunRuleOf(const ReadingProfile& profile) {
    return profile.toleratesOverlongRuns ? OverrunRule::cutAtRowEnd : OverrunRule::fail;
}

// Decodes one line into line[0, lineLength). Nothing is ever written at or
// beyond lineLength; a line of length 0 or less takes no input. After any
// outcome but complete, the line's bytes are unspecified.
//
// A `00 00 FF n` record in the line sets state.repeats to n (1 for n = 0);
// other line-repeat records take up four bytes. Runs are counted in units
// of state.countUnit bytes. Under OverrunRule::cutAtRowEnd the line is
// decoded in rows of state.rowLength bytes, and a run that reaches past
// the end of its row takes all of its input and writes the bytes that fit;
// the next code begins the next row.
//
// Each library holds the rule of its own profile.
template <OverrunRule rule>
[[nodiscard]] LineOutcome decodeLineUnder(ByteSource& source, uint8_t* line, int32_t lineLength,
                                          uint32_t patternLength, LineCodeState& state);

// The decoder as a profile reads lines.
template <ReadingProfile profile>
[[nodiscard]] inline LineOutcome decodeLine(ByteSource& source, uint8_t* line, int32_t lineLength,
                                            uint32_t patternLength, LineCodeState& state) {
    return decodeLineUnder<overrunRuleOf(profile)>(source, line, lineLength, patternLength, state);
}

// A line counted in bytes, in one row, as a profile reads it (the exact
// one unless named); what its vertical replication records say is
// dropped. A template, so that only the objects that call it instantiate
// the exact profile's decoder.
template <ReadingProfile profile = exactProfile>
[[nodiscard]] inline LineOutcome decodeLine(ByteSource& source, uint8_t* line, int32_t lineLength,
                                            uint32_t patternLength) {
    LineCodeState state;
    return decodeLine<profile>(source, line, lineLength, patternLength, state);
}

}  // namespace imgfilter

#endif

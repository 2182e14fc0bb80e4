// The scan-line decoder: the codes of one line into its decoded bytes.
#ifndef IMGFILTER_READER_LINE_DECODER_H
#define IMGFILTER_READER_LINE_DECODER_H

#include <cstdint>

#include "reader/byte_source.h"

namespace imgfilter {

enum class LineOutcome {
    complete,    // exactly lineLength bytes decoded; the source is at the next line
    overrun,     // a run would have reached past the end of the line
    endOfInput,  // a byte the codes needed was not in the file
};

// Decodes one line into line[0, lineLength). Nothing is ever written at or
// beyond lineLength; a line of length 0 or less takes no input. After any
// outcome but complete, the line's bytes are unspecified.
[[nodiscard]] LineOutcome decodeLine(ByteSource& source, uint8_t* line, int32_t lineLength,
                                     uint32_t patternLength);

}  // namespace imgfilter

#endif

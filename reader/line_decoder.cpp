#include "reader/line_decoder.h"

#include <cstring>

#include "imgformat/scanline_codes.h"

namespace imgfilter {

namespace {

// Repeats the `unit` bytes at run[0] until `total` bytes are filled, by
// block copies of what is already in place, doubling each time.
void repeatPattern(uint8_t* run, uint32_t unit, int64_t total) {
    if (unit == 1) {
        std::memset(run + 1, run[0], static_cast<size_t>(total - 1));
        return;
    }
    int64_t filled = unit;
    while (filled < total) {
        const int64_t chunk = filled < total - filled ? filled : total - filled;
        std::memcpy(run + filled, run, static_cast<size_t>(chunk));
        filled += chunk;
    }
}

}  // namespace

// Each run writes every byte it covers (zero runs included), so a line that
// completes holds exactly its decoded bytes without clearing it first; a
// line that fails is never delivered.
LineOutcome decodeLine(ByteSource& source, uint8_t* line, int32_t lineLength,
                       uint32_t patternLength) {
    const int64_t length = lineLength;
    int64_t n = 0;
    while (n < length) {
        uint8_t code;
        if (!nextByte(source, code)) {
            return LineOutcome::endOfInput;
        }
        if (code == codePatternEscape) {
            uint8_t count;
            if (!nextByte(source, count)) {
                return LineOutcome::endOfInput;
            }
            if (count == codeLineRepeatMarker) {
                // A line-repeat record: its two bytes are passed over and
                // nothing is repeated; the line goes on with the next code.
                if (!skipByte(source) || !skipByte(source)) {
                    return LineOutcome::endOfInput;
                }
                continue;
            }
            const int64_t runLength = static_cast<int64_t>(count) * patternLength;
            if (n + runLength > length) {
                return LineOutcome::overrun;
            }
            if (patternLength == 0) {
                continue;
            }
            if (!takeBytes(source, line + n, patternLength)) {
                return LineOutcome::endOfInput;
            }
            repeatPattern(line + n, patternLength, runLength);
            n += runLength;
        } else if (code == codeLiteralEscape) {
            uint8_t count;
            if (!nextByte(source, count)) {
                return LineOutcome::endOfInput;
            }
            if (n + count > length) {
                return LineOutcome::overrun;
            }
            if (!takeBytes(source, line + n, count)) {
                return LineOutcome::endOfInput;
            }
            n += count;
        } else {
            const int32_t runLength = code & codeRunLengthMask;
            if (n + runLength > length) {
                return LineOutcome::overrun;
            }
            const int fill = (code & codeSolidOnesFlag) != 0 ? 0xFF : 0x00;
            std::memset(line + n, fill, static_cast<size_t>(runLength));
            n += runLength;
        }
    }
    return LineOutcome::complete;
}

}  // namespace imgfilter

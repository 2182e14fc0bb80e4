#include "reader/line_decoder.h"

#include <cstring>

#include "imgformat/scanline_codes.h"

// Code that runs only for files with writers' slips is kept out of line, so
// that the loop over well-formed codes stays as tight as without it.
#if defined(__GNUC__) || defined(__clang__)
#define IMGFILTER_COLD_PATH __attribute__((noinline, cold))
#else
#define IMGFILTER_COLD_PATH
#endif

namespace imgfilter {

namespace {

// The longest code that the fast path takes without going through the
// source: a line-repeat record (4 bytes). A pattern run of one byte takes
// 3, a solid run 1; literal and longer pattern runs take their 2 header
// bytes here and their data in one block.
constexpr uint32_t fastCodeBytes = 4;

inline void store4(uint8_t* at, uint64_t word) {
    const auto low = static_cast<uint32_t>(word);
    std::memcpy(at, &low, 4);
}

// Writes exactly `count` bytes at `at` from `word`, whose 8 bytes (in
// memory order) are the first 8 bytes of a run with a period that divides
// 8, and count a multiple of that period. The stores are 16 bytes wide,
// the last ones overlapping the ones before at offsets that are multiples
// of the period, so every byte gets the value its position calls for.
// Runs are at most a line long and mostly short, where a call to memset
// costs more than the stores; and memset with a length the compiler can
// bound is expanded as `rep stos`, which is slower still at these sizes.
inline void fillPeriodic(uint8_t* at, uint64_t word, uint32_t count) {
    if (count >= 16) {
        uint8_t block[16];
        std::memcpy(block, &word, 8);
        std::memcpy(block + 8, &word, 8);
        if (count >= 32) {
            // Two stores a step: a run of 127 bytes takes 3 steps and the
            // last 32 bytes.
            for (uint32_t i = 0; i + 32 < count; i += 32) {
                std::memcpy(at + i, block, 16);
                std::memcpy(at + i + 16, block, 16);
            }
            std::memcpy(at + count - 32, block, 16);
        } else {
            std::memcpy(at, block, 16);
        }
        std::memcpy(at + count - 16, block, 16);
    } else if (count >= 8) {
        std::memcpy(at, &word, 8);
        std::memcpy(at + count - 8, &word, 8);
    } else if (count >= 4) {
        store4(at, word);
        store4(at + count - 4, word);
    } else if (count > 0) {
        uint8_t bytes[8];
        std::memcpy(bytes, &word, 8);
        at[0] = bytes[0];
        at[count >> 1] = bytes[count >> 1];
        at[count - 1] = bytes[count - 1];
    }
}

// `count` bytes of `value`.
inline void fillRun(uint8_t* at, uint8_t value, uint32_t count) {
    fillPeriodic(at, 0x0101010101010101ull * value, count);
}

// A fill of one or more solid runs: the C library's memset is faster than
// the 16-byte stores once a fill is a few hundred bytes long.
inline void fillSolid(uint8_t* at, uint8_t value, uint32_t count) {
    if (count > 256) {
        std::memset(at, value, count);
    } else {
        fillRun(at, value, count);
    }
}

// Copies exactly `count` bytes (at most 255, from the read buffer into the
// line, which never overlap) in blocks of 16, the last block overlapping
// the one before it; shorter counts go as two overlapping words. Like
// fillPeriodic, this keeps the compiler from expanding a bounded memcpy as
// `rep movs`.
inline void copyBytes(uint8_t* to, const uint8_t* from, uint32_t count) {
    if (count >= 16) {
        uint32_t i = 0;
        for (; i + 16 < count; i += 16) {
            std::memcpy(to + i, from + i, 16);
        }
        std::memcpy(to + count - 16, from + count - 16, 16);
    } else if (count >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + count - 8, from + count - 8, 8);
    } else if (count >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + count - 4, from + count - 4, 4);
    } else if (count > 0) {
        to[0] = from[0];
        to[count >> 1] = from[count >> 1];
        to[count - 1] = from[count - 1];
    }
}

// Repeats the `unit` bytes at run[0] until `total` bytes are filled (total
// a multiple of unit, at least unit). Short patterns are written from a
// copy held apart from the line, not by reading back bytes just written:
// that would chain every 16-byte store to the load before it.
void repeatPattern(uint8_t* run, uint32_t unit, uint32_t total) {
    if (unit == 1 || unit == 2 || unit == 4 || unit == 8) {
        // Eight bytes of the run make a word that every store repeats.
        uint8_t first[8];
        for (uint32_t i = 0; i < 8; ++i) {
            first[i] = i < unit ? run[i] : first[i - unit];
        }
        uint64_t word;
        std::memcpy(&word, first, 8);
        fillPeriodic(run, word, total);
        return;
    }
    if (unit == 16) {
        uint8_t block[16];
        std::memcpy(block, run, 16);
        for (uint32_t i = 16; i < total; i += 16) {
            std::memcpy(run + i, block, 16);
        }
        return;
    }
    if (unit < 32) {
        // 32-byte stores of the pattern laid out twice over or more, at a
        // stride of the most whole patterns that fit in 32 bytes; the
        // stores overlap with equal bytes. The last part of the run, less
        // than 32 bytes, is copied exactly.
        uint8_t block[64];
        std::memcpy(block, run, unit);
        for (uint32_t i = unit; i < 64; ++i) {
            block[i] = block[i - unit];
        }
        const uint32_t stride = unit * (32 / unit);
        uint32_t i = 0;
        for (; i + 32 <= total; i += stride) {
            std::memcpy(run + i, block, 32);
        }
        copyBytes(run + i, block, total - i);
        return;
    }
    // A long pattern: block copies that double what is in place.
    uint32_t filled = unit;
    while (filled < total) {
        const uint32_t chunk = filled < total - filled ? filled : total - filled;
        std::memcpy(run + filled, run, chunk);
        filled += chunk;
    }
}

enum class CodeOutcome { decoded, overrun, endOfInput };

// The count of a vertical-replication record's last byte: 0 stands for 1.
inline uint32_t repeatCount(uint8_t countByte) { return countByte == 0 ? 1u : countByte; }

// The rest of a pattern run that reaches past the line: the pattern is
// taken whole, and the `fit` bytes of its repeats that fit are written.
bool takeOverlongPattern(ByteSource& source, uint8_t* run, uint32_t fit, uint32_t patternLength) {
    const uint32_t placed = fit < patternLength ? fit : patternLength;
    if (!takeBytes(source, run, placed) || !skipBytes(source, patternLength - placed)) {
        return false;
    }
    for (uint32_t i = placed; i < fit; ++i) {
        run[i] = run[i - patternLength];
    }
    return true;
}

// How a file counts its runs: in bytes, or in units of state.countUnit
// bytes. Decoding is compiled for each, so that counting bytes costs
// nothing.
enum class RunCounting { bytes, units };

// The bytes that `count` units of a run stand for.
template <RunCounting counting>
inline uint32_t countedBytes(uint32_t count, const LineCodeState& state) {
    if constexpr (counting == RunCounting::units) {
        return count * state.countUnit;
    } else {
        (void)state;
        return count;
    }
}

// Decodes the code at the source's position through nextByte, skipByte and
// takeBytes, so that it may be split between loads anywhere. Adds the
// bytes it writes to n.
template <ReadingProfile profile, RunCounting counting>
CodeOutcome decodeCode(ByteSource& source, uint8_t* line, int64_t& n, int64_t length,
                       uint32_t patternLength, LineCodeState& state) {
    uint8_t code;
    if (!nextByte(source, code)) {
        return CodeOutcome::endOfInput;
    }
    if (code == codePatternEscape) {
        uint8_t count;
        if (!nextByte(source, count)) {
            return CodeOutcome::endOfInput;
        }
        if (count == codeLineRepeatMarker) {
            // A line-repeat record: without vertical replication its two
            // bytes are passed over and nothing is repeated; the line goes
            // on with the next code.
            uint8_t marker;
            uint8_t repeatByte;
            if (!nextByte(source, marker) || !nextByte(source, repeatByte)) {
                return CodeOutcome::endOfInput;
            }
            if constexpr (profile.expandsVerticalReplication) {
                if (marker == codeVerticalReplicationMarker) {
                    state.repeats = repeatCount(repeatByte);
                }
            }
            return CodeOutcome::decoded;
        }
        const int64_t runLength =
            static_cast<int64_t>(countedBytes<counting>(count, state)) * patternLength;
        if (n + runLength > length) {
            if constexpr (profile.toleratesOverlongRuns) {
                const auto fit = static_cast<uint32_t>(length - n);
                if (!takeOverlongPattern(source, line + n, fit, patternLength)) {
                    return CodeOutcome::endOfInput;
                }
                n = length;
                return CodeOutcome::decoded;
            } else {
                return CodeOutcome::overrun;
            }
        }
        if (patternLength == 0) {
            return CodeOutcome::decoded;
        }
        if (!takeBytes(source, line + n, patternLength)) {
            return CodeOutcome::endOfInput;
        }
        // runLength fits 32 bits: it is at most the line's int32 length.
        repeatPattern(line + n, patternLength, static_cast<uint32_t>(runLength));
        n += runLength;
        return CodeOutcome::decoded;
    }
    if (code == codeLiteralEscape) {
        uint8_t countByte;
        if (!nextByte(source, countByte)) {
            return CodeOutcome::endOfInput;
        }
        const uint32_t count = countedBytes<counting>(countByte, state);
        if (n + count > length) {
            if constexpr (profile.toleratesOverlongRuns) {
                const auto fit = static_cast<uint32_t>(length - n);
                if (!takeBytes(source, line + n, fit) || !skipBytes(source, count - fit)) {
                    return CodeOutcome::endOfInput;
                }
                n = length;
                return CodeOutcome::decoded;
            } else {
                return CodeOutcome::overrun;
            }
        }
        if (!takeBytes(source, line + n, count)) {
            return CodeOutcome::endOfInput;
        }
        n += count;
        return CodeOutcome::decoded;
    }
    uint32_t runLength = countedBytes<counting>(code & codeRunLengthMask, state);
    if (n + runLength > length) {
        if constexpr (profile.toleratesOverlongRuns) {
            runLength = static_cast<uint32_t>(length - n);
        } else {
            return CodeOutcome::overrun;
        }
    }
    fillRun(line + n, (code & codeSolidOnesFlag) != 0 ? 0xFF : 0x00, runLength);
    n += runLength;
    return CodeOutcome::decoded;
}

// The end of the row after the one that ends at `end`: rows of rowLength
// bytes, the last one cut at the line's length.
inline int64_t rowEndAfter(int64_t end, int32_t rowLength, int64_t length) {
    if (rowLength <= 0 || end + rowLength >= length) {
        return length;
    }
    return end + rowLength;
}

// A code of the fast path that reaches past the end of its row: an
// overrun, or, when the profile tolerates overlong runs, the code taken
// again from its first byte through the source and cut at the row's end.
template <ReadingProfile profile, RunCounting counting>
IMGFILTER_COLD_PATH CodeOutcome takeOverlongCode(ByteSource& source, uint32_t codeStart, uint8_t* line, int64_t& n,
                             int64_t end, uint32_t patternLength, LineCodeState& state) {
    if constexpr (profile.toleratesOverlongRuns) {
        source.position = codeStart;
        return decodeCode<profile, counting>(source, line, n, end, patternLength, state);
    } else {
        (void)source;
        (void)codeStart;
        (void)line;
        (void)n;
        (void)end;
        (void)patternLength;
        (void)state;
        return CodeOutcome::overrun;
    }
}

// The line's outcome for a code that did not decode.
inline LineOutcome lineOutcomeOf(CodeOutcome outcome) {
    return outcome == CodeOutcome::overrun ? LineOutcome::overrun : LineOutcome::endOfInput;
}

// Whether a line is decoded as one row or in rows of state.rowLength
// bytes; decoding is compiled for each, so that one row pays nothing for
// the rows' ends.
enum class LineRows { one, several };

// Rows end lazily: a code that would reach past the end of the row being
// decoded is first checked for beginning the next one, and when it does
// (n stands at the row's end) the next row's end is taken and the code
// decoded again. Only a code that starts inside a row and reaches past
// its end is overlong. Well-formed files take this turn once a row rather
// than a test after every code.
template <LineRows rows>
inline bool startsNextRow(int64_t n, int64_t& end, int32_t rowLength, int64_t length) {
    if constexpr (rows == LineRows::several) {
        if (n == end && end < length) {
            end = rowEndAfter(end, rowLength, length);
            return true;
        }
    } else {
        (void)n;
        (void)end;
        (void)rowLength;
        (void)length;
    }
    return false;
}

// A code of the fast path that reaches past the end of its row: the next
// row begins with it (position back at the code, to decode it again), or
// it is overlong (taken and cut through the source, position after it).
// False when it ends the line instead, with the outcome in `failure`.
template <ReadingProfile profile, RunCounting counting, LineRows rows>
inline bool passRowEnd(ByteSource& source, uint32_t codeStart, uint8_t* line, int64_t& n,
                       int64_t& end, int64_t length, uint32_t patternLength, LineCodeState& state,
                       uint32_t& position, CodeOutcome& failure) {
    if (startsNextRow<rows>(n, end, state.rowLength, length)) {
        position = codeStart;
        return true;
    }
    failure = takeOverlongCode<profile, counting>(source, codeStart, line, n, end, patternLength, state);
    position = source.position;
    return failure == CodeOutcome::decoded;
}

// Each run writes every byte it covers (zero runs included), so a line that
// completes holds exactly its decoded bytes without clearing it first; a
// line that fails is never delivered.
//
// Most codes lie wholly inside the current load with bytes to spare after
// them. Those are taken straight from the read buffer through a local
// cursor: the line is written through a byte pointer, which the compiler
// must assume may alias the source's fields, so working on the fields
// themselves would store and reload them around every byte written. No
// refill can fall inside such a code, since the cursor stays below what
// the load delivered, and so below readBufferSize. Near the end of a load
// one code at a time goes through the source, which refills exactly as
// taking its bytes one by one would.
//
// A code that would reach past the end of its row goes through the source
// too when the profile tolerates overlong runs, so that its input is taken
// exactly as the byte-by-byte path takes it. Decoded in several rows, no
// code writes across the end of a row, and the next row begins with the
// next code.
template <ReadingProfile profile, RunCounting counting, LineRows rows>
LineOutcome decodeCountedLine(ByteSource& source, uint8_t* line, int32_t lineLength,
                              uint32_t patternLength, LineCodeState& state) {
    const int64_t length = lineLength;
    const uint8_t* const buffer = source.readBuffer;
    uint32_t position = source.position;
    uint32_t available = source.available;
    int64_t n = 0;
    // The end of the row being decoded.
    int64_t end = length;
    CodeOutcome failure = CodeOutcome::decoded;
    if constexpr (rows == LineRows::several) {
        end = rowEndAfter(0, state.rowLength, length);
    }
    while (n < length) {
        // position can stand past what a short first load delivered (a file
        // shorter than its header); the source then reports the end of input.
        if (position >= available || available - position <= fastCodeBytes) {
            if constexpr (rows == LineRows::several) {
                if (n == end) {
                    end = rowEndAfter(end, state.rowLength, length);
                }
            }
            source.position = position;
            const CodeOutcome outcome =
                decodeCode<profile, counting>(source, line, n, end, patternLength, state);
            if (outcome != CodeOutcome::decoded) {
                return lineOutcomeOf(outcome);
            }
            position = source.position;
            available = source.available;
            continue;
        }
        const uint8_t code = buffer[position];
        const uint32_t runLength = countedBytes<counting>(code & codeRunLengthMask, state);
        const uint32_t codeStart = position;
        if (runLength != 0) {
            // A solid run of zeros (0x01 to 0x7F) or of ones (0x81 to 0xFF).
            if (n + runLength > end) {
                if (!passRowEnd<profile, counting, rows>(source, codeStart, line, n, end, length,
                                                         patternLength, state, position, failure)) {
                    return lineOutcomeOf(failure);
                }
                available = source.available;
                continue;
            }
            // Long stretches are coded as the longest run again and again
            // (127 bytes each); they are filled in one go. The codes taken
            // together stay below what the load delivered, so no refill
            // falls among them, and each must fit the line, or the one that
            // does not is left for the next turn to report.
            uint32_t total = runLength;
            position += 1;
            while (runLength == longestRun && position + 1 < available && buffer[position] == code &&
                   n + total + runLength <= end) {
                total += runLength;
                position += 1;
            }
            fillSolid(line + n, (code & codeSolidOnesFlag) != 0 ? 0xFF : 0x00, total);
            n += total;
            continue;
        }
        const uint8_t countByte = buffer[position + 1];
        position += 2;
        if (code == codeLiteralEscape) {
            const uint32_t count = countedBytes<counting>(countByte, state);
            if (n + count > end) {
                if (!passRowEnd<profile, counting, rows>(source, codeStart, line, n, end, length,
                                                         patternLength, state, position, failure)) {
                    return lineOutcomeOf(failure);
                }
                available = source.available;
                continue;
            }
            if (available - position > count) {
                copyBytes(line + n, buffer + position, count);
                position += count;
            } else {
                source.position = position;
                if (!takeBytes(source, line + n, count)) {
                    return LineOutcome::endOfInput;
                }
                position = source.position;
                available = source.available;
            }
            n += count;
            continue;
        }
        if (countByte == codeLineRepeatMarker) {
            // A line-repeat record: without vertical replication its two
            // bytes are passed over and nothing is repeated; the line goes
            // on with the next code.
            if constexpr (profile.expandsVerticalReplication) {
                if (buffer[position] == codeVerticalReplicationMarker) {
                    state.repeats = repeatCount(buffer[position + 1]);
                }
            }
            position += 2;
            continue;
        }
        const uint32_t count = countedBytes<counting>(countByte, state);
        const int64_t total = static_cast<int64_t>(count) * patternLength;
        if (n + total > end) {
            if (!passRowEnd<profile, counting, rows>(source, codeStart, line, n, end, length,
                                                     patternLength, state, position, failure)) {
                return lineOutcomeOf(failure);
            }
            available = source.available;
            continue;
        }
        if (patternLength == 1) {
            // A long stretch is the longest run repeated (00 7F v, 00 7F v,
            // ...); it is filled in one go, as solid runs are above.
            const uint8_t value = buffer[position];
            uint32_t filled = count;
            position += 1;
            while (countByte == longestRun && position + 3 < available &&
                   buffer[position] == codePatternEscape && buffer[position + 1] == countByte &&
                   buffer[position + 2] == value && n + filled + count <= end) {
                filled += count;
                position += 3;
            }
            fillSolid(line + n, value, filled);
            n += filled;
            continue;
        }
        if (patternLength == 0) {
            continue;
        }
        if (available - position > patternLength) {
            if (patternLength <= 255) {
                copyBytes(line + n, buffer + position, patternLength);
            } else {
                std::memcpy(line + n, buffer + position, patternLength);
            }
            position += patternLength;
        } else {
            source.position = position;
            if (!takeBytes(source, line + n, patternLength)) {
                return LineOutcome::endOfInput;
            }
            position = source.position;
            available = source.available;
        }
        // total fits 32 bits: it is at most the line's int32 length.
        repeatPattern(line + n, patternLength, static_cast<uint32_t>(total));
        n += total;
    }
    source.position = position;
    return LineOutcome::complete;
}

}  // namespace

template <ReadingProfile profile>
LineOutcome decodeLine(ByteSource& source, uint8_t* line, int32_t lineLength,
                       uint32_t patternLength, LineCodeState& state) {
    if constexpr (profile.toleratesOverlongRuns) {
        const bool oneRow = state.rowLength <= 0 || state.rowLength >= lineLength;
        if (state.countUnit != 1) {
            return oneRow ? decodeCountedLine<profile, RunCounting::units, LineRows::one>(
                                source, line, lineLength, patternLength, state)
                          : decodeCountedLine<profile, RunCounting::units, LineRows::several>(
                                source, line, lineLength, patternLength, state);
        }
        if (!oneRow) {
            return decodeCountedLine<profile, RunCounting::bytes, LineRows::several>(
                source, line, lineLength, patternLength, state);
        }
    }
    return decodeCountedLine<profile, RunCounting::bytes, LineRows::one>(source, line, lineLength,
                                                                         patternLength, state);
}

template LineOutcome decodeLine<exactProfile>(ByteSource&, uint8_t*, int32_t, uint32_t,
                                              LineCodeState&);
template LineOutcome decodeLine<completeProfile>(ByteSource&, uint8_t*, int32_t, uint32_t,
                                                 LineCodeState&);

}  // namespace imgfilter

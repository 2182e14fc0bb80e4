#include "reader/line_decoder.h"

#include "imgformat/scanline_codes.h"
#include "reader/line_stores.h"

// Code that runs only when a code's data reaches past the end of a load is
// kept out of line and cold, so that the loop over the codes inside a load
// stays as tight as without it. Code that runs once a load, near its end,
// is kept out of line too, but compiled for speed: with small read buffers
// it runs every few codes. Code that must stay in the loop that calls it,
// where the loop's variables live in registers, is inlined whatever the
// compiler would weigh. The functions that hold a line's loop start on a
// 64-byte boundary: how fast that loop runs depends, on some processors, on
// where its branches fall against the lines the code is fetched in, and
// without the alignment that would change with every edit elsewhere.
#if defined(__GNUC__) || defined(__clang__)
#define IMGFILTER_COLD_PATH __attribute__((noinline, cold))
#define IMGFILTER_OUT_OF_LINE __attribute__((noinline))
#define IMGFILTER_ALWAYS_INLINE inline __attribute__((always_inline))
#define IMGFILTER_LOOP_ALIGNED __attribute__((aligned(64)))
#else
#define IMGFILTER_COLD_PATH
#define IMGFILTER_OUT_OF_LINE
#define IMGFILTER_ALWAYS_INLINE inline
#define IMGFILTER_LOOP_ALIGNED
#endif

namespace imgfilter {

namespace {

// The count of a vertical-replication record's last byte: 0 stands for 1.
inline uint32_t repeatCount(uint8_t countByte) { return countByte == 0 ? 1u : countByte; }

// How a file counts its runs: in bytes, or in units of state.countUnit
// bytes. Decoding is compiled for each, so that counting bytes costs
// nothing.
enum class RunCounting { bytes, units };

// The bytes that `count` units of a run stand for.
template <RunCounting counting>
inline uint32_t countedBytes(uint32_t count, uint32_t countUnit) {
    if constexpr (counting == RunCounting::units) {
        return count * countUnit;
    } else {
        (void)countUnit;
        return count;
    }
}

// Whether a line is decoded as one row or in rows of state.rowLength
// bytes; decoding is compiled for each, so that one row pays nothing for
// the rows' ends.
enum class LineRows { one, several };

// The end of the row after the one that ends at `end`: rows of rowLength
// bytes, the last one cut at the line's length. (Unused where lines are
// never decoded in rows, under the rule that fails on an overrun.)
[[maybe_unused]] inline int64_t rowEndAfter(int64_t end, int32_t rowLength, int64_t length) {
    if (rowLength <= 0 || end + rowLength >= length) {
        return length;
    }
    return end + rowLength;
}

// The line being decoded and what its codes are measured by.
struct LineTarget {
    uint8_t* line;
    int64_t length;
    int32_t rowLength;
    uint32_t countUnit;
    uint32_t patternLength;
};

// Where the bytes of a code are read from: bytes[position, available) is
// one contiguous span. Mostly that is what is left of the current load,
// kept in a local copy of the source's place: the line is written through
// a byte pointer, which the compiler must assume may alias the source's
// fields, so working on the fields themselves would store and reload them
// around every byte written.
struct CodeWindow {
    const uint8_t* bytes;
    uint32_t position;
    uint32_t available;
};

// Where the header of the code being decoded lies: in the current load,
// with bytes to spare after it, or in the carry, a few bytes taken through
// the source because the code may reach past the end of the load. A
// carried code takes all of its data through the source.
enum class HeaderPlace { load, carry };

// The longest header a code has: a line-repeat record (4 bytes). A solid
// run takes 1, a literal and a pattern run 2 before their data.
constexpr uint32_t longestHeader = 4;

// Whether the load holds the whole header of the code at the window's
// position and a byte beyond it, so that taking the header (or the header
// of a one-byte pattern run and its byte) cannot take the last byte of the
// load, after which the source would refill at once. The position can
// stand past what a short first load delivered (a file shorter than its
// header); the source then reports the end of input.
inline bool holdsHeader(const CodeWindow& window) {
    return window.position < window.available && window.available - window.position > longestHeader;
}

// The window goes on from the source's place.
inline void followSource(CodeWindow& window, const ByteSource& source) {
    window.position = source.position;
    window.available = source.available;
}

// Takes the header of the code at the source's position into `carry`,
// byte by byte, so that a refill falls exactly where taking the code's
// bytes one by one puts it. The first two bytes tell how long the header
// is. Returns the bytes taken, 0 when the input ended first.
IMGFILTER_OUT_OF_LINE uint32_t carryHeader(ByteSource& source, uint8_t (&carry)[longestHeader]) {
    if (!nextByte(source, carry[0])) {
        return 0;
    }
    if (carry[0] != codePatternEscape && carry[0] != codeLiteralEscape) {
        return 1;
    }
    if (!nextByte(source, carry[1])) {
        return 0;
    }
    if (carry[0] == codeLiteralEscape || carry[1] != codeLineRepeatMarker) {
        return 2;
    }
    return nextByte(source, carry[2]) && nextByte(source, carry[3]) ? 4 : 0;
}

// Takes `count` bytes of a code's data through the source into `to`, or
// passes over them when `to` is null.
IMGFILTER_COLD_PATH bool takeDataFromSource(ByteSource& source, uint8_t* to, uint32_t count) {
    return to != nullptr ? takeBytes(source, to, count) : skipBytes(source, count);
}

// The rest of a code's data after the window's part: through the source,
// which refills as taking the bytes one by one would; the window then goes
// on from the source's place. A carried code's data lies in the source
// whole.
template <HeaderPlace place>
inline bool takeRestFromSource(ByteSource& source, CodeWindow& window, uint8_t* to,
                               uint32_t count) {
    if constexpr (place == HeaderPlace::carry) {
        (void)window;
        return takeDataFromSource(source, to, count);
    } else {
        source.position = window.position;
        const bool taken = takeDataFromSource(source, to, count);
        followSource(window, source);
        return taken;
    }
}

// Whether the window holds `count` bytes of data and more, so that no
// refill can fall among them.
template <HeaderPlace place>
inline bool holdsData(const CodeWindow& window, uint32_t count) {
    return place == HeaderPlace::load && window.available - window.position > count;
}

// Takes `count` bytes of a code's data into `to`: from the window when it
// holds them, otherwise through the source.
template <HeaderPlace place>
inline bool takeData(ByteSource& source, CodeWindow& window, uint8_t* to, uint32_t count) {
    if (holdsData<place>(window, count)) [[likely]] {
        copyData(to, window.bytes + window.position, count);
        window.position += count;
        return true;
    }
    return takeRestFromSource<place>(source, window, to, count);
}

// Passes over `count` bytes of a code's data, as takeData takes them.
template <HeaderPlace place>
inline bool skipData(ByteSource& source, CodeWindow& window, uint32_t count) {
    if (holdsData<place>(window, count)) {
        window.position += count;
        return true;
    }
    return takeRestFromSource<place>(source, window, nullptr, count);
}

// The byte of a one-byte pattern run: in the load it follows the header
// (holdsHeader leaves room for it); a carried run takes it through the
// source.
template <HeaderPlace place>
inline bool takePatternByte(ByteSource& source, CodeWindow& window, uint8_t& value) {
    if constexpr (place == HeaderPlace::carry) {
        (void)window;
        return nextByte(source, value);
    } else {
        (void)source;
        value = window.bytes[window.position];
        window.position += 1;
        return true;
    }
}

// Whether `count` bytes from n reach past the end of the row being
// decoded. Rows end lazily: a code that would reach past the end is first
// checked for beginning the next row, and when it does (n stands at the
// row's end) the next row's end is taken and the code measured against it.
// Only a code that starts inside a row and reaches past its end is
// overlong. Well-formed files take this turn once a row rather than a test
// before every code.
template <LineRows rows>
inline bool reachesPastRow(int64_t n, int64_t count, int64_t& end, const LineTarget& layout) {
    if (n + count <= end) [[likely]] {
        return false;
    }
    if constexpr (rows == LineRows::several) {
        if (n == end && end < layout.length) {
            end = rowEndAfter(end, layout.rowLength, layout.length);
            return n + count > end;
        }
    } else {
        (void)layout;
    }
    return true;
}

// The part of an overlong pattern run that fits its row, `fit` bytes: the
// pattern is taken whole, and the bytes of its repeats that fit are
// written.
template <HeaderPlace place>
inline bool takeOverlongPattern(ByteSource& source, CodeWindow& window, uint8_t* run, uint32_t fit,
                                uint32_t patternLength) {
    const uint32_t placed = fit < patternLength ? fit : patternLength;
    if (!takeData<place>(source, window, run, placed) ||
        !skipData<place>(source, window, patternLength - placed)) {
        return false;
    }
    for (uint32_t i = placed; i < fit; ++i) {
        run[i] = run[i - patternLength];
    }
    return true;
}

enum class CodeOutcome { decoded, overrun, endOfInput };

// The line's outcome for a code that did not decode.
inline LineOutcome lineOutcomeOf(CodeOutcome outcome) {
    return outcome == CodeOutcome::overrun ? LineOutcome::overrun : LineOutcome::endOfInput;
}

// Decodes the code whose header starts at the window's position, writing
// from n on and adding the bytes it writes to n; `end` is the end of the
// row being decoded. This is the one place that knows what each code
// does. It is compiled into the line's loop twice, for a header in the
// load and for a carried one, and must be inlined there: a call would take
// the window's and the line's places out of registers.
//
// Each run writes every byte it covers (zero runs included), so a line that
// completes holds exactly its decoded bytes without clearing it first. A
// run that reaches past the end of its row is an overrun, or, under the
// rule that cuts overlong runs, takes all of its input and writes the
// bytes that fit; the next code then begins the next row.
template <OverrunRule rule, RunCounting counting, LineRows rows, HeaderPlace place>
IMGFILTER_ALWAYS_INLINE CodeOutcome decodeCode(ByteSource& source, CodeWindow& window,
                                               const LineTarget& layout, LineCodeState& state,
                                               int64_t& n, int64_t& end) {
    const uint8_t* const header = window.bytes + window.position;
    const uint8_t code = header[0];
    const uint32_t runLength = countedBytes<counting>(code & codeRunLengthMask, layout.countUnit);
    if (runLength != 0) {
        // A solid run of zeros (0x01 to 0x7F) or of ones (0x81 to 0xFF).
        window.position += 1;
        const uint8_t value = (code & codeSolidOnesFlag) != 0 ? 0xFF : 0x00;
        if (reachesPastRow<rows>(n, runLength, end, layout)) [[unlikely]] {
            if constexpr (rule == OverrunRule::cutAtRowEnd) {
                fillRun(layout.line + n, value, static_cast<uint32_t>(end - n));
                n = end;
                return CodeOutcome::decoded;
            } else {
                return CodeOutcome::overrun;
            }
        }
        // Long stretches are coded as the longest run again and again
        // (127 bytes each); they are filled in one go. The codes taken
        // together stay below what the load delivered, so no refill falls
        // among them, and each must fit the row, or the one that does not
        // is left for the next code.
        uint32_t total = runLength;
        while (place == HeaderPlace::load && runLength == longestRun &&
               window.position + 1 < window.available && window.bytes[window.position] == code &&
               n + total + runLength <= end) {
            total += runLength;
            window.position += 1;
        }
        fillSolid(layout.line + n, value, total);
        n += total;
        return CodeOutcome::decoded;
    }
    const uint8_t countByte = header[1];
    if (code == codeLiteralEscape) {
        window.position += 2;
        const uint32_t count = countedBytes<counting>(countByte, layout.countUnit);
        if (reachesPastRow<rows>(n, count, end, layout)) [[unlikely]] {
            if constexpr (rule == OverrunRule::cutAtRowEnd) {
                const auto fit = static_cast<uint32_t>(end - n);
                if (!takeData<place>(source, window, layout.line + n, fit) ||
                    !skipData<place>(source, window, count - fit)) {
                    return CodeOutcome::endOfInput;
                }
                n = end;
                return CodeOutcome::decoded;
            } else {
                return CodeOutcome::overrun;
            }
        }
        if (!takeData<place>(source, window, layout.line + n, count)) {
            return CodeOutcome::endOfInput;
        }
        n += count;
        return CodeOutcome::decoded;
    }
    if (countByte == codeLineRepeatMarker) {
        // A line-repeat record: a vertical replication record notes how
        // many times the line stands, which the caller honours or not; any
        // other is passed over. The line goes on with the next code.
        if (header[2] == codeVerticalReplicationMarker) {
            state.repeats = repeatCount(header[3]);
        }
        window.position += 4;
        return CodeOutcome::decoded;
    }
    window.position += 2;
    const uint32_t patternLength = layout.patternLength;
    const uint32_t count = countedBytes<counting>(countByte, layout.countUnit);
    const int64_t total = static_cast<int64_t>(count) * patternLength;
    if (reachesPastRow<rows>(n, total, end, layout)) [[unlikely]] {
        if constexpr (rule == OverrunRule::cutAtRowEnd) {
            const auto fit = static_cast<uint32_t>(end - n);
            if (!takeOverlongPattern<place>(source, window, layout.line + n, fit, patternLength)) {
                return CodeOutcome::endOfInput;
            }
            n = end;
            return CodeOutcome::decoded;
        } else {
            return CodeOutcome::overrun;
        }
    }
    if (patternLength == 1) {
        // A long stretch is the longest run repeated (00 7F v, 00 7F v,
        // ...); it is filled in one go, as solid runs are above.
        uint8_t value;
        if (!takePatternByte<place>(source, window, value)) {
            return CodeOutcome::endOfInput;
        }
        uint32_t filled = count;
        while (place == HeaderPlace::load && countByte == longestRun &&
               window.position + 3 < window.available &&
               window.bytes[window.position] == codePatternEscape &&
               window.bytes[window.position + 1] == countByte &&
               window.bytes[window.position + 2] == value && n + filled + count <= end) {
            filled += count;
            window.position += 3;
        }
        fillSolid(layout.line + n, value, filled);
        n += filled;
        return CodeOutcome::decoded;
    }
    if (patternLength == 0) {
        return CodeOutcome::decoded;
    }
    if (!takeData<place>(source, window, layout.line + n, patternLength)) {
        return CodeOutcome::endOfInput;
    }
    // total fits 32 bits: it is at most the line's int32 length.
    repeatPattern(layout.line + n, patternLength, static_cast<uint32_t>(total));
    n += total;
    return CodeOutcome::decoded;
}

// A line is one loop over its codes. Most codes lie wholly inside the
// current load with bytes to spare after them; their headers are read
// straight from the read buffer, and no refill can fall inside such a
// code, since the window's position stays below what the load delivered,
// and so below readBufferSize. Near the end of a load the next code's
// header is carried instead, and the code decoded from the carry; the
// window then goes on from wherever that left the source.
template <OverrunRule rule, RunCounting counting, LineRows rows>
IMGFILTER_OUT_OF_LINE IMGFILTER_LOOP_ALIGNED LineOutcome decodeCountedLine(ByteSource& source,
                                                                           uint8_t* line,
                                                                           int32_t lineLength,
                                                                           uint32_t patternLength,
                                                                           LineCodeState& state) {
    const LineTarget layout{line, lineLength, state.rowLength, state.countUnit, patternLength};
    CodeWindow window{source.readBuffer, source.position, source.available};
    int64_t n = 0;
    // The end of the row being decoded.
    int64_t end = layout.length;
    if constexpr (rows == LineRows::several) {
        end = rowEndAfter(0, layout.rowLength, layout.length);
    }
    while (n < layout.length) {
        CodeOutcome outcome;
        if (holdsHeader(window)) [[likely]] {
            outcome = decodeCode<rule, counting, rows, HeaderPlace::load>(source, window, layout,
                                                                          state, n, end);
        } else {
            source.position = window.position;
            // Zeroed only because the compiler cannot see that no more
            // than the carried bytes are read.
            uint8_t carry[longestHeader] = {};
            const uint32_t carried = carryHeader(source, carry);
            if (carried == 0) {
                return LineOutcome::endOfInput;
            }
            CodeWindow carryWindow{carry, 0, carried};
            outcome = decodeCode<rule, counting, rows, HeaderPlace::carry>(source, carryWindow,
                                                                           layout, state, n, end);
            followSource(window, source);
        }
        if (outcome != CodeOutcome::decoded) [[unlikely]] {
            return lineOutcomeOf(outcome);
        }
    }
    source.position = window.position;
    return LineOutcome::complete;
}

}  // namespace

// Picks the loop for the line: counted in bytes or in units, in one row or
// several. Under the rule that fails on an overrun the codes run across the
// line's rows, so the line is one row; under the rule that cuts, each row
// is decoded on its own. Each loop is a function of its own, starting on a
// 64-byte boundary whatever the choice before it.
template <OverrunRule rule>
LineOutcome decodeLineUnder(ByteSource& source, uint8_t* line, int32_t lineLength,
                            uint32_t patternLength, LineCodeState& state) {
    const bool unitCounted = state.countUnit != 1;
    if constexpr (rule == OverrunRule::cutAtRowEnd) {
        if (state.rowLength > 0 && state.rowLength < lineLength) {
            return unitCounted ? decodeCountedLine<rule, RunCounting::units, LineRows::several>(
                                     source, line, lineLength, patternLength, state)
                               : decodeCountedLine<rule, RunCounting::bytes, LineRows::several>(
                                     source, line, lineLength, patternLength, state);
        }
    }
    return unitCounted ? decodeCountedLine<rule, RunCounting::units, LineRows::one>(
                             source, line, lineLength, patternLength, state)
                       : decodeCountedLine<rule, RunCounting::bytes, LineRows::one>(
                             source, line, lineLength, patternLength, state);
}

// The rule of the profile this object is built for, and the failing rule
// as well where the load tries true-colour lines ungrouped, which it takes
// only when no run crosses their ends.
template LineOutcome decodeLineUnder<overrunRuleOf(builtProfile)>(ByteSource&, uint8_t*, int32_t,
                                                                  uint32_t, LineCodeState&);
#if defined(IMGFILTER_COMPLETE_PROFILE)
static_assert(builtProfile.findsUngroupedTrueColour &&
              overrunRuleOf(builtProfile) != OverrunRule::fail);
template LineOutcome decodeLineUnder<OverrunRule::fail>(ByteSource&, uint8_t*, int32_t, uint32_t,
                                                        LineCodeState&);
#endif

}  // namespace imgfilter

#include "reader/stream_decoder.h"

#include <cstring>

#include "imgformat/scanline_codes.h"

namespace imgfilter {

namespace {

using Run = StreamState::Run;

// A count byte of 0 stands for 256 in stream-coded files.
uint32_t streamCount(uint8_t countByte) { return countByte == 0 ? 256u : countByte; }

// Reads the next code and sets up the run it makes; false at the end of
// the input. Records that make no bytes (vertical replication) leave no
// run.
bool startRun(ByteSource& source, uint32_t patternLength, StreamState& state) {
    uint8_t code;
    if (!nextByte(source, code)) {
        return false;
    }
    if (code == codePatternEscape) {
        uint8_t count;
        if (!nextByte(source, count)) {
            return false;
        }
        if (count != codeLineRepeatMarker) {
            state.run = Run::pattern;
            state.remaining = count * patternLength;
            state.phase = 0;
            return takeBytes(source, state.pattern, patternLength);
        }
        uint8_t marker;
        if (!nextByte(source, marker)) {
            return false;
        }
        if (marker != codeVerticalReplicationMarker) {
            state.run = Run::keep;  // the next marker + 1 bytes stay as the line above has them
            state.remaining = marker + 1u;
            return true;
        }
        uint8_t repeats;
        if (!nextByte(source, repeats)) {
            return false;
        }
        state.repeats = streamCount(repeats);
        return true;
    }
    if (code == codeLiteralEscape) {
        uint8_t count;
        if (!nextByte(source, count)) {
            return false;
        }
        state.run = Run::literal;
        state.remaining = streamCount(count);
        return true;
    }
    state.run = Run::fill;
    state.value = (code & codeSolidOnesFlag) != 0 ? 0xFF : 0x00;
    state.remaining = code & codeRunLengthMask;
    return true;
}

// Places up to `room` bytes of the current run at `at`; gives how many, or
// -1 when the input ends inside a literal.
int64_t placeRun(ByteSource& source, uint8_t* at, uint32_t room, uint32_t patternLength,
                 StreamState& state) {
    const uint32_t count = state.remaining < room ? state.remaining : room;
    switch (state.run) {
        case Run::fill: std::memset(at, state.value, count); break;
        case Run::literal:
            if (!takeBytes(source, at, count)) {
                return -1;
            }
            break;
        case Run::pattern:
            for (uint32_t i = 0; i < count; ++i) {
                at[i] = state.pattern[state.phase];
                state.phase = state.phase + 1 == patternLength ? 0 : state.phase + 1;
            }
            break;
        case Run::keep:
        case Run::none: break;
    }
    state.remaining -= count;
    if (state.remaining == 0) {
        state.run = Run::none;
    }
    return count;
}

}  // namespace

LineOutcome decodeStreamLine(ByteSource& source, uint8_t* line, int32_t lineLength,
                             uint32_t patternLength, StreamState& state) {
    int64_t n = 0;
    while (n < lineLength) {
        if (state.run == Run::none) {
            if (!startRun(source, patternLength, state)) {
                return LineOutcome::endOfInput;
            }
            continue;
        }
        const int64_t placed =
            placeRun(source, line + n, static_cast<uint32_t>(lineLength - n), patternLength, state);
        if (placed < 0) {
            return LineOutcome::endOfInput;
        }
        n += placed;
    }
    return LineOutcome::complete;
}

}  // namespace imgfilter

#include "writer/row_encoder.h"

#include <bit>
#include <cstring>

#include "imgformat/scanline_codes.h"

namespace imgfilter {

namespace {

// Runs and literal stretches are found eight bytes at a time. Every word
// is loaded with memcpy (no alignment assumed) and only from bytes inside
// the row; the byte-at-a-time tails give the same answers.
constexpr uint64_t everyByteLow = 0x0101010101010101u;
constexpr uint64_t everyByteHigh = 0x8080808080808080u;
constexpr int32_t wordBytes = 8;
// A run is one byte and at most this many equal bytes after it.
constexpr int32_t longestRunTail = longestRun - 1;

uint64_t loadWord(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Index, in memory order, of the lowest byte of `marks` that has any bit
// set; `marks` is not 0.
int32_t firstMarkedByte(uint64_t marks) {
    if constexpr (std::endian::native == std::endian::little) {
        return std::countr_zero(marks) / 8;
    } else {
        return std::countl_zero(marks) / 8;
    }
}

// Index of the first zero byte of `word` in memory order, or 8. The
// classic test marks the lowest zero byte exactly (borrows only produce
// false marks above a real one), which is all that is asked of it here.
int32_t firstZeroByte(uint64_t word) {
    const uint64_t marks = (word - everyByteLow) & ~word & everyByteHigh;
    if (marks == 0) {
        return wordBytes;
    }
    if constexpr (std::endian::native == std::endian::little) {
        return firstMarkedByte(marks);
    } else {
        // On big-endian machines a borrow runs toward lower addresses, so
        // the marks cannot be trusted for the first zero; look bytewise.
        for (int32_t i = 0; i < wordBytes; ++i) {
            if (((word >> (56 - 8 * i)) & 0xFFu) == 0) {
                return i;
            }
        }
        return wordBytes;
    }
}

// The first position i in [from, rowLength - 1) where row[i] equals
// row[i + 1], that is the first byte that starts a run; rowLength if none.
int32_t findRunStart(const uint8_t* row, int32_t from, int32_t rowLength) {
    int32_t i = from;
    // A word at i and one at i + 1: bytes i to i + 8 must lie in the row.
    while (rowLength - i > wordBytes) {
        const int32_t equalAt = firstZeroByte(loadWord(row + i) ^ loadWord(row + i + 1));
        if (equalAt < wordBytes) {
            return i + equalAt;
        }
        i += wordBytes;
    }
    for (; i + 1 < rowLength; ++i) {
        if (row[i] == row[i + 1]) {
            return i;
        }
    }
    return rowLength;
}

// How many bytes right after row[at] equal it, at most 126, never looking
// past the last byte of the row.
int32_t equalBytesAfter(const uint8_t* row, int32_t at, int32_t rowLength) {
    const int32_t limit = rowLength - at - 1 < longestRunTail ? rowLength - at - 1 : longestRunTail;
    const uint8_t* tail = row + at + 1;
    const uint64_t pattern = row[at] * everyByteLow;
    int32_t k = 0;
    while (limit - k >= wordBytes) {
        const uint64_t differ = loadWord(tail + k) ^ pattern;
        if (differ != 0) {
            return k + firstMarkedByte(differ);
        }
        k += wordBytes;
    }
    if (k == limit) {
        return k;
    }
    if (limit >= wordBytes) {
        // The last word overlaps bytes already known to be equal, so its
        // first difference, if any, lies at k or beyond.
        const uint64_t differ = loadWord(tail + limit - wordBytes) ^ pattern;
        return differ == 0 ? limit : limit - wordBytes + firstMarkedByte(differ);
    }
    while (k < limit && tail[k] == row[at]) {
        ++k;
    }
    return k;
}

// dst[0, count) = src[0, count) in written form.
void copyWritten(uint8_t* dst, const uint8_t* src, int32_t count, uint8_t mask) {
    if (mask == 0) {
        std::memcpy(dst, src, static_cast<size_t>(count));
        return;
    }
    int32_t i = 0;
    for (; count - i >= wordBytes; i += wordBytes) {
        const uint64_t word = ~loadWord(src + i);
        std::memcpy(dst + i, &word, sizeof word);
    }
    for (; i < count; ++i) {
        dst[i] = static_cast<uint8_t>(~src[i]);
    }
}

// One literal run of 1 to 126 bytes, taken from the row as delivered.
WriteOutcome emitLiteral(const uint8_t* bytes, int32_t count, uint8_t mask, OutputBuffer& output) {
    const int32_t codeLength = 2 + count;
    if (codeLength <= output.roomBeforeFull()) {
        uint8_t* at = output.cursor();
        at[0] = codeLiteralEscape;
        at[1] = static_cast<uint8_t>(count);
        copyWritten(at + 2, bytes, count, mask);
        output.advance(codeLength);
        return WriteOutcome::done;
    }
    if (output.emitByte(codeLiteralEscape) == WriteOutcome::failed ||
        output.emitByte(static_cast<uint8_t>(count)) == WriteOutcome::failed) {
        return WriteOutcome::failed;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (output.emitByte(static_cast<uint8_t>(bytes[i] ^ mask)) == WriteOutcome::failed) {
            return WriteOutcome::failed;
        }
    }
    return WriteOutcome::done;
}

// One run of `length` (2 to 127) bytes of the delivered value `value`.
WriteOutcome emitRun(uint8_t value, int32_t length, uint8_t mask, OutputBuffer& output) {
    const uint8_t written = static_cast<uint8_t>(value ^ mask);
    const uint8_t n = static_cast<uint8_t>(length);
    uint8_t code[3];
    int32_t codeLength = 1;
    if (written == 0xFF) {
        code[0] = static_cast<uint8_t>(codeSolidOnesFlag | n);
    } else if (written == 0x00) {
        code[0] = n;
    } else {
        code[0] = codePatternEscape;
        code[1] = n;
        code[2] = written;
        codeLength = 3;
    }
    if (codeLength <= output.roomBeforeFull()) {
        std::memcpy(output.cursor(), code, static_cast<size_t>(codeLength));
        output.advance(codeLength);
        return WriteOutcome::done;
    }
    for (int32_t i = 0; i < codeLength; ++i) {
        if (output.emitByte(code[i]) == WriteOutcome::failed) {
            return WriteOutcome::failed;
        }
    }
    return WriteOutcome::done;
}

}  // namespace

WriteOutcome encodeRow(const uint8_t* row, int32_t rowLength, Polarity polarity,
                       OutputBuffer& output) {
    const uint8_t mask = polarity == Polarity::complemented ? 0xFF : 0x00;
    // The pending literal bytes are always the row bytes from literalStart
    // up to the byte being examined, so they are taken from the row itself
    // when emitted rather than copied aside first.
    int32_t literalStart = 0;
    int32_t p = 0;
    while (p < rowLength) {
        const int32_t runStart = findRunStart(row, p, rowLength);
        // Every byte before runStart starts no run and joins the literals,
        // which are emitted in runs of 126 as they fill.
        while (runStart - literalStart > longestLiteral) {
            if (emitLiteral(row + literalStart, longestLiteral, mask, output) ==
                WriteOutcome::failed) {
                return WriteOutcome::failed;
            }
            literalStart += longestLiteral;
        }
        if (runStart > literalStart && emitLiteral(row + literalStart, runStart - literalStart,
                                                   mask, output) == WriteOutcome::failed) {
            return WriteOutcome::failed;
        }
        if (runStart == rowLength) {
            return WriteOutcome::done;
        }
        const int32_t length = 1 + equalBytesAfter(row, runStart, rowLength);
        if (emitRun(row[runStart], length, mask, output) == WriteOutcome::failed) {
            return WriteOutcome::failed;
        }
        p = runStart + length;
        literalStart = p;
    }
    return WriteOutcome::done;
}

}  // namespace imgfilter

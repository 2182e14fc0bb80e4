/*
 * Generates rows of test bytes and codes them into whole image files in memory. fillContent makes
 * one row of one plane, seeding its random numbers from the row and plane alone, so planeRow gives
 * the same bytes whenever it is asked. makeImage passes those rows to appendCodes, while
 * decodedLine joins the same rows uncoded. makePatternImage instead codes one repeated pattern
 * with appendPatternRuns. Both coders leave what they can't code as runs to appendLiteral.
 */
#include "bench/content.h"

#include <algorithm>

namespace imgfilter::bench {

namespace {

// xorshift64*: small, fast and the same everywhere.
struct Random {
    // Must not be 0, since xorshift maps 0 to 0 for good; the + 1 in the constructor turns seed 0
    // into state 1.
    uint64_t state;
    explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
    uint32_t below(uint32_t bound) { return static_cast<uint32_t>(next() % bound); }
};

// None of these is 0x00 or 0xFF, so appendCodes gives their runs the three-byte pattern code, not
// the solid one.
constexpr uint8_t fillBytes[] = {0xAA, 0x55, 0x88, 0x22, 0xCC, 0x33, 0x11, 0x44};

// Runs of 200 to 1199 bytes; `pick` chooses each run's byte.
template <typename Pick>
void fillRuns(uint8_t* row, int32_t rowBytes, Random& random, Pick pick) {
    int32_t x = 0;
    while (x < rowBytes) {
        const int32_t run = std::min<int32_t>(rowBytes - x, 200 + static_cast<int32_t>(random.below(1000)));
        std::fill(row + x, row + x + run, pick());
        x += run;
    }
}

// 4 x 4 ordered dither thresholds, 0 to 15.
constexpr uint8_t bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

void fillDithered(uint8_t* row, int32_t rowBytes, int32_t y, int32_t plane) {
    for (int32_t b = 0; b < rowBytes; ++b) {
        // The grey level (0 to 16) changes every 8 bytes (64 pixels).
        const int32_t level = (b / 8 + y / 16 + 5 * plane) % 17;
        uint8_t value = 0;
        for (int32_t bit = 0; bit < 8; ++bit) {
            const int32_t x = 8 * b + bit;
            // The thresholds go up to 15, so level 0 sets no bit and level 16 sets all eight. For
            // y 0 and level 5 the thresholds 0, 8, 2, 10 give 1010 twice, which is 0xAA.
            if (level > bayer[y & 3][x & 3]) {
                value = static_cast<uint8_t>(value | (0x80 >> bit));
            }
        }
        row[b] = value;
    }
}

void fillContent(Content content, uint8_t* row, int32_t rowBytes, int32_t y, int32_t plane) {
    Random random(static_cast<uint64_t>(y) * 16 + static_cast<uint64_t>(plane) + 1);
    switch (content) {
        case Content::solid: {
            // The flag is flipped before use, so a row with an even y + plane starts with 0x00 and
            // an odd one with 0xFF.
            bool ones = (y + plane) % 2 == 0;
            fillRuns(row, rowBytes, random, [&] {
                ones = !ones;
                return static_cast<uint8_t>(ones ? 0xFF : 0x00);
            });
            break;
        }
        case Content::pattern: fillRuns(row, rowBytes, random, [&] { return fillBytes[random.below(8)]; }); break;
        case Content::dithered: fillDithered(row, rowBytes, y, plane); break;
        case Content::literal:
            for (int32_t b = 0; b < rowBytes; ++b) {
                row[b] = static_cast<uint8_t>(random.next() >> 56);
            }
            break;
        case Content::mixed: {
            const int32_t quarter = rowBytes / 4;
            const Content parts[4] = {Content::solid, Content::pattern, Content::dithered, Content::literal};
            for (int32_t part = 0; part < 4; ++part) {
                const int32_t from = part * quarter;
                const int32_t to = part == 3 ? rowBytes : from + quarter;
                // The order of the parts moves on by one every 64 rows, so row 64 starts with the
                // pattern part. No part is itself mixed, so the recursion ends after one level.
                fillContent(parts[(part + y / 64) % 4], row + from, to - from, y, plane);
            }
            break;
        }
    }
}

// Writes 0x80, a length and the bytes for each chunk; 300 bytes become chunks of 126, 126 and 48.
// A count of 0 writes nothing, so callers can pass an empty remainder.
void appendLiteral(Bytes& out, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        const size_t chunk = std::min<size_t>(count, 126);
        out.push_back(0x80);
        out.push_back(static_cast<uint8_t>(chunk));
        out.insert(out.end(), bytes, bytes + chunk);
        bytes += chunk;
        count -= chunk;
    }
}

void appendWord(Bytes& out, uint32_t word) {
    out.push_back(static_cast<uint8_t>(word >> 8));
    out.push_back(static_cast<uint8_t>(word));
}

Bytes header(int32_t planes, uint32_t patternLength, int32_t width, int32_t height) {
    Bytes out;
    for (uint32_t word : {1u, 8u, static_cast<uint32_t>(planes), patternLength, 85u, 85u, static_cast<uint32_t>(width),
                          static_cast<uint32_t>(height)}) {
        appendWord(out, word);
    }
    return out;
}

}  // namespace

const char* contentName(Content content) {
    switch (content) {
        case Content::solid: return "solid";
        case Content::pattern: return "pattern";
        case Content::dithered: return "dithered";
        case Content::literal: return "literal";
        case Content::mixed: return "mixed";
    }
    return "?";
}

Bytes planeRow(Content content, int32_t y, int32_t plane, int32_t rowBytes) {
    Bytes row(static_cast<size_t>(rowBytes));
    fillContent(content, row.data(), rowBytes, y, plane);
    return row;
}

Bytes decodedLine(Content content, int32_t y, int32_t planes, int32_t width) {
    // makeImage computes the same size, and the two must agree for its lines to match these. Width
    // 4001 in 1 plane takes 501 bytes.
    const int32_t planeBytes = planes == 4 ? width / 8 : (width + 7) / 8;
    Bytes line;
    for (int32_t plane = 0; plane < planes; ++plane) {
        const Bytes row = planeRow(content, y, plane, planeBytes);
        line.insert(line.end(), row.begin(), row.end());
    }
    return line;
}

void appendCodes(Bytes& out, const uint8_t* bytes, size_t count) {
    size_t p = 0;
    size_t literalStart = 0;
    while (p < count) {
        size_t k = 0;
        // k counts the equal bytes after p and stops at 126, so a run is at most 127 long. Of
        // exactly 128 equal bytes the last goes into the next literal.
        while (k < 126 && p + k + 1 < count && bytes[p + k + 1] == bytes[p]) {
            ++k;
        }
        if (k == 0) {
            ++p;
            continue;
        }
        // The literals waiting before the run go out first, to keep the row's order: 0x41 0x42
        // 0x42 0x42 gives 0x80 0x01 0x41, then 0x00 0x03 0x42.
        appendLiteral(out, bytes + literalStart, p - literalStart);
        const size_t n = k + 1;
        if (bytes[p] == 0x00) {
            out.push_back(static_cast<uint8_t>(n));
        } else if (bytes[p] == 0xFF) {
            // n is 2 to 127 here, so this byte is 0x82 to 0xFF and can't be mistaken for the 0x80
            // that opens a literal.
            out.push_back(static_cast<uint8_t>(0x80 + n));
        } else {
            out.insert(out.end(), {0x00, static_cast<uint8_t>(n), bytes[p]});
        }
        p += n;
        literalStart = p;
    }
    appendLiteral(out, bytes + literalStart, count - literalStart);
}

void appendPatternRuns(Bytes& out, const uint8_t* pattern, uint32_t patternLength, size_t count) {
    while (count >= patternLength) {
        const size_t repeats = std::min<size_t>(count / patternLength, 255);
        out.push_back(0x00);
        out.push_back(static_cast<uint8_t>(repeats));
        out.insert(out.end(), pattern, pattern + patternLength);
        count -= repeats * patternLength;
    }
    // Less than one pattern is left, and it begins where the pattern begins. 1000 bytes of a
    // 16-byte pattern are 62 repeats, 992 bytes, and 8 literal bytes.
    appendLiteral(out, pattern, count);
}

Bytes makeImage(Content content, int32_t planes, int32_t width, int32_t height) {
    Bytes out = header(planes, 1, width, height);
    const int32_t planeBytes = planes == 4 ? width / 8 : (width + 7) / 8;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t plane = 0; plane < planes; ++plane) {
            const Bytes row = planeRow(content, y, plane, planeBytes);
            appendCodes(out, row.data(), row.size());
        }
    }
    return out;
}

Bytes makePatternImage(uint32_t patternLength, int32_t width, int32_t height) {
    Bytes out = header(1, patternLength, width, height);
    Bytes pattern(patternLength);
    for (uint32_t i = 0; i < patternLength; ++i) {
        pattern[i] = fillBytes[i % 8];
    }
    const size_t lineBytes = static_cast<size_t>((width + 7) / 8);
    for (int32_t y = 0; y < height; ++y) {
        appendPatternRuns(out, pattern.data(), patternLength, lineBytes);
    }
    return out;
}

}  // namespace imgfilter::bench

/*
 * Writes small IMG files in memory and, in the same step, the bytes each line decodes to, so a
 * file and its expected result cannot drift apart. Each sample sets its sizes first, because the
 * header and then the lines are made from them. Codes are picked by a generator with a fixed seed,
 * and a sample that misses one kind of code ends the program.
 */
#include "fuzz/sample_images.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tests/support/references.h"

namespace imgfilter::fuzzing {

namespace {

using references::Random;

enum CodeKind { zeros, ones, pattern, literal, lineRepeat, kindCount };

struct Builder {
    SampleImage image;
    Random random;
    bool used[kindCount] = {};

    void put(uint8_t byte) { image.file.push_back(byte); }
    // High byte first: a width of 300 goes out as 0x01 0x2C.
    void putWord(int value) {
        put(static_cast<uint8_t>((value >> 8) & 0xFF));
        put(static_cast<uint8_t>(value & 0xFF));
    }

    void header() {
        putWord(1);
        putWord(image.headerWords);
        putWord(image.planes);
        putWord(image.patternLength);
        putWord(85);
        putWord(169);
        putWord(image.width);
        putWord(image.height);
        // The ninth word must be there when the header gives its length as 9, or the first code
        // would be read as part of the header.
        if (image.headerWords == 9) {
            putWord(0xBEEF);
        }
    }

    // Appends one code to the line; returns false when it does not fit.
    bool code(CodeKind kind, std::vector<uint8_t>& line, int length) {
        const int remaining = length - static_cast<int>(line.size());
        const int p = image.patternLength;
        switch (kind) {
            case zeros:
            case ones: {
                if (remaining < 1) {
                    return false;
                }
                // The count has seven bits, so a run stops at 127. It starts at 1 because a count
                // of 0 would give 0x00 or 0x80, which introduce the other codes.
                const int n = 1 + random.below(std::min(127, remaining));
                put(static_cast<uint8_t>(kind == ones ? 0x80 | n : n));
                line.insert(line.end(), static_cast<size_t>(n), kind == ones ? 0xFF : 0x00);
                break;
            }
            case pattern: {
                if (p == 0 || remaining < p) {
                    return false;
                }
                // k counts whole units, not bytes: with p = 3 and 10 bytes left it is at most 3.
                // It is never 0, since 00 00 begins a line-repeat record.
                const int k = 1 + random.below(std::min(255, remaining / p));
                put(0x00);
                put(static_cast<uint8_t>(k));
                std::vector<uint8_t> unit;
                for (int i = 0; i < p; ++i) {
                    unit.push_back(random.byte());
                    put(unit.back());
                }
                for (int i = 0; i < k; ++i) {
                    line.insert(line.end(), unit.begin(), unit.end());
                }
                break;
            }
            case literal: {
                const int k = random.below(std::min(255, remaining) + 1);  // 0 included
                put(0x80);
                put(static_cast<uint8_t>(k));
                for (int i = 0; i < k; ++i) {
                    line.push_back(random.byte());
                    put(line.back());
                }
                break;
            }
            // Adds nothing to the line, so it fits at any point.
            case lineRepeat:
                put(0x00);
                put(0x00);
                put(0xFF);
                put(random.byte());  // the count this reader ignores
                break;
            case kindCount: return false;
        }
        used[kind] = true;
        return true;
    }

    void lines() {
        // Bytes per line: 300 pixels in 1 plane give 38, 45 in 4 planes give 23, and 21 in 8
        // planes give 8 * 3 = 24.
        const int64_t length = image.planes == 1   ? (image.width + 7) / 8
                               : image.planes == 4 ? (image.width + 1) / 2
                                                   : 8 * ((image.width + 7) / 8);
        for (int y = 0; y < image.height; ++y) {
            std::vector<uint8_t> line;
            // Puts a line-repeat record in every sample, whatever the random picks bring.
            if (y == 0) {
                code(lineRepeat, line, static_cast<int>(length));
            }
            // A code that does not fit writes nothing and another is picked. Runs of zeros or ones
            // fit while a byte is left, so the line can always be filled exactly.
            while (static_cast<int64_t>(line.size()) < length) {
                // Line-repeat records are rare, as in real files.
                const int pick = random.below(9);
                const CodeKind kind = pick < 2   ? zeros
                                      : pick < 4 ? ones
                                      : pick < 6 ? pattern
                                      : pick < 8 ? literal
                                                 : lineRepeat;
                (void)code(kind, line, static_cast<int>(length));
            }
            image.decodedLines.push_back(line);
        }
    }
};

SampleImage build(const char* name, int planes, int width, int height, int headerWords, int patternLength,
                  uint32_t seed) {
    Builder builder{SampleImage{}, Random(seed)};
    builder.image.name = name;
    builder.image.planes = planes;
    builder.image.width = width;
    builder.image.height = height;
    builder.image.headerWords = headerWords;
    builder.image.patternLength = patternLength;
    builder.header();
    builder.lines();
    // A new seed, size or pattern length can lose a kind; pattern length 0 always loses the
    // pattern runs.
    for (bool used : builder.used) {
        if (!used) {
            std::fprintf(stderr, "sample %s lacks a kind of code\n", name);
            std::abort();
        }
    }
    return builder.image;
}

}  // namespace

std::vector<SampleImage> sampleImages() {
    return {
        build("plane1", 1, 300, 8, 8, 1, 0x1234567u),
        build("plane4", 4, 45, 6, 9, 3, 0x2345678u),
        build("plane8", 8, 21, 5, 8, 2, 0x3456789u),
    };
}

}  // namespace imgfilter::fuzzing

// The saves whose bytes every build of the complete module must write alike:
// a small table of pictures at each depth fltSave writes (1, 2, 4, 8, 24),
// their rows and palettes drawn from a fixed linear congruential generator,
// each saved through a host::SaveSession into a file of an instrumented
// kernel of its own, and one FNV-1a 64 digest of all the saved files' bytes
// in the table's order. The writer tests (writer_sample_saves_test.cpp)
// save the set through the module linked in, on x86-64 and on i386; the
// DLL host (tests/windows/dll_host_test.cpp, --complete) through
// imgfilter-complete.dll under wine. Both compare with expectedSampleDigest.
//
// Renewing the digest: when the writer's output changes on purpose, the
// writer test fails and prints the digest it got with each sample's own
// digest and size. Once the writer's other tests show the new files are
// right, write the printed digest into expectedSampleDigest below; a
// changed table renews it the same way. A DLL that then gives another
// digest writes other bytes: compare its per-sample lines with the Linux
// test's to find the sample that differs.
#ifndef IMGFILTER_TESTS_SUPPORT_SAVE_SAMPLES_H
#define IMGFILTER_TESTS_SUPPORT_SAVE_SAMPLES_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filter/records.h"
#include "host/session.h"
#include "tests/support/instrumented_kernel.h"

namespace imgfilter::testing {

// FNV-1a 64 of the sample saves' files, one after the other.
constexpr uint64_t expectedSampleDigest = 0xb31d71c3516e4d8bu;

// What the pixels of a sample's rows are.
enum class SampleContent {
    noise,           // every pixel (every component at 24 bits) drawn afresh
    repeatedLines,   // noise, the same in each group of four lines: replication
    colourRuns,      // runs of 1 to 24 pixels of one colour: solid runs, patterns
    twoBytePattern,  // the first two bytes' pixels (two pixels at 24 bits) repeated
};

// The colours a sample's save gives (none at 24 bits).
enum class SampleColours {
    none,     // at 1 bit the plain file, white paper and black ink
    redBlue,  // 1 bit: a pair that is not white and black, so an XIMG header
    drawn,    // every pixel value's colour drawn
    fewer,    // half of the pixel values' colours drawn, the rest left black
};

struct SaveSample {
    const char* what;
    int32_t depth;
    int32_t width;
    int32_t height;
    SampleContent content;
    SampleColours colours;
    uint32_t seed;
    bool bottomUp = false;  // HostBitmap.rowOrder fltRowOrderBottomUp
    uint8_t polarity = 0;   // the row record's polarity byte (1 bit only)
    int32_t resolution = 0;
};

// The 300-pixel noise saves take more than one output buffer.
inline constexpr SaveSample saveSamples[] = {
    {"1 bit 1 x 1 noise, plain", 1, 1, 1, SampleContent::noise, SampleColours::none, 101},
    {"1 bit 17 x 9 repeated lines, red and blue", 1, 17, 9, SampleContent::repeatedLines, SampleColours::redBlue, 102},
    {"1 bit 70 x 12 runs, complemented", 1, 70, 12, SampleContent::colourRuns, SampleColours::none, 103, false, 1},
    {"1 bit 300 x 40 noise, red and blue, bottom up", 1, 300, 40, SampleContent::noise, SampleColours::redBlue, 104,
     true, 0, 300},
    {"1 bit 300 x 6 two-byte pattern", 1, 300, 6, SampleContent::twoBytePattern, SampleColours::none, 105},
    {"2 bits 1 x 3 noise", 2, 1, 3, SampleContent::noise, SampleColours::drawn, 201},
    {"2 bits 17 x 8 repeated lines, fewer colours", 2, 17, 8, SampleContent::repeatedLines, SampleColours::fewer,
     202},
    {"2 bits 300 x 20 runs, bottom up", 2, 300, 20, SampleContent::colourRuns, SampleColours::drawn, 203, true},
    {"4 bits 17 x 5 noise", 4, 17, 5, SampleContent::noise, SampleColours::drawn, 401},
    {"4 bits 70 x 16 repeated lines, 96 dpi", 4, 70, 16, SampleContent::repeatedLines, SampleColours::drawn, 402,
     false, 0, 96},
    {"4 bits 300 x 12 runs, fewer colours", 4, 300, 12, SampleContent::colourRuns, SampleColours::fewer, 403},
    {"8 bits 1 x 7 repeated lines", 8, 1, 7, SampleContent::repeatedLines, SampleColours::drawn, 801},
    {"8 bits 70 x 9 noise, fewer colours", 8, 70, 9, SampleContent::noise, SampleColours::fewer, 802},
    {"8 bits 300 x 30 runs, bottom up", 8, 300, 30, SampleContent::colourRuns, SampleColours::drawn, 803, true},
    {"24 bits 1 x 2 noise", 24, 1, 2, SampleContent::noise, SampleColours::none, 2401},
    {"24 bits 17 x 6 runs", 24, 17, 6, SampleContent::colourRuns, SampleColours::none, 2402},
    {"24 bits 70 x 10 repeated lines", 24, 70, 10, SampleContent::repeatedLines, SampleColours::none, 2403},
    {"24 bits 96 x 4 two-pixel pattern", 24, 96, 4, SampleContent::twoBytePattern, SampleColours::none, 2406},
    {"24 bits 300 x 8 runs", 24, 300, 8, SampleContent::colourRuns, SampleColours::none, 2404},
    {"24 bits 300 x 40 noise, bottom up", 24, 300, 40, SampleContent::noise, SampleColours::none, 2405, true},
};

// Numerical Recipes' 32-bit generator: the same numbers from every compiler
// and C library, which std::rand and <random>'s distributions do not
// promise. The low bits of such a generator are weak; next() gives the high
// 24.
class SampleGenerator {
public:
    explicit SampleGenerator(uint32_t seed) : state_(seed) {}
    uint32_t next() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }

private:
    uint32_t state_;
};

// Writes one pixel (red, green, blue at 24 bits; a pixel value in the
// first component otherwise) into a row at the layout fltSave fetches.
inline void putSamplePixel(host::Bytes& row, int32_t depth, int32_t x, const std::array<uint32_t, 3>& pixel) {
    if (depth == 24) {
        for (size_t c = 0; c < 3; ++c) {
            row[3 * static_cast<size_t>(x) + c] = static_cast<uint8_t>(pixel[c]);
        }
        return;
    }
    const int32_t bit = x * depth;
    const int32_t shift = 8 - depth - bit % 8;
    const uint32_t mask = (1u << depth) - 1u;
    uint8_t& byte = row[static_cast<size_t>(bit / 8)];
    byte = static_cast<uint8_t>((byte & ~(mask << shift)) | ((pixel[0] & mask) << shift));
}

// Copies pixel `from` of a row to pixel `to`.
inline void copySamplePixel(host::Bytes& row, int32_t depth, int32_t from, int32_t to) {
    if (depth == 24) {
        std::copy_n(row.begin() + 3 * from, 3, row.begin() + 3 * to);
        return;
    }
    const int32_t bit = from * depth;
    const uint32_t value = (row[static_cast<size_t>(bit / 8)] >> (8 - depth - bit % 8)) & ((1u << depth) - 1u);
    putSamplePixel(row, depth, to, {value, 0, 0});
}

// Row `index` of a sample, the same whichever order rows are fetched in.
// The bits past the width are noise of the row's own, which the module must
// not look at: lines of a group differ there and are still replicated.
inline host::Bytes sampleRow(const SaveSample& sample, int32_t index) {
    host::Bytes row(static_cast<size_t>(host::savedRowBytes(sample.depth, sample.width)));
    SampleGenerator pad(sample.seed * 31u + static_cast<uint32_t>(index));
    for (uint8_t& byte : row) {
        byte = static_cast<uint8_t>(pad.next());
    }
    const int32_t drawnLine = sample.content == SampleContent::repeatedLines ? index / 4 : index;
    SampleGenerator draw(sample.seed + 7919u * static_cast<uint32_t>(drawnLine + 1));
    const uint32_t levels = sample.depth == 24 ? 256u : 1u << sample.depth;
    const int32_t period = sample.depth == 24 ? 2 : 16 / sample.depth;
    std::array<uint32_t, 3> pixel{};
    uint32_t runLeft = 0;
    for (int32_t x = 0; x < sample.width; ++x) {
        const bool repeatsPattern = sample.content == SampleContent::twoBytePattern && x >= period;
        const bool continuesRun = sample.content == SampleContent::colourRuns && runLeft > 0;
        if (repeatsPattern) {
            copySamplePixel(row, sample.depth, x - period, x);
            continue;
        }
        if (!continuesRun) {
            for (uint32_t& component : pixel) {
                component = draw.next() % levels;
            }
            runLeft = 1 + draw.next() % 24;
        }
        --runLeft;
        putSamplePixel(row, sample.depth, x, pixel);
    }
    return row;
}

inline PaletteEntry sampleColour(uint8_t red, uint8_t green, uint8_t blue) {
    return PaletteEntry{blue, green, red, 0};
}

// The colours a sample's save gives the module.
inline std::vector<PaletteEntry> samplePalette(const SaveSample& sample) {
    if (sample.colours == SampleColours::none) {
        return {};
    }
    if (sample.colours == SampleColours::redBlue) {
        return {sampleColour(200, 16, 0), sampleColour(0, 40, 255)};
    }
    const size_t values = size_t{1} << sample.depth;
    const size_t count = sample.colours == SampleColours::fewer ? values / 2 : values;
    SampleGenerator draw(sample.seed ^ 0x5A5A5A5Au);
    std::vector<PaletteEntry> palette;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t rgb = draw.next();
        palette.push_back(sampleColour(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                                       static_cast<uint8_t>(rgb)));
    }
    return palette;
}

constexpr uint64_t fnvOffsetBasis = 0xCBF29CE484222325u;
constexpr uint64_t fnvPrime = 0x00000100000001B3u;

inline uint64_t fnv1a64(uint64_t hash, const host::Bytes& bytes) {
    for (const uint8_t byte : bytes) {
        hash = (hash ^ byte) * fnvPrime;
    }
    return hash;
}

// "0x" and 16 hexadecimal digits, as the constant above is written.
inline std::string digestText(uint64_t digest) {
    std::string text = "0x";
    for (int shift = 60; shift >= 0; shift -= 4) {
        text += "0123456789abcdef"[(digest >> shift) & 0xFu];
    }
    return text;
}

// What one sample's save gave.
struct SampleSave {
    int32_t result = 0;
    std::string unreleased;  // what the module left held; "" when nothing
    host::Bytes file;        // the saved file; empty unless result is fltOk
};

inline SampleSave saveSample(const host::EntryPoints& module, const SaveSample& sample) {
    constexpr const char* fileName = "sample.img";
    InstrumentedKernel kernel(InstrumentPolicy{.logCalls = false, .guardBlocks = true});
    const std::vector<PaletteEntry> palette = samplePalette(sample);
    SampleSave saved;
    {
        host::SaveSession session(module, fileName, sample.width, sample.height, sample.depth, palette);
        session.setRowOrder(sample.bottomUp ? fltRowOrderBottomUp : 0);
        session.setPolarity(sample.polarity);
        session.setResolution(sample.resolution);
        saved.result = session.run([&sample](uint8_t* row, int32_t index) {
            const host::Bytes bytes = sampleRow(sample, index);
            std::copy(bytes.begin(), bytes.end(), row);
            return fltOk;
        });
    }
    saved.unreleased = kernel.unreleased();
    if (saved.result == fltOk) {
        saved.file = kernel.file(fileName);
    }
    return saved;
}

// The whole set saved through a module.
struct SampleDigests {
    uint64_t digest = fnvOffsetBasis;  // every saved file, in the table's order
    std::string listing;               // one line per sample: its own digest and size
    std::vector<std::string> faults;   // saves that failed or left something held
};

inline SampleDigests digestSampleSaves(const host::EntryPoints& module) {
    SampleDigests digests;
    for (const SaveSample& sample : saveSamples) {
        const SampleSave saved = saveSample(module, sample);
        if (saved.result != fltOk) {
            digests.faults.push_back(std::string(sample.what) + ": result " + std::to_string(saved.result));
        }
        if (!saved.unreleased.empty()) {
            digests.faults.push_back(std::string(sample.what) + ": left held " + saved.unreleased);
        }
        digests.digest = fnv1a64(digests.digest, saved.file);
        digests.listing += "  " + std::string(sample.what) + ": " + digestText(fnv1a64(fnvOffsetBasis, saved.file)) +
                           ", " + std::to_string(saved.file.size()) + " bytes\n";
    }
    return digests;
}

}  // namespace imgfilter::testing

#endif

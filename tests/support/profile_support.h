// What the tests of both reading profiles share: headers of every variant
// built word by word, a recorded load through either profile
// (tests/support/recorded_load.h), and the colours a delivered line shows.
#ifndef IMGFILTER_TESTS_SUPPORT_PROFILE_SUPPORT_H
#define IMGFILTER_TESTS_SUPPORT_PROFILE_SUPPORT_H

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "filter/records.h"
#include "tests/support/img_files.h"
#include "tests/support/instrumented_kernel.h"
#include "tests/support/recorded_load.h"

namespace imgfilter::testing {

// Big-endian 16-bit words.
inline Bytes words(std::initializer_list<int> values) {
    Bytes bytes;
    for (int value : values) {
        bytes.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
        bytes.push_back(static_cast<uint8_t>(value & 0xFF));
    }
    return bytes;
}

struct HeaderFields {
    int version = 1;
    int headerWords = 8;
    int planes = 1;
    int patternLength = 1;
    int width = 8;
    int height = 1;
    int pixelWidth = 85;
    int pixelHeight = 85;
};

// The 8 standard words, then `extra`, then zero words up to headerWords.
inline Bytes header(const HeaderFields& f, const Bytes& extra = {}) {
    Bytes bytes =
        words({f.version, f.headerWords, f.planes, f.patternLength, f.pixelWidth, f.pixelHeight, f.width, f.height});
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    const size_t length = 2 * static_cast<size_t>(f.headerWords);
    if (bytes.size() < length) {
        bytes.resize(length, 0);
    }
    return bytes;
}

inline Bytes signature(const char (&text)[5]) { return Bytes(text, text + 4); }

struct Rgb {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    friend bool operator==(const Rgb&, const Rgb&) = default;
    friend void PrintTo(const Rgb& c, std::ostream* out) {
        *out << "(" << int{c.red} << ", " << int{c.green} << ", " << int{c.blue} << ")";
    }
};

// The colours of a delivered line: indices through the palette, or the
// red, green, blue bytes of true colour.
inline std::vector<Rgb> coloursOf(const Bytes& line, int32_t depth, int32_t width,
                                  const std::vector<PaletteEntry>& palette) {
    std::vector<Rgb> colours;
    for (int32_t x = 0; x < width; ++x) {
        const auto at = static_cast<size_t>(x);
        if (depth == 24) {
            colours.push_back(Rgb{line.at(3 * at), line.at(3 * at + 1), line.at(3 * at + 2)});
            continue;
        }
        uint32_t index = 0;
        if (depth == 1) {
            index = (line.at(at / 8) >> (7 - at % 8)) & 1u;
        } else if (depth == 4) {
            index = at % 2 == 0 ? line.at(at / 2) >> 4 : line.at(at / 2) & 0x0Fu;
        } else {
            index = line.at(at);
        }
        const PaletteEntry& entry = palette.at(index);
        colours.push_back(Rgb{entry.red, entry.green, entry.blue});
    }
    return colours;
}

// A load through `profile` as a host makes it, with a palette value in
// the bitmap that the load must replace, and the picture its lines show.
class HostLoad : public RecordedLoad {
public:
    HostLoad(LoadProfile readingProfile, Bytes file, int32_t bitmapDepth = 8)
        : RecordedLoad(readingProfile, std::move(file), bitmapDepth) {
        bitmap.palette = 0x77;
    }

    // The picture the delivered lines show, row by row.
    [[nodiscard]] std::vector<std::vector<Rgb>> picture() const {
        std::vector<PaletteEntry> palette;
        if (info.bitsPerPixel != 24) {
            palette = kernel.palette(bitmap.palette);
        }
        std::vector<std::vector<Rgb>> rows;
        for (const auto& line : lines) {
            rows.push_back(coloursOf(line.bytes, info.bitsPerPixel, info.width, palette));
        }
        return rows;
    }
};

// A load through the complete profile.
class CompleteLoad : public HostLoad {
public:
    explicit CompleteLoad(Bytes file, int32_t bitmapDepth = 8)
        : HostLoad(LoadProfile::complete, std::move(file), bitmapDepth) {}
};

}  // namespace imgfilter::testing

#endif

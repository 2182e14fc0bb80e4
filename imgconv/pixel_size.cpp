/*
 * Reads the two pixel-size words from the start of a file and sorts them, by integer comparisons
 * alone, into the repeat that would make the picture's pixels roughly square.
 */
#include "imgconv/pixel_size.h"

#include <cstdio>

#include "imgformat/byte_order.h"
#include "imgformat/header.h"

namespace imgconv {

namespace {

// A side more than this many times the other is no real pixel.
constexpr uint32_t mostPlausibleRatio = 8;

// True when `longer` is 7/4 to 9/4 times `shorter`, both above 0.
bool isAboutTwice(uint32_t longer, uint32_t shorter) {
    // Multiplied out to avoid fractions: 372 against 169 gives 1183 <= 1488 <= 1521, so true.
    // Sides widened from 16 bits cannot overflow here.
    return 7 * shorter <= 4 * longer && 4 * longer <= 9 * shorter;
}

}  // namespace

std::optional<PixelSize> readPixelSize(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) {
        return std::nullopt;
    }
    // Reading up to the end of the height word takes in the width word before it.
    constexpr size_t wanted = imgfilter::headerOffset::pixelHeight + 2;
    uint8_t bytes[wanted] = {};
    const size_t got = std::fread(bytes, 1, wanted, file);
    std::fclose(file);
    if (got != wanted) {
        return std::nullopt;
    }
    return PixelSize{imgfilter::readBigEndian16(bytes + imgfilter::headerOffset::pixelWidth),
                     imgfilter::readBigEndian16(bytes + imgfilter::headerOffset::pixelHeight)};
}

bool isPlausible(PixelSize size) {
    const uint32_t across = size.width;
    const uint32_t down = size.height;
    return across != 0 && down != 0 && across <= mostPlausibleRatio * down &&
           down <= mostPlausibleRatio * across;
}

Squaring squaringOf(PixelSize size) {
    // Has to come first: 0 x 0 would pass isAboutTwice, as 0 <= 0, and give repeatLines.
    if (!isPlausible(size)) {
        return Squaring::none;
    }
    if (isAboutTwice(size.height, size.width)) {
        return Squaring::repeatLines;
    }
    return isAboutTwice(size.width, size.height) ? Squaring::repeatColumns : Squaring::none;
}

}  // namespace imgconv

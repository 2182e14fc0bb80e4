/*
 * Encodes rows and merges bit planes in a direct way, as expected results to compare the module
 * with. The encoder appends to the caller's buffer, while each merge returns a new line and reads
 * its planes bit by bit through bitAt.
 */
#include "tests/support/references.h"

#include <cstddef>

namespace imgfilter::references {

namespace {

// Bit k of a run of bytes, counted from the most significant bit of byte 0.
int bitAt(const uint8_t* bytes, int64_t k) { return (bytes[k / 8] >> (7 - k % 8)) & 1; }

}  // namespace

void appendRowCodes(const uint8_t* row, int32_t length, bool complemented, std::vector<uint8_t>& out) {
    uint8_t pending[126];
    int count = 0;
    auto written = [complemented](uint8_t b) { return complemented ? static_cast<uint8_t>(0xFF - b) : b; };
    auto flush = [&]() {
        if (count > 0) {
            out.push_back(0x80);
            out.push_back(static_cast<uint8_t>(count));
            out.insert(out.end(), pending, pending + count);
            count = 0;
        }
    };
    int32_t p = 0;
    while (p < length) {
        int k = 0;
        // Counts the equal bytes after the first, so a run is at most 127 long; 200 equal bytes
        // become runs of 127 and 73.
        while (k < 126 && p + k + 1 < length && row[p + k + 1] == row[p + k]) {
            ++k;
        }
        if (k == 0 && count < 126) {
            pending[count++] = written(row[p]);
            ++p;
            continue;
        }
        flush();
        // The literal was full: p has not moved, so the next pass puts this byte in the emptied
        // one.
        if (k == 0) {
            continue;
        }
        const int n = k + 1;
        const uint8_t w = written(row[p]);
        if (w == 0xFF) {
            // n is 2 to 127, so this code is 0x82 to 0xFF and cannot be taken for the literal
            // marker 0x80.
            out.push_back(static_cast<uint8_t>(0x80 + n));
        } else if (w == 0x00) {
            out.push_back(static_cast<uint8_t>(n));
        } else {
            out.push_back(0x00);
            out.push_back(static_cast<uint8_t>(n));
            out.push_back(w);
        }
        p += n;
    }
    flush();
}

std::vector<uint8_t> mergeFourPlanesByPixel(const uint8_t* planes, int32_t width) {
    const int64_t w = width;
    std::vector<uint8_t> line(static_cast<size_t>((w + 1) / 2), 0);
    for (int64_t x = 0; x < w; ++x) {
        // Planes follow each other without padding: at width 3, pixel 1 of plane 2 is bit 7.
        const int v =
            8 * bitAt(planes, x) + 4 * bitAt(planes, w + x) + 2 * bitAt(planes, 2 * w + x) + bitAt(planes, 3 * w + x);
        line[static_cast<size_t>(x / 2)] |= static_cast<uint8_t>(x % 2 == 0 ? v << 4 : v);
    }
    return line;
}

std::vector<uint8_t> mergeEightPlanesByPixel(const uint8_t* planes, int32_t width) {
    const int64_t bytesPerPlane = (int64_t{width} + 7) / 8;
    std::vector<uint8_t> line(static_cast<size_t>(width), 0);
    for (int64_t x = 0; x < width; ++x) {
        int v = 0;
        for (int p = 0; p < 8; ++p) {
            // Planes start on whole bytes here: at width 10 each takes 2, so plane 3 starts at bit
            // 48.
            v |= bitAt(planes, 8 * (p * bytesPerPlane) + x) << p;
        }
        line[static_cast<size_t>(x)] = static_cast<uint8_t>(v);
    }
    return line;
}

}  // namespace imgfilter::references

// References the tests and the fuzz targets check the module against: the
// scan-line encoding and the exact profile's plane merges written the
// plain way, one byte or one pixel at a time, and the fixed generator the
// sample files are drawn with. Plain C++, so that the sanitizer-built fuzz
// targets link it as they link the module.
#ifndef IMGFILTER_TESTS_SUPPORT_REFERENCES_H
#define IMGFILTER_TESTS_SUPPORT_REFERENCES_H

#include <cstdint>
#include <vector>

namespace imgfilter::references {

// Appends the codes of one row by the encoder's rules, one byte at a time:
// runs of 2 to 127 equal bytes (0x00 and 0xFF as solid runs, others as
// pattern runs of one byte), lone bytes kept in a literal run of at most
// 126 that is flushed before a run and at the end of the row. With
// `complemented` every byte is written inverted.
void appendRowCodes(const uint8_t* row, int32_t length, bool complemented, std::vector<uint8_t>& out);

// The host's 4-bit line from four decoded plane rows of `width` bits each,
// packed end to end, plane 0 giving the most significant bit of a pixel.
std::vector<uint8_t> mergeFourPlanesByPixel(const uint8_t* planes, int32_t width);

// The host's 8-bit line from eight decoded plane rows, each padded to whole
// bytes, plane 0 giving bit 0 of a pixel.
std::vector<uint8_t> mergeEightPlanesByPixel(const uint8_t* planes, int32_t width);

// A small fixed generator (xorshift), so that generated files are the same
// on every machine.
class Random {
public:
    explicit Random(uint32_t seed) : state_(seed) {}
    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // 0 to limit - 1.
    int below(int limit) { return static_cast<int>(next() % static_cast<uint32_t>(limit)); }
    uint8_t byte() { return static_cast<uint8_t>(next() >> 24); }

private:
    uint32_t state_;
};

}  // namespace imgfilter::references

#endif

// decodeLine<completeProfile>: vertical replication records anywhere in a
// line, other line-repeat records passed over, runs past the end of the
// line or of their row cut with all of their input taken, and counts in
// pixels. Every case is decoded with its codes split between loads at every
// point, and cut short at every point.
#include <gtest/gtest.h>

#include <algorithm>

#include "reader/byte_source.h"
#include "reader/line_decoder.h"
#include "tests/complete/complete_support.h"
#include "tests/support/case_name.h"

namespace imgfilter::testing {
namespace {

// The output buffer is filled with this value before decoding, and its last 8 bytes lie past the
// line. A byte the decoder fails to write and a byte it writes past the end both show up as a
// mismatch, so the value must stay one that no expected line contains.
constexpr uint8_t guard = 0xEE;
// Stands before the codes. Read as a code it would be a solid run of 60 zeros, so a decoder that
// starts too early gives a wrong line or a wrong consumed count.
constexpr uint8_t filler = 0x3C;

struct LineCase {
    const char* what;
    int32_t lineLength;
    // Bytes that follow a 0x00 and its count. With a length of 3, 0x00 0x02 0x01 0x02 0x03 writes
    // 1, 2, 3 twice, which is 6 bytes.
    uint32_t patternLength;
    // Multiplies the counts of solid runs, literals and patterns: with 3, the code 0x02 writes 6
    // zeros and 0x80 0x02 is followed by 6 literal bytes. The count in a replication record is not
    // multiplied; 0x02 there still means 2 repeats.
    uint32_t countUnit;
    Bytes codes;  // the line's codes, all of which the line takes
    // Must be left untaken. It is appended to the codes in the two tests that expect a complete
    // line and left out of the one that cuts the codes short.
    Bytes next;   // what follows in the file: the next line's codes
    Bytes line;   // the decoded line
    // Stays 1 when the codes hold no vertical replication record, and is also 1 for a record with
    // count 0.
    uint32_t repeats;
    int32_t rowLength = 0;  // the rows the line is decoded in; 0 for one row
    // GoogleTest finds this by argument-dependent lookup and prints the case's text instead of a
    // dump of its members.
    friend void PrintTo(const LineCase& c, std::ostream* out) { *out << c.what; }
};

struct Decoded {
    LineOutcome outcome;
    Bytes line;  // the line's bytes and the guard bytes after them
    uint32_t repeats;
    // Counted from the first code byte, so the filler skipped before it is not included.
    uint64_t consumed;  // bytes of the codes taken
};

// Decodes one line of `file` after `skip` filler bytes, read in loads of
// `loadSize` bytes, the first load taken as the load driver takes it.
Decoded decode(const LineCase& c, const Bytes& codes, uint32_t loadSize, uint32_t skip) {
    InstrumentedKernel kernel;
    Bytes file(skip, filler);
    file.insert(file.end(), codes.begin(), codes.end());
    kernel.addFile("codes", file);
    const int32_t handle = kernel.openForHost("codes");
    Bytes buffer(loadSize);
    // Starts out with nothing loaded. The first read is made by hand and reported through
    // noteLoad; later loads are left to the decoder.
    ByteSource source{handle, buffer.data(), loadSize, 0, 0};
    source.noteLoad(kernelReadFile(handle, buffer.data(), loadSize));
    // Callers keep skip below loadSize, so the filler ends inside the first load and the first
    // code is taken from the middle of the buffer.
    EXPECT_TRUE(skipBytes(source, skip));
    LineCodeState state;
    state.countUnit = c.countUnit;
    state.rowLength = c.rowLength;
    // The 8 extra bytes are not part of the length passed to decodeLine, so they must still hold
    // the guard value afterwards.
    Bytes line(static_cast<size_t>(c.lineLength) + 8, guard);
    const LineOutcome outcome = decodeLine<completeProfile>(source, line.data(), c.lineLength, c.patternLength, state);
    // The kernel's position counts whole loads, so the bytes loaded but not yet taken come off
    // again. In "exact fit", read in one load, the file has 5 code bytes and 1 following byte: 6 -
    // 6 + 5 - 0 gives 5.
    const uint64_t consumed = kernel.position(handle) - source.available + source.position - skip;
    kernel.closeForHost(handle);
    return Decoded{outcome, line, state.repeats, consumed};
}

// Gives the expected line the same 8 trailing bytes that decode() allocates, so one comparison
// checks both the contents and that nothing was written past the end. The two lengths have to
// change together.
Bytes withGuard(Bytes line) {
    line.insert(line.end(), 8, guard);
    return line;
}

class CompleteDecoder : public ::testing::TestWithParam<LineCase> {};

// All of the input arrives in a single load here, so a failure points at the decoding itself and
// not at the refilling of the buffer.
TEST_P(CompleteDecoder, DecodesTheLineAndTakesExactlyItsCodes) {
    const LineCase& c = GetParam();
    const Bytes file = concat({c.codes, c.next});
    const Decoded decoded = decode(c, file, 4096, 0);
    ASSERT_EQ(decoded.outcome, LineOutcome::complete);
    EXPECT_EQ(decoded.line, withGuard(c.line));
    EXPECT_EQ(decoded.repeats, c.repeats);
    EXPECT_EQ(decoded.consumed, c.codes.size());
}

TEST_P(CompleteDecoder, DecodesTheSameWhereverALoadEnds) {
    const LineCase& c = GetParam();
    const Bytes file = concat({c.codes, c.next});
    // Up to 2 bytes more than the file, so that it also fits in one load with some filler before
    // it; a 5-byte file gets loads of 1 to 7 and 28 decodes. The cap of 24 keeps the 257-byte
    // literal case to 300.
    const auto largest = static_cast<uint32_t>(std::min<size_t>(file.size() + 2, 24));
    for (uint32_t loadSize = 1; loadSize <= largest; ++loadSize) {
        // Each skip moves the first load's end by one code byte: with loads of 3 it falls after 3,
        // 2 or 1 bytes of the codes. Later loads end every loadSize bytes from there.
        for (uint32_t skip = 0; skip < loadSize; ++skip) {
            const Decoded decoded = decode(c, file, loadSize, skip);
            ASSERT_EQ(decoded.outcome, LineOutcome::complete) << "loads of " << loadSize << ", " << skip << " skipped";
            EXPECT_EQ(decoded.line, withGuard(c.line)) << "loads of " << loadSize << ", " << skip << " skipped";
            EXPECT_EQ(decoded.repeats, c.repeats) << "loads of " << loadSize << ", " << skip << " skipped";
            EXPECT_EQ(decoded.consumed, c.codes.size()) << "loads of " << loadSize << ", " << skip << " skipped";
        }
    }
}

TEST_P(CompleteDecoder, EndsWithTheInputWhenAnyOfItsCodesIsMissing) {
    const LineCase& c = GetParam();
    // Cut 0 is an empty file. Cuts that leave the line already full count too: for the literal
    // 0x80 0x05 1 2 3 4 5 on a line of 3, a file ending after the 3 has filled the line, yet the
    // outcome must be endOfInput because the run's last 2 bytes are missing.
    for (size_t cut = 0; cut < c.codes.size(); ++cut) {
        // The following line's codes are left out, since they could otherwise stand in for the
        // missing bytes.
        const Bytes file(c.codes.begin(), c.codes.begin() + static_cast<std::ptrdiff_t>(cut));
        for (uint32_t loadSize : {1u, 5u, 4096u}) {
            EXPECT_EQ(decode(c, file, loadSize, 0).outcome, LineOutcome::endOfInput)
                << cut << " bytes of the codes, loads of " << loadSize;
        }
    }
}

Bytes run(size_t count, uint8_t value) { return Bytes(count, value); }

Bytes counting(uint8_t from, size_t count) {
    Bytes bytes;
    for (size_t i = 0; i < count; ++i) {
        // Wraps from 255 to 0. The longest use, 255 bytes from 1, ends exactly at 255.
        bytes.push_back(static_cast<uint8_t>(from + i));
    }
    return bytes;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    VerticalReplication, CompleteDecoder,
    ::testing::Values(
        LineCase{"at the start", 2, 1, 1, {0x00, 0x00, 0xFF, 0x03, 0x82}, {}, {0xFF, 0xFF}, 3},
        LineCase{"count 0 stands once", 2, 1, 1, {0x00, 0x00, 0xFF, 0x00, 0x82}, {}, {0xFF, 0xFF}, 1},
        LineCase{"count 255", 2, 1, 1, {0x00, 0x00, 0xFF, 0xFF, 0x82}, {}, {0xFF, 0xFF}, 255},
        LineCase{"in the middle", 3, 1, 1, {0x81, 0x00, 0x00, 0xFF, 0x05, 0x02}, {}, {0xFF, 0x00, 0x00}, 5},
        LineCase{"before the last run", 2, 1, 1, {0x01, 0x00, 0x00, 0xFF, 0x07, 0x81}, {}, {0x00, 0xFF}, 7},
        LineCase{"after a literal", 3, 1, 1, {0x80, 0x01, 0x42, 0x00, 0x00, 0xFF, 0x02, 0x80, 0x02, 0x00, 0x00}, {}, {0x42, 0x00, 0x00}, 2},
        LineCase{"the last of two wins", 2, 1, 1,
                 {0x00, 0x00, 0xFF, 0x05, 0x81, 0x00, 0x00, 0xFF, 0x02, 0x81}, {}, {0xFF, 0xFF}, 2},
        LineCase{"the last of two wins with count 0", 2, 1, 1,
                 {0x00, 0x00, 0xFF, 0x05, 0x81, 0x00, 0x00, 0xFF, 0x00, 0x81}, {}, {0xFF, 0xFF}, 1},
        LineCase{"another record is passed over", 2, 1, 1, {0x00, 0x00, 0x01, 0x07, 0x82}, {}, {0xFF, 0xFF}, 1},
        LineCase{"another record keeps the count", 2, 1, 1,
                 {0x00, 0x00, 0xFF, 0x04, 0x00, 0x00, 0xFE, 0x09, 0x82}, {}, {0xFF, 0xFF}, 4},
        LineCase{"a record after the last run is the next line's", 2, 1, 1, {0x82}, {0x00, 0x00, 0xFF, 0x05}, {0xFF, 0xFF}, 1},
        LineCase{"with a pattern length of 3", 6, 3, 1,
                 {0x00, 0x00, 0xFF, 0x04, 0x00, 0x02, 0x01, 0x02, 0x03}, {}, {1, 2, 3, 1, 2, 3}, 4}),
    NameByWhat());
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    OverlongRuns, CompleteDecoder,
    ::testing::Values(
        LineCase{"exact fit", 3, 1, 1, {0x80, 0x03, 0x0A, 0x0B, 0x0C}, {0x81}, {0x0A, 0x0B, 0x0C}, 1},
        LineCase{"solid zeros", 3, 1, 1, {0x05}, {0x81}, {0, 0, 0}, 1},
        LineCase{"solid ones after a literal", 3, 1, 1, {0x80, 0x01, 0x12, 0x84}, {0x01}, {0x12, 0xFF, 0xFF}, 1},
        LineCase{"the longest solid run", 5, 1, 1, {0x7F}, {0x81}, run(5, 0), 1},
        LineCase{"a stretch of longest runs", 200, 1, 1, {0x7F, 0xFF}, {0x7F}, concat({run(127, 0), run(73, 0xFF)}), 1},
        LineCase{"literal", 3, 1, 1, {0x80, 0x05, 1, 2, 3, 4, 5}, {0x81}, {1, 2, 3}, 1},
        LineCase{"literal after a run", 4, 1, 1, {0x82, 0x80, 0x04, 1, 2, 3, 4}, {0x81}, {0xFF, 0xFF, 1, 2}, 1},
        LineCase{"the longest literal", 2, 1, 1, concat({{0x80, 0xFF}, counting(1, 255)}), {0x81}, {1, 2}, 1},
        LineCase{"literal of 0 bytes", 1, 1, 1, {0x80, 0x00, 0x81}, {}, {0xFF}, 1},
        LineCase{"pattern of 1", 3, 1, 1, {0x00, 0x05, 0xAA}, {0x81}, {0xAA, 0xAA, 0xAA}, 1},
        LineCase{"a stretch of longest patterns", 130, 1, 1, {0x00, 0x7F, 0x55, 0x00, 0x7F, 0x55}, {0x00, 0x7F, 0x55}, run(130, 0x55), 1},
        LineCase{"pattern of 3 cut inside the pattern", 2, 3, 1, {0x00, 0x02, 0xA1, 0xB2, 0xC3}, {0x81}, {0xA1, 0xB2}, 1},
        LineCase{"pattern of 3 cut in a repeat", 4, 3, 1, {0x00, 0x02, 0xA1, 0xB2, 0xC3}, {0x81}, {0xA1, 0xB2, 0xC3, 0xA1}, 1},
        LineCase{"pattern of 2 after a literal", 4, 2, 1, {0x80, 0x01, 0x09, 0x00, 0x03, 0x1A, 0x2B}, {0x81},
                 {0x09, 0x1A, 0x2B, 0x1A}, 1},
        LineCase{"pattern of 5 on a line of 1", 1, 5, 1, {0x00, 0x01, 1, 2, 3, 4, 5}, {0x81}, {1}, 1}),
    NameByWhat());
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    PixelCounts, CompleteDecoder,
    ::testing::Values(
        LineCase{"solid zeros", 6, 1, 3, {0x02}, {0x81}, run(6, 0), 1},
        LineCase{"solid ones then zeros", 6, 1, 3, {0x81, 0x01}, {0x81}, {0xFF, 0xFF, 0xFF, 0, 0, 0}, 1},
        LineCase{"literal", 6, 1, 3, {0x80, 0x02, 1, 2, 3, 4, 5, 6}, {0x81}, {1, 2, 3, 4, 5, 6}, 1},
        LineCase{"pattern of 1", 6, 1, 3, {0x00, 0x02, 0x77}, {0x81}, run(6, 0x77), 1},
        LineCase{"overlong solid", 6, 1, 3, {0x05}, {0x81}, run(6, 0), 1},
        LineCase{"overlong literal", 6, 1, 3, concat({{0x80, 0x03}, counting(1, 9)}), {0x81}, {1, 2, 3, 4, 5, 6}, 1},
        LineCase{"replication", 3, 1, 3, {0x00, 0x00, 0xFF, 0x02, 0x81}, {0x81}, {0xFF, 0xFF, 0xFF}, 2},
        LineCase{"another record", 3, 1, 3, {0x00, 0x00, 0x01, 0x02, 0x81}, {0x81}, {0xFF, 0xFF, 0xFF}, 1}),
    NameByWhat());
// clang-format on

// Lines of 6 bytes decoded in rows of 3 (the last case: 7 bytes, the last
// row of 1): a code that reaches past its row is cut there, and the next
// code begins the next row.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    PlaneRows, CompleteDecoder,
    ::testing::Values(
        LineCase{"runs that end at the rows' ends", 6, 1, 1, {0x83, 0x03}, {0x81}, {0xFF, 0xFF, 0xFF, 0, 0, 0}, 1, 3},
        LineCase{"a solid run cut at the first row's end", 6, 1, 1, {0x84, 0x80, 0x03, 1, 2, 3}, {0x81},
                 {0xFF, 0xFF, 0xFF, 1, 2, 3}, 1, 3},
        LineCase{"a run from inside a row cut at its end", 6, 1, 1, {0x01, 0x83, 0x03}, {0x81},
                 {0, 0xFF, 0xFF, 0, 0, 0}, 1, 3},
        LineCase{"a literal cut at the first row's end", 6, 1, 1, {0x80, 0x05, 1, 2, 3, 4, 5, 0x00, 0x03, 0xAA},
                 {0x81}, {1, 2, 3, 0xAA, 0xAA, 0xAA}, 1, 3},
        LineCase{"a pattern of 2 cut in a repeat", 6, 2, 1, {0x00, 0x02, 0xA1, 0xB2, 0x83}, {0x81},
                 {0xA1, 0xB2, 0xA1, 0xFF, 0xFF, 0xFF}, 1, 3},
        LineCase{"codes of no bytes at a row's end", 6, 1, 1, {0x83, 0x00, 0x00, 0xFF, 0x04, 0x80, 0x00, 0x83},
                 {0x81}, run(6, 0xFF), 4, 3},
        LineCase{"a last row of 1", 7, 1, 1, {0x83, 0x83, 0x85}, {0x81}, run(7, 0xFF), 1, 3}),
    NameByWhat());
// clang-format on

}  // namespace
}  // namespace imgfilter::testing

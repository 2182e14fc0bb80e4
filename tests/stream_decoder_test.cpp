// decodeStreamLine, the decoder of files whose lines are coded as one
// stream (TIMG): runs that go on across line ends, counts of 0 that stand
// for 256, records that keep bytes of the line above, and vertical
// replication. Every case decodes its lines one after another over the
// same line buffer, with the codes split between loads at every point and
// cut short at every point.
#include <gtest/gtest.h>

#include <algorithm>

#include "reader/byte_source.h"
#include "reader/stream_decoder.h"
#include "tests/support/profile_support.h"
#include "tests/support/case_name.h"
#include "tests/support/code_source.h"

namespace imgfilter::testing {
namespace {

struct StreamCase {
    const char* what;
    int32_t lineLength;
    uint32_t patternLength;
    Bytes codes;                    // all of them taken by the lines
    std::vector<Bytes> lines;       // each line as decoded
    std::vector<uint32_t> repeats;  // the times each line stands
    friend void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.what; }
};

struct Decoded {
    LineOutcome outcome = LineOutcome::complete;  // of the first line that did not complete
    std::vector<Bytes> lines;
    std::vector<uint32_t> repeats;
    uint64_t consumed = 0;
};

// Decodes c.lines.size() lines of `codes` after `skip` filler bytes, read
// in loads of `loadSize`, the line buffer starting as zeros.
Decoded decode(const StreamCase& c, const Bytes& codes, uint32_t loadSize, uint32_t skip) {
    CodeSource codeSource(codes, loadSize, skip);
    StreamState state;
    Bytes line(static_cast<size_t>(c.lineLength), 0);
    Decoded decoded;
    for (size_t i = 0; i < c.lines.size(); ++i) {
        state.repeats = 1;
        decoded.outcome = decodeStreamLine(codeSource.source(), line.data(), c.lineLength, c.patternLength, state);
        if (decoded.outcome != LineOutcome::complete) {
            break;
        }
        decoded.lines.push_back(line);
        decoded.repeats.push_back(state.repeats);
    }
    decoded.consumed = codeSource.consumed();
    return decoded;
}

class StreamDecoder : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamDecoder, DecodesEveryLineWhereverALoadEnds) {
    const StreamCase& c = GetParam();
    const auto largest = static_cast<uint32_t>(std::min<size_t>(c.codes.size() + 2, 24));
    const Decoded whole = decode(c, c.codes, 4096, 0);
    ASSERT_EQ(whole.outcome, LineOutcome::complete);
    EXPECT_EQ(whole.lines, c.lines);
    EXPECT_EQ(whole.repeats, c.repeats);
    EXPECT_EQ(whole.consumed, c.codes.size());
    for (uint32_t loadSize = 1; loadSize <= largest; ++loadSize) {
        for (uint32_t skip = 0; skip < loadSize; ++skip) {
            const Decoded decoded = decode(c, c.codes, loadSize, skip);
            ASSERT_EQ(decoded.outcome, LineOutcome::complete) << "loads of " << loadSize << ", " << skip << " skipped";
            EXPECT_EQ(decoded.lines, c.lines) << "loads of " << loadSize << ", " << skip << " skipped";
            EXPECT_EQ(decoded.repeats, c.repeats) << "loads of " << loadSize << ", " << skip << " skipped";
            EXPECT_EQ(decoded.consumed, c.codes.size()) << "loads of " << loadSize << ", " << skip << " skipped";
        }
    }
}

TEST_P(StreamDecoder, EndsWithTheInputWhenAnyOfItsCodesIsMissing) {
    const StreamCase& c = GetParam();
    for (size_t cut = 0; cut < c.codes.size(); ++cut) {
        const Bytes codes(c.codes.begin(), c.codes.begin() + static_cast<std::ptrdiff_t>(cut));
        for (uint32_t loadSize : {1u, 5u, 4096u}) {
            const Decoded decoded = decode(c, codes, loadSize, 0);
            EXPECT_EQ(decoded.outcome, LineOutcome::endOfInput) << cut << " bytes, loads of " << loadSize;
            EXPECT_LT(decoded.lines.size(), c.lines.size()) << cut << " bytes, loads of " << loadSize;
        }
    }
}

Bytes counting(uint8_t from, size_t count) {
    Bytes bytes;
    for (size_t i = 0; i < count; ++i) {
        bytes.push_back(static_cast<uint8_t>(from + i));
    }
    return bytes;
}

Bytes part(const Bytes& bytes, size_t from, size_t count) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

const Bytes longLiteral = counting(1, 256);

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Codes, StreamDecoder,
    ::testing::Values(
        StreamCase{"a fill across a line end", 3, 1, {0x85, 0x01}, {{0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0x00}}, {1, 1}},
        StreamCase{"a literal across a line end", 2, 1, {0x80, 0x03, 1, 2, 3, 0x01}, {{1, 2}, {3, 0}}, {1, 1}},
        StreamCase{"a literal of count 0 is 256 bytes", 128, 1, concat({{0x80, 0x00}, longLiteral}),
                   {part(longLiteral, 0, 128), part(longLiteral, 128, 128)}, {1, 1}},
        StreamCase{"a pattern keeps its place across a line end", 3, 2, {0x00, 0x03, 0xA1, 0xB2},
                   {{0xA1, 0xB2, 0xA1}, {0xB2, 0xA1, 0xB2}}, {1, 1}},
        StreamCase{"a pattern of 3 over three lines", 2, 3, {0x00, 0x02, 1, 2, 3}, {{1, 2}, {3, 1}, {2, 3}}, {1, 1, 1}},
        StreamCase{"a kept stretch leaves the line above", 4, 1, {0x80, 0x04, 1, 2, 3, 4, 0x00, 0x00, 0x01, 0x80, 0x02, 9, 8},
                   {{1, 2, 3, 4}, {1, 2, 9, 8}}, {1, 1}},
        StreamCase{"a kept stretch across a line end", 2, 1, {0x80, 0x03, 5, 6, 7, 0x00, 0x00, 0x01, 0x81},
                   {{5, 6}, {7, 6}, {7, 0xFF}}, {1, 1, 1}},
        StreamCase{"the longest kept stretch, over zeros", 128, 1, {0x00, 0x00, 0xFE, 0x81},
                   {Bytes(128, 0), concat({Bytes(127, 0), {0xFF}})}, {1, 1}},
        StreamCase{"replication", 1, 1, {0x00, 0x00, 0xFF, 0x03, 0x81}, {{0xFF}}, {3}},
        StreamCase{"replication count 0 is 256", 1, 1, {0x00, 0x00, 0xFF, 0x00, 0x81}, {{0xFF}}, {256}},
        StreamCase{"the last record of a line wins", 2, 1,
                   {0x00, 0x00, 0xFF, 0x04, 0x81, 0x00, 0x00, 0xFF, 0x02, 0x81}, {{0xFF, 0xFF}}, {2}},
        StreamCase{"a record after a line's last byte is the next line's", 1, 1,
                   {0x81, 0x00, 0x00, 0xFF, 0x05, 0x01}, {{0xFF}, {0x00}}, {1, 5}},
        StreamCase{"a record inside a run's second line", 2, 1, {0x83, 0x00, 0x00, 0xFF, 0x02, 0x01},
                   {{0xFF, 0xFF}, {0xFF, 0x00}}, {1, 2}}),
    NameByWhat());
// clang-format on

}  // namespace
}  // namespace imgfilter::testing

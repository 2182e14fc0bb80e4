// The line decoder over its refilling input: every code, overruns, end of
// input, and codes split between loads at every possible point.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "reader/byte_source.h"
#include "reader/line_decoder.h"
#include "tests/support/case_name.h"
#include "tests/support/img_files.h"
#include "tests/support/instrumented_kernel.h"

namespace imgfilter::testing {
namespace {

constexpr uint8_t guard = 0xEE;

// A byte source over `codes`, read in loads of `loadSize` bytes, already
// holding its first load, as the load driver sets it up.
class SourceFixture {
public:
    SourceFixture(const Bytes& codes, uint32_t loadSize) : buffer_(loadSize) {
        kernel_.addFile("codes", codes);
        handle_ = kernel_.openForHost("codes");
        source_ = ByteSource{handle_, buffer_.data(), loadSize, 0, 0};
        source_.noteLoad(kernelReadFile(handle_, buffer_.data(), loadSize));
    }
    ~SourceFixture() { kernel_.closeForHost(handle_); }

    ByteSource& source() { return source_; }
    InstrumentedKernel& kernel() { return kernel_; }

private:
    InstrumentedKernel kernel_;
    Bytes buffer_;
    int32_t handle_;
    ByteSource source_{};
};

struct Decoded {
    LineOutcome outcome;
    Bytes line;  // the line's bytes (on completion) followed by the guard bytes
};

Decoded decodeOne(ByteSource& source, int32_t lineLength, uint32_t patternLength) {
    Bytes line(static_cast<size_t>(std::max(lineLength, 0)) + 8, guard);
    const LineOutcome outcome = decodeLine(source, line.data(), lineLength, patternLength);
    return Decoded{outcome, line};
}

Bytes repeated(size_t count, uint8_t value) { return Bytes(count, value); }

Bytes withGuard(Bytes line) {
    line.insert(line.end(), 8, guard);
    return line;
}

struct CodeCase {
    const char* what;
    Bytes codes;
    int32_t lineLength;
    uint32_t patternLength;
    Bytes line;  // expected decoded bytes
    friend void PrintTo(const CodeCase& c, std::ostream* out) { *out << c.what; }
};

class DecodesCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(DecodesCodes, IntoExactlyTheLine) {
    const CodeCase& c = GetParam();
    SourceFixture fixture(c.codes, 4096);
    const Decoded decoded = decodeOne(fixture.source(), c.lineLength, c.patternLength);
    ASSERT_EQ(decoded.outcome, LineOutcome::complete);
    EXPECT_EQ(decoded.line, withGuard(c.line));
    EXPECT_EQ(fixture.source().position, c.codes.size()) << "the line's codes are used up exactly";
}

Bytes sequence(uint8_t from, uint8_t to) {
    Bytes bytes;
    for (int value = from; value <= to; ++value) {
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Codes, DecodesCodes,
    ::testing::Values(
        CodeCase{"zeros1", {0x01}, 1, 1, {0x00}}, CodeCase{"zeros127", {0x7F}, 127, 1, repeated(127, 0x00)},
        CodeCase{"ones1", {0x81}, 1, 1, {0xFF}}, CodeCase{"ones127", {0xFF}, 127, 1, repeated(127, 0xFF)},
        CodeCase{"pattern2x3", {0x00, 0x03, 0xAB, 0xCD}, 6, 2, {0xAB, 0xCD, 0xAB, 0xCD, 0xAB, 0xCD}},
        CodeCase{"pattern3x2", {0x00, 0x02, 0x01, 0x02, 0x03}, 6, 3, {1, 2, 3, 1, 2, 3}},
        CodeCase{"pattern1x255", {0x00, 0xFF, 0x5A}, 255, 1, repeated(255, 0x5A)},
        CodeCase{"emptyLiteralThenLiteral", {0x80, 0x00, 0x80, 0x02, 0x12, 0x34}, 2, 1, {0x12, 0x34}},
        CodeCase{"lineRepeatRepeatsNothing", {0x00, 0x00, 0xFF, 0x05, 0x81, 0x01}, 2, 1, {0xFF, 0x00}},
        CodeCase{"patternLengthZeroAddsNothing", {0x00, 0x09, 0x82}, 2, 0, {0xFF, 0xFF}},
        CodeCase{"mixed", {0x02, 0x80, 0x03, 7, 8, 9, 0x00, 0x02, 0xC3, 0x81}, 8, 1, {0, 0, 7, 8, 9, 0xC3, 0xC3, 0xFF}},
        CodeCase{"longLiteral", concat({{0x80, 0xFF}, sequence(1, 255)}), 255, 1, sequence(1, 255)}),
    NameByWhat());

TEST(DecodeLine, PatternOf256BytesTakesAllOfThemAndRepeatsThem) {
    Bytes pattern(256);
    for (size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = static_cast<uint8_t>(i * 7);
    }
    SourceFixture fixture(concat({{0x00, 0x02}, pattern}), 4096);
    const Decoded decoded = decodeOne(fixture.source(), 512, 256);
    ASSERT_EQ(decoded.outcome, LineOutcome::complete);
    EXPECT_EQ(decoded.line, withGuard(concat({pattern, pattern})));
    EXPECT_EQ(fixture.source().position, 258u);
}

struct OverrunCase {
    const char* what;
    Bytes codes;
    uint32_t patternLength;
    friend void PrintTo(const OverrunCase& c, std::ostream* out) { *out << c.what; }
};

class DetectsOverrun : public ::testing::TestWithParam<OverrunCase> {};

// Line length 4, two bytes already decoded by 0x02: the offending run
// writes nothing, and nothing is written at byte 4 or beyond.
TEST_P(DetectsOverrun, WritingNothingPastTheLine) {
    SourceFixture fixture(concat({{0x82}, GetParam().codes}), 64);
    const Decoded decoded = decodeOne(fixture.source(), 4, GetParam().patternLength);
    EXPECT_EQ(decoded.outcome, LineOutcome::overrun);
    EXPECT_EQ(decoded.line[0], 0xFF);
    EXPECT_EQ(decoded.line[1], 0xFF);
    EXPECT_EQ(decoded.line[2], guard) << "the offending run writes none of its bytes";
    EXPECT_EQ(Bytes(decoded.line.begin() + 4, decoded.line.end()), repeated(8, guard));
}

INSTANTIATE_TEST_SUITE_P(Runs, DetectsOverrun,
                         ::testing::Values(OverrunCase{"zeros", {0x03}, 1}, OverrunCase{"ones", {0x83}, 1},
                                           OverrunCase{"literal", {0x80, 0x03, 1, 2, 3}, 1},
                                           OverrunCase{"pattern", {0x00, 0x03, 0x55}, 1},
                                           OverrunCase{"patternOfTwo", {0x00, 0x02, 0x55, 0x66}, 2},
                                           OverrunCase{"largestPatternRun", {0x00, 0xFF}, 65535}),
                         NameByWhat());

TEST(DecodeLine, ARunEndingExactlyAtTheLineEndCompletesIt) {
    SourceFixture fixture({0x02, 0x02, 0x85}, 64);
    const Decoded decoded = decodeOne(fixture.source(), 4, 1);
    EXPECT_EQ(decoded.outcome, LineOutcome::complete);
    EXPECT_EQ(fixture.source().position, 2u) << "the next byte is the next line's first code";
}

TEST(DecodeLine, ALineOfNoBytesTakesNoInput) {
    SourceFixture fixture({0x05}, 64);
    for (int32_t length : {0, -1, -100}) {
        EXPECT_EQ(decodeOne(fixture.source(), length, 1).outcome, LineOutcome::complete);
        EXPECT_EQ(fixture.source().position, 0u);
    }
}

TEST(DecodeLine, ARecordAfterALineBelongsToTheNextLine) {
    SourceFixture fixture({0x81, 0x00, 0x00, 0x12, 0x34, 0x01}, 64);
    EXPECT_EQ(decodeOne(fixture.source(), 1, 1).line, withGuard({0xFF}));
    const Decoded second = decodeOne(fixture.source(), 1, 1);
    EXPECT_EQ(second.outcome, LineOutcome::complete);
    EXPECT_EQ(second.line, withGuard({0x00}));
}

// A stream that uses every kind of code, decoded as four lines of 12 bytes
// with patternLength 2.
const Bytes allCodes = {
    0x03, 0x00, 0x02, 0xAB, 0xCD, 0x80, 0x03, 0x01, 0x02, 0x03, 0x82,              // line 0
    0x00, 0x00, 0xFF, 0x02, 0x80, 0x00, 0x8C,                                      // line 1
    0x00, 0x06, 0x11, 0x22,                                                        // line 2
    0x80, 0x0C, 1,    2,    3,    4,    5,    6,    7,    8,    9,    10, 11, 12,  // line 3
};
const std::vector<Bytes> allCodesLines = {
    {0, 0, 0, 0xAB, 0xCD, 0xAB, 0xCD, 1, 2, 3, 0xFF, 0xFF},
    repeated(12, 0xFF),
    {0x11, 0x22, 0x11, 0x22, 0x11, 0x22, 0x11, 0x22, 0x11, 0x22, 0x11, 0x22},
    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
};

TEST(DecodeLine, CodesSplitBetweenLoadsAtAnyPointDecodeAsOneBuffer) {
    for (uint32_t loadSize = 1; loadSize <= allCodes.size() + 2; ++loadSize) {
        SourceFixture fixture(allCodes, loadSize);
        for (size_t index = 0; index < allCodesLines.size(); ++index) {
            const Decoded decoded = decodeOne(fixture.source(), 12, 2);
            ASSERT_EQ(decoded.outcome, LineOutcome::complete) << "load " << loadSize << " line " << index;
            EXPECT_EQ(decoded.line, withGuard(allCodesLines[index])) << "load " << loadSize << " line " << index;
        }
        // Every read asks for a whole load; the input is read once, in order.
        const auto reads = fixture.kernel().callsOf(CallKind::read);
        for (const auto& read : reads) {
            EXPECT_EQ(read.size, loadSize);
        }
        EXPECT_EQ(reads.size(), 1 + allCodes.size() / loadSize)
            << "the first load, then one refill each time a full load is used up";
    }
}

TEST(DecodeLine, RefillsAsSoonAsTheLastByteOfALoadIsTaken) {
    // Three bytes of codes in loads of three: taking the last one reads the
    // next load at once, although nothing more is needed.
    SourceFixture fixture({0x80, 0x01, 0x42}, 3);
    ASSERT_EQ(decodeOne(fixture.source(), 1, 1).outcome, LineOutcome::complete);
    EXPECT_EQ(fixture.kernel().callsOf(CallKind::read).size(), 2u) << "the refill after the last byte";
    EXPECT_EQ(fixture.source().position, 0u);
    EXPECT_EQ(fixture.source().available, 0u) << "the refill found the end of the file";
}

TEST(DecodeLine, RecordSplitAfterAnyByteTakesFourBytes) {
    const Bytes codes = {0x00, 0x00, 0x12, 0x34, 0x81};
    for (uint32_t loadSize = 1; loadSize <= 4; ++loadSize) {
        SourceFixture fixture(codes, loadSize);
        const Decoded decoded = decodeOne(fixture.source(), 1, 1);
        ASSERT_EQ(decoded.outcome, LineOutcome::complete);
        EXPECT_EQ(decoded.line, withGuard({0xFF})) << "load " << loadSize;
    }
}

class EndOfInput : public ::testing::TestWithParam<size_t> {};

// Every truncation of a valid line ends with endOfInput, never by reusing
// the stale bytes still in the buffer, and reads nothing after the end.
TEST_P(EndOfInput, IsReportedForEveryTruncation) {
    const size_t kept = GetParam();
    const Bytes truncated(allCodes.begin(), allCodes.begin() + static_cast<long>(kept));
    for (uint32_t loadSize : {1u, 4u, 64u}) {
        SourceFixture fixture(truncated, loadSize);
        // Stale bytes that would decode a line if they were reused.
        std::fill(fixture.source().readBuffer + fixture.source().available, fixture.source().readBuffer + loadSize,
                  0x8C);
        LineOutcome outcome = LineOutcome::complete;
        size_t lines = 0;
        while (lines < allCodesLines.size()) {
            outcome = decodeOne(fixture.source(), 12, 2).outcome;
            if (outcome != LineOutcome::complete) {
                break;
            }
            ++lines;
        }
        EXPECT_EQ(outcome, LineOutcome::endOfInput) << kept << " bytes in loads of " << loadSize;
        const size_t readsAtEnd = fixture.kernel().callsOf(CallKind::read).size();
        EXPECT_EQ(decodeOne(fixture.source(), 12, 2).outcome, LineOutcome::endOfInput);
        EXPECT_EQ(fixture.kernel().callsOf(CallKind::read).size(), readsAtEnd) << "no read after the end";
    }
}

INSTANTIATE_TEST_SUITE_P(Prefixes, EndOfInput, ::testing::Range<size_t>(0, 36));

TEST(DecodeLine, AFailedRefillEndsTheInput) {
    SourceFixture fixture(allCodes, 4);
    fixture.kernel().readResult(2, -1);  // the first refill fails
    EXPECT_EQ(decodeOne(fixture.source(), 12, 2).outcome, LineOutcome::endOfInput);
}

}  // namespace
}  // namespace imgfilter::testing

namespace imgfilter::testing {
namespace {

// Long stretches are the longest run repeated; however they fall against
// the ends of loads and lines, they decode as the runs one by one would.
TEST(DecodeLine, RepeatedLongestRunsFillTheirStretchAndStopAtTheLineEnd) {
    const Bytes solid = {0x7F, 0x7F, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF};  // lines of 254 bytes
    const Bytes pattern = {0x00, 0x7F, 0xAA, 0x00, 0x7F, 0xAA, 0x00, 0x7F, 0xAA, 0x00, 0x7F, 0xAA};
    const std::vector<Bytes> solidLines = {repeated(254, 0x00), concat({repeated(127, 0x00), repeated(127, 0xFF)}),
                                           repeated(254, 0xFF)};
    const std::vector<Bytes> patternLines = {repeated(254, 0xAA), repeated(254, 0xAA)};
    for (const auto& [codes, lines] : {std::pair{solid, std::vector<Bytes>(solidLines.begin(), solidLines.begin() + 2)},
                                       std::pair{pattern, patternLines}}) {
        for (uint32_t loadSize = 1; loadSize <= codes.size() + 2; ++loadSize) {
            SourceFixture fixture(codes, loadSize);
            for (size_t index = 0; index < lines.size(); ++index) {
                const Decoded decoded = decodeOne(fixture.source(), 254, 1);
                ASSERT_EQ(decoded.outcome, LineOutcome::complete) << "load " << loadSize << " line " << index;
                EXPECT_EQ(decoded.line, withGuard(lines[index])) << "load " << loadSize << " line " << index;
            }
        }
    }
}

TEST(DecodeLine, AStretchOfLongestRunsEndingAtALoadEndRefillsForTheNextCode) {
    const Bytes codes = {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81};
    for (uint32_t loadSize = 1; loadSize <= codes.size() + 2; ++loadSize) {
        SourceFixture fixture(codes, loadSize);
        const Decoded decoded = decodeOne(fixture.source(), 6 * 127 + 1, 1);
        ASSERT_EQ(decoded.outcome, LineOutcome::complete) << "load " << loadSize;
        EXPECT_EQ(decoded.line, withGuard(concat({repeated(6 * 127, 0x00), {0xFF}}))) << "load " << loadSize;
    }
}

TEST(DecodeLine, AnOverrunInsideAStretchOfLongestRunsWritesNothingPastTheLine) {
    for (const Bytes& codes :
         {Bytes{0x7F, 0x7F, 0x7F, 0x7F}, Bytes{0x00, 0x7F, 0x55, 0x00, 0x7F, 0x55, 0x00, 0x7F, 0x55}}) {
        SourceFixture fixture(concat({codes, Bytes(8, 0x01)}), 4096);
        const Decoded decoded = decodeOne(fixture.source(), 300, 1);
        EXPECT_EQ(decoded.outcome, LineOutcome::overrun);
        EXPECT_EQ(Bytes(decoded.line.begin() + 300, decoded.line.end()), repeated(8, guard));
    }
}

}  // namespace
}  // namespace imgfilter::testing

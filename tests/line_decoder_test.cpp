// The line decoder under both reading profiles, over its refilling input:
// every code, runs past the end of the line or of their row (an overrun
// for the exact profile, cut there for the complete one), counts in pixels,
// vertical replication records anywhere in a line, end of input, codes
// split between loads at every possible point, and every run length
// against a byte-by-byte decoding. Each table row holds its codes and each
// profile's result, and is decoded by both profiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <vector>

#include "reader/byte_source.h"
#include "reader/line_decoder.h"
#include "tests/support/case_name.h"
#include "tests/support/code_source.h"
#include "tests/support/img_files.h"
#include "tests/support/instrumented_kernel.h"

namespace imgfilter::testing {
namespace {

constexpr uint8_t guard = 0xEE;

// What one profile's decoder makes of a row's codes.
struct Expected {
    LineOutcome outcome;
    // complete: the decoded line. overrun: the bytes decoded before the
    // offending run, which writes none of its own; nothing after them is
    // written.
    Bytes line;
    uint32_t repeats = 1;
    // overrun: the bytes of the codes up to the end of the offending run's
    // header, which the decoder must have to see the overrun.
    size_t overrunSeenAfter = 0;
};

Expected decoded(Bytes line, uint32_t repeats = 1) { return {LineOutcome::complete, std::move(line), repeats}; }
Expected overrun(Bytes written, size_t seenAfter) { return {LineOutcome::overrun, std::move(written), 1, seenAfter}; }
// The codes end before the line does: a pattern longer than the file.
const Expected endsInput{LineOutcome::endOfInput, {}};

struct LineCase {
    const char* what;
    int32_t lineLength;
    uint32_t patternLength;
    Bytes codes;  // the line's codes, all of which a decoded line takes
    Bytes next;   // what follows in the file: the next line's codes
    Expected exact;
    Expected complete;
    uint32_t countUnit = 1;
    int32_t rowLength = 0;  // the rows the line is decoded in; 0 for one row
    friend void PrintTo(const LineCase& c, std::ostream* out) { *out << c.what; }
};

using DecodeFunction = LineOutcome (*)(ByteSource& source, uint8_t* line, int32_t lineLength,
                                       uint32_t patternLength, LineCodeState& state);

// A reading profile as the tests call its line decoder.
struct LineProfile {
    const char* name;
    DecodeFunction decode;
    Expected LineCase::*expectation;
    friend void PrintTo(const LineProfile& p, std::ostream* out) { *out << p.name; }
};

const LineProfile exactDecoder{"exact", &decodeLine<exactProfile>, &LineCase::exact};
const LineProfile completeDecoder{"complete", &decodeLine<completeProfile>, &LineCase::complete};
const std::array<LineProfile, 2> profiles{exactDecoder, completeDecoder};

std::string profileName(const ::testing::TestParamInfo<LineProfile>& tested) { return tested.param.name; }

struct Decoded {
    LineOutcome outcome;
    Bytes line;  // the line's bytes and the guard bytes after them
    uint32_t repeats;
    uint64_t consumed;  // bytes of the codes taken
};

// Decodes one line of `codes` after `skip` filler bytes, read in loads of
// `loadSize` bytes.
Decoded decode(const LineProfile& profile, const LineCase& c, const Bytes& codes, uint32_t loadSize, uint32_t skip) {
    CodeSource codeSource(codes, loadSize, skip);
    LineCodeState state;
    state.countUnit = c.countUnit;
    state.rowLength = c.rowLength;
    Bytes line(static_cast<size_t>(c.lineLength) + 8, guard);
    const LineOutcome outcome = profile.decode(codeSource.source(), line.data(), c.lineLength, c.patternLength, state);
    return Decoded{outcome, line, state.repeats, codeSource.consumed()};
}

Bytes withGuard(Bytes line, size_t guards = 8) {
    line.insert(line.end(), guards, guard);
    return line;
}

// Checks a decoding against the profile's expectation; `where` names the
// loads it was made with.
void expectResult(const Decoded& got, const LineCase& c, const Expected& want, const std::string& where) {
    ASSERT_EQ(got.outcome, want.outcome) << where;
    if (want.outcome == LineOutcome::complete) {
        EXPECT_EQ(got.line, withGuard(want.line)) << where;
        EXPECT_EQ(got.repeats, want.repeats) << where;
        EXPECT_EQ(got.consumed, c.codes.size()) << where << ": the line's codes are used up exactly";
    } else if (want.outcome == LineOutcome::overrun) {
        EXPECT_EQ(got.line, withGuard(want.line, static_cast<size_t>(c.lineLength) + 8 - want.line.size()))
            << where << ": the offending run writes none of its bytes, and nothing is written past the line";
    }
}

class DecodesLine : public ::testing::TestWithParam<std::tuple<LineCase, LineProfile>> {};

TEST_P(DecodesLine, GivesTheProfilesResult) {
    const auto& [c, profile] = GetParam();
    expectResult(decode(profile, c, concat({c.codes, c.next}), 4096, 0), c, c.*profile.expectation, "one load");
}

TEST_P(DecodesLine, GivesTheSameWhereverALoadEnds) {
    const auto& [c, profile] = GetParam();
    const Bytes file = concat({c.codes, c.next});
    const auto largest = static_cast<uint32_t>(std::min<size_t>(file.size() + 2, 24));
    for (uint32_t loadSize = 1; loadSize <= largest; ++loadSize) {
        for (uint32_t skip = 0; skip < loadSize; ++skip) {
            expectResult(decode(profile, c, file, loadSize, skip), c, c.*profile.expectation,
                         "loads of " + std::to_string(loadSize) + ", " + std::to_string(skip) + " skipped");
        }
    }
}

// A cut before the last of a decoded line's codes, or before the end of
// the header that shows an overrun, ends with the input; a cut after that
// header still shows the overrun.
TEST_P(DecodesLine, EndsWithTheInputWhenACodeItNeedsIsMissing) {
    const auto& [c, profile] = GetParam();
    const Expected& want = c.*profile.expectation;
    for (size_t cut = 0; cut < c.codes.size(); ++cut) {
        const Bytes file(c.codes.begin(), c.codes.begin() + static_cast<std::ptrdiff_t>(cut));
        const LineOutcome outcome = want.outcome == LineOutcome::overrun && cut >= want.overrunSeenAfter
                                        ? LineOutcome::overrun
                                        : LineOutcome::endOfInput;
        for (uint32_t loadSize : {1u, 5u, 4096u}) {
            EXPECT_EQ(decode(profile, c, file, loadSize, 0).outcome, outcome)
                << cut << " bytes of the codes, loads of " << loadSize;
        }
    }
}

Bytes run(size_t count, uint8_t value) { return Bytes(count, value); }

Bytes counting(uint8_t from, size_t count) {
    Bytes bytes;
    for (size_t i = 0; i < count; ++i) {
        bytes.push_back(static_cast<uint8_t>(from + i));
    }
    return bytes;
}

Bytes sequence(uint8_t from, uint8_t to) { return counting(from, static_cast<size_t>(to - from + 1)); }

// A pattern of 256 bytes, repeated twice.
Bytes pattern256() {
    Bytes pattern(256);
    for (size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = static_cast<uint8_t>(i * 7);
    }
    return pattern;
}

// Every case of a table, decoded by each profile.
auto withProfiles(const std::vector<LineCase>& cases) {
    return ::testing::Combine(::testing::ValuesIn(cases), ::testing::ValuesIn(profiles));
}

// Well-formed lines, which both profiles decode alike.
// clang-format off
const std::vector<LineCase> codeCases = {
    {"zeros1", 1, 1, {0x01}, {}, decoded({0x00}), decoded({0x00})},
    {"zeros127", 127, 1, {0x7F}, {}, decoded(run(127, 0x00)), decoded(run(127, 0x00))},
    {"ones1", 1, 1, {0x81}, {}, decoded({0xFF}), decoded({0xFF})},
    {"ones127", 127, 1, {0xFF}, {}, decoded(run(127, 0xFF)), decoded(run(127, 0xFF))},
    {"pattern2x3", 6, 2, {0x00, 0x03, 0xAB, 0xCD}, {},
     decoded({0xAB, 0xCD, 0xAB, 0xCD, 0xAB, 0xCD}), decoded({0xAB, 0xCD, 0xAB, 0xCD, 0xAB, 0xCD})},
    {"pattern3x2", 6, 3, {0x00, 0x02, 0x01, 0x02, 0x03}, {}, decoded({1, 2, 3, 1, 2, 3}), decoded({1, 2, 3, 1, 2, 3})},
    {"pattern1x255", 255, 1, {0x00, 0xFF, 0x5A}, {}, decoded(run(255, 0x5A)), decoded(run(255, 0x5A))},
    {"emptyLiteralThenLiteral", 2, 1, {0x80, 0x00, 0x80, 0x02, 0x12, 0x34}, {},
     decoded({0x12, 0x34}), decoded({0x12, 0x34})},
    // The record is noted for the load, which repeats the line or not as
    // the profile says; the line itself goes on.
    {"lineRepeatRecordNotedAndPassed", 2, 1, {0x00, 0x00, 0xFF, 0x05, 0x81, 0x01}, {},
     decoded({0xFF, 0x00}, 5), decoded({0xFF, 0x00}, 5)},
    {"patternLengthZeroAddsNothing", 2, 0, {0x00, 0x09, 0x82}, {}, decoded({0xFF, 0xFF}), decoded({0xFF, 0xFF})},
    {"mixed", 8, 1, {0x02, 0x80, 0x03, 7, 8, 9, 0x00, 0x02, 0xC3, 0x81}, {},
     decoded({0, 0, 7, 8, 9, 0xC3, 0xC3, 0xFF}), decoded({0, 0, 7, 8, 9, 0xC3, 0xC3, 0xFF})},
    {"longLiteral", 255, 1, concat({{0x80, 0xFF}, sequence(1, 255)}), {},
     decoded(sequence(1, 255)), decoded(sequence(1, 255))},
    {"patternOf256BytesTakesAllOfThemAndRepeatsThem", 512, 256, concat({{0x00, 0x02}, pattern256()}), {},
     decoded(concat({pattern256(), pattern256()})), decoded(concat({pattern256(), pattern256()}))},
    {"aRunEndingExactlyAtTheLineEndCompletesIt", 4, 1, {0x02, 0x02}, {0x85},
     decoded({0, 0, 0, 0}), decoded({0, 0, 0, 0})},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Codes, DecodesLine, withProfiles(codeCases), NameByWhatAndProfile());

// Line length 4, two bytes already decoded by 0x82, then a run that
// reaches past the line.
// clang-format off
const std::vector<LineCase> overrunCases = {
    {"zeros", 4, 1, {0x82, 0x03}, {}, overrun({0xFF, 0xFF}, 2), decoded({0xFF, 0xFF, 0, 0})},
    {"ones", 4, 1, {0x82, 0x83}, {}, overrun({0xFF, 0xFF}, 2), decoded({0xFF, 0xFF, 0xFF, 0xFF})},
    {"literal", 4, 1, {0x82, 0x80, 0x03, 1, 2, 3}, {}, overrun({0xFF, 0xFF}, 3), decoded({0xFF, 0xFF, 1, 2})},
    {"pattern", 4, 1, {0x82, 0x00, 0x03, 0x55}, {}, overrun({0xFF, 0xFF}, 3), decoded({0xFF, 0xFF, 0x55, 0x55})},
    {"patternOfTwo", 4, 2, {0x82, 0x00, 0x02, 0x55, 0x66}, {},
     overrun({0xFF, 0xFF}, 3), decoded({0xFF, 0xFF, 0x55, 0x66})},
    // The cut run takes its whole pattern, which the file does not hold.
    {"largestPatternRun", 4, 65535, {0x82, 0x00, 0xFF}, {}, overrun({0xFF, 0xFF}, 3), endsInput},
    // Inside a stretch of longest runs: the runs that fit are written.
    {"aStretchOfLongestSolidRuns", 300, 1, {0x7F, 0x7F, 0x7F}, concat({{0x7F}, run(8, 0x01)}),
     overrun(run(254, 0x00), 3), decoded(run(300, 0x00))},
    {"aStretchOfLongestPatternRuns", 300, 1, {0x00, 0x7F, 0x55, 0x00, 0x7F, 0x55, 0x00, 0x7F, 0x55}, run(8, 0x01),
     overrun(run(254, 0x55), 8), decoded(run(300, 0x55))},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Runs, DecodesLine, withProfiles(overrunCases), NameByWhatAndProfile());

// clang-format off
const std::vector<LineCase> verticalReplicationCases = {
    {"at the start", 2, 1, {0x00, 0x00, 0xFF, 0x03, 0x82}, {}, decoded({0xFF, 0xFF}, 3), decoded({0xFF, 0xFF}, 3)},
    {"count 0 stands once", 2, 1, {0x00, 0x00, 0xFF, 0x00, 0x82}, {}, decoded({0xFF, 0xFF}), decoded({0xFF, 0xFF})},
    {"count 255", 2, 1, {0x00, 0x00, 0xFF, 0xFF, 0x82}, {}, decoded({0xFF, 0xFF}, 255), decoded({0xFF, 0xFF}, 255)},
    {"in the middle", 3, 1, {0x81, 0x00, 0x00, 0xFF, 0x05, 0x02}, {},
     decoded({0xFF, 0x00, 0x00}, 5), decoded({0xFF, 0x00, 0x00}, 5)},
    {"before the last run", 2, 1, {0x01, 0x00, 0x00, 0xFF, 0x07, 0x81}, {},
     decoded({0x00, 0xFF}, 7), decoded({0x00, 0xFF}, 7)},
    {"after a literal", 3, 1, {0x80, 0x01, 0x42, 0x00, 0x00, 0xFF, 0x02, 0x80, 0x02, 0x00, 0x00}, {},
     decoded({0x42, 0x00, 0x00}, 2), decoded({0x42, 0x00, 0x00}, 2)},
    {"the last of two wins", 2, 1, {0x00, 0x00, 0xFF, 0x05, 0x81, 0x00, 0x00, 0xFF, 0x02, 0x81}, {},
     decoded({0xFF, 0xFF}, 2), decoded({0xFF, 0xFF}, 2)},
    {"the last of two wins with count 0", 2, 1, {0x00, 0x00, 0xFF, 0x05, 0x81, 0x00, 0x00, 0xFF, 0x00, 0x81}, {},
     decoded({0xFF, 0xFF}), decoded({0xFF, 0xFF})},
    {"another record is passed over", 2, 1, {0x00, 0x00, 0x01, 0x07, 0x82}, {},
     decoded({0xFF, 0xFF}), decoded({0xFF, 0xFF})},
    {"another record keeps the count", 2, 1, {0x00, 0x00, 0xFF, 0x04, 0x00, 0x00, 0xFE, 0x09, 0x82}, {},
     decoded({0xFF, 0xFF}, 4), decoded({0xFF, 0xFF}, 4)},
    {"a record after the last run is the next line's", 2, 1, {0x82}, {0x00, 0x00, 0xFF, 0x05},
     decoded({0xFF, 0xFF}), decoded({0xFF, 0xFF})},
    {"with a pattern length of 3", 6, 3, {0x00, 0x00, 0xFF, 0x04, 0x00, 0x02, 0x01, 0x02, 0x03}, {},
     decoded({1, 2, 3, 1, 2, 3}, 4), decoded({1, 2, 3, 1, 2, 3}, 4)},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(VerticalReplication, DecodesLine, withProfiles(verticalReplicationCases), NameByWhatAndProfile());

// Runs past the end of the line: the complete profile writes what fits and
// takes all of the run's input.
// clang-format off
const std::vector<LineCase> overlongCases = {
    {"exact fit", 3, 1, {0x80, 0x03, 0x0A, 0x0B, 0x0C}, {0x81},
     decoded({0x0A, 0x0B, 0x0C}), decoded({0x0A, 0x0B, 0x0C})},
    {"solid zeros", 3, 1, {0x05}, {0x81}, overrun({}, 1), decoded({0, 0, 0})},
    {"solid ones after a literal", 3, 1, {0x80, 0x01, 0x12, 0x84}, {0x01},
     overrun({0x12}, 4), decoded({0x12, 0xFF, 0xFF})},
    {"the longest solid run", 5, 1, {0x7F}, {0x81}, overrun({}, 1), decoded(run(5, 0))},
    {"a stretch of longest runs", 200, 1, {0x7F, 0xFF}, {0x7F},
     overrun(run(127, 0), 2), decoded(concat({run(127, 0), run(73, 0xFF)}))},
    {"literal", 3, 1, {0x80, 0x05, 1, 2, 3, 4, 5}, {0x81}, overrun({}, 2), decoded({1, 2, 3})},
    {"literal after a run", 4, 1, {0x82, 0x80, 0x04, 1, 2, 3, 4}, {0x81},
     overrun({0xFF, 0xFF}, 3), decoded({0xFF, 0xFF, 1, 2})},
    {"the longest literal", 2, 1, concat({{0x80, 0xFF}, counting(1, 255)}), {0x81}, overrun({}, 2), decoded({1, 2})},
    {"literal of 0 bytes", 1, 1, {0x80, 0x00, 0x81}, {}, decoded({0xFF}), decoded({0xFF})},
    {"pattern of 1", 3, 1, {0x00, 0x05, 0xAA}, {0x81}, overrun({}, 2), decoded({0xAA, 0xAA, 0xAA})},
    {"a stretch of longest patterns", 130, 1, {0x00, 0x7F, 0x55, 0x00, 0x7F, 0x55}, {0x00, 0x7F, 0x55},
     overrun(run(127, 0x55), 5), decoded(run(130, 0x55))},
    {"pattern of 3 cut inside the pattern", 2, 3, {0x00, 0x02, 0xA1, 0xB2, 0xC3}, {0x81},
     overrun({}, 2), decoded({0xA1, 0xB2})},
    {"pattern of 3 cut in a repeat", 4, 3, {0x00, 0x02, 0xA1, 0xB2, 0xC3}, {0x81},
     overrun({}, 2), decoded({0xA1, 0xB2, 0xC3, 0xA1})},
    {"pattern of 2 after a literal", 4, 2, {0x80, 0x01, 0x09, 0x00, 0x03, 0x1A, 0x2B}, {0x81},
     overrun({0x09}, 5), decoded({0x09, 0x1A, 0x2B, 0x1A})},
    {"pattern of 5 on a line of 1", 1, 5, {0x00, 0x01, 1, 2, 3, 4, 5}, {0x81}, overrun({}, 2), decoded({1})},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(OverlongRuns, DecodesLine, withProfiles(overlongCases), NameByWhatAndProfile());

// Runs counted in pixels of 3 bytes, which both profiles' decoders honour.
// clang-format off
const std::vector<LineCase> pixelCountCases = {
    {"solid zeros", 6, 1, {0x02}, {0x81}, decoded(run(6, 0)), decoded(run(6, 0)), 3},
    {"solid ones then zeros", 6, 1, {0x81, 0x01}, {0x81},
     decoded({0xFF, 0xFF, 0xFF, 0, 0, 0}), decoded({0xFF, 0xFF, 0xFF, 0, 0, 0}), 3},
    {"literal", 6, 1, {0x80, 0x02, 1, 2, 3, 4, 5, 6}, {0x81},
     decoded({1, 2, 3, 4, 5, 6}), decoded({1, 2, 3, 4, 5, 6}), 3},
    {"pattern of 1", 6, 1, {0x00, 0x02, 0x77}, {0x81}, decoded(run(6, 0x77)), decoded(run(6, 0x77)), 3},
    {"overlong solid", 6, 1, {0x05}, {0x81}, overrun({}, 1), decoded(run(6, 0)), 3},
    {"overlong literal", 6, 1, concat({{0x80, 0x03}, counting(1, 9)}), {0x81},
     overrun({}, 2), decoded({1, 2, 3, 4, 5, 6}), 3},
    {"replication", 3, 1, {0x00, 0x00, 0xFF, 0x02, 0x81}, {0x81},
     decoded({0xFF, 0xFF, 0xFF}, 2), decoded({0xFF, 0xFF, 0xFF}, 2), 3},
    {"another record", 3, 1, {0x00, 0x00, 0x01, 0x02, 0x81}, {0x81},
     decoded({0xFF, 0xFF, 0xFF}), decoded({0xFF, 0xFF, 0xFF}), 3},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(PixelCounts, DecodesLine, withProfiles(pixelCountCases), NameByWhatAndProfile());

// Lines of 6 bytes in rows of 3 (the last case: 7 bytes, the last row of
// 1). The complete profile cuts a code that reaches past its row there,
// and the next code begins the next row; the exact profile's codes run
// across the rows, and only the line's end bounds them.
// clang-format off
const std::vector<LineCase> planeRowCases = {
    {"runs that end at the rows' ends", 6, 1, {0x83, 0x03}, {0x81},
     decoded({0xFF, 0xFF, 0xFF, 0, 0, 0}), decoded({0xFF, 0xFF, 0xFF, 0, 0, 0}), 1, 3},
    {"a solid run cut at the first row's end", 6, 1, {0x84, 0x80, 0x03, 1, 2, 3}, {0x81},
     overrun(run(4, 0xFF), 3), decoded({0xFF, 0xFF, 0xFF, 1, 2, 3}), 1, 3},
    {"a run from inside a row cut at its end", 6, 1, {0x01, 0x83, 0x03}, {0x81},
     overrun({0, 0xFF, 0xFF, 0xFF}, 3), decoded({0, 0xFF, 0xFF, 0, 0, 0}), 1, 3},
    {"a literal cut at the first row's end", 6, 1, {0x80, 0x05, 1, 2, 3, 4, 5, 0x00, 0x03, 0xAA}, {0x81},
     overrun({1, 2, 3, 4, 5}, 9), decoded({1, 2, 3, 0xAA, 0xAA, 0xAA}), 1, 3},
    {"a pattern of 2 cut in a repeat", 6, 2, {0x00, 0x02, 0xA1, 0xB2, 0x83}, {0x81},
     overrun({0xA1, 0xB2, 0xA1, 0xB2}, 5), decoded({0xA1, 0xB2, 0xA1, 0xFF, 0xFF, 0xFF}), 1, 3},
    {"codes of no bytes at a row's end", 6, 1, {0x83, 0x00, 0x00, 0xFF, 0x04, 0x80, 0x00, 0x83}, {0x81},
     decoded(run(6, 0xFF), 4), decoded(run(6, 0xFF), 4), 1, 3},
    {"a last row of 1", 7, 1, {0x83, 0x83, 0x85}, {0x81}, overrun(run(6, 0xFF), 3), decoded(run(7, 0xFF)), 1, 3},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(PlaneRows, DecodesLine, withProfiles(planeRowCases), NameByWhatAndProfile());

// The tests below expect the same of both profiles: well-formed lines in
// one row, counted in bytes.

// One line decoded by the profile into a guarded buffer.
Decoded decodeOne(const LineProfile& profile, ByteSource& source, int32_t lineLength, uint32_t patternLength) {
    Bytes line(static_cast<size_t>(std::max(lineLength, 0)) + 8, guard);
    LineCodeState state;
    const LineOutcome outcome = profile.decode(source, line.data(), lineLength, patternLength, state);
    return Decoded{outcome, line, state.repeats, 0};
}

class DecodeLineEitherProfile : public ::testing::TestWithParam<LineProfile> {};

TEST_P(DecodeLineEitherProfile, ALineOfNoBytesTakesNoInput) {
    CodeSource fixture({0x05}, 64);
    for (int32_t length : {0, -1, -100}) {
        EXPECT_EQ(decodeOne(GetParam(), fixture.source(), length, 1).outcome, LineOutcome::complete);
        EXPECT_EQ(fixture.source().position, 0u);
    }
}

TEST_P(DecodeLineEitherProfile, ARecordAfterALineBelongsToTheNextLine) {
    CodeSource fixture({0x81, 0x00, 0x00, 0x12, 0x34, 0x01}, 64);
    EXPECT_EQ(decodeOne(GetParam(), fixture.source(), 1, 1).line, withGuard({0xFF}));
    const Decoded second = decodeOne(GetParam(), fixture.source(), 1, 1);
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
    run(12, 0xFF),
    {0x11, 0x22, 0x11, 0x22, 0x11, 0x22, 0x11, 0x22, 0x11, 0x22, 0x11, 0x22},
    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
};

TEST_P(DecodeLineEitherProfile, CodesSplitBetweenLoadsAtAnyPointDecodeAsOneBuffer) {
    for (uint32_t loadSize = 1; loadSize <= allCodes.size() + 2; ++loadSize) {
        CodeSource fixture(allCodes, loadSize);
        for (size_t index = 0; index < allCodesLines.size(); ++index) {
            const Decoded decoded = decodeOne(GetParam(), fixture.source(), 12, 2);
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

TEST_P(DecodeLineEitherProfile, RefillsAsSoonAsTheLastByteOfALoadIsTaken) {
    // Three bytes of codes in loads of three: taking the last one reads the
    // next load at once, although nothing more is needed.
    CodeSource fixture({0x80, 0x01, 0x42}, 3);
    ASSERT_EQ(decodeOne(GetParam(), fixture.source(), 1, 1).outcome, LineOutcome::complete);
    EXPECT_EQ(fixture.kernel().callsOf(CallKind::read).size(), 2u) << "the refill after the last byte";
    EXPECT_EQ(fixture.source().position, 0u);
    EXPECT_EQ(fixture.source().available, 0u) << "the refill found the end of the file";
}

TEST_P(DecodeLineEitherProfile, RecordSplitAfterAnyByteTakesFourBytes) {
    const Bytes codes = {0x00, 0x00, 0x12, 0x34, 0x81};
    for (uint32_t loadSize = 1; loadSize <= 4; ++loadSize) {
        CodeSource fixture(codes, loadSize);
        const Decoded decoded = decodeOne(GetParam(), fixture.source(), 1, 1);
        ASSERT_EQ(decoded.outcome, LineOutcome::complete);
        EXPECT_EQ(decoded.line, withGuard({0xFF})) << "load " << loadSize;
    }
}

TEST_P(DecodeLineEitherProfile, AFailedRefillEndsTheInput) {
    CodeSource fixture(allCodes, 4);
    fixture.kernel().readResult(2, -1);  // the first refill fails
    EXPECT_EQ(decodeOne(GetParam(), fixture.source(), 12, 2).outcome, LineOutcome::endOfInput);
}

// Long stretches are the longest run repeated; however they fall against
// the ends of loads and lines, they decode as the runs one by one would.
TEST_P(DecodeLineEitherProfile, RepeatedLongestRunsFillTheirStretchAndStopAtTheLineEnd) {
    const Bytes solid = {0x7F, 0x7F, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF};  // lines of 254 bytes
    const Bytes pattern = {0x00, 0x7F, 0xAA, 0x00, 0x7F, 0xAA, 0x00, 0x7F, 0xAA, 0x00, 0x7F, 0xAA};
    const std::vector<Bytes> solidLines = {run(254, 0x00), concat({run(127, 0x00), run(127, 0xFF)})};
    const std::vector<Bytes> patternLines = {run(254, 0xAA), run(254, 0xAA)};
    for (const auto& [codes, lines] : {std::pair{solid, solidLines}, std::pair{pattern, patternLines}}) {
        for (uint32_t loadSize = 1; loadSize <= codes.size() + 2; ++loadSize) {
            CodeSource fixture(codes, loadSize);
            for (size_t index = 0; index < lines.size(); ++index) {
                const Decoded decoded = decodeOne(GetParam(), fixture.source(), 254, 1);
                ASSERT_EQ(decoded.outcome, LineOutcome::complete) << "load " << loadSize << " line " << index;
                EXPECT_EQ(decoded.line, withGuard(lines[index])) << "load " << loadSize << " line " << index;
            }
        }
    }
}

TEST_P(DecodeLineEitherProfile, AStretchOfLongestRunsEndingAtALoadEndRefillsForTheNextCode) {
    const Bytes codes = {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81};
    for (uint32_t loadSize = 1; loadSize <= codes.size() + 2; ++loadSize) {
        CodeSource fixture(codes, loadSize);
        const Decoded decoded = decodeOne(GetParam(), fixture.source(), 6 * 127 + 1, 1);
        ASSERT_EQ(decoded.outcome, LineOutcome::complete) << "load " << loadSize;
        EXPECT_EQ(decoded.line, withGuard(concat({run(6 * 127, 0x00), {0xFF}}))) << "load " << loadSize;
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, DecodeLineEitherProfile, ::testing::ValuesIn(profiles), profileName);

class EndOfInput : public ::testing::TestWithParam<std::tuple<size_t, LineProfile>> {};

// Every truncation of a valid line ends with endOfInput, never by reusing
// the stale bytes still in the buffer, and reads nothing after the end.
TEST_P(EndOfInput, IsReportedForEveryTruncation) {
    const auto& [kept, profile] = GetParam();
    const Bytes truncated(allCodes.begin(), allCodes.begin() + static_cast<long>(kept));
    for (uint32_t loadSize : {1u, 4u, 64u}) {
        CodeSource fixture(truncated, loadSize);
        // Stale bytes that would decode a line if they were reused.
        std::fill(fixture.source().readBuffer + fixture.source().available, fixture.source().readBuffer + loadSize,
                  0x8C);
        LineOutcome outcome = LineOutcome::complete;
        size_t lines = 0;
        while (lines < allCodesLines.size()) {
            outcome = decodeOne(profile, fixture.source(), 12, 2).outcome;
            if (outcome != LineOutcome::complete) {
                break;
            }
            ++lines;
        }
        EXPECT_EQ(outcome, LineOutcome::endOfInput) << kept << " bytes in loads of " << loadSize;
        const size_t readsAtEnd = fixture.kernel().callsOf(CallKind::read).size();
        EXPECT_EQ(decodeOne(profile, fixture.source(), 12, 2).outcome, LineOutcome::endOfInput);
        EXPECT_EQ(fixture.kernel().callsOf(CallKind::read).size(), readsAtEnd) << "no read after the end";
    }
}

INSTANTIATE_TEST_SUITE_P(Prefixes, EndOfInput,
                         ::testing::Combine(::testing::Range<size_t>(0, 36), ::testing::ValuesIn(profiles)),
                         NameByNumberAndProfile());

// The decoder's block writes against a byte-by-byte decoding: every run
// length a code can carry, for pattern lengths around each block width,
// with the input cut into loads of several sizes. Runs are written in
// overlapping word and block stores whose edges move with the length, so
// a wrong edge shows as a stale byte or a byte written past the line.

// The codes of one line with every solid run length (zeros and ones), every
// pattern repeat count that fits, and every literal length, each run in
// fresh bytes, followed by the decoded line the codes stand for.
struct CodedLine {
    Bytes codes;
    Bytes line;
};

CodedLine everyRunLength(uint32_t patternLength) {
    CodedLine coded;
    uint8_t next = 1;
    auto freshByte = [&] {
        next = static_cast<uint8_t>(next * 37 + 11);
        return next == guard ? static_cast<uint8_t>(0x5A) : next;
    };
    for (uint32_t length = 1; length <= 127; ++length) {
        coded.codes.push_back(static_cast<uint8_t>(length));
        coded.line.insert(coded.line.end(), length, 0x00);
        coded.codes.push_back(static_cast<uint8_t>(0x80 | length));
        coded.line.insert(coded.line.end(), length, 0xFF);
    }
    const uint32_t mostRepeats = patternLength == 0 ? 0 : std::min<uint32_t>(255, 2048 / patternLength);
    for (uint32_t repeats = 1; repeats <= mostRepeats; ++repeats) {
        Bytes pattern(patternLength);
        for (uint8_t& b : pattern) {
            b = freshByte();
        }
        coded.codes.insert(coded.codes.end(), {0x00, static_cast<uint8_t>(repeats)});
        coded.codes.insert(coded.codes.end(), pattern.begin(), pattern.end());
        for (uint32_t r = 0; r < repeats; ++r) {
            coded.line.insert(coded.line.end(), pattern.begin(), pattern.end());
        }
    }
    for (uint32_t length = 0; length <= 255; ++length) {
        coded.codes.insert(coded.codes.end(), {0x80, static_cast<uint8_t>(length)});
        for (uint32_t i = 0; i < length; ++i) {
            const uint8_t b = freshByte();
            coded.codes.push_back(b);
            coded.line.push_back(b);
        }
    }
    return coded;
}

class DecodesEveryRunLength : public ::testing::TestWithParam<std::tuple<uint32_t, LineProfile>> {};

TEST_P(DecodesEveryRunLength, AsByteByByteDecodingWould) {
    const auto& [patternLength, profile] = GetParam();
    const CodedLine coded = everyRunLength(patternLength);
    const auto lineLength = static_cast<int32_t>(coded.line.size());
    for (uint32_t loadSize : {17u, 19u, 64u, 4096u, static_cast<uint32_t>(coded.codes.size()) + 1}) {
        CodeSource fixture(coded.codes, loadSize);
        Bytes line(coded.line.size() + 32, guard);
        LineCodeState state;
        ASSERT_EQ(profile.decode(fixture.source(), line.data(), lineLength, patternLength, state),
                  LineOutcome::complete)
            << "loads of " << loadSize;
        ASSERT_EQ(line, withGuard(coded.line, 32))
            << "loads of " << loadSize << ": have the line above, want the one below";
        EXPECT_EQ(fixture.source().position, coded.codes.size() % loadSize) << "loads of " << loadSize;
    }
}

INSTANTIATE_TEST_SUITE_P(PatternLengths, DecodesEveryRunLength,
                         ::testing::Combine(::testing::Values(1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u,
                                                              33u, 300u),
                                            ::testing::ValuesIn(profiles)),
                         NameByNumberAndProfile());

}  // namespace
}  // namespace imgfilter::testing

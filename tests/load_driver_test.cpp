// The load under both reading profiles, over the instrumented kernel: the
// exact profile through fltLoad, the complete one through its loadFile.
// The lines delivered, the bitmap described, vertical replication as the
// host sees it, the order of kernel calls and releases on every way out,
// and requests and files that must be refused. Every test runs with both
// profiles, each against its own expectation; the exact profile's column
// says where its probe refuses a file only the complete profile reads. At
// the end, what only the complete profile reads: true colour, long
// headers, files cut inside such headers and inside replicated lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "filter/records.h"
#include "tests/support/case_name.h"
#include "tests/support/img_files.h"
#include "tests/support/instrumented_kernel.h"
#include "tests/support/profile_support.h"

namespace imgfilter::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;

// A reading profile as the tests name it.
struct Profile {
    const char* name;
    LoadProfile load;
    friend void PrintTo(const Profile& p, std::ostream* out) { *out << p.name; }
};

const Profile exact{"exact", LoadProfile::exact};
const Profile complete{"complete", LoadProfile::complete};
const std::array<Profile, 2> profiles{exact, complete};

std::string profileName(const ::testing::TestParamInfo<Profile>& tested) { return tested.param.name; }

// What each profile gives for one fact a test checks.
template <typename T>
struct Each {
    T exact;
    T complete;
    [[nodiscard]] const T& of(const Profile& profile) const {
        return profile.load == LoadProfile::exact ? exact : complete;
    }
};

// The kernel calls of a load that reads the file: the exact profile makes
// its palette before it reads, the complete one from the header it read.
const Each<const char*> readsTheFile{"open seek palette alloc alloc alloc read free free free close",
                                     "open seek alloc alloc alloc read palette free free free close"};
// The complete profile's load that read no header it could describe.
constexpr const char* readsNoHeader = "open seek alloc alloc alloc read free free free close";
constexpr const char* opensOnly = "open seek close";

Bytes oneLineFile(int planes, int width, Bytes codes, int height = 1) {
    return concat({imgHeader(planes, width, height), codes});
}

HeaderFields sized(int planes, int width, int height, int headerWords = 8) {
    HeaderFields f;
    f.planes = planes;
    f.width = width;
    f.height = height;
    f.headerWords = headerWords;
    return f;
}

Bytes verticalReplication(int count) { return {0x00, 0x00, 0xFF, static_cast<uint8_t>(count)}; }

// The codes of one line of `planes` planes and `width` pixels (true colour
// for 24 planes), every plane row a literal of bytes counted from `seed`;
// `record` (a line-repeat record) stands in the middle of the last row.
Bytes codedLine(int planes, int width, uint8_t seed, const Bytes& record = {}) {
    const int rows = planes == 24 ? 1 : planes;
    const int rowBytes = planes == 24 ? 3 * ((width + 15) / 16 * 16) : (width + 7) / 8;
    Bytes codes;
    auto literal = [&](int row, int from, int count) {
        if (count == 0) {
            return;
        }
        codes.push_back(0x80);
        codes.push_back(static_cast<uint8_t>(count));
        for (int i = from; i < from + count; ++i) {
            codes.push_back(static_cast<uint8_t>(seed + 37 * row + 11 * i));
        }
    };
    for (int row = 0; row < rows - 1; ++row) {
        literal(row, 0, rowBytes);
    }
    const int half = rowBytes / 2;
    literal(rows - 1, 0, half);
    codes.insert(codes.end(), record.begin(), record.end());
    literal(rows - 1, half, rowBytes - half);
    return codes;
}

Bytes fileOf(int planes, int width, int height, std::initializer_list<Bytes> lines) {
    Bytes file =
        header(sized(planes, width, height, planes == 24 ? 11 : 8), planes == 24 ? signature("XIMG") : Bytes{});
    for (const Bytes& line : lines) {
        file.insert(file.end(), line.begin(), line.end());
    }
    return file;
}

class Load : public ::testing::TestWithParam<Profile> {
protected:
    [[nodiscard]] HostLoad loadOf(Bytes file, int32_t bitmapDepth = 8) const {
        return HostLoad(GetParam().load, std::move(file), bitmapDepth);
    }
    template <typename T>
    [[nodiscard]] const T& want(const Each<T>& each) const {
        return each.of(GetParam());
    }
};

INSTANTIATE_TEST_SUITE_P(Profiles, Load, ::testing::ValuesIn(profiles), profileName);

TEST_P(Load, DeliversOnePlaneLinesAsDecoded) {
    // Three lines of 12 pixels (2 bytes): a solid, a literal, a pattern.
    HostLoad load = loadOf(concat({imgHeader(1, 12, 3), {0x82}, {0x80, 0x02, 0x12, 0x3F}, {0x00, 0x02, 0xA5}}));
    ASSERT_EQ(load.probeResult, fltOk);
    ASSERT_EQ(load.load(), fltOk);
    EXPECT_THAT(load.lineContents(), ElementsAre(Bytes{0xFF, 0xFF}, Bytes{0x12, 0x3F}, Bytes{0xA5, 0xA5}));
    EXPECT_EQ(load.bitmap.colorCount, 2);
    const auto& palette = load.kernel.palette(load.bitmap.palette);
    ASSERT_EQ(palette.size(), 2u);
    // Exact: clear bits show black, set bits white; complete: the reverse.
    const Each<std::array<Rgb, 2>> colours{{Rgb{0, 0, 0}, Rgb{255, 255, 255}}, {Rgb{255, 255, 255}, Rgb{0, 0, 0}}};
    EXPECT_EQ((Rgb{palette[0].red, palette[0].green, palette[0].blue}), want(colours)[0]);
    EXPECT_EQ((Rgb{palette[1].red, palette[1].green, palette[1].blue}), want(colours)[1]);
    EXPECT_EQ(load.kernel.callWords(), want(readsTheFile));
    load.expectEverythingReleased();
}

// A 1-plane file both profiles read, and a 2-plane file only the complete
// one reads.
TEST_P(Load, CallsTheKernelWithTheDocumentedArguments) {
    const Each<uint32_t> bufferSize{4 * 30 + 16, 4 * 30 + 64};
    for (const Bytes& file : {oneLineFile(1, 16, {0x02}), fileOf(2, 12, 1, {codedLine(2, 12, 0x10)})}) {
        HostLoad load = loadOf(file);
        if (GetParam().load == LoadProfile::exact && file[5] == 2) {
            EXPECT_EQ(load.probeResult, fltBadFormat) << "the exact profile reads no 2-plane file";
            continue;
        }
        load.bitmap.width = 30;  // wider than the file: the buffers follow the wider
        load.request.readBufferSize = 777;
        ASSERT_EQ(load.load(), fltOk);
        EXPECT_EQ(load.kernel.callWords(), want(readsTheFile));
        const auto opens = load.kernel.callsOf(CallKind::open);
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].fileName, HostLoad::fileName);
        EXPECT_EQ(opens[0].flags, 0x8000);
        EXPECT_EQ(opens[0].flags, kernelOpenBinary);
        EXPECT_EQ(opens[0].permission, 0x100);
        const auto seeks = load.kernel.callsOf(CallKind::seek);
        ASSERT_EQ(seeks.size(), 1u);
        EXPECT_EQ(seeks[0].seekOffset, 0);
        EXPECT_EQ(seeks[0].seekOrigin, 0);
        const auto allocs = load.kernel.callsOf(CallKind::alloc);
        ASSERT_EQ(allocs.size(), 3u);
        EXPECT_EQ(allocs[0].size, 777u);
        EXPECT_EQ(allocs[1].size, want(bufferSize));
        EXPECT_EQ(allocs[2].size, want(bufferSize));
        // Freed in the order read buffer, line buffer, plane buffer.
        const auto frees = load.kernel.callsOf(CallKind::free);
        ASSERT_EQ(frees.size(), 3u);
        EXPECT_EQ(frees[0].block, allocs[0].block);
        EXPECT_EQ(frees[1].block, allocs[2].block);
        EXPECT_EQ(frees[2].block, allocs[1].block);
        EXPECT_EQ(load.linePointers.at(0), allocs[2].block) << "lines arrive in the line buffer";
        for (const auto& read : load.kernel.callsOf(CallKind::read)) {
            EXPECT_EQ(read.size, 777u);
            EXPECT_EQ(read.block, allocs[0].block);
        }
    }
}

TEST_P(Load, BufferSizeFollowsTheWiderOfTheTwoWidths) {
    const Each<uint32_t> bufferSize{4 * 30 + 16, 4 * 30 + 64};
    for (const auto& [fileWidth, bitmapWidth] : {std::pair{10, 30}, std::pair{30, 10}}) {
        HostLoad load = loadOf(oneLineFile(1, fileWidth, {0x02, 0x02}));
        load.bitmap.width = bitmapWidth;
        ASSERT_EQ(load.load(), fltOk);
        const auto allocs = load.kernel.callsOf(CallKind::alloc);
        EXPECT_EQ(allocs.at(1).size, want(bufferSize));
        EXPECT_EQ(allocs.at(2).size, want(bufferSize));
    }
}

TEST_P(Load, FourPlaneLinesAndTheSixteenColours) {
    // Width 3, one literal of 0x88 0xF0. Exact: planes end to end, 100,
    // 010, 001 and 111, merged into pixels 9, 5, 3. Complete: the planes are
    // padded rows of one byte each; the literal is cut at the first row's
    // end, and the file ends before the other rows.
    HostLoad load = loadOf(oneLineFile(4, 3, {0x80, 0x02, 0x88, 0xF0}));
    EXPECT_EQ(load.load(), want(Each<int32_t>{fltOk, fltReadFailed}));
    EXPECT_EQ(load.lineContents(), want(Each<std::vector<Bytes>>{{Bytes{0x95, 0x30}}, {}}));
    EXPECT_EQ(load.bitmap.colorCount, 16);
    const auto& palette = load.kernel.palette(load.bitmap.palette);
    ASSERT_EQ(palette.size(), 16u);
    EXPECT_EQ((Rgb{palette[0].red, palette[0].green, palette[0].blue}),
              want(Each<Rgb>{{0x55, 0xAA, 0x00}, {255, 255, 255}}));
    EXPECT_EQ(palette[0].reserved, 0);
}

TEST_P(Load, EightPlaneLinesAndTheGreys) {
    // Width 9, two bytes a plane, one literal of all 16: pixel 8 has planes
    // 0 and 2 set. The complete profile cuts the literal at the first
    // plane row's end, and the file ends before the other rows.
    HostLoad load = loadOf(oneLineFile(8, 9, {0x80, 0x10, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(load.load(), want(Each<int32_t>{fltOk, fltReadFailed}));
    EXPECT_EQ(load.lineContents(), want(Each<std::vector<Bytes>>{{Bytes{0, 0, 0, 0, 0, 0, 0, 0, 5}}, {}}));
    EXPECT_EQ(load.bitmap.colorCount, 256);
    const auto& palette = load.kernel.palette(load.bitmap.palette);
    ASSERT_EQ(palette.size(), 256u);
    EXPECT_EQ(palette[1].red, 127);
    EXPECT_EQ(palette[128].green, 254);
}

TEST_P(Load, NineWordHeadersStartTheCodesAtByteEighteen) {
    // Bytes 16 and 17 are 0xEE: read as codes they would give ones.
    HostLoad load = loadOf(concat({imgHeader(1, 8, 1, 1, 9), {0x01}}));
    ASSERT_EQ(load.load(), fltOk);
    EXPECT_THAT(load.lineContents(), ElementsAre(Bytes{0x00}));
}

TEST_P(Load, HeightZeroStillDescribesTheBitmapAndReadsOnce) {
    HostLoad load = loadOf(concat({imgHeader(4, 8, 0), Bytes(8, 0)}));
    load.bitmap.rowOrder = 5;
    ASSERT_EQ(load.load(), fltOk);
    EXPECT_TRUE(load.lines.empty());
    EXPECT_EQ(load.kernel.callWords(), want(readsTheFile));
    EXPECT_EQ(load.bitmap.colorCount, 16);
    EXPECT_EQ(load.bitmap.rowOrder, 0);
    load.expectEverythingReleased();
}

TEST_P(Load, WidthZeroDeliversEveryLineWithoutTakingInput) {
    HostLoad load = loadOf(concat({imgHeader(8, 0, 4), Bytes(4, 0x7F)}));
    ASSERT_EQ(load.load(), fltOk);
    EXPECT_EQ(load.lines.size(), 4u);
}

TEST_P(Load, LineRepeatRecordsRepeatTheLineOnlyForTheCompleteProfile) {
    // Line 0 = FF, with a record before its code that makes it stand five
    // times (the complete profile stops at the height); line 1 has its own
    // code.
    HostLoad load = loadOf(concat({imgHeader(1, 8, 2), {0x00, 0x00, 0xFF, 0x05, 0x81}, {0x01}}));
    ASSERT_EQ(load.load(), fltOk);
    EXPECT_EQ(load.lineContents(), want(Each<std::vector<Bytes>>{{{0xFF}, {0x00}}, {{0xFF}, {0xFF}}}));
    EXPECT_THAT(load.indices(), ElementsAre(0, 1));
}

TEST_P(Load, AnyHostDepthOfTheListIsAcceptedAndLinesKeepTheFileDepth) {
    for (int32_t depth : {1, 4, 8, 16, 24, 32}) {
        HostLoad load = loadOf(oneLineFile(1, 8, {0x81}), depth);
        ASSERT_EQ(load.load(), fltOk) << "host depth " << depth;
        EXPECT_EQ(load.bitmap.colorCount, 2);
        EXPECT_THAT(load.lineContents(), ElementsAre(Bytes{0xFF}));
    }
}

TEST_P(Load, ModeFlagKeepsZeroAndOneAndMakesAnythingElseOneAndRowOrderIsZero) {
    for (const auto& [before, after] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{2, 1}, std::pair{7, 1},
                                        std::pair{-1, 1}}) {
        HostLoad load = loadOf(oneLineFile(1, 8, {0x81}));
        load.bitmap.modeFlag = before;
        load.bitmap.rowOrder = 5;
        ASSERT_EQ(load.load(), fltOk);
        EXPECT_EQ(load.bitmap.modeFlag, after) << "from " << before;
        EXPECT_EQ(load.bitmap.rowOrder, 0);
    }
}

TEST_P(Load, ACallbackResultOtherThanOneEndsTheLoadWithIt) {
    for (const auto& [stopLine, result] : {std::pair{2, -3}, std::pair{5, 2}, std::pair{0, 0}}) {
        HostLoad load = loadOf(concat({imgHeader(1, 8, 10), Bytes(10, 0x81)}));
        load.stopAtLine = stopLine;
        load.stopResult = result;
        EXPECT_EQ(load.load(), result);
        EXPECT_EQ(load.lines.size(), static_cast<size_t>(stopLine + 1));
        EXPECT_THAT(load.kernel.callWords(), EndsWith("free free free close"));
        load.expectEverythingReleased();
    }
}

TEST_P(Load, ARunPastTheLineEndsTheExactLoadAndIsCutByTheCompleteOne) {
    // Line 3 is 0x02, two zeros on a line of one byte.
    HostLoad load = loadOf(concat({imgHeader(1, 8, 5), {0x81, 0x81, 0x81, 0x02, 0x81}}));
    EXPECT_EQ(load.load(), want(Each<int32_t>{fltLineOverrun, fltOk}));
    EXPECT_EQ(load.lineContents(), want(Each<std::vector<Bytes>>{{{0xFF}, {0xFF}, {0xFF}},
                                                                  {{0xFF}, {0xFF}, {0xFF}, {0x00}, {0xFF}}}));
    EXPECT_EQ(load.kernel.callWords(), want(readsTheFile));
    load.expectEverythingReleased();
}

TEST_P(Load, ReadBufferSizesFromHeaderLengthPlusOneUpDecodeTheSame) {
    // A file of mixed codes whose lines span loads of every size.
    const Bytes file = concat({imgHeader(1, 64, 3, 2),
                               {0x00, 0x02, 0x12, 0x34, 0x80, 0x03, 1, 2, 3, 0x81},
                               {0x00, 0x00, 0xFF, 0x01, 0x88},
                               {0x80, 0x08, 9, 8, 7, 6, 5, 4, 3, 2}});
    HostLoad reference = loadOf(file);
    ASSERT_EQ(reference.load(), fltOk);
    ASSERT_THAT(reference.lineContents(), ElementsAre(Bytes{0x12, 0x34, 0x12, 0x34, 1, 2, 3, 0xFF}, Bytes(8, 0xFF),
                                                      Bytes{9, 8, 7, 6, 5, 4, 3, 2}));
    for (uint32_t size = 17; size <= file.size() + 2; ++size) {
        HostLoad load = loadOf(file);
        load.request.readBufferSize = size;
        ASSERT_EQ(load.load(), fltOk) << "read buffer of " << size;
        EXPECT_EQ(load.lineContents(), reference.lineContents()) << "read buffer of " << size;
        load.expectEverythingReleased();
    }
}

TEST_P(Load, TheFirstCodeMayBeTheLastByteOfTheFirstLoad) {
    HostLoad load = loadOf(concat({imgHeader(1, 16, 1), {0x80, 0x02, 0xC0, 0x03}}));
    load.request.readBufferSize = 17;
    ASSERT_EQ(load.load(), fltOk);
    EXPECT_THAT(load.lineContents(), ElementsAre(Bytes{0xC0, 0x03}));
    EXPECT_EQ(load.kernel.callsOf(CallKind::read).size(), 2u) << "20 bytes: a full load, then a partial one";
}

TEST_P(Load, NineWordHeaderDecodesWithNineteenByteLoads) {
    HostLoad load = loadOf(concat({imgHeader(1, 8, 1, 1, 9), {0x81}}));
    load.request.readBufferSize = 19;
    EXPECT_EQ(load.load(), fltOk);
}

TEST_P(Load, RefusesAHostDepthOutsideTheListBeforeAnything) {
    for (int32_t depth : {0, 2, 3, 15, 64, -1}) {
        HostLoad load = loadOf(oneLineFile(1, 8, {0x81}), depth);
        EXPECT_EQ(load.load(), fltBadDepth);
        EXPECT_EQ(load.kernel.callWords(), "") << "nothing is opened";
        EXPECT_EQ(load.bitmap.colorCount, 0);
    }
}

TEST_P(Load, RefusesAForeignFormatWithoutOpeningTheFile) {
    for (int32_t format : {51, fltFormatImg + 1}) {
        HostLoad load = loadOf(oneLineFile(1, 8, {0x81}));
        load.info.format = format;
        EXPECT_EQ(load.load(), fltBadFormat);
        EXPECT_EQ(load.kernel.callWords(), "");
    }
}

TEST_P(Load, RefusesANegativeWidthOrHeightWithoutOpeningTheFile) {
    struct Sides {
        int32_t width;
        int32_t height;
    };
    for (const Sides sides :
         {Sides{-1, 1}, Sides{-100, 2}, Sides{8, -1}, Sides{INT32_MIN, 1}, Sides{8, INT32_MIN},
          Sides{INT32_MIN, INT32_MIN}}) {
        HostLoad load = loadOf(oneLineFile(1, 8, {0x81}));
        load.info.width = sides.width;
        load.info.height = sides.height;
        EXPECT_EQ(load.load(), fltBadFormat) << sides.width << " x " << sides.height;
        EXPECT_EQ(load.kernel.callWords(), "") << "nothing is opened";
        EXPECT_TRUE(load.lines.empty());
    }
}

// A file of 1 plane whose header is made to say 9 planes after the probe.
// The exact profile takes only the header's length and pattern length from
// it; the complete one reads the header and refuses it.
TEST_P(Load, AHeaderThatChangedSinceTheProbe) {
    HostLoad load = loadOf(fileOf(1, 8, 1, {codedLine(1, 8, 1)}));
    Bytes file = load.kernel.file(HostLoad::fileName);
    file[5] = 9;
    load.replaceFile(file);
    EXPECT_EQ(load.load(), want(Each<int32_t>{fltOk, fltBadFormat}));
    EXPECT_EQ(load.lineContents(), want(Each<std::vector<Bytes>>{{{0x01}}, {}}));
    EXPECT_EQ(load.kernel.callWords(), want(Each<const char*>{readsTheFile.exact, readsNoHeader}));
    load.expectEverythingReleased();
}

TEST_P(Load, AFileThatCannotBeOpenedIsReported) {
    HostLoad load = loadOf(oneLineFile(1, 8, {0x81}));
    load.kernel.failOpen(-2);
    EXPECT_EQ(load.load(), fltOpenFailed);
    EXPECT_EQ(load.kernel.callWords(), "open");
}

TEST_P(Load, LargeButAddressableWidthsAreAskedOfTheKernel) {
    // 4 x width and the spare (16 bytes exact, 64 complete) make
    // 0xFFFFFFFC, which fits; the instrumented kernel refuses it.
    HostLoad load = loadOf(oneLineFile(1, 8, {0x81}));
    load.bitmap.width = want(Each<int32_t>{0x3FFFFFFB, 0x3FFFFFEF});
    EXPECT_EQ(load.load(), fltNoMemory);
    EXPECT_EQ(load.kernel.callsOf(CallKind::alloc).at(1).size, 0xFFFFFFFCu);
}

TEST_P(Load, AReadErrorEndsTheLoadWithReadFailed) {
    HostLoad load = loadOf(concat({imgHeader(1, 8, 3), {0x81, 0x81, 0x81}}));
    load.request.readBufferSize = 17;
    load.kernel.readResult(2, -1);  // the refill after the first load
    EXPECT_EQ(load.load(), fltReadFailed);
    EXPECT_EQ(load.lines.size(), 1u);
    load.expectEverythingReleased();
}

TEST_P(Load, AFirstReadTooShortForTheHeaderBytesIsAReadFailure) {
    for (int32_t delivered : {-1, 0, 7}) {
        HostLoad load = loadOf(oneLineFile(1, 8, {0x81}));
        load.kernel.readResult(1, delivered);
        EXPECT_EQ(load.load(), fltReadFailed) << "first read gives " << delivered;
        EXPECT_EQ(load.kernel.callWords(), want(Each<const char*>{readsTheFile.exact, readsNoHeader}));
    }
}

TEST_P(Load, RefusesNullRecords) {
    HostLoad load = loadOf(oneLineFile(1, 8, {0x81}));
    load.kernel.clearCalls();
    EXPECT_EQ(loadThrough(GetParam().load, nullptr), fltBadFormat);
    FltLoadRequest noBitmap = load.request;
    noBitmap.bitmap = nullptr;
    EXPECT_EQ(loadThrough(GetParam().load, &noBitmap), fltBadFormat);
    FltLoadRequest noInfo = load.request;
    noInfo.fileInfo = nullptr;
    EXPECT_EQ(loadThrough(GetParam().load, &noInfo), fltBadFormat);
    FltLoadRequest noCallback = load.request;
    noCallback.lineCallback = nullptr;
    EXPECT_EQ(loadThrough(GetParam().load, &noCallback), fltBadFormat);
    EXPECT_EQ(load.kernel.callWords(), "");
}

TEST_P(Load, TouchesOnlyItsFieldsOfTheBitmap) {
    HostLoad load = loadOf(oneLineFile(1, 8, {0x81}));
    HostBitmap marked;
    std::memset(&marked, 0x5C, sizeof marked);
    marked.width = 8;
    marked.bitsPerPixel = 1;
    marked.modeFlag = 1;
    // The callback checks its bitmap pointer: the load's own bitmap, marked.
    load.bitmap = marked;
    ASSERT_EQ(load.load(), fltOk);
    HostBitmap expected = marked;
    expected.colorCount = 2;
    expected.palette = load.bitmap.palette;
    expected.rowOrder = 0;
    EXPECT_EQ(std::memcmp(&expected, &load.bitmap, sizeof expected), 0);
}

// Tables: each case with each profile.

template <typename Case>
auto withProfiles(const std::vector<Case>& cases) {
    return ::testing::Combine(::testing::ValuesIn(cases), ::testing::ValuesIn(profiles));
}

// The flags of the delivered lines, each line checked for its index (the
// next one) and its count (1).
std::vector<int32_t> flagsOf(const std::vector<DeliveredLine>& lines) {
    std::vector<int32_t> flags;
    for (size_t i = 0; i < lines.size(); ++i) {
        flags.push_back(lines[i].flags);
        EXPECT_EQ(lines[i].index, static_cast<int32_t>(i));
        EXPECT_EQ(lines[i].count, 1);
    }
    return flags;
}

struct FlagsCase {
    const char* what;
    int height;
    std::vector<int32_t> flags;
    friend void PrintTo(const FlagsCase& c, std::ostream* out) { *out << c.what; }
};

class LineFlags : public ::testing::TestWithParam<std::tuple<FlagsCase, Profile>> {};

// Both profiles mark the first and the last line alike.
TEST_P(LineFlags, MarkTheFirstAndLastLine) {
    const auto& [c, profile] = GetParam();
    HostLoad load(profile.load, concat({imgHeader(1, 8, c.height), Bytes(static_cast<size_t>(c.height), 0x01)}));
    ASSERT_EQ(load.load(), fltOk);
    EXPECT_EQ(flagsOf(load.lines), c.flags);
}

INSTANTIATE_TEST_SUITE_P(Heights, LineFlags,
                         withProfiles(std::vector<FlagsCase>{{"height1", 1, {15}},
                                                             {"height2", 2, {7, 11}},
                                                             {"height3", 3, {7, 3, 11}},
                                                             {"height0", 0, {}}}),
                         NameByWhatAndProfile());

// What a load of a request gives: its result, the lines it delivered and
// the kernel calls it made.
struct Outcome {
    int32_t result;
    size_t lines;
    const char* calls;
};

struct ReadBufferCase {
    const char* what;
    uint32_t readBufferSize;
    int headerWords;
    Each<Outcome> outcome;
    friend void PrintTo(const ReadBufferCase& c, std::ostream* out) { *out << c.what; }
};

class ReadBufferSize : public ::testing::TestWithParam<std::tuple<ReadBufferCase, Profile>> {};

// A read buffer below 8 bytes is refused before anything. The exact
// profile needs the header and a byte more in the first load; the complete
// one takes the header through its loads, whatever their size, refilling
// as each full load is used up, until a short load ends the file.
TEST_P(ReadBufferSize, IsRefusedOrDecodesAsTheProfileSays) {
    const auto& [c, profile] = GetParam();
    const Outcome& want = c.outcome.of(profile);
    HostLoad load(profile.load, concat({imgHeader(1, 8, 1, 1, c.headerWords), {0x81}}));
    load.request.readBufferSize = c.readBufferSize;
    EXPECT_EQ(load.load(), want.result);
    EXPECT_EQ(load.lines.size(), want.lines);
    if (want.lines == 1) {
        EXPECT_THAT(load.lineContents(), ElementsAre(Bytes{0xFF}));
    }
    EXPECT_EQ(load.kernel.callWords(), want.calls);
    load.expectEverythingReleased();
}

constexpr Outcome refusedBeforeOpening{fltBadFormat, 0, ""};
const Outcome refusedAfterReading{fltBadFormat, 0, readsTheFile.exact};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Sizes, ReadBufferSize,
    withProfiles(std::vector<ReadBufferCase>{
        {"zero", 0, 8, {refusedBeforeOpening, refusedBeforeOpening}},
        {"one", 1, 8, {refusedBeforeOpening, refusedBeforeOpening}},
        {"seven", 7, 8, {refusedBeforeOpening, refusedBeforeOpening}},
        {"eightIsBelowTheHeader", 8, 8,
         {refusedAfterReading, {fltOk, 1, "open seek alloc alloc alloc read read read palette free free free close"}}},
        {"sixteenIsTheHeader", 16, 8,
         {refusedAfterReading, {fltOk, 1, "open seek alloc alloc alloc read read palette free free free close"}}},
        {"eighteenIsTheNineWordHeader", 18, 9,
         {refusedAfterReading, {fltOk, 1, "open seek alloc alloc alloc read read palette free free free close"}}},
    }),
    NameByWhatAndProfile());
// clang-format on

// A record depth that does not match the file's planes. The exact profile
// takes the depth from the record and reads the codes as lines of that
// depth; the complete one refuses the file once it has read the header,
// and a depth it never delivers at once.
struct MismatchCase {
    const char* what;
    int filePlanes;
    int32_t recordDepth;
    std::optional<Outcome> exact;  // none: the exact profile's probe refuses the file
    Outcome complete;
    friend void PrintTo(const MismatchCase& c, std::ostream* out) { *out << c.what; }
};

class DepthMismatch : public ::testing::TestWithParam<std::tuple<MismatchCase, Profile>> {};

TEST_P(DepthMismatch, GivesTheProfilesResult) {
    const auto& [c, profile] = GetParam();
    HostLoad load(profile.load,
                  fileOf(c.filePlanes, 8, 2, {codedLine(c.filePlanes, 8, 1), codedLine(c.filePlanes, 8, 2)}));
    const std::optional<Outcome> want = profile.load == LoadProfile::exact ? c.exact : c.complete;
    if (!want) {
        EXPECT_EQ(load.probeResult, fltBadFormat);
        return;
    }
    ASSERT_EQ(load.probeResult, fltOk);
    load.info.bitsPerPixel = c.recordDepth;
    const HostBitmap before = load.bitmap;
    EXPECT_EQ(load.load(), want->result);
    EXPECT_EQ(load.lines.size(), want->lines);
    EXPECT_EQ(load.kernel.callWords(), want->calls);
    if (std::string(want->calls) == opensOnly) {
        EXPECT_EQ(std::memcmp(&before, &load.bitmap, sizeof before), 0) << "the bitmap is untouched";
    }
    load.expectEverythingReleased();
}

// Lines of 8 pixels. 4 planes as 1: each plane row's literal is a line.
// 4 planes as 8: eight rows make one line, and the second finds the end.
// 8 planes as 4: four rows make a line. 1 plane as 4: the two rows are
// half a line.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Depths, DepthMismatch,
    withProfiles(std::vector<MismatchCase>{
        {"4 planes as 1", 4, 1, Outcome{fltOk, 2, readsTheFile.exact}, {fltBadFormat, 0, readsNoHeader}},
        {"4 planes as 8", 4, 8, Outcome{fltReadFailed, 1, readsTheFile.exact}, {fltBadFormat, 0, readsNoHeader}},
        {"2 planes as 24", 2, 24, std::nullopt, {fltBadFormat, 0, readsNoHeader}},
        {"8 planes as 4", 8, 4, Outcome{fltOk, 2, readsTheFile.exact}, {fltBadFormat, 0, readsNoHeader}},
        {"1 plane as 4", 1, 4, Outcome{fltReadFailed, 0, readsTheFile.exact}, {fltBadFormat, 0, readsNoHeader}},
        {"24 planes as 8", 24, 8, std::nullopt, {fltBadFormat, 0, readsNoHeader}},
        {"1 plane as 2", 1, 2, Outcome{fltBadFormat, 0, opensOnly}, {fltBadFormat, 0, opensOnly}},
        {"a record depth of 2", 2, 2, std::nullopt, {fltBadFormat, 0, opensOnly}},
        {"a record depth of 16", 16, 16, std::nullopt, {fltBadFormat, 0, opensOnly}},
        {"a record depth of 32", 24, 32, std::nullopt, {fltBadFormat, 0, opensOnly}},
        {"a record depth of 0", 1, 0, Outcome{fltBadFormat, 0, opensOnly}, {fltBadFormat, 0, opensOnly}},
    }),
    NameByWhatAndProfile());
// clang-format on

struct AllocationFailure {
    const char* what;
    int failing;
    Each<const char*> calls;
    friend void PrintTo(const AllocationFailure& c, std::ostream* out) { *out << c.what; }
};

class ReleasesOnAllocationFailure : public ::testing::TestWithParam<std::tuple<AllocationFailure, Profile>> {};

// The exact profile has described the bitmap with its palette before it
// asks for memory; the complete one makes its palette from the header,
// which it has not read yet.
TEST_P(ReleasesOnAllocationFailure, TheFileFirstThenTheBuffersObtained) {
    const auto& [c, profile] = GetParam();
    for (const Bytes& file : {oneLineFile(4, 8, {0x84}), fileOf(2, 8, 1, {codedLine(2, 8, 1)})}) {
        HostLoad load(profile.load, file);
        if (profile.load == LoadProfile::exact && file[5] == 2) {
            EXPECT_EQ(load.probeResult, fltBadFormat) << "the exact profile reads no 2-plane file";
            continue;
        }
        load.kernel.failAllocation(c.failing);
        EXPECT_EQ(load.load(), fltNoMemory);
        EXPECT_EQ(load.kernel.callWords(), c.calls.of(profile));
        EXPECT_TRUE(load.lines.empty());
        const auto allocs = load.kernel.callsOf(CallKind::alloc);
        const auto frees = load.kernel.callsOf(CallKind::free);
        for (size_t i = 0; i < frees.size(); ++i) {
            EXPECT_EQ(frees[i].block, allocs[i].block) << "read buffer first, then plane buffer";
        }
        EXPECT_EQ(load.bitmap.colorCount, (Each<int32_t>{16, 0}.of(profile)));
        load.expectEverythingReleased();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, ReleasesOnAllocationFailure,
    withProfiles(std::vector<AllocationFailure>{
        {"readBuffer", 1, {"open seek palette alloc close", "open seek alloc close"}},
        {"planeBuffer", 2, {"open seek palette alloc alloc close free", "open seek alloc alloc close free"}},
        {"lineBuffer", 3,
         {"open seek palette alloc alloc alloc close free free", "open seek alloc alloc alloc close free free"}},
    }),
    NameByWhatAndProfile());

struct HugeWidth {
    const char* what;
    Each<int32_t> fileWidth;
    Each<int32_t> bitmapWidth;
    friend void PrintTo(const HugeWidth& c, std::ostream* out) { *out << c.what; }
};

class RefusesUnaddressableBuffers : public ::testing::TestWithParam<std::tuple<HugeWidth, Profile>> {};

// 4 x width and the spare (16 bytes exact, 64 complete) must be a 32-bit
// size; otherwise no buffer is asked for and nothing is decoded.
TEST_P(RefusesUnaddressableBuffers, WithNoMemory) {
    const auto& [c, profile] = GetParam();
    HostLoad load(profile.load, oneLineFile(8, 8, Bytes(8, 0x81)));
    load.info.width = c.fileWidth.of(profile);
    load.bitmap.width = c.bitmapWidth.of(profile);
    EXPECT_EQ(load.load(), fltNoMemory);
    EXPECT_TRUE(load.lines.empty());
    EXPECT_EQ(load.kernel.callWords(),
              (Each<const char*>{"open seek palette alloc close free", "open seek alloc close free"}.of(profile)));
    load.expectEverythingReleased();
}

INSTANTIATE_TEST_SUITE_P(Widths, RefusesUnaddressableBuffers,
                         withProfiles(std::vector<HugeWidth>{
                             {"fileWidthMax", {0x7FFFFFFF, 0x7FFFFFFF}, {8, 8}},
                             {"bitmapWidthMax", {8, 8}, {0x7FFFFFFF, 0x7FFFFFFF}},
                             {"justTooWide", {0x3FFFFFFC, 0x3FFFFFF0}, {0, 0}},
                         }),
                         NameByWhatAndProfile());

struct Truncation {
    const char* what;
    Bytes file;
    Each<size_t> linesDelivered;
    friend void PrintTo(const Truncation& c, std::ostream* out) { *out << c.what; }
};

class EndsAtTheEndOfTheFile : public ::testing::TestWithParam<std::tuple<Truncation, Profile>> {};

// A line that needs a byte the file does not have ends the load with a
// read failure; the lines before it have been delivered, it has not.
TEST_P(EndsAtTheEndOfTheFile, WithReadFailed) {
    const auto& [c, profile] = GetParam();
    for (uint32_t readBufferSize : {17u, 20u, 4096u}) {
        HostLoad load(profile.load, c.file);
        load.request.readBufferSize = readBufferSize;
        EXPECT_EQ(load.load(), fltReadFailed) << "loads of " << readBufferSize;
        EXPECT_EQ(load.lines.size(), c.linesDelivered.of(profile)) << "loads of " << readBufferSize;
        EXPECT_THAT(load.kernel.callWords(), EndsWith("free free free close"));
        load.expectEverythingReleased();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, EndsAtTheEndOfTheFile,
    withProfiles(std::vector<Truncation>{
        {"fewerLinesThanTheHeaderSays", concat({imgHeader(1, 8, 4), {0x81, 0x81}}), {2, 2}},
        {"literalCutShort", concat({imgHeader(1, 24, 2), {0x83, 0x80, 0x03, 0x01}}), {1, 1}},
        {"patternCutShort", concat({imgHeader(1, 16, 1, 2), {0x00, 0x01, 0xAB}}), {0, 0}},
        {"recordCutShort", concat({imgHeader(1, 8, 1), {0x00, 0x00, 0xFF}}), {0, 0}},
        {"headerOnly", imgHeader(1, 8, 1), {0, 0}},
    }),
    NameByWhatAndProfile());

// Vertical replication records in the middle of a line's last plane row,
// for the plane counts each profile reads.
class Replication : public ::testing::TestWithParam<std::tuple<int, Profile>> {};

// Lines standing 2 and 9 times in a picture 5 lines high: the complete
// profile delivers what it delivers for the same lines written out, 5 of
// them, consecutively numbered, even when the host writes over every line
// it is handed. The exact profile delivers each line once, and the codes
// after the second, a literal longer than the line, end its load.
TEST_P(Replication, DeliversTheLinesAsIfWrittenOutUpToTheHeight) {
    const auto& [planes, profile] = GetParam();
    const int width = 13;
    const Bytes first = codedLine(planes, width, 0x10);
    const Bytes second = codedLine(planes, width, 0x60);
    HostLoad written(profile.load, fileOf(planes, width, 5, {first, first, second, second, second}));
    ASSERT_EQ(written.load(), fltOk);
    const std::vector<Bytes> writtenLines = written.lineContents();

    HostLoad replicated(profile.load, fileOf(planes, width, 5,
                                             {codedLine(planes, width, 0x10, verticalReplication(2)),
                                              codedLine(planes, width, 0x60, verticalReplication(9)),
                                              {0x80, 0xFF, 0x01}}));  // past the height: never read as a line
    replicated.scribble = true;
    const Each<int32_t> result{fltLineOverrun, fltOk};
    const Each<std::vector<Bytes>> lines{{writtenLines[0], writtenLines[2]}, writtenLines};
    const Each<std::vector<int32_t>> flags{{7, 3}, {7, 3, 3, 3, 11}};
    ASSERT_EQ(replicated.load(), result.of(profile));
    EXPECT_EQ(replicated.lineContents(), lines.of(profile));
    EXPECT_EQ(flagsOf(replicated.lines), flags.of(profile));
    replicated.expectEverythingReleased();
}

TEST_P(Replication, OtherLineRepeatRecordsRepeatNothing) {
    const auto& [planes, profile] = GetParam();
    HostLoad load(profile.load, fileOf(planes, 9, 2,
                                       {codedLine(planes, 9, 0x20, {0x00, 0x00, 0x01, 0x05}),
                                        codedLine(planes, 9, 0x70, {0x00, 0x00, 0xFE, 0x03})}));
    ASSERT_EQ(load.load(), fltOk);
    HostLoad written(profile.load, fileOf(planes, 9, 2, {codedLine(planes, 9, 0x20), codedLine(planes, 9, 0x70)}));
    ASSERT_EQ(written.load(), fltOk);
    EXPECT_EQ(load.lineContents(), written.lineContents());
}

// Both profiles stop at the callback's line, whether or not it would have
// stood again.
TEST_P(Replication, ACallbackThatStopsInARepeatEndsTheLoadAtOnce) {
    const auto& [planes, profile] = GetParam();
    for (int32_t stopResult : {2, 0, -5}) {
        HostLoad load(profile.load, fileOf(planes, 8, 6,
                                           {codedLine(planes, 8, 0x30, verticalReplication(4)),
                                            codedLine(planes, 8, 0x40, verticalReplication(2))}));
        load.stopAtLine = 1;
        load.stopResult = stopResult;
        EXPECT_EQ(load.load(), stopResult);
        EXPECT_THAT(load.indices(), ElementsAre(0, 1));
        EXPECT_THAT(load.kernel.callWords(), EndsWith("free free free close"));
        load.expectEverythingReleased();
    }
}

// 1 and 8 planes with both profiles; 3 and 24 planes the complete profile
// alone reads.
INSTANTIATE_TEST_SUITE_P(Planes, Replication,
                         ::testing::Values(std::tuple{1, exact}, std::tuple{1, complete}, std::tuple{3, complete},
                                           std::tuple{8, exact}, std::tuple{8, complete}, std::tuple{24, complete}),
                         NameByNumberAndProfile{"planes"});

// What only the complete profile reads.

TEST(CompleteLoad, TrueColourGetsNoPalette) {
    CompleteLoad load(fileOf(24, 16, 1, {codedLine(24, 16, 0x10)}), 24);
    ASSERT_EQ(load.load(), fltOk);
    EXPECT_EQ(load.kernel.callWords(), readsNoHeader) << "no palette";
    EXPECT_EQ(load.bitmap.colorCount, 0);
    EXPECT_EQ(load.bitmap.palette, uintptr_t{0});
}

TEST(CompleteLoad, LongHeadersArePassedOverWithTheSmallestLoads) {
    // 1000 words, the ones after the eighth all 0x80 0x05: codes, if read as codes.
    Bytes file = header(sized(1, 16, 1, 1000));
    for (size_t i = 16; i < file.size(); i += 2) {
        file[i] = 0x80;
        file[i + 1] = 0x05;
    }
    file.insert(file.end(), {0x80, 0x02, 0x12, 0x34});
    CompleteLoad load(file, 1);
    load.request.readBufferSize = 8;
    ASSERT_EQ(load.load(), fltOk);
    EXPECT_THAT(load.lineContents(), ElementsAre(Bytes{0x12, 0x34}));
}

// True-colour lines of 5 pixels (15 bytes), coded grouped (48 bytes a
// line, the last 33 never shown) or ungrouped, as some writers leave
// them; `runs` splits each line's bytes into literals, which may cross the
// ungrouped lines' ends.
Bytes trueColourFile(bool grouped, std::initializer_list<int> runs = {15, 15, 15}, Bytes trailer = {}) {
    constexpr int width = 5;
    constexpr int height = 3;
    const int lineBytes = grouped ? 48 : 15;
    Bytes pixels;
    for (int i = 0; i < height * lineBytes; ++i) {
        pixels.push_back(static_cast<uint8_t>(7 + 13 * i));
    }
    Bytes file = header(sized(24, width, height, 11), signature("XIMG"));
    size_t taken = 0;
    const std::vector<int> codedRuns = grouped ? std::vector<int>{48, 48, 48} : std::vector<int>(runs);
    for (int run : codedRuns) {
        file.push_back(0x80);
        file.push_back(static_cast<uint8_t>(run));
        file.insert(file.end(), pixels.begin() + static_cast<std::ptrdiff_t>(taken),
                    pixels.begin() + static_cast<std::ptrdiff_t>(taken + static_cast<size_t>(run)));
        taken += static_cast<size_t>(run);
    }
    file.insert(file.end(), trailer.begin(), trailer.end());
    return file;
}

// The lines the ungrouped file shows: its 15 bytes a line, as the grouped
// file's first 15 bytes of each line would show them.
std::vector<Bytes> ungroupedPicture() {
    Bytes file = header(sized(24, 5, 3, 11), signature("XIMG"));
    for (int line = 0; line < 3; ++line) {
        file.push_back(0x80);
        file.push_back(48);
        for (int i = 0; i < 48; ++i) {
            file.push_back(i < 15 ? static_cast<uint8_t>(7 + 13 * (15 * line + i)) : 0);
        }
    }
    CompleteLoad reference(file, 24);
    EXPECT_EQ(reference.load(), fltOk);
    return reference.lineContents();
}

struct GroupingCase {
    const char* name;
    Bytes file;
    int32_t result;
    bool ungrouped;  // the lines are the ungrouped picture; else none are delivered
};

// A true-colour file whose width is no whole number of 16-pixel groups is
// read ungrouped only where the grouped reading runs out and the ungrouped
// one completes every line, no run crossing its end, with the last byte.
TEST(CompleteLoad, TrueColourLinesAreReadUngroupedOnlyWhereThatEndsWithTheFile) {
    const std::vector<Bytes> picture = ungroupedPicture();
    const GroupingCase cases[] = {
        {"ungrouped lines ending with the file", trueColourFile(false), fltOk, true},
        {"ungrouped lines and one byte more", trueColourFile(false, {15, 15, 15}, {0x00}), fltReadFailed, false},
        {"ungrouped lines with runs across their ends", trueColourFile(false, {10, 10, 10, 10, 5}), fltReadFailed,
         false},
        {"ungrouped lines, the last one short", trueColourFile(false, {15, 15, 14}), fltReadFailed, false},
    };
    for (const GroupingCase& c : cases) {
        for (uint32_t size : {8u, 13u, 4096u}) {
            SCOPED_TRACE(std::string(c.name) + ", loads of " + std::to_string(size));
            CompleteLoad load(c.file, 24);
            load.request.readBufferSize = size;
            EXPECT_EQ(load.load(), c.result);
            EXPECT_EQ(load.lineContents(), c.ungrouped ? picture : std::vector<Bytes>{});
            load.expectEverythingReleased();
        }
    }
}

TEST(CompleteLoad, GroupedTrueColourLinesReadAsBeforeAfterOneDryRun) {
    CompleteLoad load(trueColourFile(true), 24);
    ASSERT_EQ(load.load(), fltOk);
    ASSERT_EQ(load.lines.size(), 3u);
    EXPECT_EQ(load.lineContents()[0].size(), 15u);
    // The file read from its start for the dry run and again for the lines.
    EXPECT_EQ(load.kernel.callWords(), "open seek alloc alloc alloc read seek read seek read free free free close");

    CompleteLoad ungrouped(trueColourFile(false), 24);
    ASSERT_EQ(ungrouped.load(), fltOk);
    EXPECT_EQ(ungrouped.kernel.callWords(),
              "open seek alloc alloc alloc read seek read seek read seek read free free free close");
}

TEST(CompleteLoad, AKernelThatCannotSeekReadsTrueColourGrouped) {
    CompleteLoad load(trueColourFile(false), 24);
    load.kernel.failCall(CallKind::seek, 2);
    EXPECT_EQ(load.load(), fltReadFailed);
    EXPECT_TRUE(load.lines.empty());
    load.expectEverythingReleased();

    CompleteLoad grouped(trueColourFile(true), 24);
    grouped.kernel.failCall(CallKind::seek, 2);
    EXPECT_EQ(grouped.load(), fltOk);
    EXPECT_EQ(grouped.lines.size(), 3u);
}

// A file of three 3-plane lines, the second standing twice, cut after
// every byte: the lines whose codes the cut leaves whole are delivered,
// then the load ends with fltReadFailed.
TEST(CompleteLoad, AFileThatEndsInALineDeliversTheLinesBefore) {
    const Bytes head = header(sized(3, 12, 4));
    const std::vector<Bytes> lines = {codedLine(3, 12, 1), codedLine(3, 12, 2, verticalReplication(2)),
                                      codedLine(3, 12, 3)};
    Bytes file = head;
    std::vector<size_t> ends;
    for (const Bytes& line : lines) {
        file.insert(file.end(), line.begin(), line.end());
        ends.push_back(file.size());
    }
    CompleteLoad load(file);
    for (size_t cut = head.size(); cut < file.size(); ++cut) {
        load.replaceFile(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
        for (uint32_t size : {8u, 13u, 4096u}) {
            load.request.readBufferSize = size;
            EXPECT_EQ(load.load(), fltReadFailed) << cut << " bytes, loads of " << size;
            const size_t whole =
                static_cast<size_t>(std::count_if(ends.begin(), ends.end(), [&](size_t end) { return end <= cut; }));
            const size_t delivered = whole == 0 ? 0 : whole == 1 ? 1 : 3;
            EXPECT_EQ(load.lines.size(), delivered) << cut << " bytes, loads of " << size;
            EXPECT_THAT(load.kernel.callWords(), EndsWith("free free free close"));
            load.expectEverythingReleased();
        }
    }
}

// An XIMG header of 4 planes (59 words, 118 bytes) cut after every byte.
TEST(CompleteLoad, AFileThatEndsInTheHeaderIsAReadFailure) {
    const Bytes file =
        concat({header(sized(4, 8, 1, 59), concat({signature("XIMG"), words({0, 1000, 500})})), codedLine(4, 8, 9)});
    CompleteLoad load(file);
    ASSERT_EQ(load.probeResult, fltOk);
    for (size_t cut = 0; cut < 118; ++cut) {
        load.replaceFile(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
        for (uint32_t size : {8u, 21u, 4096u}) {
            load.request.readBufferSize = size;
            EXPECT_EQ(load.load(), fltReadFailed) << cut << " bytes, loads of " << size;
            EXPECT_TRUE(load.lines.empty());
            EXPECT_TRUE(load.kernel.callsOf(CallKind::palette).empty()) << cut << " bytes";
            load.expectEverythingReleased();
        }
    }
}

}  // namespace
}  // namespace imgfilter::testing

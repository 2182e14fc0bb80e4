// fltLoad end to end over the instrumented kernel: the lines delivered, the
// bitmap described, the order of kernel calls and releases on every way out,
// and requests and files that must be refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "filter/records.h"
#include "tests/support/case_name.h"
#include "tests/support/img_files.h"
#include "tests/support/instrumented_kernel.h"
#include "tests/support/recorded_load.h"

namespace imgfilter::testing {
namespace {

using ::testing::ElementsAre;

// What the host sees of a load through the exported entry points.
using LoadFixture = RecordedLoad<exactProfile>;

Bytes oneLineFile(int planes, int width, Bytes codes, int height = 1) {
    return concat({imgHeader(planes, width, height), codes});
}

TEST(Load, DeliversOnePlaneLinesAsDecoded) {
    // Three lines of 12 pixels (2 bytes): a solid, a literal, a pattern.
    LoadFixture fixture(concat({imgHeader(1, 12, 3), {0x82}, {0x80, 0x02, 0x12, 0x3F}, {0x00, 0x02, 0xA5}}));
    ASSERT_EQ(fixture.probeResult, fltOk);
    ASSERT_EQ(fixture.load(), fltOk);
    EXPECT_THAT(fixture.lineContents(), ElementsAre(Bytes{0xFF, 0xFF}, Bytes{0x12, 0x3F}, Bytes{0xA5, 0xA5}));
    EXPECT_EQ(fixture.bitmap.colorCount, 2);
    const auto& palette = fixture.kernel.palette(fixture.bitmap.palette);
    ASSERT_EQ(palette.size(), 2u);
    EXPECT_EQ(palette[0].red + palette[0].green + palette[0].blue, 0) << "clear bits show black";
    EXPECT_EQ(palette[1].red & palette[1].green & palette[1].blue, 0xFF) << "set bits show white";
    EXPECT_EQ(fixture.kernel.callWords(), "open seek palette alloc alloc alloc read free free free close");
    fixture.expectEverythingReleased();
}

TEST(Load, CallsTheKernelWithTheDocumentedArguments) {
    LoadFixture fixture(oneLineFile(1, 16, {0x02}));
    fixture.bitmap.width = 30;  // wider than the file: the buffers follow the wider
    fixture.request.readBufferSize = 777;
    ASSERT_EQ(fixture.load(), fltOk);
    const auto opens = fixture.kernel.callsOf(CallKind::open);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].fileName, LoadFixture::fileName);
    EXPECT_EQ(opens[0].flags, 0x8000);
    EXPECT_EQ(opens[0].permission, 0x100);
    const auto seeks = fixture.kernel.callsOf(CallKind::seek);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].seekOffset, 0);
    EXPECT_EQ(seeks[0].seekOrigin, 0);
    const auto allocs = fixture.kernel.callsOf(CallKind::alloc);
    ASSERT_EQ(allocs.size(), 3u);
    EXPECT_EQ(allocs[0].size, 777u);
    EXPECT_EQ(allocs[1].size, 136u);
    EXPECT_EQ(allocs[2].size, 136u);
    // Freed in the order read buffer, line buffer, plane buffer.
    const auto frees = fixture.kernel.callsOf(CallKind::free);
    ASSERT_EQ(frees.size(), 3u);
    EXPECT_EQ(frees[0].block, allocs[0].block);
    EXPECT_EQ(frees[1].block, allocs[2].block);
    EXPECT_EQ(frees[2].block, allocs[1].block);
    EXPECT_EQ(fixture.linePointers.at(0), allocs[2].block) << "lines arrive in the line buffer";
    for (const auto& read : fixture.kernel.callsOf(CallKind::read)) {
        EXPECT_EQ(read.size, 777u);
        EXPECT_EQ(read.block, allocs[0].block);
    }
}

TEST(Load, BufferSizeFollowsTheWiderOfTheTwoWidths) {
    for (const auto& [fileWidth, bitmapWidth] : {std::pair{10, 30}, std::pair{30, 10}}) {
        LoadFixture fixture(oneLineFile(1, fileWidth, {0x02, 0x02}));
        fixture.bitmap.width = bitmapWidth;
        ASSERT_EQ(fixture.load(), fltOk);
        const auto allocs = fixture.kernel.callsOf(CallKind::alloc);
        EXPECT_EQ(allocs.at(1).size, 136u);
        EXPECT_EQ(allocs.at(2).size, 136u);
    }
}

TEST(Load, MergesFourPlaneLinesAndMakesTheSixteenColours) {
    // Width 3: planes 0 = 100, 1 = 010, 2 = 001, 3 = 111.
    LoadFixture fixture(oneLineFile(4, 3, {0x80, 0x02, 0x88, 0xF0}));
    ASSERT_EQ(fixture.load(), fltOk);
    EXPECT_THAT(fixture.lineContents(), ElementsAre(Bytes{0x95, 0x30}));
    EXPECT_EQ(fixture.bitmap.colorCount, 16);
    const auto& palette = fixture.kernel.palette(fixture.bitmap.palette);
    ASSERT_EQ(palette.size(), 16u);
    EXPECT_EQ(palette[0].blue, 0x00);
    EXPECT_EQ(palette[0].green, 0xAA);
    EXPECT_EQ(palette[0].red, 0x55);
    EXPECT_EQ(palette[0].reserved, 0);
}

TEST(Load, MergesEightPlaneLinesAndMakesTheGreys) {
    // Width 9, two bytes a plane: pixel 8 has planes 0 and 2 set.
    LoadFixture fixture(oneLineFile(8, 9, {0x80, 0x10, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(fixture.load(), fltOk);
    EXPECT_THAT(fixture.lineContents(), ElementsAre(Bytes{0, 0, 0, 0, 0, 0, 0, 0, 5}));
    EXPECT_EQ(fixture.bitmap.colorCount, 256);
    const auto& palette = fixture.kernel.palette(fixture.bitmap.palette);
    ASSERT_EQ(palette.size(), 256u);
    EXPECT_EQ(palette[1].red, 127);
    EXPECT_EQ(palette[128].green, 254);
}

TEST(Load, NineWordHeadersStartTheCodesAtByteEighteen) {
    // Bytes 16 and 17 are 0xEE: read as codes they would give ones.
    LoadFixture fixture(concat({imgHeader(1, 8, 1, 1, 9), {0x01}}));
    ASSERT_EQ(fixture.load(), fltOk);
    EXPECT_THAT(fixture.lineContents(), ElementsAre(Bytes{0x00}));
}

struct FlagsCase {
    int height;
    std::vector<int32_t> flags;
    friend void PrintTo(const FlagsCase& c, std::ostream* out) { *out << "height " << c.height; }
};

class LineFlags : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(LineFlags, MarkTheFirstAndLastLine) {
    const FlagsCase& c = GetParam();
    LoadFixture fixture(concat({imgHeader(1, 8, c.height), Bytes(static_cast<size_t>(c.height), 0x01)}));
    ASSERT_EQ(fixture.load(), fltOk);
    std::vector<int32_t> flags;
    for (size_t i = 0; i < fixture.lines.size(); ++i) {
        flags.push_back(fixture.lines[i].flags);
        EXPECT_EQ(fixture.lines[i].index, static_cast<int32_t>(i));
        EXPECT_EQ(fixture.lines[i].count, 1);
    }
    EXPECT_EQ(flags, c.flags);
}

INSTANTIATE_TEST_SUITE_P(Heights, LineFlags,
                         ::testing::Values(FlagsCase{1, {15}}, FlagsCase{2, {7, 11}}, FlagsCase{3, {7, 3, 11}},
                                           FlagsCase{0, {}}));

TEST(Load, HeightZeroStillDescribesTheBitmapAndReadsOnce) {
    LoadFixture fixture(concat({imgHeader(4, 8, 0), Bytes(8, 0)}));
    fixture.bitmap.rowOrder = 5;
    ASSERT_EQ(fixture.load(), fltOk);
    EXPECT_TRUE(fixture.lines.empty());
    EXPECT_EQ(fixture.kernel.callWords(), "open seek palette alloc alloc alloc read free free free close");
    EXPECT_EQ(fixture.bitmap.colorCount, 16);
    EXPECT_EQ(fixture.bitmap.rowOrder, 0);
}

TEST(Load, WidthZeroDeliversEveryLineWithoutTakingInput) {
    LoadFixture fixture(concat({imgHeader(8, 0, 4), Bytes(4, 0x7F)}));
    ASSERT_EQ(fixture.load(), fltOk);
    EXPECT_EQ(fixture.lines.size(), 4u);
}

TEST(Load, LineRepeatRecordsRepeatNothing) {
    // Line 0 = FF, with a record before its code; line 1 has its own code.
    LoadFixture fixture(concat({imgHeader(1, 8, 2), {0x00, 0x00, 0xFF, 0x05, 0x81}, {0x01}}));
    ASSERT_EQ(fixture.load(), fltOk);
    EXPECT_THAT(fixture.lineContents(), ElementsAre(Bytes{0xFF}, Bytes{0x00}));
}

TEST(Load, AnyHostDepthOfTheListIsAcceptedAndLinesKeepTheFileDepth) {
    for (int32_t depth : {1, 4, 8, 16, 24, 32}) {
        LoadFixture fixture(oneLineFile(1, 8, {0x81}), depth);
        ASSERT_EQ(fixture.load(), fltOk) << "host depth " << depth;
        EXPECT_EQ(fixture.bitmap.colorCount, 2);
        EXPECT_THAT(fixture.lineContents(), ElementsAre(Bytes{0xFF}));
    }
}

struct ModeFlagCase {
    int32_t before;
    int32_t after;
};

TEST(Load, ModeFlagKeepsZeroAndOneAndMakesAnythingElseOne) {
    for (const auto& c : {ModeFlagCase{0, 0}, ModeFlagCase{1, 1}, ModeFlagCase{2, 1}, ModeFlagCase{-1, 1}}) {
        LoadFixture fixture(oneLineFile(1, 8, {0x81}));
        fixture.bitmap.modeFlag = c.before;
        ASSERT_EQ(fixture.load(), fltOk);
        EXPECT_EQ(fixture.bitmap.modeFlag, c.after) << "from " << c.before;
    }
}

TEST(Load, ACallbackResultOtherThanOneEndsTheLoadWithIt) {
    for (const auto& [stopLine, result] : {std::pair{2, -3}, std::pair{5, 2}, std::pair{0, 0}}) {
        LoadFixture fixture(concat({imgHeader(1, 8, 10), Bytes(10, 0x81)}));
        fixture.stopAtLine = stopLine;
        fixture.stopResult = result;
        EXPECT_EQ(fixture.load(), result);
        EXPECT_EQ(fixture.lines.size(), static_cast<size_t>(stopLine + 1));
        EXPECT_THAT(fixture.kernel.callWords(), ::testing::EndsWith("free free free close"));
        fixture.expectEverythingReleased();
    }
}

TEST(Load, AnOverrunEndsTheLoadBeforeTheLineReachesTheHost) {
    LoadFixture fixture(concat({imgHeader(1, 8, 5), {0x81, 0x81, 0x81, 0x02, 0x81}}));
    EXPECT_EQ(fixture.load(), fltLineOverrun);
    EXPECT_EQ(fixture.lines.size(), 3u);
    EXPECT_THAT(fixture.kernel.callWords(), ::testing::EndsWith("read free free free close"));
    fixture.expectEverythingReleased();
}

TEST(Load, ReadBufferSizesFromHeaderLengthPlusOneUpDecodeTheSame) {
    // A file of mixed codes whose lines span loads of every size.
    const Bytes file = concat({imgHeader(1, 64, 3, 2),
                               {0x00, 0x02, 0x12, 0x34, 0x80, 0x03, 1, 2, 3, 0x81},
                               {0x00, 0x00, 0xFF, 0x01, 0x88},
                               {0x80, 0x08, 9, 8, 7, 6, 5, 4, 3, 2}});
    LoadFixture reference(file);
    ASSERT_EQ(reference.load(), fltOk);
    ASSERT_THAT(reference.lineContents(), ElementsAre(Bytes{0x12, 0x34, 0x12, 0x34, 1, 2, 3, 0xFF}, Bytes(8, 0xFF),
                                                      Bytes{9, 8, 7, 6, 5, 4, 3, 2}));
    for (uint32_t size = 17; size <= file.size() + 2; ++size) {
        LoadFixture fixture(file);
        fixture.request.readBufferSize = size;
        ASSERT_EQ(fixture.load(), fltOk) << "read buffer of " << size;
        EXPECT_EQ(fixture.lineContents(), reference.lineContents()) << "read buffer of " << size;
        fixture.expectEverythingReleased();
    }
}

TEST(Load, TheFirstCodeMayBeTheLastByteOfTheFirstLoad) {
    LoadFixture fixture(concat({imgHeader(1, 16, 1), {0x80, 0x02, 0xC0, 0x03}}));
    fixture.request.readBufferSize = 17;
    ASSERT_EQ(fixture.load(), fltOk);
    EXPECT_THAT(fixture.lineContents(), ElementsAre(Bytes{0xC0, 0x03}));
    EXPECT_EQ(fixture.kernel.callsOf(CallKind::read).size(), 2u) << "20 bytes: a full load, then a partial one";
}

struct RefusedRequest {
    const char* what;
    uint32_t readBufferSize;
    int headerWords;
    int32_t result;
    const char* calls;  // what the kernel saw
};

void PrintTo(const RefusedRequest& c, std::ostream* out) { *out << c.what; }

class RefusesReadBufferSize : public ::testing::TestWithParam<RefusedRequest> {};

TEST_P(RefusesReadBufferSize, BeforeDecoding) {
    const RefusedRequest& c = GetParam();
    LoadFixture fixture(concat({imgHeader(1, 8, 1, 1, c.headerWords), {0x81}}));
    fixture.request.readBufferSize = c.readBufferSize;
    EXPECT_EQ(fixture.load(), c.result);
    EXPECT_TRUE(fixture.lines.empty());
    EXPECT_EQ(fixture.kernel.callWords(), c.calls);
    fixture.expectEverythingReleased();
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RefusesReadBufferSize,
    ::testing::Values(RefusedRequest{"zero", 0, 8, fltBadFormat, ""}, RefusedRequest{"seven", 7, 8, fltBadFormat, ""},
                      RefusedRequest{"eightIsBelowTheHeader", 8, 8, fltBadFormat,
                                     "open seek palette alloc alloc alloc read free free free close"},
                      RefusedRequest{"sixteenIsTheHeader", 16, 8, fltBadFormat,
                                     "open seek palette alloc alloc alloc read free free free close"},
                      RefusedRequest{"eighteenIsTheNineWordHeader", 18, 9, fltBadFormat,
                                     "open seek palette alloc alloc alloc read free free free close"}),
    NameByWhat());

TEST(Load, NineWordHeaderDecodesWithNineteenByteLoads) {
    LoadFixture fixture(concat({imgHeader(1, 8, 1, 1, 9), {0x81}}));
    fixture.request.readBufferSize = 19;
    EXPECT_EQ(fixture.load(), fltOk);
}

TEST(Load, RefusesAHostDepthOutsideTheListBeforeAnything) {
    for (int32_t depth : {0, 2, 3, 15, 64, -1}) {
        LoadFixture fixture(oneLineFile(1, 8, {0x81}), depth);
        EXPECT_EQ(fixture.load(), fltBadDepth);
        EXPECT_EQ(fixture.kernel.callWords(), "") << "nothing is opened";
        EXPECT_EQ(fixture.bitmap.colorCount, 0);
    }
}

TEST(Load, RefusesAForeignFormatWithoutOpeningTheFile) {
    LoadFixture fixture(oneLineFile(1, 8, {0x81}));
    fixture.info.format = 51;
    EXPECT_EQ(fixture.load(), fltBadFormat);
    EXPECT_EQ(fixture.kernel.callWords(), "");
}

TEST(Load, RefusesANegativeWidthOrHeightWithoutOpeningTheFile) {
    struct Sides {
        int32_t width;
        int32_t height;
    };
    for (const Sides sides : {Sides{-1, 1}, Sides{-100, 2}, Sides{8, -1}, Sides{INT32_MIN, INT32_MIN}}) {
        LoadFixture fixture(oneLineFile(1, 8, {0x81}));
        fixture.info.width = sides.width;
        fixture.info.height = sides.height;
        EXPECT_EQ(fixture.load(), fltBadFormat) << sides.width << " x " << sides.height;
        EXPECT_EQ(fixture.kernel.callWords(), "") << "nothing is opened";
        EXPECT_TRUE(fixture.lines.empty());
    }
}

TEST(Load, RefusesAFileDepthOutsideOneFourEightAfterOpening) {
    LoadFixture fixture(oneLineFile(1, 8, {0x81}));
    fixture.info.bitsPerPixel = 2;
    const HostBitmap before = fixture.bitmap;
    EXPECT_EQ(fixture.load(), fltBadFormat);
    EXPECT_EQ(fixture.kernel.callWords(), "open seek close");
    EXPECT_EQ(std::memcmp(&before, &fixture.bitmap, sizeof before), 0) << "the bitmap is untouched";
}

TEST(Load, AFileThatCannotBeOpenedIsReported) {
    LoadFixture fixture(oneLineFile(1, 8, {0x81}));
    fixture.kernel.failOpen(-2);
    EXPECT_EQ(fixture.load(), fltOpenFailed);
    EXPECT_EQ(fixture.kernel.callWords(), "open");
}

struct AllocationFailure {
    const char* what;
    int failing;
    const char* calls;
};

void PrintTo(const AllocationFailure& c, std::ostream* out) { *out << c.what; }

class ReleasesOnAllocationFailure : public ::testing::TestWithParam<AllocationFailure> {};

TEST_P(ReleasesOnAllocationFailure, TheFileFirstThenTheBuffersObtained) {
    LoadFixture fixture(oneLineFile(4, 8, {0x84}));
    fixture.kernel.failAllocation(GetParam().failing);
    EXPECT_EQ(fixture.load(), fltNoMemory);
    EXPECT_EQ(fixture.kernel.callWords(), GetParam().calls);
    const auto allocs = fixture.kernel.callsOf(CallKind::alloc);
    const auto frees = fixture.kernel.callsOf(CallKind::free);
    for (size_t i = 0; i < frees.size(); ++i) {
        EXPECT_EQ(frees[i].block, allocs[i].block) << "read buffer first, then plane buffer";
    }
    EXPECT_EQ(fixture.bitmap.colorCount, 16) << "the bitmap stays described";
    fixture.expectEverythingReleased();
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, ReleasesOnAllocationFailure,
    ::testing::Values(AllocationFailure{"readBuffer", 1, "open seek palette alloc close"},
                      AllocationFailure{"planeBuffer", 2, "open seek palette alloc alloc close free"},
                      AllocationFailure{"lineBuffer", 3, "open seek palette alloc alloc alloc close free free"}),
    NameByWhat());

struct HugeWidth {
    const char* what;
    int32_t fileWidth;
    int32_t bitmapWidth;
};

void PrintTo(const HugeWidth& c, std::ostream* out) { *out << c.what; }

class RefusesUnaddressableBuffers : public ::testing::TestWithParam<HugeWidth> {};

// 4 x width + 16 must be a 32-bit size; otherwise no buffer is asked for
// and nothing is decoded.
TEST_P(RefusesUnaddressableBuffers, WithNoMemory) {
    LoadFixture fixture(oneLineFile(8, 8, Bytes(8, 0x81)));
    fixture.info.width = GetParam().fileWidth;
    fixture.bitmap.width = GetParam().bitmapWidth;
    EXPECT_EQ(fixture.load(), fltNoMemory);
    EXPECT_TRUE(fixture.lines.empty());
    EXPECT_EQ(fixture.kernel.callWords(), "open seek palette alloc close free");
    fixture.expectEverythingReleased();
}

INSTANTIATE_TEST_SUITE_P(Widths, RefusesUnaddressableBuffers,
                         ::testing::Values(HugeWidth{"fileWidthMax", 0x7FFFFFFF, 8},
                                           HugeWidth{"bitmapWidthMax", 8, 0x7FFFFFFF},
                                           HugeWidth{"justTooWide", 0x3FFFFFFC, 0}),
                         NameByWhat());

TEST(Load, LargeButAddressableWidthsAreAskedOfTheKernel) {
    // 4 x 0x3FFFFFFB + 16 = 0xFFFFFFFC fits; the instrumented kernel
    // refuses it.
    LoadFixture fixture(oneLineFile(1, 8, {0x81}));
    fixture.bitmap.width = 0x3FFFFFFB;
    EXPECT_EQ(fixture.load(), fltNoMemory);
    EXPECT_EQ(fixture.kernel.callsOf(CallKind::alloc).at(1).size, 0xFFFFFFFCu);
}

struct Truncation {
    const char* what;
    Bytes file;
    size_t linesDelivered;
};

void PrintTo(const Truncation& c, std::ostream* out) { *out << c.what; }

class EndsAtTheEndOfTheFile : public ::testing::TestWithParam<Truncation> {};

// A line that needs a byte the file does not have ends the load with a
// read failure; the lines before it have been delivered, it has not.
TEST_P(EndsAtTheEndOfTheFile, WithReadFailed) {
    for (uint32_t readBufferSize : {17u, 20u, 4096u}) {
        LoadFixture fixture(GetParam().file);
        fixture.request.readBufferSize = readBufferSize;
        EXPECT_EQ(fixture.load(), fltReadFailed) << "loads of " << readBufferSize;
        EXPECT_EQ(fixture.lines.size(), GetParam().linesDelivered) << "loads of " << readBufferSize;
        EXPECT_THAT(fixture.kernel.callWords(), ::testing::EndsWith("free free free close"));
        fixture.expectEverythingReleased();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, EndsAtTheEndOfTheFile,
    ::testing::Values(Truncation{"fewerLinesThanTheHeaderSays", concat({imgHeader(1, 8, 4), {0x81, 0x81}}), 2},
                      Truncation{"literalCutShort", concat({imgHeader(1, 24, 2), {0x83, 0x80, 0x03, 0x01}}), 1},
                      Truncation{"patternCutShort", concat({imgHeader(1, 16, 1, 2), {0x00, 0x01, 0xAB}}), 0},
                      Truncation{"recordCutShort", concat({imgHeader(1, 8, 1), {0x00, 0x00, 0xFF}}), 0},
                      Truncation{"headerOnly", imgHeader(1, 8, 1), 0}),
    NameByWhat());

TEST(Load, AReadErrorEndsTheLoadWithReadFailed) {
    LoadFixture fixture(concat({imgHeader(1, 8, 3), {0x81, 0x81, 0x81}}));
    fixture.request.readBufferSize = 17;
    fixture.kernel.readResult(2, -1);  // the refill after the first load
    EXPECT_EQ(fixture.load(), fltReadFailed);
    EXPECT_EQ(fixture.lines.size(), 1u);
    fixture.expectEverythingReleased();
}

TEST(Load, AFirstReadTooShortForTheHeaderBytesIsAReadFailure) {
    for (int32_t delivered : {-1, 0, 7}) {
        LoadFixture fixture(oneLineFile(1, 8, {0x81}));
        fixture.kernel.readResult(1, delivered);
        EXPECT_EQ(fixture.load(), fltReadFailed) << "first read gives " << delivered;
        EXPECT_EQ(fixture.kernel.callWords(), "open seek palette alloc alloc alloc read free free free close");
    }
}

TEST(Load, RefusesNullRecords) {
    LoadFixture fixture(oneLineFile(1, 8, {0x81}));
    fixture.kernel.clearCalls();
    EXPECT_EQ(fltLoad(nullptr), fltBadFormat);
    FltLoadRequest noBitmap = fixture.request;
    noBitmap.bitmap = nullptr;
    EXPECT_EQ(fltLoad(&noBitmap), fltBadFormat);
    FltLoadRequest noInfo = fixture.request;
    noInfo.fileInfo = nullptr;
    EXPECT_EQ(fltLoad(&noInfo), fltBadFormat);
    FltLoadRequest noCallback = fixture.request;
    noCallback.lineCallback = nullptr;
    EXPECT_EQ(fltLoad(&noCallback), fltBadFormat);
    EXPECT_EQ(fixture.kernel.callWords(), "");
}

TEST(Load, TouchesOnlyItsFieldsOfTheBitmap) {
    LoadFixture fixture(oneLineFile(1, 8, {0x81}));
    HostBitmap marked;
    std::memset(&marked, 0x5C, sizeof marked);
    marked.width = 8;
    marked.bitsPerPixel = 1;
    marked.modeFlag = 1;
    fixture.request.bitmap = &marked;
    // The callback checks its bitmap pointer; point it at the marked one.
    fixture.bitmap = marked;
    fixture.request.bitmap = &fixture.bitmap;
    ASSERT_EQ(fixture.load(), fltOk);
    HostBitmap expected = marked;
    expected.colorCount = 2;
    expected.palette = fixture.bitmap.palette;
    expected.rowOrder = 0;
    EXPECT_EQ(std::memcmp(&expected, &fixture.bitmap, sizeof expected), 0);
}

}  // namespace
}  // namespace imgfilter::testing

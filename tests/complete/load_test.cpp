// loadFile<completeProfile> over the instrumented kernel on files built here:
// vertical replication as the host sees it, callbacks that stop the load, files
// whose depth or length does not match, requests it refuses, and the order in
// which the kernel is called and everything released.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/complete/complete_support.h"
#include "tests/support/case_name.h"

namespace imgfilter::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;

// headerWords counts 16-bit words, so the default of 8 makes a header of 16 bytes.
HeaderFields sized(int planes, int width, int height, int headerWords = 8) {
    HeaderFields f;
    f.planes = planes;
    f.width = width;
    f.height = height;
    f.headerWords = headerWords;
    return f;
}

// The count has one byte in the record, so only 0 to 255 survive the cast; 256 would turn into 0.
Bytes verticalReplication(int count) { return {0x00, 0x00, 0xFF, static_cast<uint8_t>(count)}; }

// The codes of one line of `planes` planes and `width` pixels (true colour
// for 24 planes), every plane row a literal of bytes counted from `seed`;
// `record` (a line-repeat record) stands in the middle of the last row.
Bytes codedLine(int planes, int width, uint8_t seed, const Bytes& record = {}) {
    // True colour is coded as one row holding whole pixels, not as 24 separate plane rows.
    const int rows = planes == 24 ? 1 : planes;
    // A true colour row is padded to a multiple of 16 pixels of 3 bytes, so widths 5 and 13 both
    // take 48 bytes. A plane row is padded to whole bytes, so width 13 takes 2.
    const int rowBytes = planes == 24 ? 3 * ((width + 15) / 16 * 16) : (width + 7) / 8;
    Bytes codes;
    // Appends 0x80, the count and the bytes. The count must fit in one byte, so a row too wide for
    // that would need several literals. Values depend on the position in the row, not in the
    // literal, so a row split in two holds the same bytes as an undivided one.
    auto literal = [&](int row, int from, int count) {
        // A row of 1 byte has an empty first half, and no code is written for it. The record then
        // stands at the start of the last row.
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
    // The last row is split whether or not there is a record, so lines with and without one decode
    // to the same bytes. The record has to come before the final literal: once the line is full, a
    // record belongs to the next line.
    const int half = rowBytes / 2;
    literal(rows - 1, 0, half);
    codes.insert(codes.end(), record.begin(), record.end());
    literal(rows - 1, half, rowBytes - half);
    return codes;
}

// The lines are appended as given and are not checked against the height, so tests can supply more
// or fewer than the header announces.
Bytes fileOf(int planes, int width, int height, std::initializer_list<Bytes> lines) {
    Bytes file =
        header(sized(planes, width, height, planes == 24 ? 11 : 8), planes == 24 ? signature("XIMG") : Bytes{});
    for (const Bytes& line : lines) {
        file.insert(file.end(), line.begin(), line.end());
    }
    return file;
}

class Replication : public ::testing::TestWithParam<int> {};

// Lines standing 2 and 9 times in a picture 5 lines high: the host gets
// what it gets from the same lines written out, 5 of them, consecutively
// numbered, even when it writes over every line it is handed.
TEST_P(Replication, DeliversTheLinesAsIfWrittenOutUpToTheHeight) {
    // Not a multiple of 8, so the plane rows end in padding bits, and at 2 bytes a row the record
    // falls between the two.
    const int planes = GetParam();
    const int width = 13;
    const Bytes first = codedLine(planes, width, 0x10);
    const Bytes second = codedLine(planes, width, 0x60);
    // The same picture without records: 2 lines of the first kind and 3 of the second, because the
    // height of 5 leaves only 3 of the 9 repeats.
    CompleteLoad written(fileOf(planes, width, 5, {first, first, second, second, second}));
    ASSERT_EQ(written.load(), fltOk);

    CompleteLoad replicated(fileOf(planes, width, 5,
                                   {codedLine(planes, width, 0x10, verticalReplication(2)),
                                    codedLine(planes, width, 0x60, verticalReplication(9)),
                                    {0x80, 0xFF, 0x01}}));  // past the height: never read as a line
    // Makes the callback overwrite what it is handed, so a repeat that merely passed the same
    // buffer on again would carry the scribbled bytes and fail the comparison below.
    replicated.scribble = true;
    ASSERT_EQ(replicated.load(), fltOk);
    EXPECT_EQ(replicated.lineContents(), written.lineContents());
    EXPECT_THAT(replicated.indices(), ElementsAre(0, 1, 2, 3, 4));
    std::vector<int32_t> flags;
    for (const auto& line : replicated.lines) {
        flags.push_back(line.flags);
        EXPECT_EQ(line.count, 1);
    }
    EXPECT_THAT(flags, ElementsAre(7, 3, 3, 3, 11));
    replicated.expectEverythingReleased();
}

// Had either record counted as a repeat, the first line would fill the height of 2 or the contents
// would differ from the file without records.
TEST_P(Replication, OtherLineRepeatRecordsRepeatNothing) {
    const int planes = GetParam();
    CompleteLoad load(fileOf(
        planes, 9, 2,
        {codedLine(planes, 9, 0x20, {0x00, 0x00, 0x01, 0x05}), codedLine(planes, 9, 0x70, {0x00, 0x00, 0xFE, 0x03})}));
    ASSERT_EQ(load.load(), fltOk);
    CompleteLoad written(fileOf(planes, 9, 2, {codedLine(planes, 9, 0x20), codedLine(planes, 9, 0x70)}));
    ASSERT_EQ(written.load(), fltOk);
    EXPECT_EQ(load.lineContents(), written.lineContents());
}

TEST_P(Replication, ACallbackThatStopsInARepeatEndsTheLoadAtOnce) {
    const int planes = GetParam();
    // The load must hand back the callback's result unchanged, whether positive, zero or negative.
    for (int32_t stopResult : {2, 0, -5}) {
        CompleteLoad load(fileOf(
            planes, 8, 6,
            {codedLine(planes, 8, 0x30, verticalReplication(4)), codedLine(planes, 8, 0x40, verticalReplication(2))}));
        load.stopAtLine = 1;
        load.stopResult = stopResult;
        EXPECT_EQ(load.load(), stopResult);
        EXPECT_THAT(load.indices(), ElementsAre(0, 1));
        EXPECT_THAT(load.kernel.callWords(), EndsWith("free free free close"));
        load.expectEverythingReleased();
    }
}

// 3 planes are delivered at depth 4, so these four values reach every delivered depth: 1, 4, 8 and
// 24.
INSTANTIATE_TEST_SUITE_P(Planes, Replication, ::testing::Values(1, 3, 8, 24),
                         [](const ::testing::TestParamInfo<int>& tested) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so there is no space before "planes".
                             return std::to_string(tested.param) + "planes";
                         });

TEST(CompleteLoad, ObtainsTheBuffersThenReadsTheHeaderThenMakesThePalette) {
    CompleteLoad load(fileOf(2, 12, 1, {codedLine(2, 12, 0x10)}));
    // Set after construction, so it differs from the header's 12. Buffers sized from the file
    // would be 4 * 12 + 64 = 112 bytes; the expected size is 4 * 30 + 64 = 184.
    load.bitmap.width = 30;  // wider than the file: the buffers follow the wider
    load.request.readBufferSize = 777;
    ASSERT_EQ(load.load(), fltOk);
    // There is a single read because the whole file, 26 bytes, fits in the 777-byte buffer. The
    // palette call comes after it, as the colours depend on the header.
    EXPECT_EQ(load.kernel.callWords(), "open seek alloc alloc alloc read palette free free free close");
    const auto allocs = load.kernel.callsOf(CallKind::alloc);
    // Stops the test here if the number is wrong, since the lines below index the vector.
    ASSERT_EQ(allocs.size(), 3u);
    EXPECT_EQ(allocs[0].size, 777u);
    EXPECT_EQ(allocs[1].size, 4u * 30 + 64);
    EXPECT_EQ(allocs[2].size, 4u * 30 + 64);
    // Freed in the order read buffer, line buffer, plane buffer.
    const auto frees = load.kernel.callsOf(CallKind::free);
    ASSERT_EQ(frees.size(), 3u);
    EXPECT_EQ(frees[0].block, allocs[0].block);
    // The third block obtained is the second one freed, so the order of release is neither that of
    // allocation nor its reverse.
    EXPECT_EQ(frees[1].block, allocs[2].block);
    EXPECT_EQ(frees[2].block, allocs[1].block);
    const auto opens = load.kernel.callsOf(CallKind::open);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].fileName, CompleteLoad::fileName);
    EXPECT_EQ(opens[0].flags, kernelOpenBinary);
}

TEST(CompleteLoad, TrueColourGetsNoPalette) {
    CompleteLoad load(fileOf(24, 5, 1, {codedLine(24, 5, 0x10)}), 24);
    ASSERT_EQ(load.load(), fltOk);
    EXPECT_EQ(load.kernel.callWords(), "open seek alloc alloc alloc read free free free close");
    EXPECT_EQ(load.bitmap.colorCount, 0);
    EXPECT_EQ(load.bitmap.palette, uintptr_t{0});
}

TEST(CompleteLoad, ModeFlagAndRowOrderAsTheExactProfileSetsThem) {
    // Of the values tried, 0 stays 0 and the others, negative ones included, become 1.
    for (const auto& [onEntry, after] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{7, 1}, std::pair{-1, 1}}) {
        CompleteLoad load(fileOf(1, 8, 1, {codedLine(1, 8, 0x10)}));
        load.bitmap.modeFlag = onEntry;
        // A value other than the expected 0, so the check below proves that the load writes the
        // field.
        load.bitmap.rowOrder = 5;
        ASSERT_EQ(load.load(), fltOk);
        EXPECT_EQ(load.bitmap.modeFlag, after) << onEntry;
        EXPECT_EQ(load.bitmap.rowOrder, 0);
    }
}

TEST(CompleteLoad, HeightZeroReadsTheHeaderAndDeliversNothing) {
    // No codes follow the header, so an attempt to decode even one line would run out of input and
    // the load would not return fltOk.
    CompleteLoad load(fileOf(4, 8, 0, {}));
    ASSERT_EQ(load.load(), fltOk);
    EXPECT_TRUE(load.lines.empty());
    // 4 planes give 2 to the power 4 colours; the palette is set up even though no line follows.
    EXPECT_EQ(load.bitmap.colorCount, 16);
    load.expectEverythingReleased();
}

TEST(CompleteLoad, LongHeadersArePassedOverWithTheSmallestLoads) {
    // 1000 words, the ones after the eighth all 0x80 0x05: codes, if read as codes.
    Bytes file = header(sized(1, 16, 1, 1000));
    // The first 8 words take 16 bytes, and the loop then fills the remaining 992 words. Read as
    // codes, 0x80 0x05 would start a literal of 5 bytes and give a line other than the one
    // expected.
    for (size_t i = 16; i < file.size(); i += 2) {
        file[i] = 0x80;
        file[i + 1] = 0x05;
    }
    file.insert(file.end(), {0x80, 0x02, 0x12, 0x34});
    CompleteLoad load(file, 1);
    // The smallest size the load accepts; 7 is refused. The 2000 header bytes therefore need 250
    // loads before the first code is reached.
    load.request.readBufferSize = 8;
    ASSERT_EQ(load.load(), fltOk);
    EXPECT_THAT(load.lineContents(), ElementsAre(Bytes{0x12, 0x34}));
}

struct MismatchCase {
    const char* what;
    int filePlanes;
    int32_t recordDepth;
    // Shows how far the load got before refusing, which the result alone does not: all these cases
    // end in fltBadFormat.
    const char* calls;
    friend void PrintTo(const MismatchCase& c, std::ostream* out) { *out << c.what; }
};

class DepthMismatch : public ::testing::TestWithParam<MismatchCase> {};

TEST_P(DepthMismatch, IsRefusedWithEverythingReleased) {
    const MismatchCase& c = GetParam();
    CompleteLoad load(fileOf(c.filePlanes, 8, 2, {codedLine(c.filePlanes, 8, 1), codedLine(c.filePlanes, 8, 2)}));
    // Changed after construction, so the depth given to the load disagrees with the file only from
    // this point on.
    load.info.bitsPerPixel = c.recordDepth;
    EXPECT_EQ(load.load(), fltBadFormat);
    EXPECT_TRUE(load.lines.empty());
    EXPECT_EQ(load.kernel.callWords(), c.calls);
    load.expectEverythingReleased();
}

// For depths that are supported but do not fit the file's planes. That is known only once the
// header is read, so the buffers already exist and must be freed, and no palette is made.
constexpr const char* readsTheHeader = "open seek alloc alloc alloc read free free free close";
// For depths that are never delivered. They are refused without reading, before any buffer is
// obtained, even where the number equals the file's plane count, as with 2 planes and depth 2.
constexpr const char* opensOnly = "open seek close";

INSTANTIATE_TEST_SUITE_P(Depths, DepthMismatch,
                         ::testing::Values(MismatchCase{"4 planes as 1", 4, 1, readsTheHeader},
                                           MismatchCase{"4 planes as 8", 4, 8, readsTheHeader},
                                           MismatchCase{"2 planes as 24", 2, 24, readsTheHeader},
                                           MismatchCase{"8 planes as 4", 8, 4, readsTheHeader},
                                           MismatchCase{"1 plane as 4", 1, 4, readsTheHeader},
                                           MismatchCase{"24 planes as 8", 24, 8, readsTheHeader},
                                           MismatchCase{"a record depth of 2", 2, 2, opensOnly},
                                           MismatchCase{"a record depth of 16", 16, 16, opensOnly},
                                           MismatchCase{"a record depth of 32", 24, 32, opensOnly},
                                           MismatchCase{"a record depth of 0", 1, 0, opensOnly}),
                         NameByWhat());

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
        // The offset just past each line's codes. With a 16-byte header and lines of 14, 18 and 14
        // bytes these are 30, 48 and 62.
        ends.push_back(file.size());
    }
    CompleteLoad load(file);
    // Starts with a complete header and no codes, and stops one byte short of the whole file, so
    // each cut must fail.
    for (size_t cut = head.size(); cut < file.size(); ++cut) {
        load.replaceFile(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
        // 8 is the smallest size accepted, 13 makes loads end at odd places in the header and the
        // lines, and 4096 takes the file in one load.
        for (uint32_t size : {8u, 13u, 4096u}) {
            load.request.readBufferSize = size;
            EXPECT_EQ(load.load(), fltReadFailed) << cut << " bytes, loads of " << size;
            const size_t whole =
                static_cast<size_t>(std::count_if(ends.begin(), ends.end(), [&](size_t end) { return end <= cut; }));
            // Turns coded lines into delivered ones, the second standing twice: cut 47 leaves 1
            // whole line and 1 delivered, cut 48 leaves 2 whole and 3 delivered. A line cut inside
            // its codes delivers nothing, even if its record was already read.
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
    // Proves the uncut header is acceptable; otherwise the failures below could come from
    // something other than the cuts.
    ASSERT_EQ(load.probeResult, fltOk);
    for (size_t cut = 0; cut < 118; ++cut) {
        load.replaceFile(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
        for (uint32_t size : {8u, 21u, 4096u}) {
            load.request.readBufferSize = size;
            EXPECT_EQ(load.load(), fltReadFailed) << cut << " bytes, loads of " << size;
            EXPECT_TRUE(load.lines.empty());
            // The palette must not be made from a partly read header, so its call may not appear
            // at any cut.
            EXPECT_TRUE(load.kernel.callsOf(CallKind::palette).empty()) << cut << " bytes";
            load.expectEverythingReleased();
        }
    }
}

TEST(CompleteLoad, AHeaderItCannotReadIsABadFormat) {
    CompleteLoad load(fileOf(1, 8, 1, {codedLine(1, 8, 1)}));
    // The loader is built on a good file, which is then patched and put back, so only the load
    // itself meets the bad header.
    Bytes file = load.kernel.file(CompleteLoad::fileName);
    file[5] = 9;  // 9 planes
    load.replaceFile(file);
    EXPECT_EQ(load.load(), fltBadFormat);
    EXPECT_EQ(load.kernel.callWords(), readsTheHeader);
    load.expectEverythingReleased();
}

TEST(CompleteLoad, RefusesRequestsBeforeOpeningTheFile) {
    {
        // A depth of 2 given here is refused with fltBadDepth before the file is opened. The same
        // depth written into info.bitsPerPixel afterwards, as in DepthMismatch, gets fltBadFormat
        // after open and seek.
        CompleteLoad load(fileOf(1, 8, 1, {codedLine(1, 8, 1)}), 2);
        EXPECT_EQ(load.load(), fltBadDepth);
        EXPECT_EQ(load.kernel.callWords(), "");
    }
    {
        CompleteLoad load(fileOf(1, 8, 1, {codedLine(1, 8, 1)}));
        load.info.format = fltFormatImg + 1;
        EXPECT_EQ(load.load(), fltBadFormat);
        EXPECT_EQ(load.kernel.callWords(), "");
    }
    // -1 goes into the width and INT32_MIN into the height, so each side is tested alone while the
    // other stays valid.
    for (const int32_t side : {-1, INT32_MIN}) {
        CompleteLoad load(fileOf(1, 8, 1, {codedLine(1, 8, 1)}));
        (side == -1 ? load.info.width : load.info.height) = side;
        EXPECT_EQ(load.load(), fltBadFormat) << side;
        EXPECT_EQ(load.kernel.callWords(), "") << side;
        EXPECT_TRUE(load.lines.empty()) << side;
    }
    // 7 is the largest size refused; the tests above load successfully or reach the data with 8.
    for (uint32_t size : {0u, 1u, 7u}) {
        CompleteLoad load(fileOf(1, 8, 1, {codedLine(1, 8, 1)}));
        load.request.readBufferSize = size;
        EXPECT_EQ(load.load(), fltBadFormat) << size;
        EXPECT_EQ(load.kernel.callWords(), "") << size;
    }
    {
        CompleteLoad load(fileOf(1, 8, 1, {codedLine(1, 8, 1)}));
        load.kernel.failOpen();
        EXPECT_EQ(load.load(), fltOpenFailed);
        // No close follows, because a failed open leaves no handle to release.
        EXPECT_EQ(load.kernel.callWords(), "open");
    }
}

struct AllocationCase {
    // Counted from 1: the load makes three allocations, and this is the one that fails.
    int failing;
    const char* calls;
};

TEST(CompleteLoad, ReleasesTheFileFirstThenTheBuffersObtainedWhenMemoryRunsOut) {
    for (const AllocationCase& c :
         {AllocationCase{1, "open seek alloc close"}, AllocationCase{2, "open seek alloc alloc close free"},
          AllocationCase{3, "open seek alloc alloc alloc close free free"}}) {
        CompleteLoad load(fileOf(2, 8, 1, {codedLine(2, 8, 1)}));
        load.kernel.failAllocation(c.failing);
        EXPECT_EQ(load.load(), fltNoMemory) << "allocation " << c.failing;
        // The failing allocation is logged but leaves nothing to free, so there is one free fewer
        // than there are allocs. The close comes before the frees here, whereas a load that got
        // all its buffers frees them first and closes last.
        EXPECT_EQ(load.kernel.callWords(), c.calls);
        EXPECT_TRUE(load.lines.empty());
        load.expectEverythingReleased();
    }
}

}  // namespace
}  // namespace imgfilter::testing

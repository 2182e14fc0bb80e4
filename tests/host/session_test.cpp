// The sessions against the entry points called by hand, their callables'
// results and exceptions, and the line and row lengths they work with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "filter/records.h"
#include "fuzz/variant_images.h"
#include "host/kernel/imgkernel.h"
#include "host/session.h"
#include "tests/host/host_test_support.h"
#include "tests/support/case_name.h"

namespace imgfilter::testing {
namespace {

using fuzzing::SampleImage;
using fuzzing::VariantImage;

constexpr const char* pictureName = "picture.img";

// ---- loads against fltLoad called by hand -------------------------------------

struct HandLoad {
    int32_t result = 0;
    FltFileInfo info{};
    HostBitmap bitmap{};
    std::vector<Bytes> lines;
    std::vector<PaletteEntry> palette;
};

// What collectLine needs, passed through the request's userData as an address. The length goes
// along because the callback copies that many bytes from each line.
struct HandLoadTarget {
    HandLoad* load;
    size_t lineBytes;
};

int32_t IMGFILTER_CDECL collectLine(FltFileInfo*, HostBitmap*, uint8_t* line, int32_t, int32_t, int32_t,
                                    uintptr_t user) {
    auto* target = reinterpret_cast<HandLoadTarget*>(user);
    // The bytes are copied during the call, so the later comparison does not depend on how long
    // the line pointer stays valid.
    target->load->lines.emplace_back(line, line + target->lineBytes);
    return fltOk;
}

// fltInfo and fltLoad with records built here, lines of `lineBytes`.
HandLoad loadByHand(InstrumentedKernel& kernel, const char* name, size_t lineBytes) {
    HandLoad load;
    FltInfoRequest info{};
    info.fileHandle = kernel.openForHost(name);
    info.fileInfo = &load.info;
    // EXPECT and not ASSERT: the fatal macros return without a value, which a function returning
    // HandLoad does not allow.
    EXPECT_EQ(fltInfo(&info), fltOk);
    // The handle serves the probe alone; fltLoad is given the file's name instead.
    kernel.closeForHost(info.fileHandle);

    load.bitmap.width = load.info.width;
    load.bitmap.height = load.info.height;
    load.bitmap.bitsPerPixel = 8;
    load.bitmap.modeFlag = 2;
    // Its address is in the request, so target and load both have to stay alive until fltLoad
    // returns.
    HandLoadTarget target{&load, lineBytes};
    FltLoadRequest request{};
    request.fileName = name;
    request.bitmap = &load.bitmap;
    request.fileInfo = &load.info;
    request.lineCallback = &collectLine;
    request.userData = reinterpret_cast<uintptr_t>(&target);
    request.readBufferSize = 64 * 1024;
    load.result = fltLoad(&request);
    const PaletteEntry* entries = imgkernelPaletteEntries(load.bitmap.palette);
    if (entries != nullptr) {
        // Copied before the release below, after which the kernel's entries may no longer be read.
        load.palette.assign(entries, entries + imgkernelPaletteCount(load.bitmap.palette));
    }
    imgkernelReleasePalette(load.bitmap.palette);
    return load;
}

// A palette's entries as bytes (blue, green, red, reserved each), to compare.
Bytes paletteBytes(const std::vector<PaletteEntry>& palette) {
    // Four bytes an entry, so a palette of two colours becomes eight bytes. Comparing field by
    // field needs no comparison operator on PaletteEntry.
    Bytes bytes;
    for (const PaletteEntry& entry : palette) {
        bytes.insert(bytes.end(), {entry.blue, entry.green, entry.red, entry.reserved});
    }
    return bytes;
}

class SampleLoad : public ::testing::TestWithParam<SampleImage> {};

TEST_P(SampleLoad, DeliversWhatFltLoadCalledByHandDelivers) {
    const SampleImage& image = GetParam();
    // Bytes in a line, rounded up to whole bytes: at 1 plane a width of 9 gives (9 + 7) / 8 = 2,
    // at 4 planes a width of 45 gives 46 / 2 = 23, and otherwise each pixel takes one byte.
    const size_t lineBytes = image.planes == 1   ? static_cast<size_t>(image.width + 7) / 8
                             : image.planes == 4 ? static_cast<size_t>(image.width + 1) / 2
                                                 : static_cast<size_t>(image.width);
    InstrumentedKernel kernel;
    kernel.addFile(pictureName, image.file);
    const HandLoad byHand = loadByHand(kernel, pictureName, lineBytes);
    ASSERT_EQ(byHand.result, fltOk);
    ASSERT_EQ(byHand.lines.size(), static_cast<size_t>(image.height));
    // loadByHand released its palette, so whatever the session creates later starts from a count
    // of zero.
    EXPECT_EQ(kernel.paletteCount(), 0u);

    FltFileInfo info{};
    ASSERT_EQ(host::probeFile(exactModule(), pictureName, info), fltOk);
    // The comparison covers every byte of the record, which is why both start out zeroed. The
    // record from the hand load has also been through fltLoad by now, so a change made there would
    // show as well.
    EXPECT_EQ(std::memcmp(&info, &byHand.info, sizeof info), 0) << "probeFile fills FltFileInfo as fltInfo does";
    host::LoadSession session(exactModule(), pictureName, info);
    std::vector<Bytes> lines;
    std::vector<int32_t> flags;
    const int32_t result = session.run([&](const host::DeliveredLine& line) {
        // The number of lines collected so far is the index expected next, so lines must come from
        // 0 upwards with no gap or repeat.
        EXPECT_EQ(line.index, static_cast<int32_t>(lines.size()));
        // The same object and not just an equal one: the callable sees the very bitmap that the
        // session hands out.
        EXPECT_EQ(&line.bitmap, &session.bitmap());
        EXPECT_EQ(line.fileInfo.width, image.width);
        lines.emplace_back(line.bytes, line.bytes + line.size);
        flags.push_back(line.flags);
        return fltOk;
    });
    EXPECT_EQ(result, fltOk);
    EXPECT_EQ(lines, byHand.lines);
    EXPECT_EQ(session.linesDelivered(), image.height);
    ASSERT_EQ(flags.size(), static_cast<size_t>(image.height));
    // The first and last lines carry different flags, so a sample needs at least two lines to pass
    // both checks.
    EXPECT_EQ(flags.front(), fltLineFlagsEvery | fltLineFlagFirst);
    EXPECT_EQ(flags.back(), fltLineFlagsEvery | fltLineFlagLast);
    EXPECT_EQ(session.bitmap().colorCount, byHand.bitmap.colorCount);
    EXPECT_EQ(paletteBytes(session.palette()), paletteBytes(byHand.palette));
    // Two colours for 1 plane, 16 for 4 planes and 256 for 8.
    EXPECT_EQ(session.palette().size(), size_t{1} << image.planes);
    // Here the lines are also held against the sample's own decoded lines; samples of other depths
    // are compared with the hand load only.
    if (image.planes == 1) {
        EXPECT_EQ(lines, image.decodedLines);
    }
}

// The sample's name becomes part of the test's name unchanged, so a new sample needs a unique name
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Samples, SampleLoad, ::testing::ValuesIn(fuzzing::sampleImages()),
                         [](const auto& tested) { return tested.param.name; });

class VariantLoad : public ::testing::TestWithParam<VariantImage> {};

// The complete profile's lines at every depth, 24 bits without a palette.
TEST_P(VariantLoad, DeliversTheVariantsLinesAtItsDepth) {
    const VariantImage& image = GetParam();
    InstrumentedKernel kernel;
    kernel.addFile(pictureName, image.file);
    const LoadedPicture loaded = loadThroughSession(completeModule(), pictureName, 37);
    ASSERT_EQ(loaded.result, fltOk);
    EXPECT_EQ(loaded.info.bitsPerPixel, image.depth);
    EXPECT_EQ(loaded.lines, image.deliveredLines);
    EXPECT_EQ(loaded.bitmap.colorCount, image.colorCount);
    EXPECT_EQ(loaded.palette.size(), static_cast<size_t>(image.colorCount));
    // One palette call for a picture with colours and none for one without, so a palette made
    // needlessly or twice is noticed.
    EXPECT_EQ(kernel.callsOf(CallKind::palette).size(), image.colorCount > 0 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Variants, VariantLoad, ::testing::ValuesIn(fuzzing::variantImages()), [](const auto& tested) {
    std::string name = tested.param.name;
    for (char& c : name) {
        // GoogleTest takes only letters, digits and underscores in a test name. The cast is needed
        // because isalnum is undefined for negative char values. Names that differ only in
        // punctuation would become equal here, and GoogleTest refuses duplicates.
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
});

TEST(LoadSession, ThePaletteIsTheKernelsUntilTheSessionEnds) {
    InstrumentedKernel kernel;
    kernel.addFile(pictureName, sample("plane4").file);
    FltFileInfo info{};
    ASSERT_EQ(host::probeFile(exactModule(), pictureName, info), fltOk);
    {
        // The inner block ends the session before the kernel's palettes are counted for the last
        // time.
        host::LoadSession session(exactModule(), pictureName, info);
        ASSERT_EQ(session.run([](const host::DeliveredLine&) { return fltOk; }), fltOk);
        ASSERT_EQ(kernel.paletteCount(), 1u);
        // Looked up by the value the load left in the bitmap, so the session's entries are checked
        // against those the kernel really holds.
        const std::vector<PaletteEntry>& kept = kernel.palette(session.bitmap().palette);
        EXPECT_EQ(paletteBytes(session.palette()), paletteBytes(kept));
        EXPECT_EQ(kept.size(), 16u);
    }
    EXPECT_EQ(kernel.paletteCount(), 0u);
}

// A load that fails before it describes the bitmap leaves the host's value
// in HostBitmap.palette: the session neither reads nor releases it.
TEST(LoadSession, AHostsPaletteValueIsNotTakenForTheModules) {
    InstrumentedKernel kernel;
    const PaletteEntry entry{1, 2, 3, 0};
    // The kernel object above has to exist first, since it is the one that receives this palette
    // and is asked for it at the end.
    const uintptr_t hostsPalette = kernelCreatePalette(&entry, 1);
    FltFileInfo info{};
    // Filled in by hand, because a missing file cannot be probed.
    info.format = fltFormatImg;
    info.width = 8;
    info.height = 1;
    info.bitsPerPixel = 1;
    {
        host::LoadSession session(exactModule(), "missing.img", info);
        // Set after the session is built and before it runs, so the value is in place when the
        // load fails at opening the file.
        session.bitmap().palette = hostsPalette;
        EXPECT_EQ(session.run([](const host::DeliveredLine&) { return fltOk; }), fltOpenFailed);
        EXPECT_TRUE(session.palette().empty());
    }
    // Asked after the session has ended: its destructor must have left the host's palette alone.
    EXPECT_EQ(kernel.palette(hostsPalette).size(), 1u);
}

// ---- what the line callable does ----------------------------------------------

TEST(LoadSession, AnExceptionFromTheCallableComesBackAfterTheModuleReturned) {
    InstrumentedKernel kernel(InstrumentPolicy{true, true});
    kernel.addFile(pictureName, sample("plane1").file);
    FltFileInfo info{};
    ASSERT_EQ(host::probeFile(exactModule(), pictureName, info), fltOk);
    // Forgets the probe's calls, so that the single close counted below is the load's own.
    kernel.clearCalls();
    {
        host::LoadSession session(exactModule(), pictureName, info);
        EXPECT_THROW(session.run([](const host::DeliveredLine& line) -> int32_t {
            if (line.index == 2) {
                throw std::runtime_error("host gives up");
            }
            return fltOk;
        }),
                     std::runtime_error);
        // The module returned and released everything before the throw.
        EXPECT_EQ(kernel.unreleased(), "");
        EXPECT_EQ(kernel.callsOf(CallKind::close).size(), 1u);
        EXPECT_EQ(session.linesDelivered(), 2);
        // The palette is the one thing still held after the throw, and it stays readable through
        // the session until the block ends.
        EXPECT_EQ(kernel.paletteCount(), 1u);
        EXPECT_EQ(session.palette().size(), 2u);
    }
    EXPECT_EQ(kernel.paletteCount(), 0u) << "the palette goes with the session";
}

// stopAt is the index, counted from 0, of the line whose callable gives returned in place of
// fltOk.
struct StopCase {
    const char* what;
    int32_t stopAt;
    int32_t returned;
};

// GoogleTest finds this overload by the argument's type and prints the text instead of the
// struct's raw bytes.
void PrintTo(const StopCase& c, std::ostream* out) { *out << c.what; }

class LineResult : public ::testing::TestWithParam<StopCase> {};

TEST_P(LineResult, ANonOkResultIsTheLoadsResult) {
    const StopCase& c = GetParam();
    InstrumentedKernel kernel;
    kernel.addFile(pictureName, sample("plane8").file);
    FltFileInfo info{};
    ASSERT_EQ(host::probeFile(exactModule(), pictureName, info), fltOk);
    host::LoadSession session(exactModule(), pictureName, info);
    int32_t calls = 0;
    const int32_t result = session.run([&](const host::DeliveredLine& line) {
        ++calls;
        return line.index == c.stopAt ? c.returned : fltOk;
    });
    EXPECT_EQ(result, c.returned);
    EXPECT_EQ(calls, c.stopAt + 1) << "no line after the one that stopped";
    EXPECT_EQ(session.linesDelivered(), c.stopAt);
    EXPECT_EQ(kernel.unreleased(), "");
}

// Zero is a stopping result like the others. The index 4 needs a sample of at least five lines, or
// the callable would never give its result.
INSTANTIATE_TEST_SUITE_P(Results, LineResult,
                         ::testing::Values(StopCase{"zero at the first line", 0, 0},
                                           StopCase{"two at the second line", 1, 2},
                                           StopCase{"negative at the last line", 4, -3},
                                           StopCase{"hostStopped", 2, host::hostStopped}),
                         NameByWhat{});

// ---- saves --------------------------------------------------------------------

struct RoundTripCase {
    const char* what;
    int32_t width;
    int32_t height;
    int32_t dotsPerInch;
    uint8_t polarity;
};

void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.what; }

class SaveRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(SaveRoundTrip, LoadsBackAsSaved) {
    const RoundTripCase& c = GetParam();
    InstrumentedKernel kernel;
    host::SaveSession session(exactModule(), pictureName, c.width, c.height);
    session.setResolution(c.dotsPerInch);
    session.setPolarity(c.polarity);
    std::string routines;
    // Collects one letter for each routine the module calls, in the order of the calls: P for
    // prepare, F for a row fetched and R for the release.
    auto watch = [&routines](char routine) { routines += routine; };
    session.watchRoutines(watch);
    std::vector<int32_t> indices;
    const int32_t result = session.run([&](uint8_t* row, int32_t index) {
        indices.push_back(index);
        const Bytes bytes = pictureRow(c.width, index);
        std::copy(bytes.begin(), bytes.end(), row);
        return fltOk;
    });
    ASSERT_EQ(result, fltOk);
    EXPECT_EQ(session.rowsFetched(), c.height);
    // One prepare, one fetch for each row and one release; a picture of 4 rows gives PFFFFR.
    EXPECT_EQ(routines, "P" + std::string(static_cast<size_t>(c.height), 'F') + "R");
    for (int32_t y = 0; y < c.height; ++y) {
        EXPECT_EQ(indices[static_cast<size_t>(y)], y);
    }
    EXPECT_EQ(kernel.unreleased(), "");

    // The complete module also probes files shorter than 20 bytes.
    const LoadedPicture loaded = loadThroughSession(completeModule(), pictureName);
    ASSERT_EQ(loaded.probeResult, fltOk);
    ASSERT_EQ(loaded.result, fltOk);
    EXPECT_EQ(loaded.info.width, c.width);
    EXPECT_EQ(loaded.info.height, c.height);
    EXPECT_EQ(loaded.info.bitsPerPixel, 1);
    // Stored as a pixel size in micrometres, so within about 1%.
    EXPECT_NEAR(loaded.info.xResolution, c.dotsPerInch, c.dotsPerInch / 100 + 1);
    ASSERT_EQ(loaded.lines.size(), static_cast<size_t>(c.height));
    for (int32_t y = 0; y < c.height; ++y) {
        Bytes want = pictureRow(c.width, y);
        // A save with polarity set is expected to load back with every bit inverted, so the
        // expected row is inverted before it is compared.
        if (c.polarity != 0) {
            for (uint8_t& byte : want) {
                byte = static_cast<uint8_t>(~byte);
            }
        }
        const Bytes& got = loaded.lines[static_cast<size_t>(y)];
        ASSERT_EQ(got.size(), want.size());
        // Bits past the width are the module's; compare the picture's bits.
        const size_t last = want.size() - 1;
        // Keeps the bits of the last byte that belong to the picture, from the top down. Width 37
        // leaves 5 of them: 0xFF << 3, cut to a byte, is 0xF8. A width of 1 gives 0x80, and 1000,
        // a multiple of 8, keeps the whole byte.
        const auto mask = static_cast<uint8_t>(c.width % 8 == 0 ? 0xFF : 0xFF << (8 - c.width % 8));
        // The whole bytes before the last one; for the picture of one pixel this range is empty.
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<ptrdiff_t>(last), want.begin())) << "row " << y;
        EXPECT_EQ(got[last] & mask, want[last] & mask) << "row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, SaveRoundTrip,
                         ::testing::Values(RoundTripCase{"one pixel", 1, 1, 300, 0},
                                           RoundTripCase{"odd width", 37, 9, 150, 0},
                                           RoundTripCase{"wide", 1000, 3, 600, 0},
                                           RoundTripCase{"complemented", 21, 4, 72, 1}),
                         NameByWhat{});

TEST(SaveSession, ThePrepareResultDecidesWhetherTheSaveGoesOn) {
    // Below 1 ends the save with that result before the file is made; 1
    // and more go on.
    for (const int32_t prepared : {0, -1, -77, 1, 2}) {
        // A new kernel for each value, so that hasFile cannot see a file made in an earlier round.
        InstrumentedKernel kernel;
        host::SaveSession session(exactModule(), pictureName, 16, 4);
        session.setPrepareResult(prepared);
        std::string routines;
        auto watch = [&routines](char routine) { routines += routine; };
        session.watchRoutines(watch);
        const int32_t result = session.run([](uint8_t* row, int32_t) {
            // A row of 16 pixels is two bytes, and both are written.
            row[0] = row[1] = 0x0F;
            return fltOk;
        });
        if (prepared < 1) {
            EXPECT_EQ(result, prepared);
            // The release follows even when prepare has refused, so a host can rely on it for its
            // cleanup.
            EXPECT_EQ(routines, "PR");
            EXPECT_FALSE(kernel.hasFile(pictureName)) << "prepare gave " << prepared;
        } else {
            EXPECT_EQ(result, fltOk);
            EXPECT_EQ(routines, "PFFFFR");
            EXPECT_TRUE(kernel.hasFile(pictureName)) << "prepare gave " << prepared;
        }
        EXPECT_EQ(kernel.unreleased(), "");
    }
}

TEST(SaveSession, AFetchResultOtherThanOkEndsTheSave) {
    InstrumentedKernel kernel;
    host::SaveSession session(exactModule(), pictureName, 16, 6);
    std::string routines;
    auto watch = [&routines](char routine) { routines += routine; };
    session.watchRoutines(watch);
    const int32_t result = session.run([](uint8_t* row, int32_t index) {
        row[0] = row[1] = 0;
        // Rows 0 and 1 are accepted, and the third fetch ends the save.
        return index == 2 ? 9 : fltOk;
    });
    EXPECT_EQ(result, 9);
    // Three fetches appear in the routines, but the refused row is not counted.
    EXPECT_EQ(session.rowsFetched(), 2);
    EXPECT_EQ(routines, "PFFFR");
    EXPECT_EQ(kernel.unreleased(), "");
}

TEST(SaveSession, AnExceptionFromTheFetchComesBackAfterTheModuleReturned) {
    InstrumentedKernel kernel;
    host::SaveSession session(exactModule(), pictureName, 16, 6);
    std::string routines;
    auto watch = [&routines](char routine) { routines += routine; };
    session.watchRoutines(watch);
    EXPECT_THROW(session.run([](uint8_t* row, int32_t index) -> int32_t {
        if (index == 1) {
            throw std::logic_error("no row");
        }
        row[0] = row[1] = 0;
        return fltOk;
    }),
                 std::logic_error);
    // P, then F for row 0 and F for row 1, which throws, then R. The exception is therefore held
    // back while the module finishes, and does not pass through its frames.
    EXPECT_EQ(routines, "PFFR") << "releaseRows ran before the exception came back";
    EXPECT_EQ(kernel.unreleased(), "");
}

// ---- line and row lengths -----------------------------------------------------

struct LengthCase {
    int32_t depth;
    int64_t width;
    int64_t bytes;
};

TEST(Lengths, DeliveredLineBytesByDepthAndWidth) {
    // Lengths round up to whole bytes: 300 pixels at 1 bit take 38 bytes and 45 at 4 bits take 23.
    // The largest 32-bit width at 24 bits needs 6442450941 bytes, which is why the lengths are 64
    // bits wide. Negative widths and depths other than 1, 4, 8 and 24 give 0.
    const LengthCase cases[] = {
        {1, 0, 0},    {1, 1, 1},
        {1, 8, 1},    {1, 9, 2},
        {1, 300, 38}, {4, 1, 1},
        {4, 2, 1},    {4, 3, 2},
        {4, 45, 23},  {8, 1, 1},
        {8, 21, 21},  {24, 1, 3},
        {24, 5, 15},  {24, 0x7FFFFFFF, 3 * int64_t{0x7FFFFFFF}},
        {1, -1, 0},   {24, -8, 0},
        {0, 8, 0},    {2, 8, 0},
        {16, 8, 0},   {32, 8, 0},
        {-1, 8, 0},
    };
    for (const LengthCase& c : cases) {
        EXPECT_EQ(host::deliveredLineBytes(c.depth, c.width), c.bytes) << "depth " << c.depth << " width " << c.width;
    }
}

TEST(Lengths, SavedRowBytesByWidth) {
    // One bit for each pixel, rounded up: 8 pixels fit in one byte and 9 need two. A negative
    // width gives 0.
    const std::pair<int64_t, int64_t> cases[] = {{0, 0}, {1, 1}, {7, 1}, {8, 1}, {9, 2}, {1000, 125}, {-5, 0}};
    for (const auto& [width, bytes] : cases) {
        EXPECT_EQ(host::savedRowBytes(width), bytes) << "width " << width;
    }
}

}  // namespace
}  // namespace imgfilter::testing

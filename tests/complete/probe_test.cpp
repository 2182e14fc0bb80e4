// The complete profile's fltInfo: every header variant it accepts and the
// depth it gives, files of 16 to 19 bytes, saturated sizes, and refusals
// that leave the record untouched.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/complete/complete_support.h"
#include "tests/support/case_name.h"

namespace imgfilter::testing {
namespace {

// Runs the module's probe on small IMG files built in memory and checks the information record it
// fills. probeWith puts a file into an InstrumentedKernel, opens it, presets the record with this
// marker byte, calls probeFile and hands back the result code together with the record. Two
// parameterised suites sit on top of it: one compares depth and size with a table of accepted
// headers, the other expects an error code and a record still full of the marker. Two single tests
// cover the handle's starting position and agreement between the complete and the exact profile.
constexpr uint8_t untouched = 0xA5;

struct ProbeResult {
    int32_t result;
    FltFileInfo info;
};

// The profile is a template argument so that the same steps, and above all the same prefilled
// record, serve both profiles; the byte comparison in the last test depends on that.
template <ReadingProfile profile>
ProbeResult probeWith(const Bytes& file, uint64_t startPosition = 0) {
    InstrumentedKernel kernel;
    kernel.addFile("probe.img", file);
    const int32_t handle = kernel.openForHost("probe.img");
    // Moved after opening, so the probe meets a handle that may already stand anywhere in the
    // file.
    kernel.setPosition(handle, startPosition);
    ProbeResult probed{};
    // The marker has to go in before the call: whatever the probe leaves alone still reads 0xA5
    // afterwards, which is how isUntouched recognises a refusal without side effects.
    std::memset(&probed.info, untouched, sizeof probed.info);
    FltInfoRequest request{};
    request.fileHandle = handle;
    request.fileInfo = &probed.info;
    probed.result = probeFile<profile>(&request);
    kernel.closeForHost(handle);
    return probed;
}

ProbeResult probe(const Bytes& file, uint64_t startPosition = 0) {
    return probeWith<completeProfile>(file, startPosition);
}

// Compares raw bytes rather than fields, so padding and members no test names are covered too.
bool isUntouched(const FltFileInfo& info) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
    for (size_t i = 0; i < sizeof info; ++i) {
        if (bytes[i] != untouched) {
            return false;
        }
    }
    return true;
}

// Pads with 0x11 up to a minimum length and leaves a longer file as it is. A bare 16-byte header
// thus gains 48 filler bytes.
Bytes withBody(Bytes file, size_t totalLength = 64) {
    if (file.size() < totalLength) {
        file.resize(totalLength, 0x11);
    }
    return file;
}

// The defaults, eight header words and version 1, are accepted values, so a case spells out just
// what it varies.
HeaderFields sized(int planes, int width, int height, int headerWords = 8, int version = 1) {
    HeaderFields f;
    f.planes = planes;
    f.width = width;
    f.height = height;
    f.headerWords = headerWords;
    f.version = version;
    return f;
}

// sizeInBytes is the line length rounded up to a multiple of 4, times the height. For 17 pixels at
// depth 4 a line needs 9 bytes, rounded to 12, and 3 lines give 36. PrintTo makes GoogleTest show
// the case's name instead of dumping the file's bytes.
struct AcceptedCase {
    const char* what;
    Bytes file;
    int32_t depth;
    uint32_t sizeInBytes;
    friend void PrintTo(const AcceptedCase& c, std::ostream* out) { *out << c.what; }
};

class CompleteProbeAccepts : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(CompleteProbeAccepts, GivesTheDeliveredDepth) {
    const AcceptedCase& c = GetParam();
    const ProbeResult probed = probe(c.file);
    ASSERT_EQ(probed.result, fltOk);
    EXPECT_EQ(probed.info.format, fltFormatImg);
    // Width and height are taken from the file itself, big-endian at offsets 12 and 14, so the
    // table need not repeat them.
    EXPECT_EQ(probed.info.width, (c.file[12] << 8) | c.file[13]);
    EXPECT_EQ(probed.info.height, (c.file[14] << 8) | c.file[15]);
    EXPECT_EQ(probed.info.bitsPerPixel, c.depth);
    EXPECT_EQ(probed.info.sizeInBytes, c.sizeInBytes);
    // Eleven bytes take in the terminating zero after the ten characters, so a longer text would
    // fail.
    EXPECT_EQ(std::memcmp(probed.info.compression, "Run Length", 11), 0);
}

Bytes body(const HeaderFields& f, const Bytes& extra = {}) { return withBody(header(f, extra)); }

// The length must not exceed the file's size, since the iterator would run past the end.
Bytes prefix(const Bytes& file, size_t length) {
    return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
}

// A 16-byte header and four bytes of data, cut below to 18, 19 and 20 bytes so that the files end
// just after the header.
const Bytes oneRow = concat({header(sized(1, 20, 1)), {0x00, 0x03, 0xA5, 0x00}});

// Plane counts 2 to 4 give depth 4, 5 to 8 give 8, and 15, 16, 24 and 32 give 24. A ninth header
// word of 3 gives depth 24 even with one plane. The large sizes sit around the 32-bit limit: 65535
// pixels at depth 24 take 196605 bytes, rounded to 196608, and times 21845 that is 4294901760,
// which still fits, while times 65535 it does not and UINT32_MAX is expected.
INSTANTIATE_TEST_SUITE_P(
    Headers, CompleteProbeAccepts,
    ::testing::Values(
        AcceptedCase{"1 plane", body(sized(1, 64, 48)), 1, 384}, AcceptedCase{"2 planes", body(sized(2, 17, 3)), 4, 36},
        AcceptedCase{"3 planes", body(sized(3, 8, 2)), 4, 8}, AcceptedCase{"4 planes", body(sized(4, 17, 3)), 4, 36},
        AcceptedCase{"5 planes", body(sized(5, 5, 2)), 8, 16},
        AcceptedCase{"6 planes", body(sized(6, 100, 10)), 8, 1000},
        AcceptedCase{"7 planes", body(sized(7, 1, 1)), 8, 4},
        AcceptedCase{"8 planes", body(sized(8, 100, 10)), 8, 1000},
        AcceptedCase{"15 planes", body(sized(15, 19, 4)), 24, 240},
        AcceptedCase{"16 planes", body(sized(16, 1, 1)), 24, 4},
        AcceptedCase{"24 planes", body(sized(24, 4, 3)), 24, 36},
        AcceptedCase{"32 planes", body(sized(32, 5, 2)), 24, 32},
        AcceptedCase{"version 2", body(sized(1, 8, 8, 8, 2)), 1, 32},
        AcceptedCase{"version 3", body(sized(4, 8, 8, 8, 3)), 4, 32},
        AcceptedCase{"nine words, ninth 0", body(sized(1, 8, 1, 9)), 1, 4},
        AcceptedCase{"nine words, ninth 3", body(sized(1, 8, 2, 9), words({3})), 24, 48},
        AcceptedCase{"nine words, ninth 3, 18 bytes", prefix(body(sized(24, 8, 2, 9), words({3})), 18), 24, 48},
        AcceptedCase{"XIMG 4 planes", body(sized(4, 16, 2, 59), signature("XIMG")), 4, 16},
        AcceptedCase{"XIMG 24 planes", body(sized(24, 16, 2, 11), signature("XIMG")), 24, 96},
        AcceptedCase{"TIMG 15 planes", body(sized(15, 16, 2, 11), signature("TIMG")), 24, 96},
        AcceptedCase{"HyperPaint 2 planes", body(sized(2, 16, 2, 13)), 4, 16},
        AcceptedCase{"264 header words (0x0108)", body(sized(1, 16, 2, 264)), 1, 8},
        AcceptedCase{"65535 header words", body(sized(8, 16, 2, 65535)), 8, 32},
        AcceptedCase{"width 0", body(sized(8, 0, 5)), 8, 0},
        AcceptedCase{"8 planes 65535 x 65535", body(sized(8, 65535, 65535)), 8, 65536u * 65535u},
        AcceptedCase{"24 planes 65535 x 65535: saturated", body(sized(24, 65535, 65535)), 24, UINT32_MAX},
        AcceptedCase{"32 planes 43690 x 65535: saturated", body(sized(32, 43690, 65535)), 24, UINT32_MAX},
        AcceptedCase{"24 planes 65535 x 21845: fits", body(sized(24, 65535, 21845)), 24, 196608u * 21845u},
        AcceptedCase{"16-byte file, the header alone", header(sized(1, 0, 1)), 1, 0},
        AcceptedCase{"17-byte file", concat({header(sized(1, 13, 1)), {0x82}}), 1, 4},
        AcceptedCase{"18-byte file", prefix(oneRow, 18), 1, 4}, AcceptedCase{"19-byte file", prefix(oneRow, 19), 1, 4},
        AcceptedCase{"20-byte file", prefix(oneRow, 20), 1, 4}),
    NameByWhat());

struct RefusedCase {
    const char* what;
    Bytes file;
    int32_t expected;
    friend void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.what; }
};

class CompleteProbeRefuses : public ::testing::TestWithParam<RefusedCase> {};

// The result code alone would not show a record that was partly filled before the refusal, hence
// the second check.
TEST_P(CompleteProbeRefuses, LeavingEveryByteOfTheRecord) {
    const ProbeResult probed = probe(GetParam().file);
    EXPECT_EQ(probed.result, GetParam().expected);
    EXPECT_TRUE(isUntouched(probed.info));
}

// Takes the file by value, so the shared valid file stays intact and calls can be nested to alter
// two bytes.
Bytes changed(Bytes file, size_t at, uint8_t value) {
    file[at] = value;
    return file;
}

// Starting from an accepted file means that the altered bytes are the sole reason for a refusal.
const Bytes valid = body(sized(1, 64, 48));

// The fields are big-endian words: version at offset 0, header words at 2, planes at 4. Cases such
// as planes 0x0118 have an acceptable low byte, 24, and catch a reader that ignores the high one.
// Length is judged before content: a bad header of 16 bytes gives fltBadFormat, but 15 bytes give
// fltReadFailed whatever they hold.
INSTANTIATE_TEST_SUITE_P(
    Headers, CompleteProbeRefuses,
    ::testing::Values(RefusedCase{"version 0", changed(valid, 1, 0), fltBadFormat},
                      RefusedCase{"version 4", changed(valid, 1, 4), fltBadFormat},
                      RefusedCase{"version 0x0101", changed(valid, 0, 1), fltBadFormat},
                      RefusedCase{"headerWords 7", changed(valid, 3, 7), fltBadFormat},
                      RefusedCase{"headerWords 0", changed(valid, 3, 0), fltBadFormat},
                      RefusedCase{"planes 0", changed(valid, 5, 0), fltBadFormat},
                      RefusedCase{"planes 9", changed(valid, 5, 9), fltBadFormat},
                      RefusedCase{"planes 12", changed(valid, 5, 12), fltBadFormat},
                      RefusedCase{"planes 33", changed(valid, 5, 33), fltBadFormat},
                      RefusedCase{"planes 0x0101", changed(valid, 4, 1), fltBadFormat},
                      RefusedCase{"planes 0x0118", changed(changed(valid, 4, 1), 5, 24), fltBadFormat},
                      RefusedCase{"16 bytes of a bad header", changed(prefix(valid, 16), 1, 9), fltBadFormat},
                      RefusedCase{"15 bytes", prefix(valid, 15), fltReadFailed},
                      RefusedCase{"1 byte", prefix(valid, 1), fltReadFailed},
                      RefusedCase{"empty file", Bytes{}, fltReadFailed},
                      RefusedCase{"15 bytes of a bad header", Bytes(15, 0xFF), fltReadFailed}),
    NameByWhat());

TEST(CompleteProbe, ReadsFromTheStartWhereverTheHandleStands) {
    // Offset 40 lies in the 0x11 filler with 24 bytes left, enough for a header. A probe reading
    // from there would find version 0x1111 instead of 1.
    const ProbeResult probed = probe(body(sized(4, 30, 7)), 40);
    ASSERT_EQ(probed.result, fltOk);
    EXPECT_EQ(probed.info.bitsPerPixel, 4);
    EXPECT_EQ(probed.info.width, 30);
}

TEST(CompleteProbe, FillsTheRecordAsTheExactProfileDoesForTheFilesBothRead) {
    // Every byte alike, resolutions and untouched bytes included.
    for (const auto& [planes, pixelSize] :
         {std::pair{1, 85}, std::pair{4, 353}, std::pair{8, 0}, std::pair{1, 65535}}) {
        // A width of 37 is no multiple of 8, so the line length needs rounding at depth 1: 37 bits
        // take 5 bytes, rounded to 8.
        HeaderFields f = sized(planes, 37, 11);
        f.pixelWidth = pixelSize;
        // Keeps the two pixel sizes different, so swapped resolutions would show if one profile
        // mixed them up: 85 goes with 43, and 0 with 1.
        f.pixelHeight = pixelSize / 2 + 1;
        const Bytes file = body(f);
        const ProbeResult complete = probeWith<completeProfile>(file);
        const ProbeResult exact = probeWith<exactProfile>(file);
        ASSERT_EQ(complete.result, fltOk);
        ASSERT_EQ(exact.result, fltOk);
        // Comparing whole records works because both began with the same marker bytes; a field
        // that just one profile writes shows up as a difference.
        EXPECT_EQ(std::memcmp(&complete.info, &exact.info, sizeof complete.info), 0)
            << planes << " planes, pixel size " << pixelSize;
    }
}

}  // namespace
}  // namespace imgfilter::testing

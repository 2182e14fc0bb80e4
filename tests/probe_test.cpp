// fltInfo under both reading profiles: which headers each accepts and the
// depth and size it gives, files of 16 to 20 bytes, saturated sizes, and
// refusals that leave the record exactly as it was. Every file is probed by
// the exact profile (through fltInfo, as a host calls it) and by the
// complete profile, each against its own expectation.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "filter/library_entry.h"
#include "filter/records.h"
#include "reader/probe.h"
#include "tests/support/case_name.h"
#include "tests/support/profile_support.h"
#include "tests/support/img_files.h"
#include "tests/support/instrumented_kernel.h"

namespace imgfilter::testing {
namespace {

// Marker byte that probe() writes over the whole result record before the call. After a refusal,
// isUntouched() looks for it in every byte. After a success, the layout test looks for it in the
// bytes the probe must leave alone. A write that happens to store 0xA5 cannot be told from no
// write.
constexpr uint8_t untouched = 0xA5;

// What one profile's probe gives: fltOk with the depth and size it fills
// in, or a refusal that leaves the record untouched.
struct Expected {
    int32_t result;
    // The defaults let a refusal be built from its result code alone. ProbeFile returns before it
    // compares depth or size in that case, so these zeros are not expectations about the record.
    int32_t depth = 0;
    uint32_t sizeInBytes = 0;
};

constexpr Expected badFormat{fltBadFormat};
constexpr Expected readFailed{fltReadFailed};
constexpr Expected accepted(int32_t depth, uint32_t sizeInBytes) { return {fltOk, depth, sizeInBytes}; }

struct ProbeCase {
    const char* what;
    Bytes file;
    Expected exact;
    Expected complete;
    // Left out by nearly all rows, so the handle starts at 0. A row that sets it checks that the
    // probe seeks for itself.
    uint64_t startPosition = 0;
    friend void PrintTo(const ProbeCase& c, std::ostream* out) { *out << c.what; }
};

// A reading profile as the tests call its probe, and the column of a case
// that holds its expectation.
struct ProfileProbe {
    const char* name;
    // A plain function pointer, so the lambdas that fill it must capture nothing.
    int32_t (*probe)(FltInfoRequest* request);
    // Pointer to the member of ProbeCase that holds this profile's expectation. It lets one test
    // body serve both profiles without branching on which one it runs.
    Expected ProbeCase::*expectation;
    friend void PrintTo(const ProfileProbe& p, std::ostream* out) { *out << p.name; }
};

const ProfileProbe exactProbe{"exact", [](FltInfoRequest* request) { return fltInfo(request); }, &ProbeCase::exact};
// fltInfo is the exact profile's entry, so the complete profile is reached through the probeFile
// template instead. Both take the same request, which lets every helper treat them alike.
const ProfileProbe completeProbe{
    "complete", [](FltInfoRequest* request) { return probeFile<completeProfile>(request); }, &ProbeCase::complete};
const std::array<ProfileProbe, 2> profiles{exactProbe, completeProbe};

struct ProbeResult {
    int32_t result;
    FltFileInfo info;
};

// Probes `file` through a handle the host opened and left at
// `startPosition`, with every byte of the record set to a marker first.
ProbeResult probe(InstrumentedKernel& kernel, const ProfileProbe& profile, const Bytes& file,
                  uint64_t startPosition = 0) {
    kernel.addFile("probe.img", file);
    const int32_t handle = kernel.openForHost("probe.img");
    kernel.setPosition(handle, startPosition);
    ProbeResult probed{};
    std::memset(&probed.info, untouched, sizeof probed.info);
    FltInfoRequest request{};
    request.fileHandle = handle;
    request.fileInfo = &probed.info;
    probed.result = profile.probe(&request);
    kernel.closeForHost(handle);
    return probed;
}

// The same through a kernel of its own: the kernel made last serves the
// module, so each probe gets the file it was given.
ProbeResult probeAlone(const ProfileProbe& profile, const Bytes& file) {
    InstrumentedKernel kernel;
    return probe(kernel, profile, file);
}

// Compares the record byte by byte rather than field by field, so that a write to padding or to an
// unused field counts too. One differing byte is enough for false.
bool isUntouched(const FltFileInfo& info) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
    for (size_t i = 0; i < sizeof info; ++i) {
        if (bytes[i] != untouched) {
            return false;
        }
    }
    return true;
}

// Only ever lengthens: a file already of totalLength or more comes back unchanged. The default of
// 64 bytes is well past the 20 that the probe asks for, so a case built this way cannot fail for
// being short.
Bytes withBody(Bytes file, size_t totalLength = 64) {
    if (file.size() < totalLength) {
        file.resize(totalLength, 0x11);
    }
    return file;
}

HeaderFields sized(int planes, int width, int height, int headerWords = 8, int version = 1) {
    return {.version = version, .headerWords = headerWords, .planes = planes, .width = width, .height = height};
}

Bytes body(const HeaderFields& f, const Bytes& extra = {}) { return withBody(header(f, extra)); }

// length must not exceed the file's size; nothing checks it, and a longer one would run past the
// end of the vector.
Bytes prefix(const Bytes& file, size_t length) {
    return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
}

// Works on its own copy, so `valid` stays as it was for the other rows. Header words are stored
// high byte first: offset 5 is the low byte of the plane count and offset 4 its high byte. `at`
// must lie inside the file.
Bytes changed(Bytes file, size_t at, uint8_t value) {
    file[at] = value;
    return file;
}

// A 1-plane 64 x 48 file both profiles read, changed one byte at a time.
const Bytes valid = body(sized(1, 64, 48));
// A header and one coded row of 1 plane, 20 pixels: 20 bytes in all.
const Bytes oneRow = concat({header(sized(1, 20, 1)), {0x00, 0x03, 0xA5, 0x00}});

// Expected sizes are the bytes of one row at the reported depth, padded to a multiple of 4, times
// the height. For 2 planes at 17 x 3 the depth is 4: 68 bits take 9 bytes, padded to 12, times 3
// is 36. For 15 planes at 19 x 4 the depth is 24: 57 bytes are padded to 60, times 4 is 240. At 24
// planes, 196608 * 21845 is 4294901760 and still fits 32 bits, while 196608 * 65535 does not and
// is held at UINT32_MAX.
std::vector<ProbeCase> probeCases() {
    // Rows that change a high byte, such as planes 0x0101, would pass as 1 plane if only the low
    // byte were read. A ninth word of 3 turns a 1-plane header into 24 bits for the complete
    // profile, 8 pixels * 3 bytes * 2 lines = 48, while the exact profile still gives 4 * 2 = 8.
    // Among the short files, length is judged before content: 15 bytes of 0xFF are a read failure
    // for both profiles, but 19 of them are a bad format for the complete one, which needs only
    // 16.
    return {
        // Plane counts.
        {"1 plane", valid, accepted(1, 384), accepted(1, 384)},
        {"2 planes", body(sized(2, 17, 3)), badFormat, accepted(4, 36)},
        {"3 planes", body(sized(3, 8, 2)), badFormat, accepted(4, 8)},
        {"4 planes", body(sized(4, 17, 3)), accepted(4, 36), accepted(4, 36)},
        {"5 planes", body(sized(5, 5, 2)), badFormat, accepted(8, 16)},
        {"6 planes", body(sized(6, 100, 10)), badFormat, accepted(8, 1000)},
        {"7 planes", body(sized(7, 1, 1)), badFormat, accepted(8, 4)},
        {"8 planes", body(sized(8, 100, 10)), accepted(8, 1000), accepted(8, 1000)},
        {"15 planes", body(sized(15, 19, 4)), badFormat, accepted(24, 240)},
        {"16 planes", body(sized(16, 1, 1)), badFormat, accepted(24, 4)},
        {"24 planes", body(sized(24, 4, 3)), badFormat, accepted(24, 36)},
        {"32 planes", body(sized(32, 5, 2)), badFormat, accepted(24, 32)},
        {"planes 0", changed(valid, 5, 0), badFormat, badFormat},
        {"planes 2 of the 64 x 48 file", changed(valid, 5, 2), badFormat, accepted(4, 1536)},
        {"planes 3 of the 64 x 48 file", changed(valid, 5, 3), badFormat, accepted(4, 1536)},
        {"planes 9", changed(valid, 5, 9), badFormat, badFormat},
        {"planes 12", changed(valid, 5, 12), badFormat, badFormat},
        {"planes 33", changed(valid, 5, 33), badFormat, badFormat},
        {"planes 0x0101", changed(valid, 4, 1), badFormat, badFormat},
        {"planes 0x0118", changed(changed(valid, 4, 1), 5, 24), badFormat, badFormat},
        // Versions.
        {"version 0", changed(valid, 1, 0), badFormat, badFormat},
        {"version 2", body(sized(1, 8, 8, 8, 2)), badFormat, accepted(1, 32)},
        {"version 2 of the 64 x 48 file", changed(valid, 1, 2), badFormat, accepted(1, 384)},
        {"version 3", body(sized(4, 8, 8, 8, 3)), badFormat, accepted(4, 32)},
        {"version 4", changed(valid, 1, 4), badFormat, badFormat},
        {"version 0x0101", changed(valid, 0, 1), badFormat, badFormat},
        // Header lengths and the words after the eighth.
        {"headerWords 0", changed(valid, 3, 0), badFormat, badFormat},
        {"headerWords 7", changed(valid, 3, 7), badFormat, badFormat},
        {"nine words, ninth 0", body(sized(1, 8, 1, 9)), accepted(1, 4), accepted(1, 4)},
        {"nine words, ninth 0xEEEE", withBody(imgHeader(8, 3, 2, 1, 9)), accepted(8, 8), accepted(8, 8)},
        {"nine words, ninth 3", body(sized(1, 8, 2, 9), words({3})), accepted(1, 8), accepted(24, 48)},
        {"nine words, ninth 3, 18 bytes", prefix(body(sized(24, 8, 2, 9), words({3})), 18), readFailed,
         accepted(24, 48)},
        {"headerWords 10", changed(valid, 3, 10), badFormat, accepted(1, 384)},
        {"XIMG 4 planes", body(sized(4, 16, 2, 59), signature("XIMG")), badFormat, accepted(4, 16)},
        {"XIMG 24 planes", body(sized(24, 16, 2, 11), signature("XIMG")), badFormat, accepted(24, 96)},
        {"TIMG 15 planes", body(sized(15, 16, 2, 11), signature("TIMG")), badFormat, accepted(24, 96)},
        {"HyperPaint 2 planes", body(sized(2, 16, 2, 13)), badFormat, accepted(4, 16)},
        {"264 header words (0x0108)", body(sized(1, 16, 2, 264)), badFormat, accepted(1, 8)},
        {"headerWords 264 of the 64 x 48 file", changed(valid, 2, 1), badFormat, accepted(1, 384)},
        {"65535 header words", body(sized(8, 16, 2, 65535)), badFormat, accepted(8, 32)},
        // Sizes, padded rows and saturation.
        {"1 plane 1 x 1", body(sized(1, 1, 1)), accepted(1, 4), accepted(1, 4)},
        {"1 plane width 0", body(sized(1, 0, 5)), accepted(1, 0), accepted(1, 0)},
        {"8 planes width 0", body(sized(8, 0, 5)), accepted(8, 0), accepted(8, 0)},
        {"4 planes height 0", body(sized(4, 7, 0)), accepted(4, 0), accepted(4, 0)},
        {"1 plane 65535 x 65535", body(sized(1, 65535, 65535)), accepted(1, 8192u * 65535u),
         accepted(1, 8192u * 65535u)},
        {"8 planes 65535 x 65535", body(sized(8, 65535, 65535)), accepted(8, 65536u * 65535u),
         accepted(8, 65536u * 65535u)},
        {"24 planes 65535 x 65535: saturated", body(sized(24, 65535, 65535)), badFormat, accepted(24, UINT32_MAX)},
        {"32 planes 43690 x 65535: saturated", body(sized(32, 43690, 65535)), badFormat, accepted(24, UINT32_MAX)},
        {"24 planes 65535 x 21845: fits", body(sized(24, 65535, 21845)), badFormat, accepted(24, 196608u * 21845u)},
        // Short files: the exact profile needs all 20 bytes it reads.
        {"empty file", Bytes{}, readFailed, readFailed},
        {"1 byte", prefix(valid, 1), readFailed, readFailed},
        {"15 bytes", prefix(valid, 15), readFailed, readFailed},
        {"15 bytes of a bad header", Bytes(15, 0xFF), readFailed, readFailed},
        {"16-byte file, the header alone", header(sized(1, 0, 1)), readFailed, accepted(1, 0)},
        {"16-byte file of 8 x 0", header(sized(1, 8, 0)), readFailed, accepted(1, 0)},
        {"16 bytes of a bad header", changed(prefix(valid, 16), 1, 9), readFailed, badFormat},
        {"17-byte file", concat({header(sized(1, 13, 1)), {0x82}}), readFailed, accepted(1, 4)},
        {"18-byte file", prefix(oneRow, 18), readFailed, accepted(1, 4)},
        {"19-byte file", prefix(oneRow, 19), readFailed, accepted(1, 4)},
        {"19 bytes of the 64 x 48 file", prefix(valid, 19), readFailed, accepted(1, 384)},
        {"19 bytes of a bad header", Bytes(19, 0xFF), readFailed, badFormat},
        {"20-byte file", prefix(oneRow, 20), accepted(1, 4), accepted(1, 4)},
        // The probe reads from the start, wherever the host left the handle.
        {"4 planes, the handle at 40", body(sized(4, 30, 7)), accepted(4, 16 * 7), accepted(4, 16 * 7), 40},
    };
}

class ProbeFile : public ::testing::TestWithParam<std::tuple<ProbeCase, ProfileProbe>> {};

TEST_P(ProbeFile, GivesTheProfilesResult) {
    InstrumentedKernel kernel;
    const auto& [c, profile] = GetParam();
    // Member access binds tighter than .*, so this is c.*(profile.expectation): the exact or the
    // complete column of the row.
    const Expected& expected = c.*profile.expectation;
    const ProbeResult got = probe(kernel, profile, c.file, c.startPosition);
    ASSERT_EQ(got.result, expected.result);
    // After a refusal the fields still hold the marker, so the checks further down apply only to
    // an accepted file.
    if (got.result != fltOk) {
        EXPECT_TRUE(isUntouched(got.info)) << "a refusal wrote the record";
        return;
    }
    EXPECT_EQ(got.info.format, fltFormatImg);
    // Width and height are taken from the file's own bytes, high byte first, so the rows need not
    // repeat them. Bytes 0x00 0x11 give 17, and 0xFF 0xFF must give 65535 and not a negative
    // number.
    EXPECT_EQ(got.info.width, (c.file[12] << 8) | c.file[13]);
    EXPECT_EQ(got.info.height, (c.file[14] << 8) | c.file[15]);
    EXPECT_EQ(got.info.bitsPerPixel, expected.depth);
    EXPECT_EQ(got.info.sizeInBytes, expected.sizeInBytes);
    // Eleven bytes are the ten letters and the terminating zero, so a text left without its end
    // would fail here.
    EXPECT_EQ(std::memcmp(got.info.compression, "Run Length", 11), 0);
}

// Combine pairs every row with each of the two profiles, so a new row in probeCases() is run twice
// and needs both expectations.
INSTANTIATE_TEST_SUITE_P(Files, ProbeFile,
                         ::testing::Combine(::testing::ValuesIn(probeCases()), ::testing::ValuesIn(profiles)),
                         NameByWhatAndProfile());

// The tests below expect the same of both profiles.
class ProbeEitherProfile : public ::testing::TestWithParam<ProfileProbe> {};

std::string profileName(const ::testing::TestParamInfo<ProfileProbe>& tested) { return tested.param.name; }

TEST_P(ProbeEitherProfile, WritesOnlyItsFieldsAndElevenBytesOfText) {
    InstrumentedKernel kernel;
    const ProbeResult probed = probe(kernel, GetParam(), withBody(imgHeader(1, 64, 48)));
    ASSERT_EQ(probed.result, fltOk);
    EXPECT_EQ(std::memcmp(probed.info.compression, "Run Length", 11), 0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&probed.info);
    // The three loops cover bytes 4 to 19, 32 to 35 and 51 to 75. What they leave out, 0 to 3, 20
    // to 31 and 36 to 50, is where the probe may write. The offsets are fixed numbers, so a change
    // to the record's layout has to be carried over here by hand.
    for (size_t at = 4; at < 20; ++at) {
        EXPECT_EQ(bytes[at], untouched) << "byte " << at;
    }
    for (size_t at = 32; at < 36; ++at) {
        EXPECT_EQ(bytes[at], untouched) << "byte " << at;
    }
    for (size_t at = 51; at < 76; ++at) {
        EXPECT_EQ(bytes[at], untouched) << "byte " << at;
    }
}

TEST_P(ProbeEitherProfile, ReadsFromTheStartWhereverTheHandleStood) {
    InstrumentedKernel kernel;
    kernel.addFile("mid.img", withBody(imgHeader(4, 17, 3)));
    const int32_t handle = kernel.openForHost("mid.img");
    kernel.setPosition(handle, 40);
    FltFileInfo info{};
    FltInfoRequest request{};
    request.fileHandle = handle;
    request.fileInfo = &info;
    ASSERT_EQ(GetParam().probe(&request), fltOk);
    EXPECT_EQ(info.width, 17);
    // The handle stood at 40, so ending at 20 shows a seek to 0 followed by one read of 20 bytes.
    // Both profiles ask for 20, even though the complete one accepts a file of 16.
    EXPECT_EQ(kernel.position(handle), 20u);
    EXPECT_EQ(kernel.callWords(), "seek read");
    EXPECT_EQ(kernel.callsOf(CallKind::read).at(0).size, 20u);
    // The host's own handle has not been closed at this point, and the expected count of 0 does
    // not include it.
    EXPECT_EQ(kernel.openHandles(), 0u) << "the probe opens nothing of its own";
    EXPECT_EQ(kernel.liveBlocks(), 0u);
}

TEST_P(ProbeEitherProfile, AFailedReadCountIsAReadFailure) {
    InstrumentedKernel kernel;
    // Set before the probe runs, so that its first read reports -1. The file itself is one that
    // both profiles accept, so the refusal can come only from that count.
    kernel.readResult(1, -1);
    const ProbeResult probed = probe(kernel, GetParam(), valid);
    EXPECT_EQ(probed.result, fltReadFailed);
    EXPECT_TRUE(isUntouched(probed.info));
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProbeEitherProfile, ::testing::ValuesIn(profiles), profileName);

struct Resolution {
    int pixelSize;
    int32_t dotsPerInch;
    friend void PrintTo(const Resolution& c, std::ostream* out) { *out << c.pixelSize << " um"; }
};

class ProbeResolution : public ::testing::TestWithParam<std::tuple<Resolution, ProfileProbe>> {};

TEST_P(ProbeResolution, ConvertsMicrometresToDotsPerInch) {
    InstrumentedKernel kernel;
    const auto& [resolution, profile] = GetParam();
    // Only the pixel width varies; the pixel height stays 0, so yResolution must be 150 in every
    // case. A probe that mixed up the two axes would fail for most of the sizes.
    const ProbeResult probed = probe(kernel, profile, withBody(imgHeader(1, 8, 1, 1, 8, resolution.pixelSize, 0)));
    ASSERT_EQ(probed.result, fltOk);
    EXPECT_EQ(probed.info.xResolution, resolution.dotsPerInch) << "pixel size " << resolution.pixelSize;
    EXPECT_EQ(probed.info.yResolution, 150);  // pixel height 0
}

// The expected value is 25400 micrometres per inch divided by the pixel size, rounded to nearest
// with halves going up. 25400 / 85 is 298.8 and gives 299; 25400 / 50800 is exactly 0.5 and gives
// 1; 50801 falls just below and gives 0. A pixel size of 0 cannot be divided by and gives 150.
INSTANTIATE_TEST_SUITE_P(
    PixelSizes, ProbeResolution,
    ::testing::Combine(::testing::Values(Resolution{0, 150}, Resolution{1, 25400}, Resolution{169, 150},
                                         Resolution{85, 299}, Resolution{42, 605}, Resolution{353, 72},
                                         Resolution{50800, 1}, Resolution{50801, 0}, Resolution{65535, 0}),
                       ::testing::ValuesIn(profiles)),
    [](const ::testing::TestParamInfo<ProbeResolution::ParamType>& tested) {
        // GoogleTest needs unique names of letters, digits and underscores, hence forms such as
        // 85um_exact. Listing a pixel size twice would make two equal names.
        return std::to_string(std::get<0>(tested.param).pixelSize) + "um_" + std::get<1>(tested.param).name;
    });

TEST(ProbeProfiles, FillTheRecordAlikeForTheFilesBothRead) {
    // Every byte alike, resolutions and untouched bytes included.
    for (const auto& [planes, pixelSize] :
         {std::pair{1, 85}, std::pair{4, 353}, std::pair{8, 0}, std::pair{1, 65535}}) {
        // Only 1, 4 and 8 planes can be used here, since the exact profile refuses the other
        // counts.
        HeaderFields f = sized(planes, 37, 11);
        f.pixelWidth = pixelSize;
        // Gives the height a value different from the width, so swapped axes would show: 85 goes
        // with 43, and 65535 with 32768.
        f.pixelHeight = pixelSize / 2 + 1;
        const Bytes file = body(f);
        const ProbeResult complete = probeAlone(completeProbe, file);
        const ProbeResult exact = probeAlone(exactProbe, file);
        ASSERT_EQ(complete.result, fltOk);
        ASSERT_EQ(exact.result, fltOk);
        // Comparing whole records is meaningful because probe() gave both the same marker first. A
        // byte that only one profile writes therefore shows up as a difference.
        EXPECT_EQ(std::memcmp(&complete.info, &exact.info, sizeof complete.info), 0)
            << planes << " planes, pixel size " << pixelSize;
    }
}

TEST(EntryPoints, DllMainAnswersOneForEveryReason) {
    // Windows defines the reasons 0 to 3, for process and thread attach and detach; the last value
    // is none of them and must be answered the same way. A zero answer to process attach would
    // make loading the library fail.
    for (uint32_t reason : {0u, 1u, 2u, 3u, 0xFFFFFFFFu}) {
        EXPECT_EQ(DllMain(nullptr, reason, nullptr), 1) << "reason " << reason;
    }
}

}  // namespace
}  // namespace imgfilter::testing

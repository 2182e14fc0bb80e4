// fltInfo: which headers are accepted, what the record receives, and that a
// rejected file leaves the record exactly as it was.
#include <gtest/gtest.h>

#include <cstring>

#include "filter/library_entry.h"
#include "filter/records.h"
#include "tests/support/case_name.h"
#include "tests/support/img_files.h"
#include "tests/support/instrumented_kernel.h"

namespace imgfilter::testing {
namespace {

constexpr uint8_t untouched = 0xA5;

struct ProbeResult {
    int32_t result;
    FltFileInfo info;
};

// Probes `file` through a handle the host opened, with every byte of the
// record set to a marker first.
ProbeResult probe(InstrumentedKernel& kernel, const Bytes& file, uint64_t startPosition = 0) {
    kernel.addFile("probe.img", file);
    const int32_t handle = kernel.openForHost("probe.img");
    kernel.setPosition(handle, startPosition);
    ProbeResult probed{};
    std::memset(&probed.info, untouched, sizeof probed.info);
    FltInfoRequest request{};
    request.fileHandle = handle;
    request.fileInfo = &probed.info;
    probed.result = fltInfo(&request);
    kernel.closeForHost(handle);
    return probed;
}

Bytes withBody(Bytes header, size_t totalLength = 64) {
    header.resize(std::max(header.size(), totalLength), 0x11);
    return header;
}

bool isUntouched(const FltFileInfo& info) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
    for (size_t i = 0; i < sizeof info; ++i) {
        if (bytes[i] != untouched) {
            return false;
        }
    }
    return true;
}

struct RejectedHeader {
    const char* what;
    Bytes file;
    int32_t expected;
    friend void PrintTo(const RejectedHeader& c, std::ostream* out) { *out << c.what; }
};

class ProbeRejects : public ::testing::TestWithParam<RejectedHeader> {};

TEST_P(ProbeRejects, LeavesEveryByteOfTheRecord) {
    InstrumentedKernel kernel;
    const ProbeResult probed = probe(kernel, GetParam().file);
    EXPECT_EQ(probed.result, GetParam().expected);
    EXPECT_TRUE(isUntouched(probed.info));
}

Bytes changed(Bytes file, size_t at, uint8_t value) {
    file[at] = value;
    return file;
}

const Bytes validFile = withBody(imgHeader(1, 64, 48));

INSTANTIATE_TEST_SUITE_P(Headers, ProbeRejects,
                         ::testing::Values(RejectedHeader{"version 2", changed(validFile, 1, 2), fltBadFormat},
                                           RejectedHeader{"version 0x0101", changed(validFile, 0, 1), fltBadFormat},
                                           RejectedHeader{"planes 2", changed(validFile, 5, 2), fltBadFormat},
                                           RejectedHeader{"planes 3", changed(validFile, 5, 3), fltBadFormat},
                                           RejectedHeader{"planes 0x0101", changed(validFile, 4, 1), fltBadFormat},
                                           RejectedHeader{"headerWords 7", changed(validFile, 3, 7), fltBadFormat},
                                           RejectedHeader{"headerWords 10", changed(validFile, 3, 10), fltBadFormat},
                                           RejectedHeader{"headerWords 264", changed(validFile, 2, 1), fltBadFormat},
                                           RejectedHeader{"16-byte header alone", imgHeader(1, 8, 0), fltReadFailed},
                                           RejectedHeader{"19 bytes", Bytes(validFile.begin(), validFile.begin() + 19),
                                                          fltReadFailed},
                                           RejectedHeader{"empty file", Bytes{}, fltReadFailed},
                                           RejectedHeader{"19 bytes of a bad header", Bytes(19, 0xFF), fltReadFailed}),
                         NameByWhat());

struct AcceptedHeader {
    int planes;
    int width;
    int height;
    uint32_t sizeInBytes;
    friend void PrintTo(const AcceptedHeader& c, std::ostream* out) {
        *out << c.planes << " planes " << c.width << "x" << c.height;
    }
};

class ProbeAccepts : public ::testing::TestWithParam<AcceptedHeader> {};

TEST_P(ProbeAccepts, FillsSizeAndDepth) {
    InstrumentedKernel kernel;
    const auto& header = GetParam();
    const ProbeResult probed = probe(kernel, withBody(imgHeader(header.planes, header.width, header.height)));
    ASSERT_EQ(probed.result, fltOk);
    EXPECT_EQ(probed.info.format, fltFormatImg);
    EXPECT_EQ(probed.info.width, header.width);
    EXPECT_EQ(probed.info.height, header.height);
    EXPECT_EQ(probed.info.bitsPerPixel, header.planes);
    EXPECT_EQ(probed.info.sizeInBytes, header.sizeInBytes);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ProbeAccepts,
                         ::testing::Values(AcceptedHeader{1, 64, 48, 384}, AcceptedHeader{4, 17, 3, 36},
                                           AcceptedHeader{8, 100, 10, 1000}, AcceptedHeader{1, 1, 1, 4},
                                           AcceptedHeader{1, 0, 5, 0}, AcceptedHeader{4, 7, 0, 0},
                                           AcceptedHeader{8, 65535, 65535, 65536u * 65535u},
                                           AcceptedHeader{1, 65535, 65535, 8192u * 65535u}));

TEST(Probe, WritesOnlyItsFieldsAndElevenBytesOfText) {
    InstrumentedKernel kernel;
    const ProbeResult probed = probe(kernel, withBody(imgHeader(1, 64, 48)));
    ASSERT_EQ(probed.result, fltOk);
    EXPECT_EQ(std::memcmp(probed.info.compression, "Run Length", 11), 0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&probed.info);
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

struct Resolution {
    int pixelSize;
    int32_t dotsPerInch;
    friend void PrintTo(const Resolution& c, std::ostream* out) { *out << c.pixelSize << " um"; }
};

class ProbeResolution : public ::testing::TestWithParam<Resolution> {};

TEST_P(ProbeResolution, ConvertsMicrometresToDotsPerInch) {
    InstrumentedKernel kernel;
    const ProbeResult probed = probe(kernel, withBody(imgHeader(1, 8, 1, 1, 8, GetParam().pixelSize, 0)));
    ASSERT_EQ(probed.result, fltOk);
    EXPECT_EQ(probed.info.xResolution, GetParam().dotsPerInch) << "pixel size " << GetParam().pixelSize;
    EXPECT_EQ(probed.info.yResolution, 150);  // pixel height 0
}

INSTANTIATE_TEST_SUITE_P(PixelSizes, ProbeResolution,
                         ::testing::Values(Resolution{0, 150}, Resolution{1, 25400}, Resolution{169, 150},
                                           Resolution{85, 299}, Resolution{42, 605}, Resolution{353, 72},
                                           Resolution{50800, 1}, Resolution{50801, 0}, Resolution{65535, 0}));

TEST(Probe, AcceptsNineWordHeaders) {
    InstrumentedKernel kernel;
    EXPECT_EQ(probe(kernel, withBody(imgHeader(8, 3, 2, 1, 9))).result, fltOk);
}

TEST(Probe, ReadsFromTheStartWhereverTheHandleStood) {
    InstrumentedKernel kernel;
    kernel.addFile("mid.img", withBody(imgHeader(4, 17, 3)));
    const int32_t handle = kernel.openForHost("mid.img");
    kernel.setPosition(handle, 40);
    FltFileInfo info{};
    FltInfoRequest request{};
    request.fileHandle = handle;
    request.fileInfo = &info;
    ASSERT_EQ(fltInfo(&request), fltOk);
    EXPECT_EQ(info.width, 17);
    EXPECT_EQ(kernel.position(handle), 20u);
    EXPECT_EQ(kernel.callWords(), "seek read");
    EXPECT_EQ(kernel.callsOf(CallKind::read).at(0).size, 20u);
    EXPECT_EQ(kernel.openHandles(), 0u) << "the probe opens nothing of its own";
    EXPECT_EQ(kernel.liveBlocks(), 0u);
}

TEST(Probe, AFailedReadCountIsAReadFailure) {
    InstrumentedKernel kernel;
    kernel.readResult(1, -1);
    const ProbeResult probed = probe(kernel, validFile);
    EXPECT_EQ(probed.result, fltReadFailed);
    EXPECT_TRUE(isUntouched(probed.info));
}

TEST(EntryPoints, DllMainAnswersOneForEveryReason) {
    for (uint32_t reason : {0u, 1u, 2u, 3u, 0xFFFFFFFFu}) {
        EXPECT_EQ(DllMain(nullptr, reason, nullptr), 1) << "reason " << reason;
    }
}

}  // namespace
}  // namespace imgfilter::testing

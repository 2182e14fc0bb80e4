// Truncation and mutation sweeps over valid files of 1, 4 and 8 planes:
// every prefix, and every one-byte change at every position, loads without
// a crash, a hang or a leak. A prefix never reports success, and the lines
// it delivers are exactly the leading lines of the whole file. (Run under
// ASan/UBSan and valgrind, the same sweeps also prove every access in
// bounds.)
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filter/records.h"
#include "fuzz/sample_images.h"
#include "tests/robustness/host_session.h"
#include "tests/support/instrumented_kernel.h"

namespace imgfilter::testing {
namespace {

using fuzzing::SampleImage;

constexpr const char* imageName = "sample.img";

// Every result a load of a damaged file may give.
bool isLoadResult(int32_t result) {
    return result == fltOk || result == fltLineOverrun || result == fltNoMemory || result == fltReadFailed ||
           result == fltBadFormat;
}

struct SweepCase {
    SampleImage image;
    uint32_t readBufferSize;
    std::string what;
};

void PrintTo(const SweepCase& c, std::ostream* out) { *out << c.what; }

std::vector<SweepCase> sweepCases() {
    std::vector<SweepCase> cases;
    for (const SampleImage& image : fuzzing::sampleImages()) {
        // The smallest buffer the loader takes, one that splits codes
        // everywhere, and one that holds the whole file.
        const uint32_t smallest = 2u * static_cast<uint32_t>(image.headerWords) + 1;
        for (uint32_t size : {smallest, 23u, 4096u}) {
            cases.push_back({image, size, image.name + "_buffer" + std::to_string(size)});
        }
    }
    return cases;
}

class Sweep : public ::testing::TestWithParam<SweepCase> {
protected:
    void SetUp() override {
        const SweepCase& c = GetParam();
        InstrumentedKernel kernel;
        kernel.addFile(imageName, c.image.file);
        ASSERT_EQ(probeFile(kernel, imageName, info_), fltOk);
        full_ = loadFile(imageName, info_, c.readBufferSize);
        ASSERT_EQ(full_.result, fltOk);
        ASSERT_EQ(full_.lines.size(), static_cast<size_t>(c.image.height));
        if (c.image.planes == 1) {
            ASSERT_EQ(full_.lines, c.image.decodedLines) << "the sample decodes to other lines than it was built from";
        }
    }

    FltFileInfo info_{};
    LoadOutcome full_;
};

TEST_P(Sweep, EveryPrefixFailsAndDeliversLeadingLines) {
    const SweepCase& c = GetParam();
    const Bytes& file = c.image.file;
    for (size_t length = 0; length < file.size(); ++length) {
        SCOPED_TRACE("prefix of " + std::to_string(length) + " bytes");
        InstrumentedKernel kernel;
        kernel.addFile(imageName, Bytes(file.begin(), file.begin() + static_cast<long>(length)));
        FltFileInfo probed{};
        EXPECT_EQ(probeFile(kernel, imageName, probed), length < 20 ? fltReadFailed : fltOk);
        // The host probed the whole file before it was cut.
        const LoadOutcome outcome = loadFile(imageName, info_, c.readBufferSize);
        EXPECT_NE(outcome.result, fltOk);
        EXPECT_TRUE(isLoadResult(outcome.result)) << outcome.result;
        EXPECT_TRUE(outcome.indicesInOrder);
        ASSERT_LT(outcome.lines.size(), full_.lines.size());
        EXPECT_TRUE(std::equal(outcome.lines.begin(), outcome.lines.end(), full_.lines.begin()))
            << "a prefix delivered lines the whole file does not begin with";
        EXPECT_EQ(kernel.liveBlocks(), 0u);
        EXPECT_EQ(kernel.openHandles(), 0u);
        if (::testing::Test::HasFailure()) {
            return;  // one prefix's report is enough
        }
    }
    RecordProperty("prefixes", static_cast<int>(file.size()));
}

TEST_P(Sweep, EveryByteChangedLoadsSafely) {
    const SweepCase& c = GetParam();
    const Bytes& original = c.image.file;
    int mutations = 0;
    for (size_t at = 0; at < original.size(); ++at) {
        const uint8_t was = original[at];
        for (uint8_t value : byteReplacements(was)) {
            if (value == was) {
                continue;
            }
            SCOPED_TRACE("byte " + std::to_string(at) + " set to " + std::to_string(value));
            ++mutations;
            Bytes mutated = original;
            mutated[at] = value;
            InstrumentedKernel kernel;
            kernel.addFile(imageName, mutated);
            FltFileInfo probed{};
            // A file the probe rejects is loaded with the original's record,
            // as by a host that trusts a stale one.
            const FltFileInfo& info = probeFile(kernel, imageName, probed) == fltOk ? probed : info_;
            const LoadOutcome outcome = loadFile(imageName, info, c.readBufferSize);
            EXPECT_TRUE(isLoadResult(outcome.result)) << outcome.result;
            EXPECT_TRUE(outcome.indicesInOrder);
            EXPECT_LE(outcome.lines.size(), static_cast<size_t>(std::max(info.height, 0)));
            if (outcome.result == fltOk) {
                EXPECT_EQ(outcome.lines.size(), static_cast<size_t>(info.height));
            }
            EXPECT_EQ(kernel.liveBlocks(), 0u);
            EXPECT_EQ(kernel.openHandles(), 0u);
            if (::testing::Test::HasFailure()) {
                return;
            }
        }
    }
    RecordProperty("mutations", mutations);
}

INSTANTIATE_TEST_SUITE_P(Samples, Sweep, ::testing::ValuesIn(sweepCases()),
                         [](const ::testing::TestParamInfo<SweepCase>& tested) { return tested.param.what; });

}  // namespace
}  // namespace imgfilter::testing

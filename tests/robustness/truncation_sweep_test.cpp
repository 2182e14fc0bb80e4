// Truncation and mutation sweeps, for each reading profile over files it
// reads: for the exact profile valid files of 1, 4 and 8 planes; for the
// complete profile files only it reads, an XIMG file of 4 planes with its
// own palette and vertical replication, a 24-bit true-colour file and a
// 2-plane file, both with runs past the end of their rows. Every prefix
// fails and delivers only lines the whole file begins with; every one-byte
// change loads without a crash, a hang or a leak. Then the complete
// profile's fault sweep: every failing allocation and every short or failed
// read ends the load as the documented way out says, a read fault exactly
// as the file cut there. (Run under ASan/UBSan and valgrind, the same
// sweeps also prove every access in bounds.)
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filter/records.h"
#include "fuzz/sample_images.h"
#include "fuzz/variant_images.h"
#include "tests/robustness/host_session.h"
#include "tests/support/instrumented_kernel.h"

namespace imgfilter::testing {
namespace {

using fuzzing::SampleImage;
using fuzzing::VariantImage;

constexpr const char* imageName = "sweep.img";

// What a profile promises of every file in its sweeps.
struct ProfileRules {
    Profile profile;
    // The shortest file the probe accepts.
    size_t shortestProbedFile;
    // The smallest read buffer the loader takes for a header of this many
    // words.
    uint32_t (*smallestBuffer)(int headerWords);
    // A prefix fails with fltReadFailed; otherwise with any load failure.
    bool prefixFailsAsReadFailure;
    // fltLineOverrun is among the results of a damaged file.
    bool mayOverrun;
    // The bitmap is described once the whole header is in, and every load
    // ends by releasing its three buffers and then the file.
    bool describesAndReleasesInOrder;
};

const ProfileRules exactRules{
    .profile = Profile::exact,
    .shortestProbedFile = 20,
    .smallestBuffer = [](int headerWords) { return 2u * static_cast<uint32_t>(headerWords) + 1; },
    .prefixFailsAsReadFailure = false,
    .mayOverrun = true,
    .describesAndReleasesInOrder = false,
};
const ProfileRules completeRules{
    .profile = Profile::complete,
    .shortestProbedFile = 16,
    .smallestBuffer = [](int) { return 8u; },
    .prefixFailsAsReadFailure = true,
    .mayOverrun = false,
    .describesAndReleasesInOrder = true,
};

// One swept file and what its whole load gives.
struct SweptImage {
    std::string name;  // as a test name takes it
    const ProfileRules* rules;
    Bytes file;
    int headerWords;
    int height;
    int depth;
    // The bitmap's colour count; -1 where the sweep does not ask.
    int colorCount;
    // The lines the whole file delivers; empty where only their count is
    // asked (the exact profile's merged planes).
    std::vector<Bytes> lines;
};

void PrintTo(const SweptImage& image, std::ostream* out) { *out << image.name; }

SweptImage swept(const SampleImage& image) {
    return {
        .name = image.name,
        .rules = &exactRules,
        .file = image.file,
        .headerWords = image.headerWords,
        .height = image.height,
        .depth = image.planes,
        .colorCount = -1,
        // Lines of one plane are delivered as decoded; more planes are merged.
        .lines = image.planes == 1 ? image.decodedLines : std::vector<Bytes>{},
    };
}

SweptImage swept(const VariantImage& image) {
    std::string name = image.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return {
        .name = name,
        .rules = &completeRules,
        .file = image.file,
        .headerWords = image.headerWords,
        .height = image.height,
        .depth = image.depth,
        .colorCount = image.colorCount,
        .lines = image.deliveredLines,
    };
}

std::vector<SweptImage> completeImages() {
    return {swept(fuzzing::variantImage("ximg4-replicated")), swept(fuzzing::variantImage("rgb24")),
            swept(fuzzing::variantImage("plane2"))};
}

std::vector<SweptImage> sweptImages() {
    std::vector<SweptImage> images;
    for (const SampleImage& image : fuzzing::sampleImages()) {
        images.push_back(swept(image));
    }
    for (SweptImage& image : completeImages()) {
        images.push_back(std::move(image));
    }
    return images;
}

// Every result a load of a damaged file may give.
bool isLoadResult(int32_t result, const ProfileRules& rules) {
    return result == fltOk || result == fltNoMemory || result == fltReadFailed || result == fltBadFormat ||
           (rules.mayOverrun && result == fltLineOverrun);
}

// The whole file probed and loaded; its lines are the ones it was built to
// deliver.
struct CleanLoad {
    FltFileInfo info{};
    LoadOutcome outcome;
    std::vector<KernelCall> calls;
    std::vector<KernelCall> reads;
};

CleanLoad cleanLoad(const SweptImage& image, uint32_t readBufferSize) {
    const Profile profile = image.rules->profile;
    InstrumentedKernel kernel;
    kernel.addFile(imageName, image.file);
    CleanLoad clean;
    EXPECT_EQ(probeFile(kernel, imageName, clean.info, profile), fltOk);
    EXPECT_EQ(clean.info.bitsPerPixel, image.depth);
    kernel.clearCalls();
    clean.outcome = loadFile(imageName, clean.info, readBufferSize, 2, profile);
    EXPECT_EQ(clean.outcome.result, fltOk);
    EXPECT_TRUE(clean.outcome.indicesInOrder);
    EXPECT_EQ(clean.outcome.lines.size(), static_cast<size_t>(image.height));
    if (!image.lines.empty()) {
        EXPECT_EQ(clean.outcome.lines, image.lines) << "the file decodes to other lines than it was built from";
    }
    if (image.colorCount >= 0) {
        EXPECT_EQ(clean.outcome.bitmap.colorCount, image.colorCount);
    }
    clean.calls = kernel.calls();
    clean.reads = kernel.callsOf(CallKind::read);
    return clean;
}

bool described(const LoadOutcome& outcome) { return outcome.bitmapAfter != outcome.bitmapBefore; }

// A described bitmap holds the file's colour count and a palette of that
// many colours (none for true colour), made once; FltFileInfo and the
// request are never written.
void expectDescribedAsFile(const LoadOutcome& outcome, const SweptImage& image, const InstrumentedKernel& kernel) {
    for (size_t offset : changedOffsets(outcome.bitmapBefore, outcome.bitmapAfter)) {
        EXPECT_TRUE(isDescribedField(offset)) << "HostBitmap byte " << offset << " written";
    }
    EXPECT_EQ(outcome.bitmap.colorCount, image.colorCount);
    EXPECT_EQ(kernel.callsOf(CallKind::palette).size(), image.colorCount > 0 ? 1u : 0u);
    EXPECT_EQ(outcome.palette.size(), static_cast<size_t>(image.colorCount));
    EXPECT_EQ(outcome.bitmap.rowOrder, 0);
    EXPECT_EQ(outcome.bitmap.modeFlag, 1);  // loadFile hands over 2
    EXPECT_EQ(outcome.infoAfter, outcome.infoBefore) << "FltFileInfo written";
    EXPECT_EQ(outcome.requestAfter, outcome.requestBefore) << "FltLoadRequest written";
}

struct SweepCase {
    SweptImage image;
    uint32_t readBufferSize;
    std::string what;
};

void PrintTo(const SweepCase& c, std::ostream* out) { *out << c.what; }

std::vector<SweepCase> sweepCases() {
    std::vector<SweepCase> cases;
    for (const SweptImage& image : sweptImages()) {
        // The smallest buffer the loader takes, one that splits codes
        // everywhere, and one that holds the whole file.
        for (uint32_t size : {image.rules->smallestBuffer(image.headerWords), 23u, 4096u}) {
            cases.push_back({image, size, image.name + "_buffer" + std::to_string(size)});
        }
    }
    return cases;
}

class Sweep : public ::testing::TestWithParam<SweepCase> {
protected:
    void SetUp() override {
        clean_ = cleanLoad(GetParam().image, GetParam().readBufferSize);
        ASSERT_FALSE(HasFailure()) << "no sweep of a file that does not load whole";
    }

    CleanLoad clean_;
};

TEST_P(Sweep, EveryPrefixFailsAndDeliversLeadingLines) {
    const SweepCase& c = GetParam();
    const ProfileRules& rules = *c.image.rules;
    const Bytes& file = c.image.file;
    const size_t headerLength = 2u * static_cast<size_t>(c.image.headerWords);
    for (size_t length = 0; length < file.size(); ++length) {
        SCOPED_TRACE("prefix of " + std::to_string(length) + " bytes");
        InstrumentedKernel kernel;
        kernel.addFile(imageName, Bytes(file.begin(), file.begin() + static_cast<long>(length)));
        FltFileInfo probed{};
        EXPECT_EQ(probeFile(kernel, imageName, probed, rules.profile),
                  length < rules.shortestProbedFile ? fltReadFailed : fltOk);
        // The host probed the whole file before it was cut.
        const LoadOutcome outcome = loadFile(imageName, clean_.info, c.readBufferSize, 2, rules.profile);
        if (rules.prefixFailsAsReadFailure) {
            EXPECT_EQ(outcome.result, fltReadFailed);
        } else {
            EXPECT_NE(outcome.result, fltOk);
            EXPECT_TRUE(isLoadResult(outcome.result, rules)) << outcome.result;
        }
        EXPECT_TRUE(outcome.indicesInOrder);
        EXPECT_LT(outcome.lines.size(), clean_.outcome.lines.size());
        EXPECT_TRUE(isLeadingPart(outcome.lines, clean_.outcome.lines))
            << "a prefix delivered lines the whole file does not begin with";
        if (rules.describesAndReleasesInOrder) {
            EXPECT_EQ(described(outcome), length >= headerLength);
            if (length >= headerLength) {
                expectDescribedAsFile(outcome, c.image, kernel);
            }
            EXPECT_EQ(lastCallWords(kernel, 4), "free free free close");
        }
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
    const ProfileRules& rules = *c.image.rules;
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
            const FltFileInfo& info =
                probeFile(kernel, imageName, probed, rules.profile) == fltOk ? probed : clean_.info;
            const LoadOutcome outcome = loadFile(imageName, info, c.readBufferSize, 2, rules.profile);
            EXPECT_TRUE(isLoadResult(outcome.result, rules)) << outcome.result;
            EXPECT_TRUE(outcome.indicesInOrder);
            EXPECT_LE(outcome.lines.size(), static_cast<size_t>(std::max(info.height, 0)));
            if (outcome.result == fltOk) {
                EXPECT_EQ(outcome.lines.size(), static_cast<size_t>(info.height));
            }
            if (rules.describesAndReleasesInOrder) {
                EXPECT_EQ(lastCallWords(kernel, 4), "free free free close");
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

INSTANTIATE_TEST_SUITE_P(Files, Sweep, ::testing::ValuesIn(sweepCases()),
                         [](const ::testing::TestParamInfo<SweepCase>& tested) { return tested.param.what; });

// Small enough that the XIMG header alone takes three reads.
constexpr uint32_t faultBufferSize = 40;

class CompleteFaultSweep : public ::testing::TestWithParam<SweptImage> {};

TEST_P(CompleteFaultSweep, EachAllocationFailing) {
    const SweptImage& image = GetParam();
    const CleanLoad clean = cleanLoad(image, faultBufferSize);
    // The complete profile describes the bitmap from the header it reads,
    // after the buffers.
    sweepAllocationFailures(SweptLoad{imageName, image.file, clean.info, Profile::complete, faultBufferSize},
                            [](const InstrumentedKernel& kernel, const LoadOutcome& outcome) {
                                EXPECT_FALSE(described(outcome)) << "HostBitmap written before the header was read";
                                EXPECT_TRUE(kernel.callsOf(CallKind::palette).empty());
                            });
}

TEST_P(CompleteFaultSweep, EachReadShortOrFailing) {
    const SweptImage& image = GetParam();
    const CleanLoad clean = cleanLoad(image, faultBufferSize);
    ASSERT_GE(clean.reads.size(), 3u);
    const int faults = sweepShortReads(
        SweptLoad{imageName, image.file, clean.info, Profile::complete, faultBufferSize}, clean.calls,
        clean.outcome.lines,
        [&](const InstrumentedKernel& kernel, const LoadOutcome& outcome, const LoadOutcome& cutOutcome, size_t) {
            EXPECT_EQ(outcome.result, fltReadFailed);
            EXPECT_EQ(outcome.bitmapAfter, cutOutcome.bitmapAfter);
            if (described(outcome)) {
                expectDescribedAsFile(outcome, image, kernel);
            }
        });
    RecordProperty("faults", faults);
}

TEST_P(CompleteFaultSweep, OpenFailing) {
    const SweptImage& image = GetParam();
    const CleanLoad clean = cleanLoad(image, faultBufferSize);
    InstrumentedKernel kernel;
    kernel.addFile(imageName, image.file);
    kernel.failOpen(-1);
    const LoadOutcome outcome = loadFile(imageName, clean.info, faultBufferSize, 2, Profile::complete);
    EXPECT_EQ(outcome.result, fltOpenFailed);
    EXPECT_EQ(kernel.callWords(), "open");
    EXPECT_FALSE(described(outcome)) << "HostBitmap written before the file opened";
}

INSTANTIATE_TEST_SUITE_P(Variants, CompleteFaultSweep, ::testing::ValuesIn(completeImages()),
                         [](const ::testing::TestParamInfo<SweptImage>& tested) { return tested.param.name; });

}  // namespace
}  // namespace imgfilter::testing

// Fault sweeps: a load and a save of representative files with every kernel
// call made to fail in turn. After each fault the result must say what
// failed, the host's records may hold only what that step allows, every
// block must be freed and every file closed in the documented order, and a
// save must end with releaseRows.
#include <gtest/gtest.h>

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
// Small enough that every sample takes several reads.
constexpr uint32_t sweepBufferSize = 40;

struct CleanLoad {
    FltFileInfo info{};
    LoadOutcome outcome;
    std::vector<KernelCall> allocations;
    std::vector<KernelCall> calls;
    std::vector<KernelCall> reads;
};

CleanLoad cleanLoad(const SampleImage& image) {
    InstrumentedKernel kernel;
    kernel.addFile(imageName, image.file);
    CleanLoad clean;
    EXPECT_EQ(probeFile(kernel, imageName, clean.info), fltOk);
    kernel.clearCalls();  // the load's calls only
    clean.outcome = loadFile(imageName, clean.info, sweepBufferSize);
    EXPECT_EQ(clean.outcome.result, fltOk);
    EXPECT_EQ(clean.outcome.lines.size(), static_cast<size_t>(image.height));
    clean.allocations = kernel.callsOf(CallKind::alloc);
    clean.calls = kernel.calls();
    clean.reads = kernel.callsOf(CallKind::read);
    return clean;
}

// After a load that got as far as describing the bitmap: only the four
// fields it writes differ, and they hold what it writes.
void expectOnlyDescribed(const LoadOutcome& outcome, int32_t depth, const InstrumentedKernel& kernel) {
    for (size_t offset : changedOffsets(outcome.bitmapBefore, outcome.bitmapAfter)) {
        EXPECT_TRUE(isDescribedField(offset)) << "HostBitmap byte " << offset << " written";
    }
    EXPECT_EQ(outcome.bitmap.colorCount, depth == 1 ? 2 : depth == 4 ? 16 : 256);
    ASSERT_EQ(kernel.callsOf(CallKind::palette).size(), 1u);
    EXPECT_EQ(outcome.palette.size(), static_cast<size_t>(outcome.bitmap.colorCount));
    EXPECT_EQ(outcome.bitmap.rowOrder, 0);
    EXPECT_EQ(outcome.bitmap.modeFlag, 1);  // loadFile hands over 2
    EXPECT_EQ(outcome.infoAfter, outcome.infoBefore) << "FltFileInfo written";
    EXPECT_EQ(outcome.requestAfter, outcome.requestBefore) << "FltLoadRequest written";
}

class LoadFaultSweep : public ::testing::TestWithParam<SampleImage> {};

TEST_P(LoadFaultSweep, EachAllocationFailing) {
    const SampleImage& image = GetParam();
    const CleanLoad clean = cleanLoad(image);
    ASSERT_EQ(clean.allocations.size(), 3u);  // readBuffer, planeBuffer, lineBuffer
    // The exact profile has described the bitmap with its palette first.
    sweepAllocationFailures(SweptLoad{imageName, image.file, clean.info, Profile::exact, sweepBufferSize},
                            [&](const InstrumentedKernel& kernel, const LoadOutcome& outcome) {
                                expectOnlyDescribed(outcome, image.planes, kernel);
                            });
}

TEST_P(LoadFaultSweep, EachReadShortOrFailing) {
    const SampleImage& image = GetParam();
    const CleanLoad clean = cleanLoad(image);
    ASSERT_GE(clean.reads.size(), 3u);
    const int faults = sweepShortReads(
        SweptLoad{imageName, image.file, clean.info, Profile::exact, sweepBufferSize}, clean.calls,
        clean.outcome.lines,
        [&](const InstrumentedKernel& kernel, const LoadOutcome& outcome, const LoadOutcome&, size_t cut) {
            if (cut < image.file.size()) {
                EXPECT_NE(outcome.result, fltOk);
            }
            expectOnlyDescribed(outcome, image.planes, kernel);
        });
    RecordProperty("faults", faults);
}

TEST_P(LoadFaultSweep, OpenFailing) {
    const SampleImage& image = GetParam();
    const CleanLoad clean = cleanLoad(image);
    InstrumentedKernel kernel;
    kernel.addFile(imageName, image.file);
    kernel.failOpen(-1);
    const LoadOutcome outcome = loadFile(imageName, clean.info, sweepBufferSize);
    EXPECT_EQ(outcome.result, fltOpenFailed);
    EXPECT_EQ(kernel.callWords(), "open");
    EXPECT_EQ(outcome.bitmapAfter, outcome.bitmapBefore) << "HostBitmap written before the file opened";
}

INSTANTIATE_TEST_SUITE_P(Samples, LoadFaultSweep, ::testing::ValuesIn(fuzzing::sampleImages()),
                         [](const ::testing::TestParamInfo<SampleImage>& tested) { return tested.param.name; });

// A save whose output spans two full output buffers and a final write.
constexpr int32_t saveWidth = 2048;
constexpr int32_t saveHeight = 300;
constexpr uint32_t saveSeed = 0xC0FFEEu;

struct CleanSave {
    Bytes file;
    std::vector<KernelCall> writes;
};

CleanSave cleanSave() {
    InstrumentedKernel kernel;
    SaveSession session(saveWidth, saveHeight, saveSeed);
    EXPECT_EQ(session.save(), fltOk);
    return CleanSave{kernel.file(SaveSession::fileName), kernel.callsOf(CallKind::write)};
}

// releaseRows once, as the very last act; prepareRows once, first.
void expectRowsReleasedLast(const SaveSession& session, const InstrumentedKernel& kernel) {
    const auto& calls = session.hostCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().routine, 'P');
    EXPECT_EQ(calls.back().routine, 'R');
    EXPECT_EQ(calls.back().kernelCallsBefore, kernel.calls().size()) << "kernel calls after releaseRows";
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.routine == 'R'; }), 1);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.routine == 'P'; }), 1);
    EXPECT_TRUE(session.bitmapUnchanged()) << "fltSave wrote into HostBitmap";
    EXPECT_EQ(kernel.liveBlocks(), 0u);
    EXPECT_EQ(kernel.openHandles(), 0u);
}

TEST(SaveFaultSweep, CleanSaveSpansSeveralBuffers) {
    const CleanSave clean = cleanSave();
    ASSERT_GE(clean.writes.size(), 3u);
    for (size_t i = 0; i + 1 < clean.writes.size(); ++i) {
        EXPECT_EQ(clean.writes[i].size, 32768u);
    }
    EXPECT_EQ(clean.file.size(), 32768u * (clean.writes.size() - 1) + clean.writes.back().size);
}

TEST(SaveFaultSweep, EachWriteWithEveryWrongCount) {
    const CleanSave clean = cleanSave();
    int faults = 0;
    for (size_t nth = 1; nth <= clean.writes.size(); ++nth) {
        const int32_t asked = static_cast<int32_t>(clean.writes[nth - 1].size);
        for (int32_t count : {-1, -32768, 0, 1, asked / 2, asked - 1, asked + 1, 100}) {
            if (count == asked) {
                continue;
            }
            SCOPED_TRACE("write " + std::to_string(nth) + " gives " + std::to_string(count) + " of " +
                         std::to_string(asked));
            ++faults;
            InstrumentedKernel kernel;
            SaveSession session(saveWidth, saveHeight, saveSeed);
            kernel.writeResult(static_cast<int>(nth), count);
            EXPECT_EQ(session.save(), fltWriteFailed);
            EXPECT_EQ(kernel.callsOf(CallKind::write).size(), nth) << "written on after a failed write";
            // The file keeps what the kernel stored, up to the failed write.
            const size_t stored = (nth - 1) * 32768 + static_cast<size_t>(std::clamp(count, 0, asked));
            const Bytes& file = kernel.file(SaveSession::fileName);
            ASSERT_EQ(file.size(), stored);
            EXPECT_TRUE(std::equal(file.begin(), file.end(), clean.file.begin()));
            // Nothing fetched after the failed write; buffer, file, rows released.
            const auto& calls = session.hostCalls();
            const size_t writeAt = kernel.calls().size() - 3;  // write, free, close
            EXPECT_EQ(lastCallWords(kernel, 3), "write free close");
            for (const auto& call : calls) {
                if (call.routine == 'F') {
                    EXPECT_LE(call.kernelCallsBefore, writeAt) << "a row fetched after the failed write";
                }
            }
            expectRowsReleasedLast(session, kernel);
        }
    }
    RecordProperty("faults", faults);
}

TEST(SaveFaultSweep, AllocationFailing) {
    InstrumentedKernel kernel;
    SaveSession session(saveWidth, saveHeight, saveSeed);
    kernel.failAllocation(1);
    EXPECT_EQ(session.save(), fltNoMemory);
    EXPECT_EQ(kernel.callWords(), "open alloc close");
    EXPECT_EQ(session.fetches(), 0);
    EXPECT_TRUE(kernel.hasFile(SaveSession::fileName));
    EXPECT_TRUE(kernel.file(SaveSession::fileName).empty());
    expectRowsReleasedLast(session, kernel);
}

TEST(SaveFaultSweep, CreateFailing) {
    InstrumentedKernel kernel;
    SaveSession session(saveWidth, saveHeight, saveSeed);
    kernel.failOpen(-1);
    EXPECT_EQ(session.save(), fltCreateFailed);
    EXPECT_EQ(kernel.callWords(), "open");
    EXPECT_EQ(session.fetches(), 0);
    expectRowsReleasedLast(session, kernel);
}

// The host's row routines failing at the first row, at a row in the middle
// of the second buffer, and at the last row.
TEST(SaveFaultSweep, FetchFailing) {
    const CleanSave clean = cleanSave();
    for (int failing : {0, 200, saveHeight - 1}) {
        SCOPED_TRACE("fetch " + std::to_string(failing) + " fails");
        InstrumentedKernel kernel;
        SaveSession session(saveWidth, saveHeight, saveSeed);
        session.failingFetch = failing;
        session.fetchFailure = -3;
        EXPECT_EQ(session.save(), -3);
        EXPECT_EQ(session.fetches(), failing + 1);
        // Only whole output buffers written before the failure reach the file.
        const Bytes& file = kernel.file(SaveSession::fileName);
        EXPECT_EQ(file.size() % 32768, 0u);
        EXPECT_TRUE(std::equal(file.begin(), file.end(), clean.file.begin()));
        EXPECT_EQ(lastCallWords(kernel, 2), "free close");
        expectRowsReleasedLast(session, kernel);
    }
    for (int32_t prepared : {0, -3}) {
        InstrumentedKernel kernel;
        SaveSession session(saveWidth, saveHeight, saveSeed);
        session.prepareResult = prepared;
        EXPECT_EQ(session.save(), prepared);
        EXPECT_EQ(kernel.callWords(), "");
        expectRowsReleasedLast(session, kernel);
    }
}

}  // namespace
}  // namespace imgfilter::testing

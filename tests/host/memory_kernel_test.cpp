// The host library's memory kernel as hosts use it, installed per call, and
// the instrumented kernel built on it: its policies, fault injection,
// figures and call log, on their own and under the module, and its
// installation per thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "filter/records.h"
#include "host/kernel/imgkernel.h"
#include "host/memory_kernel.h"
#include "host/session.h"
#include "tests/host/host_test_support.h"
#include "tests/support/case_name.h"

namespace imgfilter::testing {
namespace {

using ::testing::HasSubstr;

// The kernels keep files in memory, so this name reaches no disk. Each kernel has its own files,
// which is why many tests can share the one name.
constexpr const char* pictureName = "picture.img";

// Turns on guard bytes and leaves every other policy field at its default. The tests that write
// next to a block need it, because without guards those bytes would not belong to the kernel's
// allocation.
InstrumentPolicy guarded() {
    InstrumentPolicy policy;
    policy.guardBlocks = true;
    return policy;
}

// ---- the host kernel on its own ------------------------------------------------

TEST(MemoryKernel, AHostKernelServesOnlyWhereAScopedKernelInstallsIt) {
    // Installing null returns the kernel that was installed before, so this one call both checks
    // that nothing was left behind and leaves the thread without a kernel.
    ASSERT_EQ(imgkernelInstall(nullptr), nullptr) << "no kernel is installed between tests";
    const auto image = sample("plane1");
    constexpr const char* inMemory = "only-in-memory.img";
    host::MemoryKernel kernel;
    kernel.addFile(inMemory, image.file);
    FltFileInfo info{};
    // The file is held by a kernel that is not installed yet, so the module's calls go elsewhere
    // and the name cannot be opened.
    EXPECT_EQ(host::probeFile(exactModule(), inMemory, info), fltOpenFailed) << "made, it serves nothing";
    {
        // The scoped kernel serves until the inner block closes. The checks below the block rely
        // on that end, since they expect no installed kernel and nothing held.
        const host::ScopedKernel serving(kernel.services());
        const LoadedPicture loaded = loadThroughSession(exactModule(), inMemory);
        ASSERT_EQ(loaded.result, fltOk);
        EXPECT_EQ(loaded.lines, image.decodedLines);
    }
    EXPECT_EQ(imgkernelInstall(nullptr), nullptr) << "the stand-in serves again";
    // Two probes and one load ran, yet one open is counted. The first probe never reached this
    // kernel, and the second used a handle the host opened, which is not counted as a module call.
    // The one left is the load's own open.
    EXPECT_EQ(kernel.figures().callsOf(CallKind::open), 1u);
    EXPECT_EQ(kernel.figures().callsOf(CallKind::alloc), kernel.figures().callsOf(CallKind::free));
    EXPECT_EQ(kernel.liveBlocks(), 0u);
    EXPECT_EQ(kernel.openHandles(), 0u);
    EXPECT_EQ(kernel.paletteCount(), 0u) << "the session released the palette";
}

// The sanitizer builds' leak check fails this if the blocks stay behind.
TEST(MemoryKernel, BlocksTheModuleDidNotFreeGoWithTheHostKernel) {
    // Held by pointer so that the kernel can be destroyed at a chosen point, with two blocks still
    // out. The empty block counts as a live block but adds no bytes, hence 2 blocks and 100 bytes.
    auto kernel = std::make_unique<host::MemoryKernel>();
    EXPECT_NE(kernel->alloc(100), nullptr);
    EXPECT_NE(kernel->alloc(0), nullptr) << "an empty block has an address too";
    EXPECT_EQ(kernel->liveBlocks(), 2u);
    EXPECT_EQ(kernel->figures().liveBytes, 100u);
    kernel.reset();
}

// ---- guard bytes --------------------------------------------------------------

struct GuardCase {
    const char* what;
    ptrdiff_t offset;  // from the block's start; the block holds 24 bytes
};

// GoogleTest finds this overload through the argument's namespace and prints the case's text in
// failure messages instead of the struct's raw bytes.
void PrintTo(const GuardCase& c, std::ostream* out) { *out << c.what; }

class GuardBytes : public ::testing::TestWithParam<GuardCase> {};

TEST_P(GuardBytes, AWriteOutsideABlockAbortsItsFree) {
    // The kernel is made inside the statement, so it is installed and aborts only in the child
    // process of the death test. Writing 0 counts as damage because the guard bytes hold another
    // value.
    EXPECT_DEATH(
        {
            InstrumentedKernel kernel(guarded());
            auto* block = static_cast<uint8_t*>(kernelAlloc(24));
            block[GetParam().offset] = 0;
            kernelFree(block);
        },
        "guard bytes were overwritten");
}

TEST_P(GuardBytes, AnOverwrittenLiveGuardShowsInUnreleased) {
    InstrumentedKernel kernel(guarded());
    auto* block = static_cast<uint8_t*>(kernelAlloc(24));
    ASSERT_NE(block, nullptr);
    uint8_t& outside = block[GetParam().offset];
    const uint8_t guard = outside;
    // Flipping bits with a nonzero mask changes the byte whatever its value is, so the damage is
    // certain without knowing the guard's pattern.
    outside = static_cast<uint8_t>(guard ^ 0x55);
    EXPECT_THAT(kernel.unreleased(), HasSubstr("guard bytes were overwritten"));
    // The saved byte has to go back before the free, which would otherwise abort the test process
    // as in the death test. Once it is back, the report names only the block still allocated, so
    // damage is judged from the bytes as they are at the time of asking.
    outside = guard;
    EXPECT_EQ(kernel.unreleased(), "1 blocks still allocated; ");
    kernelFree(block);
    EXPECT_EQ(kernel.unreleased(), "");
}

// With a 24-byte block and 32 guard bytes on each side, the guards cover offsets -32 to -1 and 24
// to 55. The four cases are the two ends of each range, so a guard that is too short or misplaced
// by one byte shows up.
INSTANTIATE_TEST_SUITE_P(Offsets, GuardBytes,
                         ::testing::Values(GuardCase{"first byte past the end", 24},
                                           GuardCase{"last guard byte past the end", 24 + 31},
                                           GuardCase{"byte before the start", -1},
                                           GuardCase{"first guard byte before the start", -32}),
                         NameByWhat{});

TEST(MemoryKernel, AnIntactGuardedBlockFreesAfterItsWholeSizeIsWritten) {
    InstrumentedKernel kernel(guarded());
    auto* block = static_cast<uint8_t*>(kernelAlloc(24));
    ASSERT_NE(block, nullptr);
    // Fills offsets 0 to 23 with 0x02. The last write lands one byte before the first guard byte
    // at 24, so a guard that began too early would make the free below abort.
    std::fill(block, block + 24, uint8_t{0xFD ^ 0xFF});
    EXPECT_EQ(kernelFree(block), 0);
    EXPECT_EQ(kernel.unreleased(), "");
}

// Each misuse has its own death statement because the first abort ends the child process. The
// messages differ, which tells a foreign pointer from a block freed twice and from a handle of the
// wrong owner.
TEST(MemoryKernel, MisusedBlocksAndHandlesAbort) {
    EXPECT_DEATH(
        {
            InstrumentedKernel kernel;
            int local = 0;
            kernelFree(&local);
        },
        "kernelFree of a block the kernel did not give out");
    EXPECT_DEATH(
        {
            InstrumentedKernel kernel;
            void* block = kernelAlloc(8);
            kernelFree(block);
            kernelFree(block);
        },
        "gave out and took back");
    // A handle from openForHost belongs to the host and must be closed with closeForHost. The
    // module's close function aborts on it, so a module that closes its caller's handle is caught.
    EXPECT_DEATH(
        {
            InstrumentedKernel kernel;
            kernel.addFile(pictureName, Bytes(20, 0));
            kernelCloseFile(kernel.openForHost(pictureName));
        },
        "did not open");
}

// ---- junk fill and caps -------------------------------------------------------

TEST(MemoryKernel, NewBlocksHoldTheJunkFill) {
    // Fresh memory may happen to be zero already, so the nonzero fills are what prove that the
    // policy's byte is written. Guards are on as well, which shows that the fill covers all 100
    // bytes of the block beside them.
    for (const uint8_t fill : {uint8_t{0xCD}, uint8_t{0x00}, uint8_t{0x5A}}) {
        InstrumentPolicy policy = guarded();
        policy.junkFill = fill;
        InstrumentedKernel kernel(policy);
        const auto* block = static_cast<const uint8_t*>(kernelAlloc(100));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(std::count(block, block + 100, fill), 100) << "fill " << int{fill};
        kernelFree(const_cast<uint8_t*>(block));
    }
}

TEST(MemoryKernel, AllocationsAboveTheCapGiveNullWithEnomem) {
    InstrumentPolicy policy;
    // The cap is inclusive and applies to the size of a single request: 1000 bytes succeed and
    // leave the error at 0, while 1001 give null and ENOMEM.
    policy.allocationCap = 1000;
    InstrumentedKernel kernel(policy);
    imgkernelClearError();
    void* atCap = kernelAlloc(1000);
    EXPECT_NE(atCap, nullptr);
    EXPECT_EQ(imgkernelLastError(), 0);
    EXPECT_EQ(kernelAlloc(1001), nullptr);
    EXPECT_EQ(imgkernelLastError(), ENOMEM);
    kernelFree(atCap);
    EXPECT_EQ(kernel.unreleased(), "");
}

TEST(MemoryKernel, ALoadAboveTheAllocationCapReportsNoMemoryAndHoldsNothing) {
    const auto image = sample("plane1");
    InstrumentPolicy policy;
    policy.allocationCap = 1000;  // below the load's read buffer
    InstrumentedKernel kernel(policy);
    kernel.addFile(pictureName, image.file);
    // The session's default read buffer is 64 * 1024 = 65536 bytes, far above the cap of 1000, so
    // the load fails before it delivers a line. The probe gets through under the same cap.
    const LoadedPicture loaded = loadThroughSession(exactModule(), pictureName);
    ASSERT_EQ(loaded.probeResult, fltOk);
    EXPECT_EQ(loaded.result, fltNoMemory);
    EXPECT_TRUE(loaded.lines.empty());
    EXPECT_EQ(kernel.unreleased(), "");
}

TEST(MemoryKernel, AWriteBeyondTheFileCapFailsAndStoresNothing) {
    InstrumentPolicy policy;
    policy.fileCap = 30;
    InstrumentedKernel kernel(policy);
    const int32_t handle = kernelOpenFile("capped.bin", kernelOpenCreate | kernelOpenWriteOnly, kernelPermissionWrite);
    ASSERT_GE(handle, 0);
    const Bytes bytes(20, 0x42);
    EXPECT_EQ(kernelWriteFile(handle, bytes.data(), 20), 20);
    imgkernelClearError();
    // 20 bytes are stored already, so 11 more would make 31 and pass the cap of 30. The write is
    // refused whole, not cut to the 10 that fit, which is why the later write of 10 still succeeds
    // and the file ends at exactly 30.
    EXPECT_EQ(kernelWriteFile(handle, bytes.data(), 11), -1);
    EXPECT_EQ(imgkernelLastError(), ENOSPC);
    EXPECT_EQ(kernelWriteFile(handle, bytes.data(), 10), 10) << "up to the cap is allowed";
    EXPECT_EQ(kernelCloseFile(handle), 0);
    EXPECT_EQ(kernel.file("capped.bin"), Bytes(30, 0x42));
}

TEST(MemoryKernel, ASaveBeyondTheFileCapReportsAWriteFailure) {
    InstrumentPolicy policy;
    policy.fileCap = 40;
    InstrumentedKernel kernel(policy);
    EXPECT_EQ(savePicture(pictureName, 64, 16), fltWriteFailed);
    EXPECT_EQ(kernel.unreleased(), "");
    // A refused write adds nothing, so the file keeps only what earlier writes stored and cannot
    // have grown past the cap.
    EXPECT_LE(kernel.file(pictureName).size(), 40u);
}

// ---- fault injection ----------------------------------------------------------

TEST(MemoryKernel, AnInjectedFaultHitsOnlyTheNthCallOfItsKind) {
    InstrumentedKernel kernel;
    // Calls are counted for each kind on its own, starting from 1. Clearing the calls restarts the
    // count but keeps the fault armed, so after clearCalls the first alloc succeeds and the second
    // fails again.
    kernel.failCall(CallKind::alloc, 2);
    void* first = kernelAlloc(8);
    void* second = kernelAlloc(8);
    void* third = kernelAlloc(8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    kernel.clearCalls();  // the count starts again
    void* again = kernelAlloc(8);
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(kernelAlloc(8), nullptr);
    // The two failed allocs gave null and have nothing to free. Only the three real blocks go
    // back, which the empty report then confirms.
    for (void* block : {first, third, again}) {
        kernelFree(block);
    }
    EXPECT_EQ(kernel.unreleased(), "");
}

TEST(MemoryKernel, AFreeThatReportsAFailureStillFreesTheBlock) {
    InstrumentedKernel kernel;
    kernel.failCall(CallKind::free, 1, -1);
    imgkernelClearError();
    // The failure is only in the returned value: the block is gone although the caller sees -1.
    // The fault names free 1, so the next alloc and free pair returns 0.
    EXPECT_EQ(kernelFree(kernelAlloc(8)), -1);
    EXPECT_EQ(imgkernelLastError(), EINVAL);
    EXPECT_EQ(kernel.liveBlocks(), 0u);
    EXPECT_EQ(kernel.callsOf(CallKind::free).at(0).result, -1);
    EXPECT_EQ(kernelFree(kernelAlloc(8)), 0);
}

TEST(MemoryKernel, AnInjectedReadCountIsAShortReadOfTheFilesBytes) {
    InstrumentedKernel kernel;
    kernel.addFile(pictureName, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    // Read 1 hands over 3 bytes and moves the file position by those 3 only. The next read asks
    // for 8 and gets the remaining 5, so the buffer ends up with all 8 bytes in order.
    kernel.readResult(1, 3);
    const int32_t handle = kernelOpenFile(pictureName, kernelOpenBinary, kernelPermissionRead);
    uint8_t buffer[8] = {};
    EXPECT_EQ(kernelReadFile(handle, buffer, 8), 3);
    EXPECT_EQ(kernelReadFile(handle, buffer + 3, 8), 5) << "the next read goes on after the short one";
    EXPECT_EQ(Bytes(buffer, buffer + 8), kernel.file(pictureName));
    kernelCloseFile(handle);
}

enum class Operation { load, save };

struct FaultCase {
    const char* what;
    Operation operation;
    CallKind kind;
    // Counted from 1 among calls of the same kind. For a load the count starts after the probe, so
    // the probe's own calls do not use it up.
    int nth;
    // What the faulted call returns: -1 for a plain failure, 0 for a palette that was not made, or
    // a count below the requested one for a short write.
    int32_t injected;
    int32_t moduleResult;
    // Checked apart from the module's result, because some faults leave that result at fltOk and
    // show only in the error the kernel keeps.
    int32_t lastError;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.what; }

class InjectedFault : public ::testing::TestWithParam<FaultCase> {};

// The module's result for each fault, the reason the kernel keeps, and
// nothing held afterwards.
TEST_P(InjectedFault, GivesTheModulesResultAndTheReason) {
    const FaultCase& c = GetParam();
    InstrumentedKernel kernel;
    int32_t result = 0;
    if (c.operation == Operation::load) {
        kernel.addFile(pictureName, sample("plane1").file);
        FltFileInfo info{};
        ASSERT_EQ(host::probeFile(exactModule(), pictureName, info), fltOk);
        // Drops the probe's seeks and reads from the count, so that nth picks a call of the load
        // itself. The error is cleared after this for the same reason: what remains at the end
        // must come from the injected fault.
        kernel.clearCalls();
        kernel.failCall(c.kind, c.nth, c.injected);
        imgkernelClearError();
        host::LoadSession session(exactModule(), pictureName, info);
        // A buffer this small makes the load read in several steps. The case that fails the third
        // read needs at least three of them.
        session.setReadBufferSize(64);
        result = session.run([](const host::DeliveredLine&) { return fltOk; });
    } else {
        kernel.failCall(c.kind, c.nth, c.injected);
        imgkernelClearError();
        result = savePicture(pictureName, 64, 16);
    }
    EXPECT_EQ(result, c.moduleResult);
    EXPECT_EQ(imgkernelLastError(), c.lastError);
    // The load's session ended with its branch, so by now both the module and the session have
    // given back what they held. Anything still out is a leak on the failure path.
    EXPECT_EQ(kernel.unreleased(), "");
    EXPECT_EQ(kernel.paletteCount(), 0u) << "the session released the palette";
}

// The cases fall into two groups. A failed open, alloc, read or write, or a short write, ends the
// operation with its own result. A failed palette, close or free leaves the result at fltOk, and
// only the last error tells of it.
INSTANTIATE_TEST_SUITE_P(
    Faults, InjectedFault,
    ::testing::Values(FaultCase{"load open", Operation::load, CallKind::open, 1, -1, fltOpenFailed, EACCES},
                      FaultCase{"load first alloc", Operation::load, CallKind::alloc, 1, -1, fltNoMemory, ENOMEM},
                      FaultCase{"load third alloc", Operation::load, CallKind::alloc, 3, -1, fltNoMemory, ENOMEM},
                      FaultCase{"load first read", Operation::load, CallKind::read, 1, -1, fltReadFailed, EIO},
                      FaultCase{"load later read", Operation::load, CallKind::read, 3, -1, fltReadFailed, EIO},
                      FaultCase{"load palette", Operation::load, CallKind::palette, 1, 0, fltOk, ENOMEM},
                      FaultCase{"load close", Operation::load, CallKind::close, 1, -1, fltOk, EIO},
                      FaultCase{"load free", Operation::load, CallKind::free, 2, -1, fltOk, EINVAL},
                      FaultCase{"save open", Operation::save, CallKind::open, 1, -1, fltCreateFailed, EACCES},
                      FaultCase{"save alloc", Operation::save, CallKind::alloc, 1, -1, fltNoMemory, ENOMEM},
                      FaultCase{"save first write", Operation::save, CallKind::write, 1, -1, fltWriteFailed, ENOSPC},
                      FaultCase{"save short write", Operation::save, CallKind::write, 1, 3, fltWriteFailed, ENOSPC},
                      FaultCase{"save close", Operation::save, CallKind::close, 1, -1, fltOk, EIO}),
    NameByWhat{});

TEST(MemoryKernel, ALoadWhosePaletteIsNotMadeDeliversEveryLineWithoutAPalette) {
    const auto image = sample("plane1");
    InstrumentedKernel kernel;
    kernel.addFile(pictureName, image.file);
    kernel.failCall(CallKind::palette, 1);
    const LoadedPicture loaded = loadThroughSession(exactModule(), pictureName);
    EXPECT_EQ(loaded.result, fltOk);
    EXPECT_EQ(loaded.lines, image.decodedLines);
    // The color count still describes the picture, 2 colors for 1 bit per pixel, although no
    // palette exists. A host therefore has to test the palette handle and not infer it from the
    // count.
    EXPECT_EQ(loaded.bitmap.palette, 0u);
    EXPECT_EQ(loaded.bitmap.colorCount, 2);
    EXPECT_TRUE(loaded.palette.empty());
}

TEST(MemoryKernel, ASaveWhoseCloseFailsIsReportedOnlyByTheKernel) {
    InstrumentedKernel kernel;
    // The fault is for close 1, which is the save's. The load further down closes as a later call
    // and is not hit, so it can be used to read the saved file back.
    kernel.failCall(CallKind::close, 1);
    imgkernelClearError();
    EXPECT_EQ(savePicture(pictureName, 40, 6), fltOk);
    EXPECT_EQ(imgkernelLastError(), EIO);
    // The bytes the module wrote are all there.
    const LoadedPicture loaded = loadThroughSession(exactModule(), pictureName);
    ASSERT_EQ(loaded.result, fltOk);
    ASSERT_EQ(loaded.lines.size(), 6u);
    for (int32_t y = 0; y < 6; ++y) {
        EXPECT_EQ(loaded.lines[static_cast<size_t>(y)], pictureRow(40, y)) << "row " << y;
    }
}

TEST(MemoryKernel, AFailedSeekLeavesAProbeReadingWhereTheHostLeftTheHandle) {
    InstrumentedKernel kernel;
    kernel.addFile(pictureName, sample("plane1").file);
    const int32_t handle = kernel.openForHost(pictureName);
    FltFileInfo info{};
    kernel.setPosition(handle, 5);
    EXPECT_EQ(host::probeHandle(exactModule(), handle, info), fltOk) << "the probe seeks to the start";
    kernel.setPosition(handle, 5);
    // The first probe made seek 1, so the second probe makes seek 2 and fails there. Its read then
    // starts at byte 5 instead of 0, and the bytes found there do not pass as a header. Moving the
    // handle with setPosition is not counted as a seek.
    kernel.failCall(CallKind::seek, 2);
    imgkernelClearError();
    EXPECT_NE(host::probeHandle(exactModule(), handle, info), fltOk);
    EXPECT_EQ(imgkernelLastError(), EINVAL);
    EXPECT_EQ(kernel.closeForHost(handle), 0);
}

// ---- figures and the call log -------------------------------------------------

// The most bytes live at once, replayed from the logged allocs and frees.
uint64_t peakFromLog(const std::vector<KernelCall>& calls) {
    std::map<const void*, uint32_t> live;
    uint64_t bytes = 0;
    uint64_t peak = 0;
    for (const KernelCall& call : calls) {
        if (call.kind == CallKind::alloc && call.block != nullptr) {
            live[call.block] = call.size;
            bytes += call.size;
            peak = std::max(peak, bytes);
        } else if (call.kind == CallKind::free) {
            bytes -= live.at(call.block);
            // The entry has to go, because a later alloc may be given the same address with
            // another size.
            live.erase(call.block);
        }
    }
    return peak;
}

TEST(MemoryKernel, FiguresAfterALoadMatchTheCallLog) {
    const auto image = sample("plane8");
    InstrumentedKernel kernel;
    kernel.addFile(pictureName, image.file);
    FltFileInfo info{};
    ASSERT_EQ(host::probeFile(exactModule(), pictureName, info), fltOk);
    // The log and the figures are reset together, so both cover exactly the load. Resetting only
    // one would leave the probe's calls in the other and break the comparisons below.
    kernel.clearCalls();
    kernel.resetFigures();
    EXPECT_EQ(kernel.figures().callsOf(CallKind::read), 0u);
    host::LoadSession session(exactModule(), pictureName, info);
    session.setReadBufferSize(50);
    ASSERT_EQ(session.run([](const host::DeliveredLine&) { return fltOk; }), fltOk);

    const host::KernelFigures& figures = kernel.figures();
    EXPECT_EQ(figures.liveBytes, 0u);
    EXPECT_EQ(figures.peakBytes, peakFromLog(kernel.calls()));
    EXPECT_GE(figures.peakBytes, 50u + 2u * static_cast<uint64_t>(image.width)) << "read buffer and two lines";
    // Uses each kind's numeric value as the index into the counters, so this covers every kind as
    // long as the values run from 0 without gaps.
    for (size_t kind = 0; kind < host::callKindCount; ++kind) {
        EXPECT_EQ(figures.calls[kind], kernel.callsOf(static_cast<CallKind>(kind)).size()) << "kind " << kind;
    }
    EXPECT_GT(figures.callsOf(CallKind::read), 1u) << "a 50-byte buffer takes several reads";
    EXPECT_EQ(figures.callsOf(CallKind::alloc), figures.callsOf(CallKind::free));

    kernel.resetFigures();
    EXPECT_EQ(kernel.figures().peakBytes, 0u);
    EXPECT_EQ(kernel.figures().callsOf(CallKind::alloc), 0u);
}

TEST(MemoryKernel, ThePeakStartsFromWhatIsLiveWhenReset) {
    InstrumentedKernel kernel;
    void* held = kernelAlloc(300);
    void* passing = kernelAlloc(200);
    kernelFree(passing);
    EXPECT_EQ(kernel.figures().peakBytes, 500u);
    // A reset sets the peak to the bytes live at that moment, not to zero. Here it falls from 300
    // + 200 = 500 to the 300 still held, and freeing those lowers the live bytes but not the peak.
    kernel.resetFigures();
    EXPECT_EQ(kernel.figures().peakBytes, 300u);
    EXPECT_EQ(kernel.figures().liveBytes, 300u);
    kernelFree(held);
    EXPECT_EQ(kernel.figures().peakBytes, 300u);
    EXPECT_EQ(kernel.figures().liveBytes, 0u);
}

// Splits on any run of whitespace, so an empty text gives no words and a trailing space adds none.
std::vector<std::string> wordsOf(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

TEST(MemoryKernel, TheCallLogNamesEveryCallOfALoadInOrder) {
    InstrumentedKernel kernel;
    kernel.addFile(pictureName, sample("plane1").file);
    const LoadedPicture loaded = loadThroughSession(exactModule(), pictureName);
    ASSERT_EQ(loaded.result, fltOk);
    const std::vector<std::string> words = wordsOf(kernel.callWords());
    // One word for each logged call is what lets the loop below pair word i with call i without
    // running past the log, so a mismatch has to stop the test here.
    ASSERT_EQ(words.size(), kernel.calls().size());
    // The probe's seek and read on the host's handle, then the load.
    EXPECT_EQ(words.front(), "seek");
    EXPECT_EQ(words.back(), "close");
    EXPECT_EQ(std::count(words.begin(), words.end(), "open"), 1);
    EXPECT_EQ(std::count(words.begin(), words.end(), "palette"), 1);
    EXPECT_EQ(std::count(words.begin(), words.end(), "alloc"), std::count(words.begin(), words.end(), "free"));
    const auto open = std::find(words.begin(), words.end(), "open");
    const auto firstAlloc = std::find(words.begin(), words.end(), "alloc");
    // No block is allocated before the file is open, so a load that cannot open its file has no
    // memory to give back.
    EXPECT_LT(open, firstAlloc) << kernel.callWords();
    // Indexed by the kind's numeric value, so the order must match the enumerators of CallKind. A
    // new kind needs its word added here, or the lookup below would read past the array.
    const char* const kindWords[] = {"open", "close", "read", "write", "seek", "alloc", "free", "palette"};
    for (size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(words[i], kindWords[static_cast<size_t>(kernel.calls()[i].kind)]) << "call " << i;
    }
    const std::vector<KernelCall> opens = kernel.callsOf(CallKind::open);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].fileName, pictureName);
    EXPECT_EQ(opens[0].flags, kernelOpenBinary);
}

TEST(MemoryKernel, NothingIsLoggedWithLoggingOffButEveryCallIsCounted) {
    InstrumentPolicy policy;
    policy.logCalls = false;
    InstrumentedKernel kernel(policy);
    kernel.addFile(pictureName, sample("plane1").file);
    const LoadedPicture loaded = loadThroughSession(exactModule(), pictureName);
    ASSERT_EQ(loaded.result, fltOk);
    // The words are built from the log and vanish with it, while the figures are kept separately
    // and still count each call.
    EXPECT_TRUE(kernel.calls().empty());
    EXPECT_EQ(kernel.callWords(), "");
    EXPECT_EQ(kernel.figures().callsOf(CallKind::open), 1u);
    EXPECT_EQ(kernel.figures().callsOf(CallKind::palette), 1u);
    EXPECT_GE(kernel.figures().callsOf(CallKind::alloc), 3u);
}

// ---- installation -------------------------------------------------------------

TEST(MemoryKernel, ANestedKernelServesUntilItGoesThenTheOuterServesAgain) {
    ASSERT_EQ(imgkernelInstall(nullptr), nullptr) << "no kernel is installed between tests";
    {
        InstrumentedKernel outer;
        outer.addFile("outer.img", sample("plane1").file);
        {
            InstrumentedKernel inner;
            inner.addFile("inner.img", sample("plane8").file);
            EXPECT_EQ(&InstrumentedKernel::current(), &inner);
            FltFileInfo info{};
            // The inner kernel does not fall back to the outer one: a file known only to the outer
            // kernel cannot be opened while the inner one serves.
            EXPECT_EQ(host::probeFile(exactModule(), "outer.img", info), fltOpenFailed);
            EXPECT_EQ(host::probeFile(exactModule(), "inner.img", info), fltOk);
            EXPECT_EQ(info.bitsPerPixel, 8);
            EXPECT_FALSE(inner.calls().empty());
        }
        EXPECT_EQ(&InstrumentedKernel::current(), &outer);
        // Has to be checked before the outer probe below, which writes to this log.
        EXPECT_TRUE(outer.calls().empty()) << "the inner kernel's calls went to the inner kernel";
        FltFileInfo info{};
        EXPECT_EQ(host::probeFile(exactModule(), "outer.img", info), fltOk);
        EXPECT_EQ(info.bitsPerPixel, 1);
        EXPECT_FALSE(outer.calls().empty());
    }
    EXPECT_EQ(imgkernelInstall(nullptr), nullptr) << "the stand-in serves again";
}

TEST(MemoryKernel, KernelsOnTwoThreadsHoldTheirOwnFiles) {
    // Both threads hold a file of the same name while both kernels live.
    std::barrier bothReady(2);
    auto probeOwn = [&bothReady](const std::string& sampleName, FltFileInfo& info, int32_t& result,
                                 bool& otherFileSeen) {
        InstrumentedKernel kernel;
        kernel.addFile(pictureName, sample(sampleName).file);
        // An empty marker file whose name differs between the threads. Opening the other thread's
        // marker would succeed only if the kernels shared their files.
        kernel.addFile(sampleName + ".only", {});
        bothReady.arrive_and_wait();
        result = host::probeFile(exactModule(), pictureName, info);
        const std::string other = sampleName == "plane1" ? "plane8.only" : "plane1.only";
        otherFileSeen = kernelOpenFile(other.c_str(), kernelOpenBinary, kernelPermissionRead) >= 0;
        bothReady.arrive_and_wait();
    };
    FltFileInfo first{};
    FltFileInfo second{};
    int32_t firstResult = 0;
    int32_t secondResult = 0;
    // Both flags start as true, the failing value, so the test passes only if each thread really
    // stored false.
    bool firstSaw = true;
    bool secondSaw = true;
    // std::thread copies its arguments, so the results need std::ref to reach the variables here.
    // They are read only after both joins, which makes the threads' writes visible and free of
    // races.
    std::thread one(probeOwn, "plane1", std::ref(first), std::ref(firstResult), std::ref(firstSaw));
    std::thread two(probeOwn, "plane8", std::ref(second), std::ref(secondResult), std::ref(secondSaw));
    one.join();
    two.join();
    EXPECT_EQ(firstResult, fltOk);
    EXPECT_EQ(secondResult, fltOk);
    EXPECT_EQ(first.bitsPerPixel, 1);
    EXPECT_EQ(second.bitsPerPixel, 8);
    EXPECT_FALSE(firstSaw);
    EXPECT_FALSE(secondSaw);
}

}  // namespace
}  // namespace imgfilter::testing

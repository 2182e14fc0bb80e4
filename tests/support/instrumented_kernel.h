// The kernel the tests, the fuzz targets and the DLL host's check serve the
// module with: the host library's memory kernel (host/memory_kernel.h) with
// the instruments that watch the module. Policies set how strict and how
// watchful it is: a log of every call, fault injection at the n-th call of
// any service, guard bytes around blocks, a junk fill of new blocks, and the
// host kernel's caps on allocations and files.
//
// An InstrumentedKernel serves every kernel call made on the thread that
// made it while it lives (imgkernelInstall); when it goes, the kernel served
// before comes back, so such kernels nest and go in the reverse order of
// their making, on their own thread. Each thread has its own, so concurrent
// tests can run one kernel per thread.
//
// Besides the host kernel's misuse, a write past a block's end found by its
// guard bytes aborts the process with a message: a test or a fuzzer records
// it as a failure at the place it happens.
#ifndef IMGFILTER_TESTS_SUPPORT_INSTRUMENTED_KERNEL_H
#define IMGFILTER_TESTS_SUPPORT_INSTRUMENTED_KERNEL_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/memory_kernel.h"

namespace imgfilter::testing {

using Bytes = host::Bytes;
using CallKind = host::CallKind;

// One service call as the kernel saw it.
struct KernelCall {
    CallKind kind = CallKind::open;
    int32_t handle = -1;          // open (result), close, read, write, seek
    uint32_t size = 0;            // read/write count asked, alloc size, palette count
    int32_t result = 0;           // what the call returned (open, close, read, write, seek, free)
    const void* block = nullptr;  // alloc result, free argument, read/write buffer
    std::string fileName;         // open
    int32_t flags = 0;            // open
    int32_t permission = 0;       // open
    int32_t seekOffset = 0;       // seek
    int32_t seekOrigin = 0;       // seek
};

// The reads among a load's calls, each with the file offset it read at:
// reads follow each other from the file's start, and a seek goes back to
// it (the only seek a load makes).
struct ReadAt {
    KernelCall call;
    size_t offset = 0;
};

inline std::vector<ReadAt> readsWithOffsets(const std::vector<KernelCall>& calls) {
    std::vector<ReadAt> reads;
    size_t position = 0;
    for (const KernelCall& call : calls) {
        if (call.kind == CallKind::seek) {
            position = 0;
        } else if (call.kind == CallKind::read) {
            reads.push_back({call, position});
            position += static_cast<size_t>(std::max(call.result, 0));
        }
    }
    return reads;
}

struct InstrumentPolicy {
    // Keep a KernelCall for every call (calls(), callWords()).
    bool logCalls = true;
    // Guard bytes on both sides of every block, checked when it is freed
    // and by unreleased(): a write past either end aborts even without
    // AddressSanitizer.
    bool guardBlocks = false;
    // New blocks are filled with this, so that a read of bytes the module
    // never wrote shows.
    uint8_t junkFill = 0xCD;
    // The host kernel's limits (host::KernelLimits).
    uint32_t allocationCap = host::KernelLimits{}.allocationCap;
    uint64_t fileCap = host::KernelLimits{}.fileCap;
};

class InstrumentedKernel : public host::MemoryKernel {
public:
    explicit InstrumentedKernel(InstrumentPolicy policy = {});
    ~InstrumentedKernel();

    // The instrumented kernel serving the calling thread; aborts if none.
    static InstrumentedKernel& current();

    [[nodiscard]] const InstrumentPolicy& policy() const { return policy_; }

    // Fault injection. `nth` is 1-based and counts the calls of that kind
    // made through the services since the log was last cleared. The call
    // gives `result`: alloc gives null and palette 0 whatever `result` is;
    // read and write move at most max(result, 0) bytes, and a read that
    // gives a count gives no more than the bytes it moved (a short read).
    void failCall(CallKind kind, int nth, int32_t result = -1);
    // Every call of the kind gives `result` (open only: -1 or any value).
    void failEveryOpen(int32_t result = -1);
    // Shorthands for the faults tests ask for most.
    void failAllocation(int nth) { failCall(CallKind::alloc, nth); }
    void failOpen(int32_t result = -1) { failEveryOpen(result); }
    void readResult(int nth, int32_t result) { failCall(CallKind::read, nth, result); }
    void writeResult(int nth, int32_t result) { failCall(CallKind::write, nth, result); }

    // Inspection.
    [[nodiscard]] const std::vector<KernelCall>& calls() const { return calls_; }
    [[nodiscard]] std::vector<KernelCall> callsOf(CallKind kind) const;
    // One word per logged call, space-separated: "open seek alloc read ...".
    [[nodiscard]] std::string callWords() const;
    // True when the `count` bytes at `at` lie inside one live block.
    [[nodiscard]] bool holdsRange(const void* at, size_t count) const;
    // What is still held: "" when every block is freed, every handle the
    // module opened is closed and every guard is intact, else a description.
    [[nodiscard]] std::string unreleased() const;
    // Empties the call log and restarts the fault counters.
    void clearCalls();

    // The services, watched; the host kernel's do the work.
    int32_t open(const char* fileName, int32_t flags, int32_t permission);
    int32_t close(int32_t handle);
    int32_t read(int32_t handle, void* buffer, uint32_t count);
    int32_t write(int32_t handle, const void* buffer, uint32_t count);
    int32_t seek(int32_t handle, int32_t offset, int32_t origin);
    void* alloc(uint32_t size);
    int32_t free(void* block);
    uintptr_t createPalette(const PaletteEntry* entries, int32_t count);

private:
    // Counts the call for fault injection and returns the injected result
    // for it, if any.
    const int32_t* injectedResult(CallKind kind);
    // What a close or a free reports.
    int32_t reportedResult(CallKind kind);
    // Answers a call in place of the host kernel: counted, and the reason
    // kept.
    void answerInstead(CallKind kind, int reason);
    void log(const KernelCall& call);
    void logTransfer(CallKind kind, int32_t handle, const void* buffer, uint32_t count, int32_t result);
    void dress(uint8_t* start, uint32_t size) const;
    [[nodiscard]] bool guardsIntact(const uint8_t* start, uint32_t size) const;

    InstrumentPolicy policy_;
    const ImgkernelServices* previousServices_ = nullptr;
    InstrumentedKernel* previousKernel_ = nullptr;

    std::vector<KernelCall> calls_;
    std::map<std::pair<CallKind, int>, int32_t> injected_;
    std::array<int, host::callKindCount> counts_{};
    bool openAlwaysFails_ = false;
    int32_t openFailure_ = -1;
};

}  // namespace imgfilter::testing

#endif

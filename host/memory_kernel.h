// An imaging kernel in memory, for hosts that hold their files as bytes and
// for the project's tests, fuzz targets and benchmarks.
//
// By default a MemoryKernel serves every kernel call made on the thread
// that created it while it lives (imgkernelInstall); when it goes, the
// kernel served before comes back, so such kernels nest and go in the
// reverse order of their making, on their own thread. A kernel made to be
// installed per call (KernelServing::perCall) installs nothing itself: a
// ScopedKernel installs it for one call on whichever thread makes it, so it
// may be made and destroyed in any order and on any thread. Files are byte arrays registered by name; created files are
// kept for the host to read. Policies set how strict and how watchful it
// is: a log of every call, fault injection at the n-th call of any service,
// guard bytes around blocks, a junk fill of new blocks, caps on allocations
// and files, and figures of what the module asked for.
//
// The module's misuse of the kernel (freeing a block it was not given,
// closing a handle it did not open, a write past a block's end found by its
// guard bytes) aborts the process with a message: a test or a fuzzer
// records it as a failure at the place it happens.
#ifndef IMGFILTER_HOST_MEMORY_KERNEL_H
#define IMGFILTER_HOST_MEMORY_KERNEL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/kernel/imgkernel.h"

namespace imgfilter::host {

using Bytes = std::vector<uint8_t>;

enum class CallKind { open, close, read, write, seek, alloc, free, palette };
constexpr size_t callKindCount = 8;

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

struct KernelPolicy {
    // Keep a KernelCall for every call (calls(), callWords()). Off for
    // benchmarks, which measure the module and not the log.
    bool logCalls = true;
    // Guard bytes on both sides of every block, checked when it is freed
    // and by checkReleased(): a write past either end aborts even without
    // AddressSanitizer.
    bool guardBlocks = false;
    // New blocks are filled with this, so that a read of bytes the module
    // never wrote shows.
    uint8_t junkFill = 0xCD;
    // Larger allocations give null, as a kernel short of memory would.
    uint32_t allocationCap = 256u << 20;
    // A write that would make a file larger than this fails (-1).
    uint64_t fileCap = uint64_t{1} << 32;
};

// What the module asked of the kernel.
struct KernelFigures {
    uint64_t liveBytes = 0;  // obtained through kernelAlloc and not yet freed
    uint64_t peakBytes = 0;  // the most liveBytes has been since the last reset
    std::array<uint64_t, callKindCount> calls{};  // calls of each kind

    [[nodiscard]] uint64_t callsOf(CallKind kind) const { return calls[static_cast<size_t>(kind)]; }
};

// When a memory kernel serves: from its making to its end on the thread
// that made it, or only where a ScopedKernel installs it.
enum class KernelServing { whileAlive, perCall };

// Installs a kernel's services (null: the stand-in over the system's files)
// on the calling thread for the life of the object, and puts back what was
// served before.
class ScopedKernel {
public:
    explicit ScopedKernel(const ImgkernelServices* services)
            : previous_(imgkernelInstall(services)) {}
    ~ScopedKernel() { imgkernelInstall(previous_); }
    ScopedKernel(const ScopedKernel&) = delete;
    ScopedKernel& operator=(const ScopedKernel&) = delete;

private:
    const ImgkernelServices* previous_;
};

class MemoryKernel {
public:
    explicit MemoryKernel(KernelPolicy policy = {},
                          KernelServing serving = KernelServing::whileAlive);
    ~MemoryKernel();
    MemoryKernel(const MemoryKernel&) = delete;
    MemoryKernel& operator=(const MemoryKernel&) = delete;

    // The memory kernel serving the calling thread; aborts if none.
    static MemoryKernel& current();

    [[nodiscard]] const KernelPolicy& policy() const { return policy_; }
    // The services table, for a ScopedKernel.
    [[nodiscard]] const ImgkernelServices* services() const { return &services_; }

    // Files.
    void addFile(const std::string& name, Bytes contents);
    // Removing a file that is open is misuse.
    void removeFile(const std::string& name);
    [[nodiscard]] bool hasFile(const std::string& name) const;
    // The file's bytes, empty for a file that does not exist.
    [[nodiscard]] const Bytes& file(const std::string& name) const;
    // Host-side handles: opened for reading without logging or counting the
    // call (what a host does before fltInfo), moved without logging.
    int32_t openForHost(const std::string& name);
    int32_t closeForHost(int32_t handle);
    void setPosition(int32_t handle, uint64_t position);
    [[nodiscard]] uint64_t position(int32_t handle) const;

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
    [[nodiscard]] size_t liveBlocks() const { return blocks_.size(); }
    // Handles opened through the services and not yet closed.
    [[nodiscard]] size_t openHandles() const;
    [[nodiscard]] uint32_t blockSize(const void* block) const;
    // True when the `count` bytes at `at` lie inside one live block.
    [[nodiscard]] bool holdsRange(const void* at, size_t count) const;
    // The entries of a live palette, empty for any other value.
    [[nodiscard]] const std::vector<PaletteEntry>& palette(uintptr_t value) const;
    // Palettes made and not yet released.
    [[nodiscard]] size_t paletteCount() const { return palettes_.size(); }
    // What is still held: "" when every block is freed, every handle the
    // module opened is closed and every guard is intact, else a description.
    [[nodiscard]] std::string unreleased() const;
    [[nodiscard]] const KernelFigures& figures() const { return figures_; }
    // Starts a new peak from what is live now and zeroes the call counts.
    void resetFigures();
    // Empties the call log and restarts the fault counters.
    void clearCalls();

    // The services.
    int32_t open(const char* fileName, int32_t flags, int32_t permission);
    int32_t close(int32_t handle);
    int32_t read(int32_t handle, void* buffer, uint32_t count);
    int32_t write(int32_t handle, const void* buffer, uint32_t count);
    int32_t seek(int32_t handle, int32_t offset, int32_t origin);
    void* alloc(uint32_t size);
    int32_t free(void* block);
    uintptr_t createPalette(const PaletteEntry* entries, int32_t count);
    void releasePalette(uintptr_t value);

private:
    struct OpenFile {
        std::string name;
        Bytes* bytes;  // the file's node in files_, which stays while the file is open
        uint64_t position = 0;
        bool writable = false;
        bool byHost = false;
    };
    struct Block {
        uint8_t* allocation;  // what malloc gave, guards included
        uint32_t size;
    };

    // Counts the call and returns the injected result for it, if any.
    const int32_t* injectedResult(CallKind kind);
    void log(const KernelCall& call);
    void logTransfer(CallKind kind, int32_t handle, const void* buffer, uint32_t count,
                     int32_t result);
    OpenFile* findHandle(int32_t handle);
    [[nodiscard]] bool guardsIntact(const uint8_t* start, const Block& block) const;

    KernelPolicy policy_;
    KernelServing serving_;
    ImgkernelServices services_{};
    const ImgkernelServices* previousServices_ = nullptr;
    MemoryKernel* previousKernel_ = nullptr;

    std::map<std::string, Bytes> files_;
    std::map<int32_t, OpenFile> handles_;
    int32_t lastFoundHandle_ = -1;
    OpenFile* lastFound_ = nullptr;  // handles_[lastFoundHandle_], or null
    int32_t nextHandle_ = 3;
    std::map<const uint8_t*, Block> blocks_;  // by the address the module holds
    std::map<uintptr_t, std::vector<PaletteEntry>> palettes_;
    uintptr_t nextPalette_ = 0x5A000001u;
    std::vector<KernelCall> calls_;
    KernelFigures figures_;

    std::map<std::pair<CallKind, int>, int32_t> injected_;
    std::array<int, callKindCount> counts_{};
    bool openAlwaysFails_ = false;
    int32_t openFailure_ = -1;
};

}  // namespace imgfilter::host

#endif

// A fake imaging kernel for tests: in-memory files, a log of every call,
// fault injection, and bookkeeping of blocks and handles.
//
// A test creates one FakeKernel on its thread; while it lives, the eight
// kernel services called on that thread (by the module linked into the
// test) are served by it. Each thread has its own, so concurrent tests can
// run one kernel per thread.
#ifndef IMGFILTER_TESTS_SUPPORT_FAKE_KERNEL_H
#define IMGFILTER_TESTS_SUPPORT_FAKE_KERNEL_H

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kernel/kernel_services.h"

namespace imgfilter::testing {

using Bytes = std::vector<uint8_t>;

enum class CallKind { open, close, read, write, seek, alloc, free, palette };

struct KernelCall {
    CallKind kind = CallKind::open;
    int32_t handle = -1;        // Open (result), Close, Read, Write, Seek
    uint32_t size = 0;          // Read/Write count asked, Alloc size, Palette count
    int32_t result = 0;         // what the call returned (Open, Read, Write)
    const void* block = nullptr;  // Alloc result, Free argument, Read/Write buffer
    std::string fileName;       // Open
    int32_t flags = 0;          // Open
    int32_t permission = 0;     // Open
    int32_t seekOffset = 0;     // Seek
    int32_t seekOrigin = 0;     // Seek
};

class FakeKernel {
public:
    FakeKernel();
    ~FakeKernel();
    FakeKernel(const FakeKernel&) = delete;
    FakeKernel& operator=(const FakeKernel&) = delete;

    // The kernel serving the calling thread; aborts the test if none.
    static FakeKernel& current();

    // Files.
    void addFile(const std::string& name, Bytes contents);
    [[nodiscard]] bool hasFile(const std::string& name) const;
    [[nodiscard]] const Bytes& file(const std::string& name) const;
    // Opens a file for reading the way a host does before fltInfo, without
    // logging the call. Returns the handle.
    int32_t openForHost(const std::string& name);
    void closeForHost(int32_t handle);
    // Moves a handle's position without logging (host-side setup).
    void setPosition(int32_t handle, uint64_t position);
    [[nodiscard]] uint64_t position(int32_t handle) const;

    // Fault injection. Counts are 1-based and count calls of that kind made
    // through the services since the log was last cleared (host-side
    // helpers above do not count).
    void failAllocation(int nth);                    // the nth kernelAlloc gives null
    void failOpen(int32_t result = -1);              // every open gives `result`
    void readResult(int nth, int32_t result);        // the nth read delivers at most
                                                     // max(result, 0) bytes, returns result
    void writeResult(int nth, int32_t result);       // the nth write stores at most
                                                     // max(result, 0) bytes, returns result

    // Inspection.
    [[nodiscard]] const std::vector<KernelCall>& calls() const { return calls_; }
    [[nodiscard]] std::vector<KernelCall> callsOf(CallKind kind) const;
    // One word per call, space-separated: "open seek alloc read ...".
    [[nodiscard]] std::string callWords() const;
    [[nodiscard]] size_t liveBlocks() const { return liveBlocks_.size(); }
    [[nodiscard]] size_t openHandles() const;  // opened through the services
    [[nodiscard]] uint32_t blockSize(const void* block) const;
    [[nodiscard]] const std::vector<PaletteEntry>& palette(uintptr_t value) const;
    [[nodiscard]] size_t paletteCount() const { return palettes_.size(); }
    // Empties the call log and restarts the fault counters.
    void clearCalls();

    // The services, called by the extern "C" definitions.
    int32_t open(const char* fileName, int32_t flags, int32_t permission);
    int32_t close(int32_t handle);
    int32_t read(int32_t handle, void* buffer, uint32_t count);
    int32_t write(int32_t handle, const void* buffer, uint32_t count);
    int32_t seek(int32_t handle, int32_t offset, int32_t origin);
    void* alloc(uint32_t size);
    int32_t free(void* block);
    uintptr_t createPalette(const PaletteEntry* entries, int32_t count);

private:
    struct OpenFile {
        std::string name;
        uint64_t position = 0;
        bool writable = false;
        bool byHost = false;
    };

    std::map<std::string, Bytes> files_;
    std::map<int32_t, OpenFile> handles_;
    int32_t nextHandle_ = 3;
    std::map<const void*, uint32_t> liveBlocks_;
    std::map<uintptr_t, std::vector<PaletteEntry>> palettes_;
    std::vector<KernelCall> calls_;

    std::set<int> failingAllocations_;
    std::optional<int32_t> openFailure_;
    std::map<int, int32_t> readResults_;
    std::map<int, int32_t> writeResults_;
    int allocCount_ = 0;
    int readCount_ = 0;
    int writeCount_ = 0;
    // New blocks are filled with this, so that a read of bytes the module
    // never wrote shows; larger requests give null, as a kernel short of
    // memory would.
    static constexpr uint8_t blockFill_ = 0xCD;
    static constexpr uint32_t allocationLimit_ = 256u << 20;

    FakeKernel* previous_;
};

// Files as tests build them.
[[nodiscard]] Bytes imgHeader(int planes, int width, int height, int patternLength = 1,
                              int headerWords = 8, int pixelWidth = 85, int pixelHeight = 85);
[[nodiscard]] Bytes concat(std::initializer_list<Bytes> parts);

}  // namespace imgfilter::testing

#endif

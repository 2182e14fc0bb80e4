// An in-memory imaging kernel for the fuzz targets.
//
// It serves one input file (the fuzzer's bytes, read in place) and any
// number of created files, and it is strict where the module could go wrong:
//
// - every block from kernelAlloc has guard bytes on both sides and is
//   filled with a junk pattern; kernelFree checks the guards and that the
//   block is live, so a write past either end or a double free aborts even
//   in a build without AddressSanitizer;
// - kernelAlloc gives null above an allocation cap, as a kernel short of
//   memory would, and can be told to fail its nth call;
// - reads and writes can be told to return a chosen count at their nth call;
// - closing a handle that is not open, or ending a run with blocks or
//   handles still held, aborts.
//
// The kernel is one per thread; the targets are single-threaded.
#ifndef IMGFILTER_FUZZ_FUZZ_KERNEL_H
#define IMGFILTER_FUZZ_FUZZ_KERNEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/kernel_services.h"

namespace imgfilter::fuzzing {

// Prints the message and aborts, so that libFuzzer records the input.
[[noreturn]] void fail(const char* message);

// Aborts with the message unless the condition holds.
inline void require(bool condition, const char* message) {
    if (!condition) {
        fail(message);
    }
}

struct FuzzKernel {
    static constexpr const char* inputName = "input.img";
    static constexpr const char* outputName = "output.img";
    // Larger allocations give null. Big enough for every buffer of a load
    // whose widths fit 16 bits (4 x 65535 + 16 bytes) and for the largest
    // read buffer the targets ask for, small enough to keep a run fast.
    static constexpr uint32_t allocationCap = 1u << 20;
    // A created file may not grow beyond this.
    static constexpr size_t outputCap = 16u << 20;

    // Sets up a fresh kernel: the input file, no faults, nothing held.
    void reset(const uint8_t* input, size_t inputSize);
    // Aborts if a block is still allocated or a handle the module opened
    // is still open.
    void checkAllReleased() const;
    // True when the count bytes from `at` lie inside one live block.
    [[nodiscard]] bool holdsRange(const void* at, size_t count) const;

    // Fault injection, 1-based; 0 means none.
    int failAllocationAt = 0;
    int readFaultAt = 0;
    int32_t readFaultResult = 0;
    int writeFaultAt = 0;
    int32_t writeFaultResult = 0;
    bool failCreate = false;  // opening with the create flag gives -1

    // What happened.
    int allocations = 0;
    int reads = 0;
    int writes = 0;
    int opens = 0;
    int closes = 0;
    int liveBlocks = 0;
    int openHandles = 0;
    int32_t lastPaletteCount = -1;
    uintptr_t lastPaletteValue = 0;
    std::vector<PaletteEntry> lastPalette;
    std::vector<uint8_t> output;  // the created file's bytes
    // One letter per call, in order: o open, c close, r read, w write,
    // s seek, a alloc, f free, p palette. The targets add their host
    // routines' letters in upper case.
    std::string events;

    const uint8_t* input = nullptr;
    size_t inputSize = 0;

    struct Handle {
        bool open = false;
        bool writable = false;
        bool onOutput = false;
        size_t position = 0;
    };
    std::vector<Handle> handles;  // handle h is handles[h - firstHandle]
    struct Block {
        const uint8_t* start;
        size_t size;
    };
    std::vector<Block> blocks;  // the live blocks
    static constexpr int32_t firstHandle = 5;

    Handle* find(int32_t handle);
};

// The kernel of the calling thread.
FuzzKernel& kernel();

}  // namespace imgfilter::fuzzing

#endif

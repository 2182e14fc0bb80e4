/*
 * Backs the imaging module's file, memory and palette calls with plain memory, so that a fuzz
 * target can inspect and fault them. The C functions share the calling thread's FuzzKernel, and
 * each appends its letter to the event log before checking its arguments. A misuse ends in fail,
 * while an injected fault comes back as a result the module has to handle. A target calls reset
 * first, then sets its faults, runs the module and ends with checkAllReleased.
 */
#include "fuzz/fuzz_kernel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace imgfilter::fuzzing {

namespace {

// A multiple of 16, so that headerSpace plus the front guard leaves the returned block as aligned
// as malloc's own pointer.
constexpr size_t guardSize = 32;
constexpr uint8_t guardByte = 0xFD;
constexpr uint8_t junkByte = 0xA5;
constexpr uint32_t blockMagic = 0x1B10C4EDu;

// What precedes the guard in front of every block.
struct BlockHeader {
    uint32_t magic;
    // The size asked for, without guards; kernelFree needs it to find the rear guard.
    uint32_t size;
};
constexpr size_t headerSpace = 16;  // keeps the block 16-byte aligned
static_assert(sizeof(BlockHeader) <= headerSpace);

thread_local FuzzKernel threadKernel;

bool guardIntact(const uint8_t* guard) {
    for (size_t i = 0; i < guardSize; ++i) {
        if (guard[i] != guardByte) {
            return false;
        }
    }
    return true;
}

}  // namespace

void fail(const char* message) {
    std::fprintf(stderr, "fuzz check failed: %s\n", message);
    std::abort();
}

FuzzKernel& kernel() { return threadKernel; }

void FuzzKernel::reset(const uint8_t* bytes, size_t size) {
    require(liveBlocks == 0 && openHandles == 0, "a previous run left something held");
    *this = FuzzKernel{};
    input = bytes;
    inputSize = size;
}

void FuzzKernel::checkAllReleased() const {
    require(liveBlocks == 0, "a block from kernelAlloc was never freed");
    require(openHandles == 0, "a file the module opened was never closed");
}

bool FuzzKernel::holdsRange(const void* at, size_t count) const {
    const auto first = reinterpret_cast<uintptr_t>(at);
    for (const Block& block : blocks) {
        const auto start = reinterpret_cast<uintptr_t>(block.start);
        // Compares by subtraction, so a huge count cannot wrap an address sum. For a 100-byte
        // block and a pointer 90 bytes in, a count of 10 fits and 11 does not. A count of 0 holds
        // even just past the last byte.
        if (first >= start && first - start <= block.size && count <= block.size - (first - start)) {
            return true;
        }
    }
    return false;
}

FuzzKernel::Handle* FuzzKernel::find(int32_t handle) {
    // Widened to 64 bits because a very negative handle minus firstHandle would overflow int32_t.
    // Handle 7 gives index 2.
    const int64_t index = static_cast<int64_t>(handle) - firstHandle;
    if (index < 0 || index >= static_cast<int64_t>(handles.size()) || !handles[static_cast<size_t>(index)].open) {
        return nullptr;
    }
    return &handles[static_cast<size_t>(index)];
}

}  // namespace imgfilter::fuzzing

using namespace imgfilter::fuzzing;

extern "C" {

int32_t kernelOpenFile(const char* fileName, int32_t flags, int32_t /*permission*/) {
    FuzzKernel& k = kernel();
    ++k.opens;
    k.events += 'o';
    require(fileName != nullptr, "kernelOpenFile without a name");
    const bool creating = (flags & kernelOpenCreate) != 0;
    // Comes before the clear below, so a refused create leaves the earlier output bytes in place.
    if (creating && k.failCreate) {
        return -1;
    }
    if (creating) {
        require(std::strcmp(fileName, FuzzKernel::outputName) == 0, "created a file of another name");
        k.output.clear();
    } else if (std::strcmp(fileName, FuzzKernel::inputName) != 0 &&
               std::strcmp(fileName, FuzzKernel::outputName) != 0) {
        return -1;
    }
    FuzzKernel::Handle handle;
    handle.open = true;
    handle.onOutput = std::strcmp(fileName, FuzzKernel::outputName) == 0;
    handle.writable = (flags & (kernelOpenReadWrite | kernelOpenWriteOnly)) != 0;
    // Slots are appended and not reused within a run, so a closed handle's number stays invalid
    // instead of naming a later file.
    k.handles.push_back(handle);
    ++k.openHandles;
    return FuzzKernel::firstHandle + static_cast<int32_t>(k.handles.size() - 1);
}

int32_t kernelCloseFile(int32_t handle) {
    FuzzKernel& k = kernel();
    ++k.closes;
    k.events += 'c';
    FuzzKernel::Handle* open = k.find(handle);
    require(open != nullptr, "kernelCloseFile on a handle that is not open");
    open->open = false;
    --k.openHandles;
    return 0;
}

int32_t kernelReadFile(int32_t handle, void* buffer, uint32_t count) {
    FuzzKernel& k = kernel();
    const int nth = ++k.reads;
    k.events += 'r';
    FuzzKernel::Handle* open = k.find(handle);
    require(open != nullptr, "kernelReadFile on a handle that is not open");
    require(buffer != nullptr || count == 0, "kernelReadFile into null");
    const bool isOutput = open->onOutput;
    const uint8_t* bytes = isOutput ? k.output.data() : k.input;
    const size_t size = isOutput ? k.output.size() : k.inputSize;
    // Clamped because creating the output again empties it while an older handle may still stand
    // further in; such a read delivers 0 bytes.
    const size_t at = open->position < size ? open->position : size;
    // Reading a 100-byte input 64 bytes at a time delivers 64, then 36, then 0.
    size_t deliver = size - at < count ? size - at : count;
    int32_t result = static_cast<int32_t>(deliver);
    if (nth == k.readFaultAt) {
        // A short read: at most the bytes there are, or a failure.
        result = k.readFaultResult;
        const size_t allowed = result > 0 ? static_cast<size_t>(result) : 0;
        deliver = deliver < allowed ? deliver : allowed;
        // A positive fault result is lowered to what was really delivered: 50 with 10 bytes left
        // returns 10. Zero or a negative result is returned as set, with nothing copied and the
        // position not advanced.
        if (result > 0) {
            result = static_cast<int32_t>(deliver);
        }
    }
    if (deliver > 0) {
        // Touches every byte of the destination the module asked for, so a
        // buffer smaller than the count shows at once under ASan.
        std::memcpy(buffer, bytes + at, deliver);
    }
    if (count > 0) {
        volatile const uint8_t* last = static_cast<const uint8_t*>(buffer) + (count - 1);
        (void)*last;
    }
    open->position = at + deliver;
    return result;
}

int32_t kernelWriteFile(int32_t handle, const void* buffer, uint32_t count) {
    FuzzKernel& k = kernel();
    const int nth = ++k.writes;
    k.events += 'w';
    FuzzKernel::Handle* open = k.find(handle);
    require(open != nullptr, "kernelWriteFile on a handle that is not open");
    require(open->writable, "kernelWriteFile on a file opened for reading");
    require(buffer != nullptr || count == 0, "kernelWriteFile from null");
    size_t store = count;
    int32_t result = static_cast<int32_t>(count);
    if (nth == k.writeFaultAt) {
        // Unlike a read fault, the result is returned exactly as set; only the bytes stored are
        // limited, to the smaller of it and count.
        result = k.writeFaultResult;
        const size_t allowed = result > 0 ? static_cast<size_t>(result) : 0;
        store = store < allowed ? store : allowed;
    }
    require(open->position + store <= FuzzKernel::outputCap, "the created file grew past its cap");
    // Grows but never shrinks, so rewriting the start after a seek keeps the bytes behind it.
    if (k.output.size() < open->position + store) {
        k.output.resize(open->position + store);
    }
    if (store > 0) {
        std::memcpy(k.output.data() + open->position, buffer, store);
    }
    open->position += store;
    return result;
}

int32_t kernelSeekFile(int32_t handle, int32_t offset, int32_t origin) {
    FuzzKernel& k = kernel();
    k.events += 's';
    FuzzKernel::Handle* open = k.find(handle);
    require(open != nullptr, "kernelSeekFile on a handle that is not open");
    require(offset == 0 && origin == 0, "the module seeks only to the start");
    open->position = 0;
    return 0;
}

uintptr_t kernelCreatePalette(const PaletteEntry* entries, int32_t count) {
    FuzzKernel& k = kernel();
    k.events += 'p';
    // A power of two shares no bit with the number below it: 16 & 15 is 0, but 6 & 5 is 4 and
    // aborts.
    require(count >= 2 && count <= 256 && (count & (count - 1)) == 0, "a palette of a count no depth has");
    require(entries != nullptr, "a palette without entries");
    k.lastPalette.assign(entries, entries + count);
    k.lastPaletteCount = count;
    // The value depends on the count alone, 0x9A1E0010 for 16 entries, so two palettes of one size
    // get the same value.
    k.lastPaletteValue = 0x9A1E0000u + static_cast<uintptr_t>(count);
    return k.lastPaletteValue;
}

void* kernelAlloc(uint32_t size) {
    FuzzKernel& k = kernel();
    const int nth = ++k.allocations;
    k.events += 'a';
    // A refused call has already been counted and logged, so later calls keep their numbering. A
    // size equal to the cap is still granted.
    if (nth == k.failAllocationAt || size > FuzzKernel::allocationCap) {
        return nullptr;
    }
    // Header, guard, block, guard: a size of 100 takes 16 + 32 + 100 + 32 = 180 bytes, and the
    // module gets the address 48 bytes in.
    auto* raw = static_cast<uint8_t*>(std::malloc(headerSpace + guardSize + size + guardSize));
    require(raw != nullptr, "the machine ran out of memory");
    const BlockHeader header{blockMagic, size};
    std::memcpy(raw, &header, sizeof header);
    std::memset(raw + headerSpace, guardByte, guardSize);
    std::memset(raw + headerSpace + guardSize, junkByte, size);
    std::memset(raw + headerSpace + guardSize + size, guardByte, guardSize);
    ++k.liveBlocks;
    k.blocks.push_back({raw + headerSpace + guardSize, size});
    return raw + headerSpace + guardSize;
}

int32_t kernelFree(void* block) {
    FuzzKernel& k = kernel();
    k.events += 'f';
    require(block != nullptr, "kernelFree of null");
    auto* raw = static_cast<uint8_t*>(block) - guardSize - headerSpace;
    BlockHeader header;
    std::memcpy(&header, raw, sizeof header);
    // Must precede the rear guard check, which trusts header.size to find its place.
    require(header.magic == blockMagic, "kernelFree of a block that is not live");
    require(guardIntact(raw + headerSpace), "a write before the start of a block");
    require(guardIntact(raw + headerSpace + guardSize + header.size), "a write past the end of a block");
    header.magic = 0;
    std::memcpy(raw, &header, sizeof header);
    std::free(raw);
    --k.liveBlocks;
    // Keeps the list in step with liveBlocks, so holdsRange stops accepting addresses in the freed
    // block.
    k.blocks.erase(std::find_if(k.blocks.begin(), k.blocks.end(),
                                [block](const FuzzKernel::Block& b) { return b.start == block; }));
    return 0;
}

}  // extern "C"

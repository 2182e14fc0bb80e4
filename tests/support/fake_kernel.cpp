/*
 * Serves the kernel services from memory, so a test can see and steer what the module asks for.
 * Constructing a kernel makes it the current one of its thread, and the extern "C" functions at
 * the end pass each call to that kernel. Files are byte arrays by name, and handles map to a file
 * name, a position and two flags. Each service logs its call, and reads, writes and allocations
 * are also counted so that a test can set the result of the nth one. Misuse that a test could not
 * otherwise notice, such as freeing a foreign block, aborts the process.
 */
#include "tests/support/fake_kernel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace imgfilter::testing {

namespace {

// One pointer per thread, so kernels on different threads never see each other's calls.
thread_local FakeKernel* currentKernel = nullptr;

const char* callWord(CallKind kind) {
    switch (kind) {
        case CallKind::open: return "open";
        case CallKind::close: return "close";
        case CallKind::read: return "read";
        case CallKind::write: return "write";
        case CallKind::seek: return "seek";
        case CallKind::alloc: return "alloc";
        case CallKind::free: return "free";
        case CallKind::palette: return "palette";
    }
    return "?";
}

}  // namespace

// Kernels nest: the newest serves the calls, and its destructor brings the previous one back. They
// must therefore be destroyed in reverse order, on the thread that made them.
FakeKernel::FakeKernel() : previous_(currentKernel) { currentKernel = this; }

FakeKernel::~FakeKernel() {
    // Blocks the module never freed are released here directly, without logging a free.
    for (auto& [block, size] : liveBlocks_) {
        std::free(const_cast<void*>(block));
    }
    currentKernel = previous_;
}

FakeKernel& FakeKernel::current() {
    if (currentKernel == nullptr) {
        std::fprintf(stderr, "a kernel service was called with no FakeKernel on this thread\n");
        std::abort();
    }
    return *currentKernel;
}

void FakeKernel::addFile(const std::string& name, Bytes contents) {
    files_[name] = std::move(contents);
}

bool FakeKernel::hasFile(const std::string& name) const { return files_.count(name) != 0; }

// A missing name gives a shared empty array, the same as an empty file; hasFile tells the two
// apart.
const Bytes& FakeKernel::file(const std::string& name) const {
    static const Bytes none;
    auto it = files_.find(name);
    return it == files_.end() ? none : it->second;
}

// Gives the test a read-only handle without logging an open. The handle is marked as the host's,
// so openHandles leaves it out and the module may not close it.
int32_t FakeKernel::openForHost(const std::string& name) {
    const int32_t handle = nextHandle_++;
    handles_[handle] = OpenFile{name, 0, false, true};
    return handle;
}

void FakeKernel::closeForHost(int32_t handle) { handles_.erase(handle); }

void FakeKernel::setPosition(int32_t handle, uint64_t position) {
    handles_.at(handle).position = position;
}

uint64_t FakeKernel::position(int32_t handle) const { return handles_.at(handle).position; }

// Counting starts at 1 and includes failed calls. After clearCalls the counts start again but the
// injected results stay, so an nth set earlier then applies to the nth call from there.
void FakeKernel::failAllocation(int nth) { failingAllocations_.insert(nth); }
// Holds for later opens as well, since open does not use it up.
void FakeKernel::failOpen(int32_t result) { openFailure_ = result; }
void FakeKernel::readResult(int nth, int32_t result) { readResults_[nth] = result; }
void FakeKernel::writeResult(int nth, int32_t result) { writeResults_[nth] = result; }

void FakeKernel::clearCalls() {
    calls_.clear();
    allocCount_ = 0;
    readCount_ = 0;
    writeCount_ = 0;
}

std::vector<KernelCall> FakeKernel::callsOf(CallKind kind) const {
    std::vector<KernelCall> result;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(result),
                 [kind](const KernelCall& call) { return call.kind == kind; });
    return result;
}

std::string FakeKernel::callWords() const {
    std::string words;
    for (const auto& call : calls_) {
        if (!words.empty()) {
            words += ' ';
        }
        words += callWord(call.kind);
    }
    return words;
}

// Counts only what the module opened and has not closed, which makes it a check for leaked
// handles.
size_t FakeKernel::openHandles() const {
    return static_cast<size_t>(std::count_if(handles_.begin(), handles_.end(),
                                             [](const auto& entry) { return !entry.second.byHost; }));
}

// Gives 0 for a block that is not live, but also for a live block allocated with size 0.
uint32_t FakeKernel::blockSize(const void* block) const {
    auto it = liveBlocks_.find(block);
    return it == liveBlocks_.end() ? 0 : it->second;
}

const std::vector<PaletteEntry>& FakeKernel::palette(uintptr_t value) const {
    static const std::vector<PaletteEntry> none;
    auto it = palettes_.find(value);
    return it == palettes_.end() ? none : it->second;
}

int32_t FakeKernel::open(const char* fileName, int32_t flags, int32_t permission) {
    KernelCall call;
    call.kind = CallKind::open;
    call.fileName = fileName == nullptr ? "" : fileName;
    call.flags = flags;
    call.permission = permission;
    int32_t handle = -1;
    if (openFailure_) {
        handle = *openFailure_;
    } else {
        const bool creating = (flags & kernelOpenCreate) != 0;
        const bool exists = files_.count(call.fileName) != 0;
        if (exists || creating) {
            // Indexing the map creates the entry of a new file; an existing file loses its
            // contents only when truncation is asked for.
            if (!exists || (flags & kernelOpenTruncate) != 0) {
                files_[call.fileName].clear();
            }
            handle = nextHandle_++;
            handles_[handle] =
                OpenFile{call.fileName, 0, (flags & (kernelOpenReadWrite | kernelOpenWriteOnly)) != 0, false};
        }
    }
    call.handle = handle;
    call.result = handle;
    calls_.push_back(call);
    return handle;
}

int32_t FakeKernel::close(int32_t handle) {
    KernelCall call;
    call.kind = CallKind::close;
    call.handle = handle;
    calls_.push_back(call);
    auto it = handles_.find(handle);
    // Closing a handle twice, or one opened with openForHost, ends here.
    if (it == handles_.end() || it->second.byHost) {
        std::fprintf(stderr, "kernelCloseFile on handle %d that the module did not open\n", handle);
        std::abort();
    }
    handles_.erase(it);
    return 0;
}

int32_t FakeKernel::read(int32_t handle, void* buffer, uint32_t count) {
    KernelCall call;
    call.kind = CallKind::read;
    call.handle = handle;
    call.size = count;
    call.block = buffer;
    const int nth = ++readCount_;
    auto it = handles_.find(handle);
    int32_t result = -1;
    if (it != handles_.end()) {
        const Bytes& bytes = files_[it->second.name];
        // A position past the end counts as the end, and the read then leaves it there: at 50 in a
        // file of 10 bytes, nothing is delivered and the position becomes 10.
        const uint64_t at = std::min<uint64_t>(it->second.position, bytes.size());
        uint64_t deliver = std::min<uint64_t>(count, bytes.size() - at);
        result = static_cast<int32_t>(deliver);
        if (auto injected = readResults_.find(nth); injected != readResults_.end()) {
            result = injected->second;
            // The injected result also limits the bytes copied. With 8 available, a result of 3
            // delivers 3, -1 delivers none and leaves the position, and 20 is returned as 20 while
            // only 8 are delivered.
            deliver = std::min<uint64_t>(deliver, static_cast<uint64_t>(std::max(result, 0)));
        }
        if (deliver > 0) {
            std::memcpy(buffer, bytes.data() + at, static_cast<size_t>(deliver));
        }
        it->second.position = at + deliver;
    }
    call.result = result;
    calls_.push_back(call);
    return result;
}

int32_t FakeKernel::write(int32_t handle, const void* buffer, uint32_t count) {
    KernelCall call;
    call.kind = CallKind::write;
    call.handle = handle;
    call.size = count;
    call.block = buffer;
    const int nth = ++writeCount_;
    auto it = handles_.find(handle);
    int32_t result = -1;
    if (it != handles_.end() && it->second.writable) {
        uint64_t store = count;
        result = static_cast<int32_t>(count);
        if (auto injected = writeResults_.find(nth); injected != writeResults_.end()) {
            result = injected->second;
            // As with reads, a short result stores only that many bytes, and a negative one stores
            // none.
            store = std::min<uint64_t>(store, static_cast<uint64_t>(std::max(result, 0)));
        }
        Bytes& bytes = files_[it->second.name];
        const uint64_t at = it->second.position;
        // Overwrites in place and grows the file only as needed: 4 bytes written at position 2 of
        // a 5-byte file make it 6 bytes long.
        if (bytes.size() < at + store) {
            bytes.resize(static_cast<size_t>(at + store));
        }
        if (store > 0) {
            std::memcpy(bytes.data() + at, buffer, static_cast<size_t>(store));
        }
        it->second.position = at + store;
    }
    call.result = result;
    calls_.push_back(call);
    return result;
}

int32_t FakeKernel::seek(int32_t handle, int32_t offset, int32_t origin) {
    KernelCall call;
    call.kind = CallKind::seek;
    call.handle = handle;
    call.seekOffset = offset;
    call.seekOrigin = origin;
    calls_.push_back(call);
    auto it = handles_.find(handle);
    // Only offsets from the start are served. The offset is not held against the file's size, so a
    // seek past the end succeeds.
    if (it == handles_.end() || origin != 0 || offset < 0) {
        return -1;
    }
    it->second.position = static_cast<uint64_t>(offset);
    return offset;
}

void* FakeKernel::alloc(uint32_t size) {
    KernelCall call;
    call.kind = CallKind::alloc;
    call.size = size;
    const int nth = ++allocCount_;
    void* block = nullptr;
    if (failingAllocations_.count(nth) == 0 && size <= allocationLimit_) {
        // malloc(0) may return null, which would look like a failure, so one byte is asked for
        // while the recorded size stays 0.
        block = std::malloc(size == 0 ? 1 : size);
        if (block != nullptr) {
            std::memset(block, blockFill_, size);
            liveBlocks_[block] = size;
        }
    }
    call.block = block;
    calls_.push_back(call);
    return block;
}

int32_t FakeKernel::free(void* block) {
    KernelCall call;
    call.kind = CallKind::free;
    call.block = block;
    calls_.push_back(call);
    auto it = liveBlocks_.find(block);
    // Null is not a live block either, so freeing it aborts just as a second free does.
    if (it == liveBlocks_.end()) {
        std::fprintf(stderr, "kernelFree of a block the kernel did not give out\n");
        std::abort();
    }
    liveBlocks_.erase(it);
    std::free(block);
    return 0;
}

uintptr_t FakeKernel::createPalette(const PaletteEntry* entries, int32_t count) {
    KernelCall call;
    call.kind = CallKind::palette;
    call.size = static_cast<uint32_t>(count);
    call.block = entries;
    calls_.push_back(call);
    // The number of palettes held makes each value new and nonzero: the first is 0x5A000001, the
    // second 0x5A000002.
    const uintptr_t value = 0x5A000000u + palettes_.size() + 1;
    // Copies the entries, so the caller may reuse its array; a negative count gives an empty
    // palette.
    palettes_[value] = std::vector<PaletteEntry>(entries, entries + std::max(count, 0));
    return value;
}

Bytes imgHeader(int planes, int width, int height, int patternLength, int headerWords,
                int pixelWidth, int pixelHeight) {
    // High byte first, so 300 (0x012C) becomes 0x01, 0x2C.
    auto word = [](int value) {
        return Bytes{static_cast<uint8_t>((value >> 8) & 0xFF), static_cast<uint8_t>(value & 0xFF)};
    };
    Bytes header = concat({word(1), word(headerWords), word(planes), word(patternLength),
                           word(pixelWidth), word(pixelHeight), word(width), word(height)});
    // Only 9 lengthens the header, from 16 bytes to 18. Any other count is written into the second
    // word while the length stays 16.
    if (headerWords == 9) {
        header.push_back(0xEE);  // the ninth word is never examined
        header.push_back(0xEE);
    }
    return header;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

}  // namespace imgfilter::testing

// The services, bound to the thread's fake kernel.
using imgfilter::testing::FakeKernel;

extern "C" {

// Like the services below, aborts when no kernel is alive on the calling thread.
int32_t kernelOpenFile(const char* fileName, int32_t flags, int32_t permission) {
    return FakeKernel::current().open(fileName, flags, permission);
}
int32_t kernelCloseFile(int32_t handle) { return FakeKernel::current().close(handle); }
int32_t kernelReadFile(int32_t handle, void* buffer, uint32_t count) {
    return FakeKernel::current().read(handle, buffer, count);
}
int32_t kernelWriteFile(int32_t handle, const void* buffer, uint32_t count) {
    return FakeKernel::current().write(handle, buffer, count);
}
int32_t kernelSeekFile(int32_t handle, int32_t offset, int32_t origin) {
    return FakeKernel::current().seek(handle, offset, origin);
}
uintptr_t kernelCreatePalette(const PaletteEntry* entries, int32_t count) {
    return FakeKernel::current().createPalette(entries, count);
}
void* kernelAlloc(uint32_t size) { return FakeKernel::current().alloc(size); }
int32_t kernelFree(void* block) { return FakeKernel::current().free(block); }

}  // extern "C"

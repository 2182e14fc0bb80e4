#include "host/memory_kernel.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace imgfilter::host {

namespace {

thread_local MemoryKernel* currentKernel = nullptr;

// Bytes before and after a guarded block, and their value.
constexpr size_t guardBytes = 32;
constexpr uint8_t guardValue = 0xFD;

[[noreturn]] void misuse(const char* message) {
    std::fprintf(stderr, "memory kernel: %s\n", message);
    std::abort();
}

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

// The services table's functions: each forwards to the kernel its context
// names.
MemoryKernel& self(void* context) { return *static_cast<MemoryKernel*>(context); }

ImgkernelServices servicesOf(MemoryKernel* kernel) {
    ImgkernelServices services{};
    services.context = kernel;
    services.openFile = [](void* c, const char* name, int32_t flags, int32_t permission) {
        return self(c).open(name, flags, permission);
    };
    services.closeFile = [](void* c, int32_t handle) { return self(c).close(handle); };
    services.readFile = [](void* c, int32_t handle, void* buffer, uint32_t count) {
        return self(c).read(handle, buffer, count);
    };
    services.writeFile = [](void* c, int32_t handle, const void* buffer, uint32_t count) {
        return self(c).write(handle, buffer, count);
    };
    services.seekFile = [](void* c, int32_t handle, int32_t offset, int32_t origin) {
        return self(c).seek(handle, offset, origin);
    };
    services.alloc = [](void* c, uint32_t size) { return self(c).alloc(size); };
    services.free = [](void* c, void* block) { return self(c).free(block); };
    services.createPalette = [](void* c, const PaletteEntry* entries, int32_t count) {
        return self(c).createPalette(entries, count);
    };
    services.paletteCount = [](void* c, uintptr_t value) {
        return static_cast<int32_t>(self(c).palette(value).size());
    };
    services.paletteEntries = [](void* c, uintptr_t value) -> const PaletteEntry* {
        const auto& entries = self(c).palette(value);
        return entries.empty() ? nullptr : entries.data();
    };
    services.releasePalette = [](void* c, uintptr_t value) { self(c).releasePalette(value); };
    services.openForHost = [](void* c, const char* name) {
        return name == nullptr ? -1 : self(c).openForHost(name);
    };
    services.closeForHost = [](void* c, int32_t handle) { return self(c).closeForHost(handle); };
    return services;
}

}  // namespace

MemoryKernel::MemoryKernel(KernelPolicy policy, KernelServing serving)
        : policy_(policy), serving_(serving), services_(servicesOf(this)) {
    if (serving_ == KernelServing::whileAlive) {
        previousKernel_ = currentKernel;
        previousServices_ = imgkernelInstall(&services_);
        currentKernel = this;
    }
}

MemoryKernel::~MemoryKernel() {
    for (auto& [start, block] : blocks_) {
        std::free(block.allocation);
    }
    if (serving_ == KernelServing::whileAlive) {
        imgkernelInstall(previousServices_);
        currentKernel = previousKernel_;
    }
}

MemoryKernel& MemoryKernel::current() {
    if (currentKernel == nullptr) {
        misuse("a kernel service was called with no memory kernel on this thread");
    }
    return *currentKernel;
}

void MemoryKernel::addFile(const std::string& name, Bytes contents) {
    files_[name] = std::move(contents);
}

void MemoryKernel::removeFile(const std::string& name) {
    for (const auto& [handle, open] : handles_) {
        if (open.name == name) {
            misuse("removeFile of a file that is open");
        }
    }
    files_.erase(name);
}

bool MemoryKernel::hasFile(const std::string& name) const { return files_.count(name) != 0; }

const Bytes& MemoryKernel::file(const std::string& name) const {
    static const Bytes none;
    auto it = files_.find(name);
    return it == files_.end() ? none : it->second;
}

int32_t MemoryKernel::openForHost(const std::string& name) {
    if (files_.count(name) == 0) {
        imgkernelSetLastError(ENOENT);
        return -1;
    }
    const int32_t handle = nextHandle_++;
    handles_[handle] = OpenFile{name, &files_[name], 0, false, true};
    return handle;
}

int32_t MemoryKernel::closeForHost(int32_t handle) {
    lastFound_ = nullptr;
    return handles_.erase(handle) == 1 ? 0 : -1;
}

void MemoryKernel::setPosition(int32_t handle, uint64_t position) {
    handles_.at(handle).position = position;
}

uint64_t MemoryKernel::position(int32_t handle) const { return handles_.at(handle).position; }

void MemoryKernel::failCall(CallKind kind, int nth, int32_t result) {
    injected_[{kind, nth}] = result;
}

void MemoryKernel::failEveryOpen(int32_t result) {
    openAlwaysFails_ = true;
    openFailure_ = result;
}

void MemoryKernel::clearCalls() {
    calls_.clear();
    counts_.fill(0);
}

void MemoryKernel::resetFigures() {
    figures_.peakBytes = figures_.liveBytes;
    figures_.calls.fill(0);
}

std::vector<KernelCall> MemoryKernel::callsOf(CallKind kind) const {
    std::vector<KernelCall> result;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(result),
                 [kind](const KernelCall& call) { return call.kind == kind; });
    return result;
}

std::string MemoryKernel::callWords() const {
    std::string words;
    for (const auto& call : calls_) {
        if (!words.empty()) {
            words += ' ';
        }
        words += callWord(call.kind);
    }
    return words;
}

size_t MemoryKernel::openHandles() const {
    return static_cast<size_t>(std::count_if(
        handles_.begin(), handles_.end(), [](const auto& entry) { return !entry.second.byHost; }));
}

uint32_t MemoryKernel::blockSize(const void* block) const {
    auto it = blocks_.find(static_cast<const uint8_t*>(block));
    return it == blocks_.end() ? 0 : it->second.size;
}

bool MemoryKernel::holdsRange(const void* at, size_t count) const {
    const auto* start = static_cast<const uint8_t*>(at);
    auto it = blocks_.upper_bound(start);
    if (it == blocks_.begin()) {
        return false;
    }
    --it;
    const auto offset = static_cast<size_t>(start - it->first);
    return offset <= it->second.size && count <= it->second.size - offset;
}

const std::vector<PaletteEntry>& MemoryKernel::palette(uintptr_t value) const {
    static const std::vector<PaletteEntry> none;
    auto it = palettes_.find(value);
    return it == palettes_.end() ? none : it->second;
}

std::string MemoryKernel::unreleased() const {
    std::string problems;
    if (!blocks_.empty()) {
        problems += std::to_string(blocks_.size()) + " blocks still allocated; ";
    }
    if (openHandles() != 0) {
        problems += std::to_string(openHandles()) + " handles still open; ";
    }
    for (const auto& [start, block] : blocks_) {
        if (!guardsIntact(start, block)) {
            problems += "a live block's guard bytes were overwritten; ";
            break;
        }
    }
    return problems;
}

const int32_t* MemoryKernel::injectedResult(CallKind kind) {
    const int nth = ++counts_[static_cast<size_t>(kind)];
    ++figures_.calls[static_cast<size_t>(kind)];
    if (injected_.empty()) {
        return nullptr;
    }
    auto it = injected_.find({kind, nth});
    return it == injected_.end() ? nullptr : &it->second;
}

void MemoryKernel::log(const KernelCall& call) {
    if (policy_.logCalls) {
        calls_.push_back(call);
    }
}

// Reads and writes are the calls a load makes most; the record of one is
// made only when it is kept.
void MemoryKernel::logTransfer(CallKind kind, int32_t handle, const void* buffer, uint32_t count,
                               int32_t result) {
    if (policy_.logCalls) {
        KernelCall call;
        call.kind = kind;
        call.handle = handle;
        call.size = count;
        call.block = buffer;
        call.result = result;
        calls_.push_back(std::move(call));
    }
}

// A load reads one handle again and again: the last one found is kept
// (map nodes stay where they are until erased, which forgets it).
MemoryKernel::OpenFile* MemoryKernel::findHandle(int32_t handle) {
    if (lastFound_ != nullptr && lastFoundHandle_ == handle) {
        return lastFound_;
    }
    auto it = handles_.find(handle);
    if (it == handles_.end()) {
        return nullptr;
    }
    lastFoundHandle_ = handle;
    lastFound_ = &it->second;
    return lastFound_;
}

bool MemoryKernel::guardsIntact(const uint8_t* start, const Block& block) const {
    if (!policy_.guardBlocks) {
        return true;
    }
    const uint8_t* before = block.allocation;
    const uint8_t* after = start + block.size;
    for (size_t i = 0; i < guardBytes; ++i) {
        if (before[i] != guardValue || after[i] != guardValue) {
            return false;
        }
    }
    return true;
}

int32_t MemoryKernel::open(const char* fileName, int32_t flags, int32_t permission) {
    KernelCall call;
    call.kind = CallKind::open;
    call.fileName = fileName == nullptr ? "" : fileName;
    call.flags = flags;
    call.permission = permission;
    const int32_t* injected = injectedResult(CallKind::open);
    int32_t handle = -1;
    if (injected != nullptr || openAlwaysFails_) {
        handle = injected != nullptr ? *injected : openFailure_;
        imgkernelSetLastError(EACCES);
    } else {
        const bool creating = (flags & kernelOpenCreate) != 0;
        const bool exists = files_.count(call.fileName) != 0;
        if (exists || creating) {
            if (!exists || (flags & kernelOpenTruncate) != 0) {
                files_[call.fileName].clear();
            }
            handle = nextHandle_++;
            const bool writable = (flags & (kernelOpenReadWrite | kernelOpenWriteOnly)) != 0;
            handles_[handle] = OpenFile{call.fileName, &files_[call.fileName], 0, writable, false};
        } else {
            imgkernelSetLastError(ENOENT);
        }
    }
    call.handle = handle;
    call.result = handle;
    log(call);
    return handle;
}

int32_t MemoryKernel::close(int32_t handle) {
    const int32_t* injected = injectedResult(CallKind::close);
    KernelCall call;
    call.kind = CallKind::close;
    call.handle = handle;
    call.result = injected != nullptr ? *injected : 0;
    log(call);
    if (handles_.count(handle) == 0 || handles_.at(handle).byHost) {
        misuse("kernelCloseFile on a handle that the module did not open");
    }
    lastFound_ = nullptr;
    handles_.erase(handle);  // closed, whatever the call reports
    if (call.result != 0) {
        imgkernelSetLastError(EIO);
    }
    return call.result;
}

int32_t MemoryKernel::read(int32_t handle, void* buffer, uint32_t count) {
    const int32_t* injected = injectedResult(CallKind::read);
    int32_t result = -1;
    if (OpenFile* open = findHandle(handle)) {
        const Bytes& bytes = *open->bytes;
        const uint64_t at = std::min<uint64_t>(open->position, bytes.size());
        uint64_t deliver = std::min<uint64_t>({count, bytes.size() - at, 0x7FFFFFFFu});
        result = static_cast<int32_t>(deliver);
        if (injected != nullptr) {
            // A short read: at most the bytes there are, or a failure.
            deliver = std::min<uint64_t>(deliver, static_cast<uint64_t>(std::max(*injected, 0)));
            result = *injected > 0 ? static_cast<int32_t>(deliver) : *injected;
        }
        if (deliver > 0) {
            std::memcpy(buffer, bytes.data() + at, static_cast<size_t>(deliver));
        }
        open->position = at + deliver;
    }
    if (result < 0) {
        imgkernelSetLastError(EIO);
    }
    logTransfer(CallKind::read, handle, buffer, count, result);
    return result;
}

int32_t MemoryKernel::write(int32_t handle, const void* buffer, uint32_t count) {
    const int32_t* injected = injectedResult(CallKind::write);
    int32_t result = -1;
    OpenFile* open = findHandle(handle);
    if (open != nullptr && open->writable && count <= 0x7FFFFFFFu &&
        open->position + count <= policy_.fileCap) {
        uint64_t store = count;
        result = static_cast<int32_t>(count);
        if (injected != nullptr) {
            result = *injected;
            store = std::min<uint64_t>(store, static_cast<uint64_t>(std::max(result, 0)));
        }
        Bytes& bytes = *open->bytes;
        const uint64_t at = open->position;
        if (bytes.size() < at + store) {
            bytes.resize(static_cast<size_t>(at + store));
        }
        if (store > 0) {
            std::memcpy(bytes.data() + at, buffer, static_cast<size_t>(store));
        }
        open->position = at + store;
    }
    if (result != static_cast<int32_t>(count)) {
        imgkernelSetLastError(open != nullptr && open->writable ? ENOSPC : EBADF);
    }
    logTransfer(CallKind::write, handle, buffer, count, result);
    return result;
}

int32_t MemoryKernel::seek(int32_t handle, int32_t offset, int32_t origin) {
    const int32_t* injected = injectedResult(CallKind::seek);
    KernelCall call;
    call.kind = CallKind::seek;
    call.handle = handle;
    call.seekOffset = offset;
    call.seekOrigin = origin;
    int32_t result = -1;
    OpenFile* open = findHandle(handle);
    if (injected != nullptr) {
        result = *injected;
    } else if (open != nullptr && origin == 0 && offset >= 0) {
        open->position = static_cast<uint64_t>(offset);
        result = offset;
    }
    if (result < 0) {
        imgkernelSetLastError(EINVAL);
    }
    call.result = result;
    log(call);
    return result;
}

void* MemoryKernel::alloc(uint32_t size) {
    const bool failing = injectedResult(CallKind::alloc) != nullptr || size > policy_.allocationCap;
    KernelCall call;
    call.kind = CallKind::alloc;
    call.size = size;
    uint8_t* start = nullptr;
    if (!failing) {
        const size_t guard = policy_.guardBlocks ? guardBytes : 0;
        auto* allocation = static_cast<uint8_t*>(std::malloc(size_t{size} + 2 * guard + 1));
        if (allocation != nullptr) {
            start = allocation + guard;
            std::memset(allocation, guardValue, guard);
            std::memset(start, policy_.junkFill, size);
            std::memset(start + size, guardValue, guard);
            blocks_[start] = Block{allocation, size};
            figures_.liveBytes += size;
            figures_.peakBytes = std::max(figures_.peakBytes, figures_.liveBytes);
        }
    }
    if (start == nullptr) {
        imgkernelSetLastError(ENOMEM);
    }
    call.block = start;
    log(call);
    return start;
}

int32_t MemoryKernel::free(void* block) {
    const int32_t* injected = injectedResult(CallKind::free);
    KernelCall call;
    call.kind = CallKind::free;
    call.block = block;
    call.result = injected != nullptr ? *injected : 0;
    log(call);
    auto it = blocks_.find(static_cast<const uint8_t*>(block));
    if (it == blocks_.end()) {
        misuse("kernelFree of a block the kernel did not give out, or gave out and took back");
    }
    if (!guardsIntact(it->first, it->second)) {
        misuse("a block's guard bytes were overwritten: the module wrote past its ends");
    }
    figures_.liveBytes -= it->second.size;
    std::free(it->second.allocation);
    blocks_.erase(it);  // freed, whatever the call reports
    if (call.result != 0) {
        imgkernelSetLastError(EINVAL);
    }
    return call.result;
}

uintptr_t MemoryKernel::createPalette(const PaletteEntry* entries, int32_t count) {
    const bool failing = injectedResult(CallKind::palette) != nullptr;
    KernelCall call;
    call.kind = CallKind::palette;
    call.size = static_cast<uint32_t>(count);
    call.block = entries;
    uintptr_t value = 0;
    if (!failing && count >= 0 && (count == 0 || entries != nullptr)) {
        value = nextPalette_++;
        palettes_[value] = std::vector<PaletteEntry>(entries, entries + count);
    } else {
        imgkernelSetLastError(failing ? ENOMEM : EINVAL);
    }
    call.result = static_cast<int32_t>(value != 0);
    log(call);
    return value;
}

void MemoryKernel::releasePalette(uintptr_t value) { palettes_.erase(value); }

}  // namespace imgfilter::host

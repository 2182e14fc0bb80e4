/*
 * Serves the module's file, memory and palette calls from maps: names to bytes, handles to open
 * files, block addresses to sizes, and numbers to palette entries. An open file points straight at
 * its bytes in the file map, so handles on one name see each other's writes, and a file must not
 * be erased while it is open. Service calls are counted on entry, and most failures record a
 * reason with imgkernelSetLastError, while misuse by the module ends the process. There is no
 * locking, so calls on one kernel must not overlap.
 */
#include "host/memory_kernel.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace imgfilter::host {

// The table only stores the address of this object, so building it before the members are set up
// is harmless. The services are not virtual, which is why a derived kernel passes a table made for
// its own type to the other constructor.
MemoryKernel::MemoryKernel(KernelLimits limits) : MemoryKernel(limits, 0, servicesTableOf(this)) {}

MemoryKernel::MemoryKernel(KernelLimits limits, size_t blockMargin,
                           const ImgkernelServices& services)
        : limits_(limits), blockMargin_(blockMargin), services_(services) {}

MemoryKernel::~MemoryKernel() {
    // Blocks are raw C heap memory that the map does not own, so any the module never freed are
    // released here.
    for (const auto& [start, size] : blocks_) {
        std::free(allocationOf(start));
    }
}

void MemoryKernel::misuse(const char* message) {
    std::fprintf(stderr, "memory kernel: %s\n", message);
    std::abort();
}

void MemoryKernel::addFile(const std::string& name, Bytes contents) {
    // Replacing an existing name assigns into the same map node, so open handles stay valid and
    // see the new contents.
    files_[name] = std::move(contents);
}

void MemoryKernel::removeFile(const std::string& name) {
    // An open handle holds a pointer to the file's bytes, which erasing the entry would leave
    // dangling.
    for (const auto& [handle, open] : handles_) {
        if (open.name == name) {
            misuse("removeFile of a file that is open");
        }
    }
    files_.erase(name);
}

bool MemoryKernel::hasFile(const std::string& name) const { return files_.count(name) != 0; }

const Bytes& MemoryKernel::file(const std::string& name) const {
    // A shared empty value gives the returned reference something to refer to when the name is
    // unknown.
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
    // The handle is read-only and marked as the host's, so the module's writes to it fail and its
    // attempt to close it aborts.
    handles_[handle] = OpenFile{name, &files_[name], 0, false, true};
    return handle;
}

int32_t MemoryKernel::closeForHost(int32_t handle) {
    // The remembered pointer may be to the entry about to be erased, so it is dropped first.
    lastFound_ = nullptr;
    return handles_.erase(handle) == 1 ? 0 : -1;
}

void MemoryKernel::setPosition(int32_t handle, uint64_t position) {
    // An unknown handle throws std::out_of_range here. A position past the end is accepted, and
    // the next read brings it back to the end.
    handles_.at(handle).position = position;
}

uint64_t MemoryKernel::position(int32_t handle) const { return handles_.at(handle).position; }

void MemoryKernel::resetFigures() {
    // Blocks still held count towards the new peak: with 100 bytes live, it restarts at 100, not
    // 0.
    figures_.peakBytes = figures_.liveBytes;
    figures_.calls.fill(0);
}

size_t MemoryKernel::openHandles() const {
    return static_cast<size_t>(std::count_if(
        handles_.begin(), handles_.end(), [](const auto& entry) { return !entry.second.byHost; }));
}

const std::vector<PaletteEntry>& MemoryKernel::palette(uintptr_t value) const {
    static const std::vector<PaletteEntry> none;
    auto it = palettes_.find(value);
    return it == palettes_.end() ? none : it->second;
}

bool MemoryKernel::acceptsWrite(int32_t handle, uint32_t count) {
    return accepts(findHandle(handle), count);
}

// A load reads one handle again and again: the last one found is kept
// (map nodes stay where they are until erased, which forgets it).
MemoryKernel::OpenFile* MemoryKernel::findHandle(int32_t handle) {
    // The null test matters because closing resets only the pointer and leaves the old handle
    // number behind.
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

bool MemoryKernel::accepts(const OpenFile* open, uint32_t count) const {
    return open != nullptr && open->writable && count <= 0x7FFFFFFFu &&
           open->position + count <= limits_.fileCap;
}

// What malloc gave for the block the module holds at `start`.
uint8_t* MemoryKernel::allocationOf(const uint8_t* start) const {
    return const_cast<uint8_t*>(start) - blockMargin_;
}

// Every file in memory may be read and written, whatever the permission.
int32_t MemoryKernel::open(const char* fileName, int32_t flags, int32_t /*permission*/) {
    // Counting comes first, so failed calls show in the figures too.
    countCall(CallKind::open);
    const std::string name = fileName == nullptr ? "" : fileName;
    const bool creating = (flags & kernelOpenCreate) != 0;
    auto existing = files_.find(name);
    if (existing == files_.end() && !creating) {
        imgkernelSetLastError(ENOENT);
        return -1;
    }
    // References into a std::map survive later insertions, so this one can be stored in the
    // handle. Creating without truncating keeps the bytes of an existing file.
    Bytes& bytes = existing != files_.end() ? existing->second : files_[name];
    if ((flags & kernelOpenTruncate) != 0) {
        bytes.clear();
    }
    const int32_t handle = nextHandle_++;
    const bool writable = (flags & (kernelOpenReadWrite | kernelOpenWriteOnly)) != 0;
    handles_[handle] = OpenFile{name, &bytes, 0, writable, false};
    return handle;
}

int32_t MemoryKernel::close(int32_t handle) {
    countCall(CallKind::close);
    auto it = handles_.find(handle);
    if (it == handles_.end() || it->second.byHost) {
        misuse("kernelCloseFile on a handle that the module did not open");
    }
    lastFound_ = nullptr;
    handles_.erase(it);
    return 0;
}

int32_t MemoryKernel::read(int32_t handle, void* buffer, uint32_t count) {
    countCall(CallKind::read);
    OpenFile* open = findHandle(handle);
    if (open == nullptr) {
        imgkernelSetLastError(EIO);
        return -1;
    }
    const Bytes& bytes = *open->bytes;
    const uint64_t at = std::min<uint64_t>(open->position, bytes.size());
    // The result is an int32, hence the last bound. With 10 bytes in the file, position 8 and
    // count 5, this delivers 2 and leaves the position at 10; the next read returns 0.
    const uint64_t deliver = std::min<uint64_t>({count, bytes.size() - at, 0x7FFFFFFFu});
    if (deliver > 0) {
        std::memcpy(buffer, bytes.data() + at, static_cast<size_t>(deliver));
    }
    open->position = at + deliver;
    return static_cast<int32_t>(deliver);
}

int32_t MemoryKernel::write(int32_t handle, const void* buffer, uint32_t count) {
    countCall(CallKind::write);
    OpenFile* open = findHandle(handle);
    // A write is stored whole or refused before anything changes. ENOSPC means the size limits
    // were exceeded, EBADF an unknown or read-only handle.
    if (!accepts(open, count)) {
        imgkernelSetLastError(open != nullptr && open->writable ? ENOSPC : EBADF);
        return -1;
    }
    Bytes& bytes = *open->bytes;
    const uint64_t at = open->position;
    if (bytes.size() < at + count) {
        // Growing fills any gap with zeros: 4 bytes in the file, position 6 and count 3 give 9
        // bytes, with bytes 4 and 5 zero.
        bytes.resize(static_cast<size_t>(at + count));
    }
    if (count > 0) {
        std::memcpy(bytes.data() + at, buffer, count);
    }
    open->position = at + count;
    return static_cast<int32_t>(count);
}

int32_t MemoryKernel::seek(int32_t handle, int32_t offset, int32_t origin) {
    countCall(CallKind::seek);
    OpenFile* open = findHandle(handle);
    // Only seeks from the start of the file are served. The offset may lie past the end, and the
    // file grows only when something is written there.
    if (open == nullptr || origin != 0 || offset < 0) {
        imgkernelSetLastError(EINVAL);
        return -1;
    }
    open->position = static_cast<uint64_t>(offset);
    return offset;
}

void* MemoryKernel::alloc(uint32_t size) {
    countCall(CallKind::alloc);
    // The margins, and one byte more so that a block of no bytes still has
    // an address of its own.
    const size_t extra = 2 * blockMargin_ + 1;
    const bool allowed = size <= limits_.allocationCap && size <= SIZE_MAX - extra;
    // With a margin of 16, a request for 0 bytes allocates 33 and hands out the address 16 bytes
    // in.
    auto* allocation = allowed ? static_cast<uint8_t*>(std::malloc(size + extra)) : nullptr;
    if (allocation == nullptr) {
        imgkernelSetLastError(ENOMEM);
        return nullptr;
    }
    uint8_t* start = allocation + blockMargin_;
    blocks_[start] = size;
    // The figures count what the module asked for, without margins or the extra byte.
    figures_.liveBytes += size;
    figures_.peakBytes = std::max(figures_.peakBytes, figures_.liveBytes);
    return start;
}

int32_t MemoryKernel::free(void* block) {
    countCall(CallKind::free);
    auto it = blocks_.find(static_cast<const uint8_t*>(block));
    if (it == blocks_.end()) {
        misuse("kernelFree of a block the kernel did not give out, or gave out and took back");
    }
    figures_.liveBytes -= it->second;
    // The key is needed to find the allocation, so the entry is erased only afterwards.
    std::free(allocationOf(it->first));
    blocks_.erase(it);
    return 0;
}

uintptr_t MemoryKernel::createPalette(const PaletteEntry* entries, int32_t count) {
    countCall(CallKind::palette);
    if (count < 0 || (count > 0 && entries == nullptr)) {
        imgkernelSetLastError(EINVAL);
        return 0;
    }
    // Numbers are not handed out again after a release, so a stale value finds no palette instead
    // of someone else's.
    const uintptr_t value = nextPalette_++;
    palettes_[value] = std::vector<PaletteEntry>(entries, entries + count);
    return value;
}

// An unknown or already released value is ignored, and the call is not counted.
void MemoryKernel::releasePalette(uintptr_t value) { palettes_.erase(value); }

}  // namespace imgfilter::host

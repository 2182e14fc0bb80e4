// An imaging kernel in memory, for hosts that hold their files as bytes.
//
// Files are byte arrays registered by name; created files are kept for the
// host to read. Blocks come from the C heap and go back to it when they are
// freed or, at the latest, with the kernel; palettes are kept as their
// entries. Limits cap allocations and files, and figures say what the
// module asked for.
//
// A MemoryKernel installs nothing itself: a ScopedKernel installs its
// services for one call on whichever thread makes it, so kernels may be
// made and destroyed in any order and on any thread, as long as no call
// they serve is under way.
//
// The module's misuse of the kernel (freeing a block it was not given,
// closing a handle it did not open) aborts the process with a message.
//
// A kernel that watches the module (a call log, injected faults, guard
// bytes) derives from this one, serves through a services table of its own
// (servicesTableOf) and calls the service functions here for the work.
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

struct KernelLimits {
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
    explicit MemoryKernel(KernelLimits limits = {});
    ~MemoryKernel();
    MemoryKernel(const MemoryKernel&) = delete;
    MemoryKernel& operator=(const MemoryKernel&) = delete;

    [[nodiscard]] const KernelLimits& limits() const { return limits_; }
    // The services table, for a ScopedKernel.
    [[nodiscard]] const ImgkernelServices* services() const { return &services_; }

    // Files.
    void addFile(const std::string& name, Bytes contents);
    // Removing a file that is open is misuse.
    void removeFile(const std::string& name);
    [[nodiscard]] bool hasFile(const std::string& name) const;
    // The file's bytes, empty for a file that does not exist.
    [[nodiscard]] const Bytes& file(const std::string& name) const;
    // Host-side handles: opened for reading without counting the call (what
    // a host does before fltInfo), and moved by the host.
    int32_t openForHost(const std::string& name);
    int32_t closeForHost(int32_t handle);
    void setPosition(int32_t handle, uint64_t position);
    [[nodiscard]] uint64_t position(int32_t handle) const;

    // What the module holds.
    [[nodiscard]] size_t liveBlocks() const { return blocks_.size(); }
    // Handles opened through the services and not yet closed.
    [[nodiscard]] size_t openHandles() const;
    // The entries of a live palette, empty for any other value.
    [[nodiscard]] const std::vector<PaletteEntry>& palette(uintptr_t value) const;
    // Palettes made and not yet released.
    [[nodiscard]] size_t paletteCount() const { return palettes_.size(); }
    [[nodiscard]] const KernelFigures& figures() const { return figures_; }
    // Starts a new peak from what is live now and zeroes the call counts.
    void resetFigures();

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

protected:
    // For a kernel built on this one: `services` is the table it serves
    // through, and every block has `blockMargin` bytes of the allocation
    // before and after it that the module is not given.
    MemoryKernel(KernelLimits limits, size_t blockMargin, const ImgkernelServices& services);

    // The live blocks: the address the module holds, and the size it asked for.
    [[nodiscard]] const std::map<const uint8_t*, uint32_t>& blocks() const { return blocks_; }
    // True when a write of `count` bytes on the handle would be stored whole.
    [[nodiscard]] bool acceptsWrite(int32_t handle, uint32_t count);
    // Counts a service call that a derived kernel answers without this one.
    void countCall(CallKind kind) { ++figures_.calls[static_cast<size_t>(kind)]; }

    // Prints what the module did wrong and aborts.
    [[noreturn]] static void misuse(const char* message);

private:
    struct OpenFile {
        std::string name;
        Bytes* bytes;  // the file's node in files_, which stays while the file is open
        uint64_t position = 0;
        bool writable = false;
        bool byHost = false;
    };

    OpenFile* findHandle(int32_t handle);
    [[nodiscard]] bool accepts(const OpenFile* open, uint32_t count) const;
    [[nodiscard]] uint8_t* allocationOf(const uint8_t* start) const;

    KernelLimits limits_;
    size_t blockMargin_;
    ImgkernelServices services_;

    std::map<std::string, Bytes> files_;
    std::map<int32_t, OpenFile> handles_;
    int32_t lastFoundHandle_ = -1;
    OpenFile* lastFound_ = nullptr;  // handles_[lastFoundHandle_], or null
    int32_t nextHandle_ = 3;
    std::map<const uint8_t*, uint32_t> blocks_;
    std::map<uintptr_t, std::vector<PaletteEntry>> palettes_;
    uintptr_t nextPalette_ = 0x5A000001u;
    KernelFigures figures_;
};

// A services table whose functions forward to the kernel's service
// functions of the same name: `Kernel` is MemoryKernel or a kernel built on
// it.
template <typename Kernel>
ImgkernelServices servicesTableOf(Kernel* kernel) {
    static constexpr auto self = [](void* context) -> Kernel& {
        return *static_cast<Kernel*>(context);
    };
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

}  // namespace imgfilter::host

#endif

/*
 * Keeps files, open handles and allocation figures in one object, from which both the host-side
 * helpers and the C kernel functions are served. A file put in by addFile is read through a handle
 * from openForHost or kernelOpenFile; what kernelWriteFile stores is fetched with writtenFile.
 * kernelAlloc and kernelFree keep the live and peak byte counts, which resetFigures rebases before
 * a measurement. Nothing is locked, so calls must not overlap between threads.
 */
#include "bench/memory_kernel.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "kernel/kernel_services.h"

namespace imgfilter::bench {

namespace {

struct OpenFile {
    // Points into the files map, whose elements stay put when other files are added.
    Bytes* data = nullptr;
    size_t position = 0;
    bool open = false;
};

// Every allocation carries its size in a header in front of the block, so
// that kernelFree can keep the live count without a lookup.
constexpr size_t blockHeader = 16;

struct Kernel {
    std::map<std::string, Bytes> files;
    std::vector<OpenFile> handles;
    KernelFigures figures;
    uintptr_t nextPalette = 1;

    int32_t openHandle(Bytes& data) {
        for (size_t i = 0; i < handles.size(); ++i) {
            // Taking the first closed slot keeps the table from growing over repeated opens, but a
            // closed handle's number can come to stand for another file.
            if (!handles[i].open) {
                handles[i] = OpenFile{&data, 0, true};
                return static_cast<int32_t>(i);
            }
        }
        handles.push_back(OpenFile{&data, 0, true});
        return static_cast<int32_t>(handles.size() - 1);
    }

    // Gives null for a negative, unknown or closed handle. The pointer must not be kept across
    // openHandle, which can move the table.
    OpenFile* handle(int32_t h) {
        if (h < 0 || static_cast<size_t>(h) >= handles.size() || !handles[h].open) {
            return nullptr;
        }
        return &handles[h];
    }
};

Kernel& kernel() {
    static Kernel instance;
    return instance;
}

}  // namespace

void addFile(const std::string& name, Bytes contents) { kernel().files[name] = std::move(contents); }

// An unknown name gives an empty file, since operator[] adds it.
const Bytes& writtenFile(const std::string& name) { return kernel().files[name]; }

int32_t openForHost(const std::string& name) {
    auto found = kernel().files.find(name);
    if (found == kernel().files.end()) {
        std::abort();
    }
    return kernel().openHandle(found->second);
}

void rewind(int32_t handle) { kernel().handle(handle)->position = 0; }

void closeForHost(int32_t handle) { kernel().handle(handle)->open = false; }

KernelFigures& figures() { return kernel().figures; }

void resetFigures() {
    KernelFigures& f = kernel().figures;
    // Blocks still allocated count towards the next peak, so it starts at the live count: with
    // 4096 bytes held, at 4096 and not 0.
    f.peakBytes = f.liveBytes;
    f.reads = 0;
    f.writes = 0;
}

}  // namespace imgfilter::bench

using imgfilter::bench::Bytes;
using imgfilter::bench::kernel;
using imgfilter::bench::blockHeader;

extern "C" {

int32_t IMGFILTER_CDECL kernelOpenFile(const char* fileName, int32_t flags, int32_t /*permission*/) {
    auto& files = kernel().files;
    if ((flags & kernelOpenCreate) != 0) {
        Bytes& data = files[fileName];
        data.clear();  // keeps its capacity, so a repeated save does not reallocate
        return kernel().openHandle(data);
    }
    auto found = files.find(fileName);
    if (found == files.end()) {
        return -1;
    }
    return kernel().openHandle(found->second);
}

int32_t IMGFILTER_CDECL kernelCloseFile(int32_t handle) {
    auto* file = kernel().handle(handle);
    if (file == nullptr) {
        return -1;
    }
    file->open = false;
    return 0;
}

int32_t IMGFILTER_CDECL kernelReadFile(int32_t handle, void* buffer, uint32_t count) {
    auto* file = kernel().handle(handle);
    if (file == nullptr) {
        return -1;
    }
    ++kernel().figures.reads;
    const size_t left = file->data->size() - file->position;
    // Reads stop at the end of the file: with 10 bytes left and 64 asked for, 10 are returned, and
    // the next read returns 0.
    const size_t taken = count < left ? count : left;
    std::memcpy(buffer, file->data->data() + file->position, taken);
    file->position += taken;
    return static_cast<int32_t>(taken);
}

int32_t IMGFILTER_CDECL kernelWriteFile(int32_t handle, const void* buffer, uint32_t count) {
    auto* file = kernel().handle(handle);
    if (file == nullptr) {
        return -1;
    }
    ++kernel().figures.writes;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Appends whatever the position is, so a write after a seek to the start doesn't overwrite.
    file->data->insert(file->data->end(), bytes, bytes + count);
    file->position = file->data->size();
    return static_cast<int32_t>(count);
}

int32_t IMGFILTER_CDECL kernelSeekFile(int32_t handle, int32_t offset, int32_t origin) {
    auto* file = kernel().handle(handle);
    if (file == nullptr || offset != 0 || origin != 0) {
        return -1;
    }
    file->position = 0;
    return 0;
}

uintptr_t IMGFILTER_CDECL kernelCreatePalette(const PaletteEntry* /*entries*/, int32_t /*count*/) {
    return kernel().nextPalette++;
}

void* IMGFILTER_CDECL kernelAlloc(uint32_t size) {
    auto* block = static_cast<uint8_t*>(std::malloc(size + blockHeader));
    if (block == nullptr) {
        return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    auto& f = kernel().figures;
    // Counts the size asked for, without the header. Blocks of 1000 and 500 make 1500 live and
    // peak; freeing the first leaves 500 live and the peak at 1500.
    f.liveBytes += size;
    if (f.liveBytes > f.peakBytes) {
        f.peakBytes = f.liveBytes;
    }
    return block + blockHeader;
}

int32_t IMGFILTER_CDECL kernelFree(void* block) {
    if (block == nullptr) {
        return 0;
    }
    // The block must come from kernelAlloc, which put the size 16 bytes in front of it. The size
    // has to be read before the memory is freed.
    uint8_t* start = static_cast<uint8_t*>(block) - blockHeader;
    uint32_t size = 0;
    std::memcpy(&size, start, sizeof size);
    kernel().figures.liveBytes -= size;
    std::free(start);
    return 1;
}

}  // extern "C"

// A host with a kernel of its own: it defines the eight services in the
// executable, exports them, loads the module with dlopen, and checks that
// every kernel call of a probe and a load reached its own definitions
// rather than the stand-in kernel the module names as a dependency.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "filter/records.h"

namespace {

// Each kernel service adds to its field in the shared counts, except the write service, which
// fails uncounted. main writes a small one-bit picture to the scratch file, loads the module,
// probes the file through a handle it opens itself, then loads it by name with countLine as the
// callback. The counts are copied between probe and load so that the calls of each can be told
// apart. The kernel checks follow the load, since they compare those totals and the palette it
// left behind.
struct Counts {
    int open, close, read, seek, alloc, free, palette;
};
Counts counts{};
PaletteEntry lastPalette[256];
// -1 means no palette was made yet, which a count of 0 could not show.
int32_t lastPaletteCount = -1;

int failures = 0;
int checks = 0;

void check(bool condition, const char* what) {
    ++checks;
    if (!condition) {
        ++failures;
        std::fprintf(stderr, "FAILED: %s\n", what);
    }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t kernelOpenFile(const char* name, int32_t, int32_t) {
    ++counts.open;
    return ::open(name, O_RDONLY | O_CLOEXEC);
}
__attribute__((visibility("default"))) int32_t kernelCloseFile(int32_t handle) {
    ++counts.close;
    return ::close(handle);
}
__attribute__((visibility("default"))) int32_t kernelReadFile(int32_t handle, void* buffer, uint32_t count) {
    ++counts.read;
    return static_cast<int32_t>(::read(handle, buffer, count));
}
__attribute__((visibility("default"))) int32_t kernelWriteFile(int32_t, const void*, uint32_t) { return -1; }
// The last argument is ignored: the offset counts from the start of the file, whatever origin the
// caller passes.
__attribute__((visibility("default"))) int32_t kernelSeekFile(int32_t handle, int32_t offset, int32_t) {
    ++counts.seek;
    return static_cast<int32_t>(::lseek(handle, offset, SEEK_SET));
}
__attribute__((visibility("default"))) void* kernelAlloc(uint32_t size) {
    ++counts.alloc;
    // malloc(0) may return null, which would look like a failed allocation, so an empty request
    // still asks for one byte.
    return std::malloc(size == 0 ? 1 : size);
}
__attribute__((visibility("default"))) int32_t kernelFree(void* block) {
    ++counts.free;
    std::free(block);
    return 0;
}
__attribute__((visibility("default"))) uintptr_t kernelCreatePalette(const PaletteEntry* entries, int32_t count) {
    ++counts.palette;
    lastPaletteCount = count;
    // Copied during the call, so main can check the colours later without relying on the caller's
    // array.
    std::memcpy(lastPalette, entries, sizeof(PaletteEntry) * static_cast<size_t>(count));
    // Not a pointer to anything: main only compares it with what ends up in bitmap.palette.
    return 0xC0FFEE;
}

}  // extern "C"

namespace {

int32_t IMGFILTER_CDECL countLine(FltFileInfo*, HostBitmap*, uint8_t* line, int32_t, int32_t, int32_t,
                                  uintptr_t userData) {
    auto* ones = reinterpret_cast<int*>(userData);
    *ones += line[0] == 0xFF ? 1 : 0;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MODULE SCRATCH-FILE\n", argv[0]);
        return 2;
    }
    // The eight big-endian header words 1, 8, 1, 1, 85, 85, 8, 3 give one plane of 8 pixels by 3
    // lines. Each 0x81 is a run of one byte with all bits set, so each line is a single 0xFF.
    const unsigned char file[] = {0, 1, 0, 8, 0, 1, 0, 1, 0, 85, 0, 85, 0, 8, 0, 3, 0x81, 0x81, 0x81, 0};
    FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr || std::fwrite(file, 1, sizeof file, out) != sizeof file || std::fclose(out) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 2;
    }

    // RTLD_NOW binds the module's functions here, so a missing one fails the dlopen rather than a
    // later call.
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return 2;
    }
    auto info = reinterpret_cast<int32_t (*)(FltInfoRequest*)>(dlsym(module, "fltInfo"));
    auto load = reinterpret_cast<int32_t (*)(FltLoadRequest*)>(dlsym(module, "fltLoad"));
    check(info != nullptr && load != nullptr, "the module exports fltInfo and fltLoad");
    check(
        dlsym(module, "probeFile") == nullptr && dlsym(module, "_ZN9imgfilter9probeFileEPK14FltInfoRequest") == nullptr,
        "internal functions are not exported");
    // check only counts a failure, so main must stop here itself before calling through a null
    // pointer.
    if (info == nullptr || load == nullptr) {
        return 1;
    }

    FltFileInfo fileInfo{};
    FltInfoRequest infoRequest{};
    infoRequest.fileHandle = kernelOpenFile(argv[2], 0x8000, 0x100);
    infoRequest.fileInfo = &fileInfo;
    check(info(&infoRequest) == fltOk, "fltInfo accepts the file");
    kernelCloseFile(infoRequest.fileHandle);
    check(fileInfo.height == 3, "fltInfo reads the height");

    // The open and close main made for the probe went through the same counters; this copy lets
    // them be subtracted.
    const Counts beforeLoad = counts;
    HostBitmap bitmap{};
    bitmap.width = 8;
    bitmap.bitsPerPixel = 1;
    int ones = 0;
    FltLoadRequest loadRequest{};
    loadRequest.fileName = argv[2];
    loadRequest.bitmap = &bitmap;
    loadRequest.lineCallback = countLine;
    loadRequest.userData = reinterpret_cast<uintptr_t>(&ones);
    loadRequest.readBufferSize = 4096;
    loadRequest.fileInfo = &fileInfo;
    check(load(&loadRequest) == fltOk, "fltLoad succeeds");
    check(ones == 3, "every line arrives");

    check(counts.seek - beforeLoad.seek == 1 && beforeLoad.seek == 1, "seeks reach the host's kernel");
    check(counts.read - beforeLoad.read == 1 && beforeLoad.read == 1, "reads reach the host's kernel");
    check(counts.open - beforeLoad.open == 1, "the load's open reaches the host's kernel");
    check(counts.close - beforeLoad.close == 1, "the load's close reaches the host's kernel");
    // These totals cover probe and load together, and equal numbers mean as many frees as
    // allocations.
    check(counts.alloc == 3 && counts.free == 3, "allocations and frees reach the host's kernel");
    check(counts.palette == 1 && lastPaletteCount == 2, "the palette is made by the host's kernel");
    check(bitmap.palette == 0xC0FFEE, "the host's palette value is stored");
    check(lastPalette[1].red == 0xFF && lastPalette[0].red == 0, "the palette's colours");

    dlclose(module);
    std::remove(argv[2]);
    std::printf("%d passed, %d failed\n", checks - failures, failures);
    return failures == 0 ? 0 : 1;
}

// One run of the complete filter module over a file's bytes, on the calling
// thread: fltInfo describes the file, fltLoad delivers its lines, each
// handed to a DecodeSink. The module reads the file through a StreamKernel:
// the kernel services it calls while a plug-in runs it, with one
// read-only file, named streamFileName, whose bytes come from a ByteSupply;
// memory from the C heap; palettes copied for the host. Constructing a
// StreamKernel installs it for the calling thread; destroying it puts back
// the kernel served before.
#ifndef IMGFILTER_HOST_STREAM_KERNEL_H
#define IMGFILTER_HOST_STREAM_KERNEL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/imgfilter_host.h"
#include "host/kernel/imgkernel.h"

namespace imgfilter::host {

inline constexpr const char* streamFileName = "picture.img";

// Where the bytes of the file a load reads come from: all of them at once
// (the whole-file path), or chunk by chunk as the viewer receives them
// (the desktop loader's incremental load, a Qt device).
class ByteSupply {
public:
    virtual ~ByteSupply() = default;
    // Copies up to `count` bytes of the file from `offset` and returns how
    // many; fewer than `count` only where the file ends.
    virtual size_t read(size_t offset, uint8_t* destination, size_t count) = 0;
};

class StreamKernel {
public:
    explicit StreamKernel(ByteSupply& supply);
    ~StreamKernel();
    StreamKernel(const StreamKernel&) = delete;
    StreamKernel& operator=(const StreamKernel&) = delete;

private:
    // The module opens the file once to probe it and once to load it.
    static constexpr size_t handleCount = 4;

    static int32_t openFile(void* context, const char* fileName, int32_t flags, int32_t permission);
    static int32_t closeFile(void* context, int32_t handle);
    static int32_t readFile(void* context, int32_t handle, void* buffer, uint32_t count);
    static int32_t writeFile(void* context, int32_t handle, const void* buffer, uint32_t count);
    static int32_t seekFile(void* context, int32_t handle, int32_t offset, int32_t origin);
    static void* alloc(void* context, uint32_t size);
    static int32_t free(void* context, void* block);
    static uintptr_t createPalette(void* context, const PaletteEntry* entries, int32_t count);
    static int32_t paletteCount(void* context, uintptr_t palette);
    static const PaletteEntry* paletteEntries(void* context, uintptr_t palette);
    static void releasePalette(void* context, uintptr_t palette);
    static int32_t openForHost(void* context, const char* fileName);
    static int32_t closeForHost(void* context, int32_t handle);

    int32_t open(const char* fileName, int32_t flags);
    bool holds(int32_t handle) const;

    ByteSupply& supply_;
    std::array<bool, handleCount> open_{};
    std::array<size_t, handleCount> position_{};
    ImgkernelServices services_{};
    const ImgkernelServices* previous_ = nullptr;
};

// Receives what a load finds. Returning false from either call stops the
// load (the run then ends with imghostStopped).
class DecodeSink {
public:
    virtual ~DecodeSink() = default;
    virtual bool described(const FltFileInfo& info) = 0;
    virtual bool line(const ImghostPicture& picture, const uint8_t* bytes, int32_t index) = 0;
};

struct DecodeOutcome {
    ImgfilterOperation operation = imgfilterOperationInfo;  // the entry point that ended the run
    int32_t result = fltOk;
    int32_t linesDelivered = 0;
    int32_t height = 0;
    std::string moduleError;  // why the module could not be opened, else empty
};

DecodeOutcome runDecode(ByteSupply& supply, DecodeSink& sink, uint32_t readBufferSize);

}  // namespace imgfilter::host

#endif

/*
 * Runs the filter module over one read-only file whose bytes a ByteSupply gives. runDecode opens
 * the module, installs a StreamKernel, asks for the file's description and, if the sink agrees,
 * loads its lines. Meanwhile the module calls back into the static functions here, which reach
 * their StreamKernel through the context pointer. Each open handle has its own read position,
 * while palettes live on the heap apart from the kernel until releasePalette. A file call that
 * fails returns -1 and leaves its reason as the kernel's last error.
 */
#include "host/stream_kernel.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace imgfilter::host {

namespace {

// The context is the `this` that the constructor puts first in services_.
StreamKernel& kernelOf(void* context) { return *static_cast<StreamKernel*>(context); }

// The entries of a palette the module made; the host reads them back.
struct StoredPalette {
    std::vector<PaletteEntry> entries;
};

// A palette handle is the address of its StoredPalette, and 0 means no palette, so 0 must be
// tested for before the result is followed.
const StoredPalette* storedPalette(uintptr_t palette) {
    return reinterpret_cast<const StoredPalette*>(palette);
}

int32_t failWith(int32_t reason) {
    imgkernelSetLastError(reason);
    return -1;
}

}  // namespace

// The supply is held by reference and must outlive the kernel. services_ holds `this` and is
// installed by address, so the object must stay where it was built.
StreamKernel::StreamKernel(ByteSupply& supply) : supply_(supply) {
    services_ = ImgkernelServices{this,           &openFile,     &closeFile,      &readFile,
                                  &writeFile,     &seekFile,     &alloc,          &free,
                                  &createPalette, &paletteCount, &paletteEntries, &releasePalette,
                                  &openForHost,   &closeForHost};
    previous_ = imgkernelInstall(&services_);
}

// Kernels nest: the last one built must be the first destroyed, or an older one is put back out of
// turn.
StreamKernel::~StreamKernel() { imgkernelInstall(previous_); }

// The name is tested before the access, so a wrong name gives ENOENT even when it is opened for
// writing.
int32_t StreamKernel::open(const char* fileName, int32_t flags) {
    const int32_t access = flags & (kernelOpenWriteOnly | kernelOpenReadWrite);
    if (fileName == nullptr || std::strcmp(fileName, streamFileName) != 0) {
        return failWith(ENOENT);
    }
    if (access != kernelOpenReadOnly) {
        return failWith(EROFS);
    }
    // The lowest free slot becomes the handle and starts again at offset 0. With handles 0 to 3 in
    // use, a fifth open gives EMFILE.
    for (size_t handle = 0; handle < handleCount; ++handle) {
        if (!open_[handle]) {
            open_[handle] = true;
            position_[handle] = 0;
            return static_cast<int32_t>(handle);
        }
    }
    return failWith(EMFILE);
}

// The range is tested first, as the handle comes from the module and indexes open_.
bool StreamKernel::holds(int32_t handle) const {
    return handle >= 0 && static_cast<size_t>(handle) < handleCount &&
           open_[static_cast<size_t>(handle)];
}

int32_t StreamKernel::openFile(void* context, const char* fileName, int32_t flags, int32_t) {
    return kernelOf(context).open(fileName, flags);
}

int32_t StreamKernel::openForHost(void* context, const char* fileName) {
    return kernelOf(context).open(fileName, kernelOpenReadOnly);
}

int32_t StreamKernel::closeFile(void* context, int32_t handle) {
    StreamKernel& kernel = kernelOf(context);
    if (!kernel.holds(handle)) {
        return failWith(EBADF);
    }
    kernel.open_[static_cast<size_t>(handle)] = false;
    return 0;
}

int32_t StreamKernel::closeForHost(void* context, int32_t handle) {
    return closeFile(context, handle);
}

int32_t StreamKernel::readFile(void* context, int32_t handle, void* buffer, uint32_t count) {
    StreamKernel& kernel = kernelOf(context);
    if (!kernel.holds(handle) || buffer == nullptr) {
        return failWith(EBADF);
    }
    // A read answers at most INT32_MAX bytes, the most its result can say.
    const size_t wanted = std::min<size_t>(count, INT32_MAX);
    // The position moves by what was copied, not by what was asked for, so a read at the end of
    // the file returns 0 and stays there.
    size_t& position = kernel.position_[static_cast<size_t>(handle)];
    const size_t length = kernel.supply_.read(position, static_cast<uint8_t*>(buffer), wanted);
    position += length;
    return static_cast<int32_t>(length);
}

int32_t StreamKernel::writeFile(void*, int32_t, const void*, uint32_t) { return failWith(EBADF); }

// Only offsets from the start of the file (origin 0) are taken. The supply is not consulted, so a
// position past the end is accepted here.
int32_t StreamKernel::seekFile(void* context, int32_t handle, int32_t offset, int32_t origin) {
    StreamKernel& kernel = kernelOf(context);
    if (!kernel.holds(handle) || origin != 0 || offset < 0) {
        return failWith(EINVAL);
    }
    kernel.position_[static_cast<size_t>(handle)] = static_cast<size_t>(offset);
    return offset;
}

void* StreamKernel::alloc(void*, uint32_t size) {
    // malloc(0) may return null, which would look like a lack of memory, so an empty request gets
    // one byte.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        imgkernelSetLastError(ENOMEM);
    }
    return block;
}

int32_t StreamKernel::free(void*, void* block) {
    std::free(block);
    return 0;
}

uintptr_t StreamKernel::createPalette(void*, const PaletteEntry* entries, int32_t count) {
    if (entries == nullptr || count < 0) {
        return 0;
    }
    auto* palette = new (std::nothrow) StoredPalette;
    if (palette == nullptr) {
        return 0;
    }
    // The copy may run out of memory; that is caught here and told as 0, so that the exception
    // does not pass through the module.
    try {
        palette->entries.assign(entries, entries + count);
    } catch (const std::bad_alloc&) {
        delete palette;
        return 0;
    }
    return reinterpret_cast<uintptr_t>(palette);
}

int32_t StreamKernel::paletteCount(void*, uintptr_t palette) {
    return palette == 0 ? 0 : static_cast<int32_t>(storedPalette(palette)->entries.size());
}

const PaletteEntry* StreamKernel::paletteEntries(void*, uintptr_t palette) {
    return palette == 0 ? nullptr : storedPalette(palette)->entries.data();
}

void StreamKernel::releasePalette(void*, uintptr_t palette) { delete storedPalette(palette); }

// The run: the module is opened, the kernel serves it for the length of
// fltInfo and fltLoad, and is put back before the module is closed.

namespace {

// Turns the sink's yes or no into the result code the load expects; `user` is the DecodeSink that
// loadLines passed.
int32_t deliverLine(void* user, const ImghostPicture* picture, const uint8_t* line, int32_t index) {
    const bool goOn = static_cast<DecodeSink*>(user)->line(*picture, line, index);
    return goOn ? int32_t{fltOk} : int32_t{imghostStopped};
}

void loadLines(ImghostModule* module, const FltFileInfo& info, DecodeSink& sink,
               uint32_t readBufferSize, DecodeOutcome& outcome) {
    // Set before the load, so that a failure in it is told as the load's and not as fltInfo's.
    outcome.operation = imgfilterOperationLoad;
    outcome.height = info.height;
    outcome.result = imghostLoad(module, streamFileName, &info, readBufferSize, &deliverLine, &sink,
                                 nullptr, &outcome.linesDelivered);
}

}  // namespace

DecodeOutcome runDecode(ByteSupply& supply, DecodeSink& sink, uint32_t readBufferSize) {
    DecodeOutcome outcome;
    char error[512] = "";
    ImghostModule* module = imghostOpenModule(imghostProfileComplete, error, sizeof error);
    if (module == nullptr) {
        outcome.result = fltOpenFailed;
        outcome.moduleError = error;
        return outcome;
    }
    {
        StreamKernel kernel(supply);
        FltFileInfo info{};
        outcome.result = imghostInfo(module, streamFileName, &info);
        if (outcome.result == fltOk) {
            // The sink sees the description before any line. When it declines, the operation stays
            // fltInfo's and the height stays 0.
            if (sink.described(info)) {
                loadLines(module, info, sink, readBufferSize, outcome);
            } else {
                outcome.result = imghostStopped;
            }
        }
    }
    imghostCloseModule(module);
    return outcome;
}

}  // namespace imgfilter::host

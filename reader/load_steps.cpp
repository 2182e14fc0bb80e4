/*
 * Carries a load through everything but the decoding, with LoadRequest and LoadResources passed
 * from step to step as the only state. openRequestedFile must come first: it fills the request
 * that the later steps read, and the file handle that either release function closes.
 * obtainBuffers then adds the buffers, and its result decides the way out: releaseWhileObtaining
 * after false, releaseAll after true. Between those, describeBitmapWith fills in the host's bitmap
 * and callLineCallback passes on each finished line.
 */
#include "reader/load_steps.h"

#include "filter/record_fields.h"
#include "imgformat/checked_size.h"
#include "imgformat/header.h"

namespace imgfilter::load {

namespace {

LoadRequest readRequest(const FltLoadRequest* request) {
    return LoadRequest{IMGFILTER_READ_FIELD(request, FltLoadRequest, fileName),
                       IMGFILTER_READ_FIELD(request, FltLoadRequest, bitmap),
                       IMGFILTER_READ_FIELD(request, FltLoadRequest, lineCallback),
                       IMGFILTER_READ_FIELD(request, FltLoadRequest, userData),
                       IMGFILTER_READ_FIELD(request, FltLoadRequest, readBufferSize),
                       IMGFILTER_READ_FIELD(request, FltLoadRequest, fileInfo)};
}

bool isHostDepth(int32_t depth) {
    return depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

uint8_t* obtainBuffer(int64_t size) {
    // The test needs the full 64-bit size, since the cast below would silently drop the high bits
    // and ask for too small a buffer.
    if (!fitsKernelSize(size)) {
        return nullptr;  // the kernel cannot be asked for it
    }
    return static_cast<uint8_t*>(kernelAlloc(static_cast<uint32_t>(size)));
}

int32_t lineFlags(int32_t index, int32_t height) {
    int32_t flags = fltLineFlagsEvery;
    if (index == 0) {
        flags |= fltLineFlagFirst;
    }
    if (index == height - 1) {
        flags |= fltLineFlagLast;
    }
    return flags;
}

}  // namespace

int32_t openRequestedFile(const FltLoadRequest* rawRequest, LoadRequest& request,
                          int32_t& modeFlagOnEntry, LoadResources& held) {
    if (rawRequest == nullptr) {
        return fltBadFormat;
    }
    request = readRequest(rawRequest);
    // These pointers are tested before the field reads below go through them.
    if (request.bitmap == nullptr || request.fileInfo == nullptr ||
        request.lineCallback == nullptr) {
        return fltBadFormat;
    }
    // Noted here because describeBitmapWith later overwrites the field and needs the value the
    // host passed in.
    modeFlagOnEntry = IMGFILTER_READ_FIELD(request.bitmap, HostBitmap, modeFlag);
    if (!isHostDepth(IMGFILTER_READ_FIELD(request.bitmap, HostBitmap, bitsPerPixel))) {
        return fltBadDepth;
    }
    if (IMGFILTER_READ_FIELD(request.fileInfo, FltFileInfo, format) != fltFormatImg) {
        return fltBadFormat;
    }
    // A negative width or height describes no picture: the line buffers
    // would be sized below a line, and lines would go out never decoded.
    if (IMGFILTER_READ_FIELD(request.fileInfo, FltFileInfo, width) < 0 ||
        IMGFILTER_READ_FIELD(request.fileInfo, FltFileInfo, height) < 0) {
        return fltBadFormat;
    }
    // The first load must at least hold the header bytes the loader takes.
    if (request.readBufferSize < loaderHeaderBytes) {
        return fltBadFormat;
    }
    // The file is opened after every test of the request, so the returns above have nothing to
    // release.
    held.file = kernelOpenFile(request.fileName, kernelOpenBinary, kernelPermissionRead);
    if (held.file < 0) {
        return fltOpenFailed;
    }
    (void)kernelSeekFile(held.file, 0, 0);
    return fltOk;
}

int64_t lineBufferSize(const LoadRequest& request, int64_t spare) {
    const int32_t fileWidth = IMGFILTER_READ_FIELD(request.fileInfo, FltFileInfo, width);
    const int32_t bitmapWidth = IMGFILTER_READ_FIELD(request.bitmap, HostBitmap, width);
    // Held in 64 bits so that the product below cannot overflow: a width of 1,000,000,000 gives
    // 4,000,000,000, past the int32_t range.
    const int64_t widest = fileWidth > bitmapWidth ? fileWidth : bitmapWidth;
    return 4 * widest + spare;
}

bool obtainBuffers(LoadResources& held, uint32_t readBufferSize, int64_t bufferSize) {
    held.readBuffer = static_cast<uint8_t*>(kernelAlloc(readBufferSize));
    if (held.readBuffer == nullptr) {
        return false;
    }
    held.planeBuffer = obtainBuffer(bufferSize);
    if (held.planeBuffer == nullptr) {
        return false;
    }
    // Both line buffers have the same size, so a decoded line fits in either and can be copied
    // between them.
    held.lineBuffer = obtainBuffer(bufferSize);
    return held.lineBuffer != nullptr;
}

// Frees without null tests, so it may be called only once obtainBuffers has returned true.
int32_t releaseAll(const LoadResources& held, int32_t result) {
    (void)kernelFree(held.readBuffer);
    (void)kernelFree(held.lineBuffer);
    (void)kernelFree(held.planeBuffer);
    (void)kernelCloseFile(held.file);
    return result;
}

int32_t releaseWhileObtaining(const LoadResources& held, int32_t result) {
    (void)kernelCloseFile(held.file);
    if (held.readBuffer != nullptr) {
        (void)kernelFree(held.readBuffer);
    }
    // lineBuffer needs no such test: it is obtained last, so when obtaining fails it is still
    // null.
    if (held.planeBuffer != nullptr) {
        (void)kernelFree(held.planeBuffer);
    }
    return result;
}

void describeBitmapWith(HostBitmap* bitmap, int32_t colorCount, int32_t modeFlagOnEntry,
                        const PaletteEntry* entries) {
    IMGFILTER_WRITE_FIELD(bitmap, HostBitmap, colorCount, colorCount);
    IMGFILTER_WRITE_FIELD(bitmap, HostBitmap, palette,
                          colorCount > 0 ? kernelCreatePalette(entries, colorCount) : uintptr_t{0});
    IMGFILTER_WRITE_FIELD(bitmap, HostBitmap, rowOrder, 0);
    // Keeps an entry value of 0 or 1 and turns any other into 1, so 2 and -1 both become 1.
    IMGFILTER_WRITE_FIELD(bitmap, HostBitmap, modeFlag,
                          modeFlagOnEntry == 0 || modeFlagOnEntry == 1 ? modeFlagOnEntry : 1);
}

int32_t callLineCallback(const LoadRequest& request, uint8_t* line, int32_t index, int32_t height) {
    return request.lineCallback(request.fileInfo, request.bitmap, line, lineFlags(index, height),
                                index, 1, request.userData);
}

int32_t resultOf(LineOutcome outcome) {
    // Whatever is not an overrun counts as a failed read, even complete, so callers test for
    // complete first, as deliverLines does.
    return outcome == LineOutcome::overrun ? fltLineOverrun : fltReadFailed;
}

}  // namespace imgfilter::load

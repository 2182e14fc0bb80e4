#include "reader/load_driver.h"

#include "filter/record_fields.h"
#include "imgformat/checked_size.h"
#include "imgformat/header.h"
#include "imgformat/scanline_codes.h"
#include "reader/byte_source.h"
#include "reader/line_decoder.h"
#include "reader/palette.h"
#include "reader/plane_merge.h"

namespace imgfilter {

namespace {

// What the request says, read once from the host's records.
struct LoadRequest {
    const char* fileName;
    HostBitmap* bitmap;
    LineCallback lineCallback;
    uintptr_t userData;
    uint32_t readBufferSize;
    FltFileInfo* fileInfo;
};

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

// The file, its three buffers and the input over them, for one call.
struct LoadResources {
    int32_t file = -1;
    uint8_t* readBuffer = nullptr;
    uint8_t* planeBuffer = nullptr;
    uint8_t* lineBuffer = nullptr;
};

// The release order after the buffers are held: the three buffers, then
// the file.
int32_t releaseAll(const LoadResources& held, int32_t result) {
    (void)kernelFree(held.readBuffer);
    (void)kernelFree(held.lineBuffer);
    (void)kernelFree(held.planeBuffer);
    (void)kernelCloseFile(held.file);
    return result;
}

// The release order while buffers are being obtained: the file first,
// then the buffers already obtained.
int32_t releaseWhileObtaining(const LoadResources& held, int32_t result) {
    (void)kernelCloseFile(held.file);
    if (held.readBuffer != nullptr) {
        (void)kernelFree(held.readBuffer);
    }
    if (held.planeBuffer != nullptr) {
        (void)kernelFree(held.planeBuffer);
    }
    return result;
}

uint8_t* obtainBuffer(int64_t size) {
    if (!fitsKernelSize(size)) {
        return nullptr;  // the kernel cannot be asked for it
    }
    return static_cast<uint8_t*>(kernelAlloc(static_cast<uint32_t>(size)));
}

// Sets colorCount, palette, rowOrder and modeFlag of the host's bitmap.
void describeBitmap(HostBitmap* bitmap, int32_t depth, int32_t modeFlagOnEntry,
                    PaletteEntry* entries) {
    const int32_t colorCount = buildPalette(depth, entries);
    IMGFILTER_WRITE_FIELD(bitmap, HostBitmap, colorCount, colorCount);
    IMGFILTER_WRITE_FIELD(bitmap, HostBitmap, palette, kernelCreatePalette(entries, colorCount));
    IMGFILTER_WRITE_FIELD(bitmap, HostBitmap, rowOrder, 0);
    IMGFILTER_WRITE_FIELD(bitmap, HostBitmap, modeFlag,
                          modeFlagOnEntry == 0 || modeFlagOnEntry == 1 ? modeFlagOnEntry : 1);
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

int32_t resultOf(LineOutcome outcome) {
    return outcome == LineOutcome::overrun ? fltLineOverrun : fltReadFailed;
}

// Decodes, merges and delivers every line. Returns fltOk or the result
// that ends the load.
int32_t deliverLines(const LoadRequest& request, ByteSource& source, const LoadResources& held,
                     int32_t depth, int32_t lineLength, uint32_t patternLength) {
    const int32_t width = IMGFILTER_READ_FIELD(request.fileInfo, FltFileInfo, width);
    const int32_t height = IMGFILTER_READ_FIELD(request.fileInfo, FltFileInfo, height);
    uint8_t* decoded = depth == 1 ? held.lineBuffer : held.planeBuffer;
    for (int32_t index = 0; index < height; ++index) {
        const LineOutcome outcome = decodeLine(source, decoded, lineLength, patternLength);
        if (outcome != LineOutcome::complete) {
            return resultOf(outcome);
        }
        if (depth == 4) {
            mergeFourPlanes(held.planeBuffer, held.lineBuffer, width);
        } else if (depth == 8) {
            mergeEightPlanes(held.planeBuffer, held.lineBuffer, width);
        }
        const int32_t result =
            request.lineCallback(request.fileInfo, request.bitmap, held.lineBuffer,
                                 lineFlags(index, height), index, 1, request.userData);
        if (result != fltOk) {
            return result;
        }
    }
    return fltOk;
}

}  // namespace

int32_t loadFile(const FltLoadRequest* rawRequest) {
    if (rawRequest == nullptr) {
        return fltBadFormat;
    }
    const LoadRequest request = readRequest(rawRequest);
    if (request.bitmap == nullptr || request.fileInfo == nullptr ||
        request.lineCallback == nullptr) {
        return fltBadFormat;
    }

    const int32_t modeFlagOnEntry = IMGFILTER_READ_FIELD(request.bitmap, HostBitmap, modeFlag);
    PaletteEntry paletteEntries[paletteCapacity] = {};

    if (!isHostDepth(IMGFILTER_READ_FIELD(request.bitmap, HostBitmap, bitsPerPixel))) {
        return fltBadDepth;
    }
    if (IMGFILTER_READ_FIELD(request.fileInfo, FltFileInfo, format) != fltFormatImg) {
        return fltBadFormat;
    }
    // The first load must at least hold the header bytes the loader takes.
    if (request.readBufferSize < loaderHeaderBytes) {
        return fltBadFormat;
    }

    LoadResources held;
    held.file = kernelOpenFile(request.fileName, kernelOpenBinary, kernelPermissionRead);
    if (held.file < 0) {
        return fltOpenFailed;
    }
    (void)kernelSeekFile(held.file, 0, 0);

    const int32_t depth = IMGFILTER_READ_FIELD(request.fileInfo, FltFileInfo, bitsPerPixel);
    const int32_t fileWidth = IMGFILTER_READ_FIELD(request.fileInfo, FltFileInfo, width);
    const int64_t lineLength = decodedLineLength(depth, fileWidth);
    if (depth != 1 && depth != 4 && depth != 8) {
        (void)kernelCloseFile(held.file);
        return fltBadFormat;
    }

    describeBitmap(request.bitmap, depth, modeFlagOnEntry, paletteEntries);

    const int32_t bitmapWidth = IMGFILTER_READ_FIELD(request.bitmap, HostBitmap, width);
    const int64_t widest = fileWidth > bitmapWidth ? fileWidth : bitmapWidth;
    const int64_t bufferSize = 4 * widest + 16;

    held.readBuffer = static_cast<uint8_t*>(kernelAlloc(request.readBufferSize));
    if (held.readBuffer == nullptr) {
        return releaseWhileObtaining(held, fltNoMemory);
    }
    held.planeBuffer = obtainBuffer(bufferSize);
    if (held.planeBuffer == nullptr) {
        return releaseWhileObtaining(held, fltNoMemory);
    }
    held.lineBuffer = obtainBuffer(bufferSize);
    if (held.lineBuffer == nullptr) {
        return releaseWhileObtaining(held, fltNoMemory);
    }

    ByteSource source{held.file, held.readBuffer, request.readBufferSize, 0, 0};
    source.noteLoad(kernelReadFile(held.file, held.readBuffer, request.readBufferSize));
    if (source.available < loaderHeaderBytes) {
        return releaseAll(held, fltReadFailed);
    }
    const uint32_t headerLength = headerLengthFromByte(held.readBuffer[headerOffset::headerWords + 1]);
    const uint32_t patternLength = (static_cast<uint32_t>(held.readBuffer[headerOffset::patternLength]) << 8) |
                                   held.readBuffer[headerOffset::patternLength + 1];
    if (request.readBufferSize <= headerLength) {
        return releaseAll(held, fltBadFormat);  // the first code would lie outside the buffer
    }
    source.position = headerLength;

    // bufferSize fits 32 bits here, so the line length, which never
    // exceeds it, fits an int32.
    const int32_t result = deliverLines(request, source, held, depth,
                                        static_cast<int32_t>(lineLength), patternLength);
    return releaseAll(held, result);
}

}  // namespace imgfilter

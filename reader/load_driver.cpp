// fltLoad as the exact profile reads files.
#include "reader/load_driver.h"

#include "filter/record_fields.h"
#include "imgformat/byte_order.h"
#include "imgformat/header.h"
#include "imgformat/scanline_codes.h"
#include "reader/byte_source.h"
#include "reader/line_decoder.h"
#include "reader/load_steps.h"
#include "reader/palette.h"
#include "reader/plane_merge.h"

namespace imgfilter {

namespace {

using load::callLineCallback;
using load::LoadRequest;
using load::LoadResources;
using load::releaseAll;
using load::releaseWhileObtaining;
using load::resultOf;

// The exact profile's bitmap: the module's own palette of the depth.
void describeBitmap(HostBitmap* bitmap, int32_t depth, int32_t modeFlagOnEntry,
                    PaletteEntry* entries) {
    load::describeBitmapWith(bitmap, buildPalette(depth, entries), modeFlagOnEntry, entries);
}

// Decodes, merges and delivers every line. Returns fltOk or the result
// that ends the load.
int32_t deliverLines(const LoadRequest& request, ByteSource& source, const LoadResources& held,
                     int32_t depth, int32_t lineLength, uint32_t patternLength) {
    const int32_t width = IMGFILTER_READ_FIELD(request.fileInfo, FltFileInfo, width);
    const int32_t height = IMGFILTER_READ_FIELD(request.fileInfo, FltFileInfo, height);
    uint8_t* decoded = depth == 1 ? held.lineBuffer : held.planeBuffer;
    LineCodeState state;
    for (int32_t index = 0; index < height; ++index) {
        const LineOutcome outcome =
            decodeLine<exactProfile>(source, decoded, lineLength, patternLength, state);
        if (outcome != LineOutcome::complete) {
            return resultOf(outcome);
        }
        if (depth == 4) {
            mergeFourPlanes(held.planeBuffer, held.lineBuffer, width);
        } else if (depth == 8) {
            mergeEightPlanes(held.planeBuffer, held.lineBuffer, width);
        }
        const int32_t result = callLineCallback(request, held.lineBuffer, index, height);
        if (result != fltOk) {
            return result;
        }
    }
    return fltOk;
}

}  // namespace

template <>
int32_t loadFile<exactProfile>(const FltLoadRequest* rawRequest) {
    LoadRequest request{};
    int32_t modeFlagOnEntry = 0;
    LoadResources held;
    PaletteEntry paletteEntries[paletteCapacity] = {};
    const int32_t opened = load::openRequestedFile(rawRequest, request, modeFlagOnEntry, held);
    if (opened != fltOk) {
        return opened;
    }

    const int32_t depth = IMGFILTER_READ_FIELD(request.fileInfo, FltFileInfo, bitsPerPixel);
    const int32_t fileWidth = IMGFILTER_READ_FIELD(request.fileInfo, FltFileInfo, width);
    const int64_t lineLength = decodedLineLength(depth, fileWidth);
    if (depth != 1 && depth != 4 && depth != 8) {
        (void)kernelCloseFile(held.file);
        return fltBadFormat;
    }

    describeBitmap(request.bitmap, depth, modeFlagOnEntry, paletteEntries);

    const int64_t bufferSize = load::lineBufferSize(request, 16);

    if (!load::obtainBuffers(held, request.readBufferSize, bufferSize)) {
        return releaseWhileObtaining(held, fltNoMemory);
    }

    ByteSource source{held.file, held.readBuffer, request.readBufferSize, 0, 0};
    source.noteLoad(kernelReadFile(held.file, held.readBuffer, request.readBufferSize));
    if (source.available < loaderHeaderBytes) {
        return releaseAll(held, fltReadFailed);
    }
    const uint32_t headerLength =
        headerLengthFromByte(held.readBuffer[headerOffset::headerWords + 1]);
    const uint32_t patternLength = readBigEndian16(held.readBuffer + headerOffset::patternLength);
    if (request.readBufferSize <= headerLength) {
        return releaseAll(held, fltBadFormat);  // the first code would lie outside the buffer
    }
    source.position = headerLength;

    // bufferSize fits 32 bits here, so the line length, which never
    // exceeds it, fits an int32.
    const int32_t result =
        deliverLines(request, source, held, depth, static_cast<int32_t>(lineLength), patternLength);
    return releaseAll(held, result);
}

}  // namespace imgfilter

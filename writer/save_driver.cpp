#include "writer/save_driver.h"

#include "filter/record_fields.h"
#include "imgformat/header.h"
#include "writer/output_buffer.h"
#include "writer/row_encoder.h"

namespace imgfilter {

namespace {

// The largest width and height the header's 16-bit words can describe.
constexpr int32_t largestSide = 65535;

constexpr int32_t createFlags =
    kernelOpenBinary | kernelOpenTruncate | kernelOpenCreate | kernelOpenReadWrite;

// What the request says, read once from the host's records. hostBlock is
// not here: its address goes to the host, and its value is read afresh
// before every fetchRow.
struct SaveRequest {
    const char* fileName;
    HostBitmap* bitmap;
    int32_t bitsPerPixel;
    uintptr_t hostParam1;
    uintptr_t hostParam2;
    PrepareRowsRoutine prepareRows;
    ReleaseRowsRoutine releaseRows;
    FetchRowRoutine fetchRow;
};

SaveRequest readRequest(const FltSaveRequest* request) {
    return SaveRequest{IMGFILTER_READ_FIELD(request, FltSaveRequest, fileName),
                       IMGFILTER_READ_FIELD(request, FltSaveRequest, bitmap),
                       IMGFILTER_READ_FIELD(request, FltSaveRequest, bitsPerPixel),
                       IMGFILTER_READ_FIELD(request, FltSaveRequest, hostParam1),
                       IMGFILTER_READ_FIELD(request, FltSaveRequest, hostParam2),
                       IMGFILTER_READ_FIELD(request, FltSaveRequest, prepareRows),
                       IMGFILTER_READ_FIELD(request, FltSaveRequest, releaseRows),
                       IMGFILTER_READ_FIELD(request, FltSaveRequest, fetchRow)};
}

bool fitsHeader(int32_t side) { return side >= 0 && side <= largestSide; }

// The values prepareRows sets, handed back to the host on every later call.
struct RowConversion {
    uintptr_t rowState = 0;
    uint8_t* rowBuffer = nullptr;
    uint8_t* rowRecord = nullptr;
};

// Ends the host's row conversion: the last act of every way out after
// prepareRows has been called. Its result is ignored.
int32_t releaseRows(const SaveRequest& request, uintptr_t* hostBlock, RowConversion& rows,
                    int32_t result) {
    (void)request.releaseRows(request.bitmap, &rows.rowState, hostBlock, &rows.rowBuffer,
                              &rows.rowRecord);
    return result;
}

// The release order once the output buffer is held: the buffer, the file,
// then the row conversion.
int32_t releaseAll(const SaveRequest& request, uintptr_t* hostBlock, RowConversion& rows,
                   int32_t file, uint8_t* buffer, int32_t result) {
    (void)kernelFree(buffer);
    (void)kernelCloseFile(file);
    return releaseRows(request, hostBlock, rows, result);
}

// Fetches and encodes every row in the bitmap's row order. Returns fltOk,
// fltWriteFailed, or fetchRow's result when it was not 1.
int32_t encodeRows(const SaveRequest& request, FltSaveRequest* rawRequest,
                   const RowConversion& rows, int32_t width, int32_t height, Polarity polarity,
                   OutputBuffer& output) {
    // width is at most 65535 here, so this cannot overflow.
    const int32_t rowLength = (width + 7) / 8;
    const bool bottomUp =
        IMGFILTER_READ_FIELD(request.bitmap, HostBitmap, rowOrder) == fltRowOrderBottomUp;
    const int32_t first = bottomUp ? height - 1 : 0;
    const int32_t end = bottomUp ? -1 : height;
    const int32_t step = bottomUp ? -1 : 1;
    for (int32_t row = first; row != end; row += step) {
        const uintptr_t hostBlock = IMGFILTER_READ_FIELD(rawRequest, FltSaveRequest, hostBlock);
        const int32_t fetched =
            request.fetchRow(request.bitmap, rows.rowState, rows.rowBuffer, row, 1, hostBlock,
                             request.hostParam1, request.hostParam2, rows.rowRecord);
        if (fetched != fltOk) {
            return fetched;  // what is still in the buffer is not written
        }
        if (encodeRow(rows.rowBuffer, rowLength, polarity, output) == WriteOutcome::failed) {
            return fltWriteFailed;
        }
    }
    return fltOk;
}

}  // namespace

int32_t saveFile(FltSaveRequest* rawRequest) {
    // Requests the module cannot carry out are refused before any host
    // routine is called and before any file is created or emptied.
    if (rawRequest == nullptr) {
        return fltBadFormat;
    }
    const SaveRequest request = readRequest(rawRequest);
    if (request.bitsPerPixel != 1) {
        return fltBadDepth;
    }
    if (request.bitmap == nullptr || request.prepareRows == nullptr ||
        request.releaseRows == nullptr || request.fetchRow == nullptr) {
        return fltBadFormat;
    }
    // Read once, here: the header, the row length and the row count all
    // come from these two values. A side the header's 16-bit words cannot
    // hold is refused; a negative height would also never end the rows.
    const int32_t width = IMGFILTER_READ_FIELD(request.bitmap, HostBitmap, width);
    const int32_t height = IMGFILTER_READ_FIELD(request.bitmap, HostBitmap, height);
    if (!fitsHeader(width) || !fitsHeader(height)) {
        return fltBadFormat;
    }

    uintptr_t* const hostBlock =
        fieldAddress<uintptr_t>(rawRequest, offsetof(FltSaveRequest, hostBlock));
    RowConversion rows;
    const int32_t prepared = request.prepareRows(
        request.bitmap, &rows.rowState, request.bitsPerPixel, hostBlock, &rows.rowBuffer, 1,
        request.hostParam1, request.hostParam2, &rows.rowRecord);
    if (prepared < 1) {
        return releaseRows(request, hostBlock, rows, prepared);
    }
    // A host that reports success without the record or the row buffer it
    // promised would make the module read through a null pointer.
    if (rows.rowRecord == nullptr || (rows.rowBuffer == nullptr && width > 0)) {
        return releaseRows(request, hostBlock, rows, fltBadFormat);
    }
    const Polarity polarity = rows.rowRecord[fltRowRecordPolarityOffset] == 0
                                  ? Polarity::unchanged
                                  : Polarity::complemented;

    const int32_t file = kernelOpenFile(request.fileName, createFlags, kernelPermissionWrite);
    if (file < 0) {
        return releaseRows(request, hostBlock, rows, fltCreateFailed);
    }
    auto* const buffer =
        static_cast<uint8_t*>(kernelAlloc(static_cast<uint32_t>(outputBufferSize)));
    if (buffer == nullptr) {
        (void)kernelCloseFile(file);
        return releaseRows(request, hostBlock, rows, fltNoMemory);
    }

    writeSavedHeader(buffer, IMGFILTER_READ_FIELD(request.bitmap, HostBitmap, resolution), width,
                     height);
    OutputBuffer output(file, buffer, savedHeaderLength);
    int32_t result = encodeRows(request, rawRequest, rows, width, height, polarity, output);
    if (result == fltOk && output.writeRest() == WriteOutcome::failed) {
        result = fltWriteFailed;
    }
    return releaseAll(request, hostBlock, rows, file, buffer, result);
}

}  // namespace imgfilter

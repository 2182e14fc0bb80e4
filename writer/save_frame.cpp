/*
 * Runs a save around a coding routine that the caller supplies. checkRequest copies the request's
 * fields and refuses what cannot be saved. runSave then opens the host's row conversion, creates
 * the file and allocates one memory block, in that order, and releases them in reverse. Between
 * the two, the coding routine pulls rows through a RowFetcher and pushes its codes through an
 * OutputBuffer. checkRequest has to come first, because runSave calls the request's routines
 * without testing them for null.
 */
#include "writer/save_frame.h"

#include "filter/record_fields.h"

namespace imgfilter {

namespace {

// The largest width and height the header's 16-bit words can describe.
constexpr int32_t largestSide = 65535;

// Opening with these flags empties an existing file, so the open must stay behind every refusal
// that can be made earlier.
constexpr int32_t createFlags =
    kernelOpenBinary | kernelOpenTruncate | kernelOpenCreate | kernelOpenReadWrite;

// The values are matched to SaveRequest's members by position. Swapping two of the same type, such
// as hostParam1 and hostParam2, would still compile.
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
    // The zero and null starting values let runSave notice a pointer that prepareRows never set,
    // and give releaseRows defined values after a failed prepareRows.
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

// The release order once the memory is held: the memory, the file, then
// the row conversion.
int32_t releaseAll(const SaveRequest& request, uintptr_t* hostBlock, RowConversion& rows,
                   int32_t file, uint8_t* memory, int32_t result) {
    (void)kernelFree(memory);
    (void)kernelCloseFile(file);
    return releaseRows(request, hostBlock, rows, result);
}

}  // namespace

CheckedRequest checkRequest(const FltSaveRequest* rawRequest, bool (*writesDepth)(int32_t depth)) {
    CheckedRequest checked{};
    if (rawRequest == nullptr) {
        checked.refusal = fltBadFormat;
        return checked;
    }
    checked.request = readRequest(rawRequest);
    const SaveRequest& request = checked.request;
    // The depth is judged before the pointers, so a request with both a bad depth and a null
    // bitmap gets fltBadDepth.
    if (!writesDepth(request.bitsPerPixel)) {
        checked.refusal = fltBadDepth;
        return checked;
    }
    // The sides below are read through bitmap, so this test must precede them.
    if (request.bitmap == nullptr || request.prepareRows == nullptr ||
        request.releaseRows == nullptr || request.fetchRow == nullptr) {
        checked.refusal = fltBadFormat;
        return checked;
    }
    checked.width = IMGFILTER_READ_FIELD(request.bitmap, HostBitmap, width);
    checked.height = IMGFILTER_READ_FIELD(request.bitmap, HostBitmap, height);
    checked.refusal = fitsHeader(checked.width) && fitsHeader(checked.height) ? fltOk : fltBadFormat;
    return checked;
}

// Keeps a reference to checked.request, so the CheckedRequest must outlive the fetcher. It reads
// rowRecord at once, which must not be null; any nonzero polarity byte means complemented.
RowFetcher::RowFetcher(const CheckedRequest& checked, FltSaveRequest* rawRequest,
                       uintptr_t rowState, uint8_t* rowBuffer, uint8_t* rowRecord)
        : request_(checked.request),
          rawRequest_(rawRequest),
          rowState_(rowState),
          rowBuffer_(rowBuffer),
          rowRecord_(rowRecord),
          polarity_(rowRecord[fltRowRecordPolarityOffset] == 0 ? Polarity::unchanged
                                                               : Polarity::complemented),
          width_(checked.width),
          height_(checked.height),
          bottomUp_(IMGFILTER_READ_FIELD(checked.request.bitmap, HostBitmap, rowOrder) ==
                    fltRowOrderBottomUp) {}

int32_t RowFetcher::fetch(int32_t n) const {
    // With height 10 and bottom-up order, n = 0 gives row 9 and n = 9 gives row 0. n is not
    // range-checked here.
    const int32_t row = bottomUp_ ? height_ - 1 - n : n;
    const uintptr_t hostBlock = IMGFILTER_READ_FIELD(rawRequest_, FltSaveRequest, hostBlock);
    return request_.fetchRow(request_.bitmap, rowState_, rowBuffer_, row, 1, hostBlock,
                             request_.hostParam1, request_.hostParam2, rowRecord_);
}

int32_t runSave(const CheckedRequest& checked, FltSaveRequest* rawRequest, uint32_t workBytes,
                CodePicture code, void* context) {
    const SaveRequest& request = checked.request;
    // This points into the host's own record, not at a copy, so a value stored there by
    // prepareRows is what fetch later reads.
    uintptr_t* const hostBlock =
        fieldAddress<uintptr_t>(rawRequest, offsetof(FltSaveRequest, hostBlock));
    RowConversion rows;
    const int32_t prepared = request.prepareRows(
        request.bitmap, &rows.rowState, request.bitsPerPixel, hostBlock, &rows.rowBuffer, 1,
        request.hostParam1, request.hostParam2, &rows.rowRecord);
    // A result of 0 or less becomes the save's result unchanged, and the conversion is still
    // released although it did not start.
    if (prepared < 1) {
        return releaseRows(request, hostBlock, rows, prepared);
    }
    // A host that reports success without the record or the row buffer it
    // promised would make the module read through a null pointer.
    if (rows.rowRecord == nullptr || (rows.rowBuffer == nullptr && checked.width > 0)) {
        return releaseRows(request, hostBlock, rows, fltBadFormat);
    }
    const RowFetcher fetcher(checked, rawRequest, rows.rowState, rows.rowBuffer, rows.rowRecord);

    // Opened only after the row conversion succeeded, so a failing prepareRows leaves an existing
    // file untouched.
    const int32_t file = kernelOpenFile(request.fileName, createFlags, kernelPermissionWrite);
    if (file < 0) {
        return releaseRows(request, hostBlock, rows, fltCreateFailed);
    }
    // The caller keeps workBytes small enough that the sum is a kernel size.
    auto* const memory = static_cast<uint8_t*>(
        kernelAlloc(static_cast<uint32_t>(outputBufferSize) + workBytes));
    if (memory == nullptr) {
        (void)kernelCloseFile(file);
        return releaseRows(request, hostBlock, rows, fltNoMemory);
    }

    OutputBuffer output(file, memory, 0);
    // The block's first outputBufferSize bytes belong to output and the work area follows. With
    // workBytes 0 the work pointer is one past the end and must not be dereferenced.
    int32_t result = code(context, fetcher, output, memory + outputBufferSize, workBytes);
    // The remainder is written only after a successful coding run; otherwise the first failure is
    // kept and the buffered bytes are dropped.
    if (result == fltOk && output.writeRest() == WriteOutcome::failed) {
        result = fltWriteFailed;
    }
    return releaseAll(request, hostBlock, rows, file, memory, result);
}

}  // namespace imgfilter

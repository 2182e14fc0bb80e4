// What every save driver does the same way around its own coding: the
// request read once, the refusals made before any host routine, the host's
// row conversion opened and ended, the file created, the working memory
// held, the rows fetched in the bitmap's order, and the releases in their
// one order (the memory, the file, then releaseRows last).
//
// A driver checks the request (checkRequest, with its own depths and
// checks), then hands runSave the bytes of working memory it needs and a
// routine that codes the picture into that memory and the file. runSave
// makes every call before and after that routine, on every way out.
#ifndef IMGFILTER_WRITER_SAVE_FRAME_H
#define IMGFILTER_WRITER_SAVE_FRAME_H

#include <cstdint>

#include "filter/records.h"
#include "writer/output_buffer.h"
#include "writer/row_encoder.h"

namespace imgfilter {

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

// A request as the checks left it: the sides are read once, here, and the
// header, the row lengths and the row count all come from these values.
struct CheckedRequest {
    SaveRequest request;
    int32_t width;
    int32_t height;
    // fltOk, or what the save is refused with before anything is called.
    int32_t refusal;
};

// Reads the request and makes the refusals every driver makes, in this
// order: a null request (fltBadFormat); a depth the driver does not write
// (fltBadDepth); a null bitmap or row routine (fltBadFormat); a width or
// height outside 0 to 65535, which the header's 16-bit words cannot hold
// (fltBadFormat; a negative height would also never end the rows).
[[nodiscard]] CheckedRequest checkRequest(const FltSaveRequest* rawRequest,
                                          bool (*writesDepth)(int32_t depth));

// The save under way, as the coding routine sees it once the file is
// created and the memory held.
class RowFetcher {
public:
    RowFetcher(const CheckedRequest& checked, FltSaveRequest* rawRequest, uintptr_t rowState,
               uint8_t* rowBuffer, uint8_t* rowRecord);

    // Fetches the n-th row in the bitmap's row order (n from 0 to height - 1:
    // row n, or row height - 1 - n when HostBitmap.rowOrder is 2) into
    // rowBuffer(). Returns fetchRow's result: 1 when the row is there.
    [[nodiscard]] int32_t fetch(int32_t n) const;

    [[nodiscard]] const uint8_t* rowBuffer() const { return rowBuffer_; }
    // Read once, right after prepareRows: the byte at offset 10 of the row
    // record.
    [[nodiscard]] Polarity polarity() const { return polarity_; }
    [[nodiscard]] int32_t width() const { return width_; }
    [[nodiscard]] int32_t height() const { return height_; }
    [[nodiscard]] int32_t bitsPerPixel() const { return request_.bitsPerPixel; }
    [[nodiscard]] const HostBitmap* bitmap() const { return request_.bitmap; }

private:
    const SaveRequest& request_;
    FltSaveRequest* rawRequest_;
    uintptr_t rowState_;
    uint8_t* rowBuffer_;
    uint8_t* rowRecord_;
    Polarity polarity_;
    int32_t width_;
    int32_t height_;
    bool bottomUp_;
};

// Codes the picture: fetches every row through `rows`, writes through
// `output` (the 32768-byte buffer at the start of the working memory,
// empty) and may use the rest of the working memory, `workBytes` at
// `work`. Returns fltOk once everything is stored in `output`, or the
// result the save ends with (fltWriteFailed, a fetchRow result).
using CodePicture = int32_t (*)(void* context, const RowFetcher& rows, OutputBuffer& output,
                                uint8_t* work, uint32_t workBytes);

// Runs a checked request: prepareRows, the file created, one kernelAlloc
// of outputBufferSize + workBytes bytes, `code`, the final write of what
// the output buffer holds, and the releases. Returns fltOk, a failure code
// or the host routine's result that ended the save.
[[nodiscard]] int32_t runSave(const CheckedRequest& checked, FltSaveRequest* rawRequest,
                              uint32_t workBytes, CodePicture code, void* context);

}  // namespace imgfilter

#endif

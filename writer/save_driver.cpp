#include "writer/save_driver.h"

#include "filter/record_fields.h"
#include "imgformat/header.h"
#include "writer/output_buffer.h"
#include "writer/row_encoder.h"
#include "writer/save_frame.h"

namespace imgfilter {

namespace {

bool writesOnePlane(int32_t depth) { return depth == 1; }

// The 16-byte header, then every row in the bitmap's row order, each coded
// by the row encoder. Returns fltOk, fltWriteFailed, or fetchRow's result
// when it was not 1.
int32_t codeOnePlanePicture(void* /*context*/, const RowFetcher& rows, OutputBuffer& output,
                            uint8_t* /*work*/, uint32_t /*workBytes*/) {
    writeSavedHeader(output.cursor(), IMGFILTER_READ_FIELD(rows.bitmap(), HostBitmap, resolution),
                     rows.width(), rows.height());
    output.advance(savedHeaderLength);
    // width is at most 65535 here, so this cannot overflow.
    const int32_t rowLength = (rows.width() + 7) / 8;
    for (int32_t n = 0; n < rows.height(); ++n) {
        const int32_t fetched = rows.fetch(n);
        if (fetched != fltOk) {
            return fetched;  // what is still in the buffer is not written
        }
        if (encodeRow(rows.rowBuffer(), rowLength, rows.polarity(), output) ==
            WriteOutcome::failed) {
            return fltWriteFailed;
        }
    }
    return fltOk;
}

}  // namespace

int32_t saveFile(FltSaveRequest* rawRequest) {
    // Requests the module cannot carry out are refused before any host
    // routine is called and before any file is created or emptied.
    const CheckedRequest checked = checkRequest(rawRequest, &writesOnePlane);
    if (checked.refusal != fltOk) {
        return checked.refusal;
    }
    return runSave(checked, rawRequest, 0, &codeOnePlanePicture, nullptr);
}

}  // namespace imgfilter

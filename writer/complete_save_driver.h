// The save driver behind the complete module's fltSave: 1, 2, 4, 8 or 24
// bits a pixel, the host's palette in an XIMG header, every unit of a line
// in its shortest coding, identical lines replicated (writer/saved_lines.h,
// writer/saved_header.h, writer/line_writer.h).
#ifndef IMGFILTER_WRITER_COMPLETE_SAVE_DRIVER_H
#define IMGFILTER_WRITER_COMPLETE_SAVE_DRIVER_H

#include <cstdint>

#include "filter/records.h"

namespace imgfilter {

// Writes the request's bitmap at FltSaveRequest.bitsPerPixel, the rows
// delivered by the host's prepareRows / fetchRow / releaseRows at that
// depth. Returns fltOk, a failure code, or the host routine's result that
// ended the save.
[[nodiscard]] int32_t saveCompleteFile(FltSaveRequest* request);

}  // namespace imgfilter

#endif

// The save driver behind fltSave.
#ifndef IMGFILTER_WRITER_SAVE_DRIVER_H
#define IMGFILTER_WRITER_SAVE_DRIVER_H

#include <cstdint>

#include "filter/records.h"

namespace imgfilter {

// Writes the request's bitmap as a one-plane IMG file, the rows delivered
// by the host's prepareRows / fetchRow / releaseRows. Returns fltOk, a
// failure code, or the host routine's result that ended the save.
[[nodiscard]] int32_t saveFile(FltSaveRequest* request);

}  // namespace imgfilter

#endif

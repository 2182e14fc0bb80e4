// The load driver behind fltLoad.
#ifndef IMGFILTER_READER_LOAD_DRIVER_H
#define IMGFILTER_READER_LOAD_DRIVER_H

#include <cstdint>

#include "filter/records.h"

namespace imgfilter {

// Opens the file named in the request, describes the bitmap and its
// palette, and hands every line to the line callback. Returns fltOk, a
// failure code, or the callback's result when it was not 1.
[[nodiscard]] int32_t loadFile(const FltLoadRequest* request);

}  // namespace imgfilter

#endif

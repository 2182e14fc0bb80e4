// The load driver behind fltLoad.
#ifndef IMGFILTER_READER_LOAD_DRIVER_H
#define IMGFILTER_READER_LOAD_DRIVER_H

#include <cstdint>

#include "filter/records.h"
#include "reader/reading_profile.h"

namespace imgfilter {

// Opens the file named in the request, describes the bitmap and its
// palette, and hands every line to the line callback. Returns fltOk, a
// failure code, or the callback's result when it was not 1.
//
// The complete profile reads the whole header from the file (its variant,
// plane count and palette), refuses a file whose delivered depth is not
// FltFileInfo's with fltBadFormat, describes the bitmap once the header is
// read, and hands each line to the callback as often as vertical
// replication asks, never more than FltFileInfo.height lines in all.
//
// Each library holds the load of its own profile; a program that links
// the module's objects for testing holds both. Without a profile named,
// the exact one: a default argument rather than an inline wrapper, whose
// body would make the complete library's objects instantiate the exact
// profile's load.
template <ReadingProfile profile = exactProfile>
[[nodiscard]] int32_t loadFile(const FltLoadRequest* request);

}  // namespace imgfilter

#endif

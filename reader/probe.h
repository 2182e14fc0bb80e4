// The header probe behind fltInfo.
#ifndef IMGFILTER_READER_PROBE_H
#define IMGFILTER_READER_PROBE_H

#include <cstdint>

#include "filter/records.h"
#include "reader/reading_profile.h"

namespace imgfilter {

// Seeks the host's handle to the start, reads 20 bytes and, when they form
// an accepted header, fills the FltFileInfo. Returns fltOk, fltReadFailed
// (the read gave other than 20 bytes) or fltBadFormat; on failure the
// record is untouched. The handle stays open wherever the read left it.
// The complete profile accepts every header it reads (16 bytes suffice) and
// gives the depth of the lines it will deliver: 1, 4, 8 or 24. Each
// library holds the probe of its own profile; without a profile named,
// the exact one.
template <ReadingProfile profile = exactProfile>
[[nodiscard]] int32_t probeFile(const FltInfoRequest* request);

}  // namespace imgfilter

#endif

// Merging decoded bit planes into packed pixel indices.
//
// Four planes lie end to end, w bits each, not padded to bytes; plane 0
// gives the most significant bit of the 4-bit index. Eight planes are each
// padded to (w + 7) / 8 bytes; plane 0 gives the least significant bit.
#ifndef IMGFILTER_READER_PLANE_MERGE_H
#define IMGFILTER_READER_PLANE_MERGE_H

#include <cstdint>

namespace imgfilter {

// Fills the first (width + 1) / 2 bytes of line, two pixels a byte, the even
// pixel in the high half; an odd width leaves the last low half 0.
void mergeFourPlanes(const uint8_t* planes, uint8_t* line, int32_t width);

// Fills the first width bytes of line, one pixel a byte.
void mergeEightPlanes(const uint8_t* planes, uint8_t* line, int32_t width);

}  // namespace imgfilter

#endif

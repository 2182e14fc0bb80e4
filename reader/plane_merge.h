// Merging decoded bit planes into packed pixel indices.
//
// Four planes lie end to end, w bits each, not padded to bytes; plane 0
// gives the most significant bit of the 4-bit index. Eight planes are each
// padded to (w + 7) / 8 bytes; plane 0 gives the least significant bit.
#ifndef IMGFILTER_READER_PLANE_MERGE_H
#define IMGFILTER_READER_PLANE_MERGE_H

#include <cstdint>

#include "imgformat/extended_header.h"

namespace imgfilter {

// Fills the first (width + 1) / 2 bytes of line, two pixels a byte, the even
// pixel in the high half; an odd width leaves the last low half 0.
void mergeFourPlanes(const uint8_t* planes, uint8_t* line, int32_t width);

// Fills the first width bytes of line, one pixel a byte.
void mergeEightPlanes(const uint8_t* planes, uint8_t* line, int32_t width);

// The complete profile's layout: planeCount (1 to 8) planes, each padded
// to (width + 7) / 8 bytes, plane 0 giving bit 0 of the pixel value. One
// plane is copied as it stands; two to four fill (width + 1) / 2 bytes, two
// pixels a byte as mergeFourPlanes does; five to eight fill width bytes.
// The bits that pad a plane row never reach a pixel.
void mergePaddedPlanes(const uint8_t* planes, uint8_t* line, int32_t width, uint32_t planeCount);

// True-colour pixels in one of the layouts that imgformat/extended_header.h
// describes (chunky, or 15 bit planes) into width pixels of red, green and
// blue.
void convertTrueColour(const uint8_t* pixels, uint8_t* line, int32_t width, PixelLayout layout);

}  // namespace imgfilter

#endif

/*
 * The bytes of one line as the module delivers it: 1 bit a pixel, most
 * significant first; two pixels a byte, the first in the high half; one
 * byte a pixel; or three (red, green, blue) for true colour. Every host
 * takes it from here: the host library's sessions and its C API
 * (imghostLineBytes, which the Python package calls), and the page, whose
 * records.js web/tools/records_js.c prints from this header.
 *
 * C, and static inline, so that the C API, the C++ hosts and the browser
 * build's generator compile the very same definition. (The module keeps a
 * copy of its own: it uses nothing of the host.)
 */
#ifndef IMGFILTER_HOST_FACTS_LINE_BYTES_H
#define IMGFILTER_HOST_FACTS_LINE_BYTES_H

#include <stdint.h>

/* 1 for the bits per pixel of a delivered line: 1, 4, 8 or 24. */
static inline int imgfilterIsLineDepth(int32_t depth) {
    return depth == 1 || depth == 4 || depth == 8 || depth == 24;
}

/* (width * depth + 7) / 8, the bits of the line rounded up to whole bytes;
 * 0 for any other depth, a negative width, or a line of more than 2^63
 * bits. Worked out from width / 8 so that no step passes 64 bits. */
static inline int64_t imgfilterLineBytes(int32_t depth, int64_t width) {
    if (!imgfilterIsLineDepth(depth) || width < 0 || width > INT64_MAX / depth) {
        return 0;
    }
    return width / 8 * depth + (width % 8 * depth + 7) / 8;
}

#endif

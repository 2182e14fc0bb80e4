// The header of a picture the complete module saves:
//
//   depth  header                                              words
//   1      8 standard words, when the colours of written values 8
//          0 and 1 are white and black (or the host gives none)
//   1      else XIMG: "XIMG", colour model 0 (RGB), the 2 colours 17
//   2-8    XIMG with the 2^depth colours                       11 + 3 x 2^depth
//   24     XIMG without colours                                11
//
// The colours are the host's palette (HostBitmap.palette, colorCount
// entries: blue, green, red, 0), the missing ones black, each component in
// VDI units (0-1000) that read back as its 0-255 level. A plain 8-word
// header at 24 planes would read differently in other readers (FFmpeg
// groups those lines otherwise), so true colour always has the XIMG one.
#ifndef IMGFILTER_WRITER_SAVED_HEADER_H
#define IMGFILTER_WRITER_SAVED_HEADER_H

#include <cstdint>

#include "kernel/kernel_services.h"
#include "writer/row_encoder.h"
#include "writer/saved_lines.h"

namespace imgfilter {

// The palette the host gives: colorCount entries at HostBitmap.palette.
struct HostPalette {
    uintptr_t address;
    int32_t count;
};

// The colour of pixel value `value` in the host's palette: black past its
// entries.
[[nodiscard]] PaletteEntry hostColour(const HostPalette& palette, int32_t value);

// The most bytes a saved header takes: XIMG with 256 colours.
inline constexpr int32_t longestSavedHeader = 2 * (11 + 3 * 256);

// Writes the header of a picture of `layout` and `height` lines into
// `bytes` (room for longestSavedHeader) and returns its length in bytes.
// `polarity` says which delivered value a written 1-plane bit holds.
[[nodiscard]] int32_t writePictureHeader(uint8_t* bytes, const SavedLayout& layout, int32_t height,
                                         const HostPalette& palette, Polarity polarity,
                                         uint16_t patternLength, int32_t dotsPerInch);

}  // namespace imgfilter

#endif

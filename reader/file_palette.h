// The complete profile's palettes: the one a file's header carries, else
// the standard palette of its plane count.
#ifndef IMGFILTER_READER_FILE_PALETTE_H
#define IMGFILTER_READER_FILE_PALETTE_H

#include <cstdint>

#include "imgformat/extended_header.h"
#include "kernel/kernel_services.h"

namespace imgfilter {

// The largest palette a header carries: 256 colours of three words.
inline constexpr uint32_t longestHeaderPalette = 256 * 6;

// Bytes of the palette that `facts` locates in the header.
[[nodiscard]] uint32_t headerPaletteBytes(const HeaderFacts& facts);

// Fills entries (zeroed by the caller, 256 of them) for a file of
// `facts.planes` planes from the header's palette bytes (headerPaletteBytes
// of them; none when the header carries no palette) and returns the number
// of colours: 2^planes for 1 to 8 planes, 0 for true colour. Colours the
// header lacks come from the standard palette:
//   1 plane       0 white, 1 black
//   2 to 4        the 16 standard colours by pixel value: white, red, green,
//                 yellow, blue, magenta, cyan, light grey, dark grey, and
//                 the dark red to dark cyan of the same order, black
//   5 to 7        greys from white (0) to black (the largest value)
//   8             8- or 9-word header: 255 minus the value with its bits reversed
//                 (as other readers show them); any longer header: greys
//                 from white (0) to black (255), as files of those headers
//                 that also exist with a palette show
// A 9-word header whose ninth word says greyscale gives greys from white
// (0) to black (the largest value) for every plane count from 1 to 8.
[[nodiscard]] int32_t buildFilePalette(const HeaderFacts& facts, const uint8_t* paletteBytes,
                                       PaletteEntry* entries);

}  // namespace imgfilter

#endif

// The load's front end: whatever header a profile reads, made into the one
// description of the file (HeaderFacts) that the load driver and the
// decoders follow. A load asks its profile here, and nowhere else but in
// the line decoder's overrun rule.
#ifndef IMGFILTER_READER_FILE_DESCRIPTION_H
#define IMGFILTER_READER_FILE_DESCRIPTION_H

#include <cstdint>

#include "imgformat/extended_header.h"
#include "reader/byte_source.h"
#include "reader/file_palette.h"
#include "reader/load_steps.h"
#include "reader/reading_profile.h"

namespace imgfilter {

// A file's description and the palette bytes its header carries.
struct FileHeader {
    HeaderFacts facts;
    uint8_t palette[longestHeaderPalette];
};

// The depths a profile delivers, as FltFileInfo.bitsPerPixel gives them:
// 1, 4 and 8, and 24 (true colour) for a profile that reads every header.
template <ReadingProfile profile>
[[nodiscard]] constexpr bool deliversDepth(int32_t depth) {
    return depth == 1 || depth == 4 || depth == 8 || (profile.readsEveryHeader && depth == 24);
}

// The bytes each line buffer holds beyond 4 a pixel: room for a 32-plane
// line padded to whole 16-pixel groups where true colour is read.
template <ReadingProfile profile>
inline constexpr int64_t lineBufferSpare = profile.readsEveryHeader ? 64 : 16;

// Where a profile's palettes come from. The module's tables need only the
// depth, so a load describes its bitmap with them before it reads the
// file, as the original host sees; a file's palette waits for its header.
template <ReadingProfile profile>
inline constexpr PaletteSource paletteSourceOf =
    profile.usesFilePalettes ? PaletteSource::file : PaletteSource::moduleTables;

// Reads the header through `source`, which holds the file's first load,
// up to the first code of line 0, and describes the file into `header`:
// the header as the profile reads it, the sizes of the lines and their
// depth as the host's FltFileInfo gives them, and the profile's layout,
// palette and line repeats. Returns fltOk, fltReadFailed (the file ends
// inside what the header must hold) or fltBadFormat (a header the profile
// does not read, one that FltFileInfo does not describe, or the first code
// outside the read buffer).
//
// The exact profile takes only the header's length and pattern length
// from the file (its 8 leading bytes, in the first load), and the planes,
// sizes and layout from FltFileInfo; a profile that reads every header
// takes all of them from the header.
template <ReadingProfile profile>
[[nodiscard]] int32_t readFileDescription(ByteSource& source, const load::LoadRequest& request,
                                          FileHeader& header);

}  // namespace imgfilter

#endif

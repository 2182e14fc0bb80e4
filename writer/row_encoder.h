// The scan-line encoder: one row of a 1-bit image into IMG codes.
//
// A row is cut, left to right and looking forward only, into
//   - runs of 2 to 127 equal bytes: a solid run of zeros (code n), a solid
//     run of ones (0x80 + n), or a pattern run with a one-byte pattern
//     (0x00, n, pattern) for any other value;
//   - literal runs of 1 to 126 bytes (0x80, k, the k bytes) for the bytes
//     that start no run.
// Two equal neighbours always make a run, even inside a stretch of
// literals; a lone byte is always a literal, whatever its value; a stretch
// of equal bytes longer than 127 is cut from the left into runs of 127.
// No code spans two rows and nothing carries over from one row to the
// next. The codes decode to exactly the row's bytes in their written form.
//
// Polarity: the saved file holds every row byte either as delivered or
// complemented (0xFF - b). Runs are found on the bytes as delivered; the
// written form decides between the two solid runs and is what a pattern or
// literal carries.
#ifndef IMGFILTER_WRITER_ROW_ENCODER_H
#define IMGFILTER_WRITER_ROW_ENCODER_H

#include <cstdint>

#include "writer/output_buffer.h"

namespace imgfilter {

enum class Polarity : uint8_t { unchanged, complemented };

// Emits the codes of row[0, rowLength) into `output`. Never reads a byte
// at or past rowLength; a rowLength of 0 or less emits nothing. Allocates
// nothing. Returns failed as soon as a write of the full buffer fails;
// the rest of the row is then dropped.
WriteOutcome encodeRow(const uint8_t* row, int32_t rowLength, Polarity polarity,
                       OutputBuffer& output);

}  // namespace imgfilter

#endif

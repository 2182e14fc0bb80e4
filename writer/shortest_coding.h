// The shortest coding of one unit of a line: a plane row of a multi-plane
// line, the one row of a 1-plane line, or a chunky true-colour line.
//
// The codes are the ones every reader of the format decodes alike, within
// the limits every reader accepts:
//   - solid runs of 1 to 127 bytes of 0x00 (code n) or 0xFF (0x80 + n);
//   - pattern runs (0x00, k, the patternLength bytes) of 1 to 255 repeats;
//   - literal runs (0x80, k, the k bytes) of 1 to 255 bytes.
// No code reaches past the end of its unit. Of all the codings with these
// codes, the one made here is a shortest; when several are, which one is
// made is fixed by the unit's bytes alone.
//
// The bytes are coded as they stand: a caller that writes complemented
// rows complements them first.
#ifndef IMGFILTER_WRITER_SHORTEST_CODING_H
#define IMGFILTER_WRITER_SHORTEST_CODING_H

#include <cstdint>

#include "writer/output_buffer.h"

namespace imgfilter {

inline constexpr int32_t longestSolidRun = 127;
inline constexpr int32_t mostPatternRepeats = 255;
inline constexpr int32_t longestLiteralRun = 255;

// The working memory of the coding of units of up to `longestUnit` bytes,
// laid out in one block that the caller obtains (kernelAlloc) and frees.
// Nothing in it outlives a call; one block serves every unit of a save.
class CodingScratch {
public:
    // Bytes of the block for units of up to longestUnit bytes (0 to
    // 3 * 65536, a chunky line of the widest picture) and patterns of up
    // to patternLength bytes (1 to 255); 0 when they are out of that range.
    // A block sized for a pattern length serves every shorter one too.
    [[nodiscard]] static uint32_t blockBytes(int32_t longestUnit, int32_t patternLength);

    // `block` holds at least blockBytes(longestUnit, patternLength) bytes.
    CodingScratch(void* block, int32_t longestUnit, int32_t patternLength);

    // The length in bytes of the shortest coding of unit[0, length), length
    // at most longestUnit. Reads no byte at or past `length`. A length of 0
    // or less gives 0; one past longestUnit is the caller's error and
    // gives -1.
    [[nodiscard]] int64_t shortestLength(const uint8_t* unit, int32_t length);

    // Emits that coding into `output`. Returns failed as soon as a write of
    // the full buffer fails; the rest of the unit is then dropped. A length
    // past longestUnit emits nothing and gives failed.
    WriteOutcome emitShortest(const uint8_t* unit, int32_t length, OutputBuffer& output);

private:
    // The block (laid out in writer/shortest_coding.cpp) and what it was
    // sized for.
    void* block_;
    int32_t longestUnit_;
    int32_t patternLength_;
};

}  // namespace imgfilter

#endif

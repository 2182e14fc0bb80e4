// Image content for the benchmarks, in the classes that decide how fast a
// line codes and decodes, and a reference coder that turns it into IMG
// lines.
//
//   solid      long runs of 0x00 and 0xFF: solid-run codes of 127 bytes
//   pattern    long runs of one fill byte (0xAA, 0x88, ...): one-byte
//              pattern runs of 127 bytes
//   dithered   an ordered dither of a fast-changing gradient: the byte
//              changes every 8 bytes, so most codes are short pattern runs
//   literal    random bytes: literal runs of 126 bytes
//   mixed      a quarter of each of the above in every line
//
// Everything is generated from fixed seeds, so a run repeats exactly.
#ifndef IMGFILTER_BENCH_CONTENT_H
#define IMGFILTER_BENCH_CONTENT_H

#include <cstdint>
#include <string>

#include "bench/bench_kernel.h"

namespace imgfilter::bench {

enum class Content { solid, pattern, dithered, literal, mixed };

[[nodiscard]] const char* contentName(Content content);

// The bytes of row y of one bit plane, rowBytes long; `plane` varies the
// content between the planes of one image.
[[nodiscard]] Bytes planeRow(Content content, int32_t y, int32_t plane, int32_t rowBytes);

// The decoded line of row y for 1, 4 or 8 planes, width a multiple of 8 for
// 4 planes so that the planes lie on byte boundaries.
[[nodiscard]] Bytes decodedLine(Content content, int32_t y, int32_t planes, int32_t width);

// Appends the codes of `bytes` as the format's encoder codes a row: runs of
// 2 to 127 equal bytes as solid or one-byte pattern runs, everything else
// in literal runs of at most 126 bytes.
void appendCodes(Bytes& out, const uint8_t* bytes, size_t count);

// Appends `count` bytes coded as pattern runs of `patternLength` bytes (up
// to 255 repeats each), whatever is left over as literal runs.
void appendPatternRuns(Bytes& out, const uint8_t* pattern, uint32_t patternLength, size_t count);

// A whole IMG file: an 8-word header and `height` lines of `content`, each
// plane coded on its own with appendCodes.
[[nodiscard]] Bytes makeImage(Content content, int32_t planes, int32_t width, int32_t height);

// A 1-plane IMG file whose every line is one pattern of `patternLength`
// bytes repeated across the line, coded as pattern runs.
[[nodiscard]] Bytes makePatternImage(uint32_t patternLength, int32_t width, int32_t height);

// Size of the 8-word header every file made here has.
inline constexpr uint32_t headerBytes = 16;

}  // namespace imgfilter::bench

#endif

// What imgconv itself can tell of an IMG file, apart from the module: the
// header as imgformat/extended_header.h describes its variants, and a scan
// of the codes that finds the features a reader may or may not handle.
//
// This is what lets imgconv say which header and palette a file has, and,
// when the exact module fails on a file or reads it differently, name the
// feature of the file that the exact module does not read.
#ifndef IMGFILTER_IMGCONV_CODE_SCAN_H
#define IMGFILTER_IMGCONV_CODE_SCAN_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "imgformat/extended_header.h"

namespace imgconv {

// What a scan of the codes found, the lines laid out as the complete
// module lays them out: every plane row of (width + 7) / 8 bytes on its
// own, or a chunky true-colour line of whole 16-pixel groups, or (TIMG)
// all lines coded as one stream.
struct CodeScan {
    // `00 00 FF n` records, which make their line stand n times.
    int64_t replicationRecords = 0;
    // Runs (solid, pattern or literal) that reach past the end of their
    // plane row, or of a chunky line; in a stream, runs go on.
    int64_t runsPastTheirRow = 0;
    // 0 when the file holds codes for every line; else the line (counted
    // from 1, as the complete module delivers them) in which the file ends.
    int64_t endsInLine = 0;
};

struct FileFacts {
    imgfilter::HeaderFacts header;
    CodeScan scan;
};

// Reads the header of `path` and scans its codes, going on into `rest`
// after the file's end when it is given (standard input, of which `path`
// holds the first bytes). Empty when the file cannot be read or its header
// is none of the variants.
std::optional<FileFacts> inspectFile(const std::string& path, std::FILE* rest = nullptr);

// The variant as JSON names it: "plain", "9-word", "XIMG", "STTT",
// "HyperPaint", "TIMG" or "extended".
const char* headerVariantName(imgfilter::HeaderVariant variant);

// The header as a phrase, e.g. "59-word XIMG header", "plain 8-word header".
std::string headerDescription(const imgfilter::HeaderFacts& header);

// True when the header carries colours of its own.
inline bool carriesPalette(const imgfilter::HeaderFacts& header) {
    return header.paletteColours != 0;
}

// Why the exact module refuses a header, e.g. "has 2 planes; the exact
// module reads 1, 4 or 8". Empty when it takes the header.
std::string exactHeaderGap(const imgfilter::HeaderFacts& header);

// What the exact module does not read as the complete one does, in a file
// whose header it takes.
enum class ExactGap { nineWordTrueColour, packedPlanes, verticalReplication, runPastRow };

struct ExactGapNote {
    ExactGap gap;
    std::string text;  // e.g. "uses vertical replication, which the exact module does not expand"
};

// Every such gap of the file, in the order above.
std::vector<ExactGapNote> exactLoadGaps(const FileFacts& facts);

}  // namespace imgconv

#endif

// What imgconv itself tells of an IMG file, apart from the module: the
// scan every host shares (host/facts/exact_gap.h) of the file's header and
// codes, and whether the header carries colours of its own, which the
// module's header code (imgformat/extended_header.h) reads from the
// header's first bytes.
//
// This is what lets imgconv say which header and palette a file has, and,
// when the exact module fails on a file or reads it differently, name the
// feature of the file that the exact module does not read.
#ifndef IMGFILTER_IMGCONV_CODE_SCAN_H
#define IMGFILTER_IMGCONV_CODE_SCAN_H

#include <cstdio>
#include <optional>
#include <string>

#include "host/facts/exact_gap.h"

namespace imgconv {

struct FileFacts {
    ImgfilterFileFacts scan;
    bool filePalette = false;
};

// Scans `path`, going on into `rest` after the file's end when it is given
// (standard input, of which `path` holds the first bytes). Empty when the
// file cannot be read or its header is none the complete module reads.
std::optional<FileFacts> inspectFile(const std::string& path, std::FILE* rest = nullptr);

// The header as a phrase, e.g. "59-word XIMG header", "plain 8-word header".
std::string headerDescription(const FileFacts& facts);

// The words for one of the file's gaps (empty for none), to follow "file: ".
std::string exactGapText(const FileFacts& facts, ImgfilterExactGap gap);

}  // namespace imgconv

#endif

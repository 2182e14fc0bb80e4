// `imgconv info`: what the filter module reports of each file, and what
// imgconv's own look at the file adds, as text or as one JSON array.
#ifndef IMGFILTER_IMGCONV_INFO_REPORT_H
#define IMGFILTER_IMGCONV_INFO_REPORT_H

#include "imgconv/command_line.h"
#include "imgconv/filter_module.h"
#include "imgconv/progress_line.h"

namespace imgconv {

// Prints the report of every file of `line` to standard output; a file
// that cannot be read is one message through `messages`. Returns the exit
// status: exitFailed when a file failed.
int runInfo(const CommandLine& line, const FilterModule& module, ProgressLine& messages);

}  // namespace imgconv

#endif

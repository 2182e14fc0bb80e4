// `imgconv decode` and `imgconv encode`: every input of the command line
// becomes a job (an input and the output it is written to), and the jobs
// run on a pool of threads, -j at a time, each taking the next job left.
#ifndef IMGFILTER_IMGCONV_JOB_POOL_H
#define IMGFILTER_IMGCONV_JOB_POOL_H

#include "imgconv/command_line.h"
#include "imgconv/filter_module.h"
#include "imgconv/progress_line.h"

namespace imgconv {

// Converts every file of `line`, a decode or an encode, with `module`;
// failures and progress go to `progress`. Returns the exit status:
// exitFailed when a file failed. Throws UsageError, before any work, when
// two inputs would be written to the same output.
int runConversions(const CommandLine& line, const FilterModule& module, ProgressLine& progress);

}  // namespace imgconv

#endif

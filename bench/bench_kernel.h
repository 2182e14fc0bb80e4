// The benchmarks' kernel: the host library's memory kernel, as hosts get
// it, so that a benchmark measures the module and the kernel calls it
// makes, not a test's instruments. It serves the main thread, where the
// benchmarks run, from before main on: files are byte arrays registered by
// name, and its figures tell what the module asked of it.
#ifndef IMGFILTER_BENCH_BENCH_KERNEL_H
#define IMGFILTER_BENCH_BENCH_KERNEL_H

#include "host/memory_kernel.h"

namespace imgfilter::bench {

using Bytes = host::Bytes;

[[nodiscard]] host::MemoryKernel& benchKernel();

}  // namespace imgfilter::bench

#endif

#include "bench/bench_kernel.h"

namespace imgfilter::bench {

host::MemoryKernel& benchKernel() {
    static host::MemoryKernel kernel;
    return kernel;
}

namespace {

// Installed on the main thread before the first benchmark makes a kernel
// call of its own, and taken away after main, before the kernel goes.
const host::ScopedKernel installed(benchKernel().services());

}  // namespace

}  // namespace imgfilter::bench

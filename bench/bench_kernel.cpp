#include "bench/bench_kernel.h"

namespace imgfilter::bench {

host::MemoryKernel& benchKernel() {
    static host::MemoryKernel kernel(host::KernelPolicy{.logCalls = false});
    return kernel;
}

namespace {

// Installed before the first benchmark makes a kernel call of its own.
[[maybe_unused]] const host::MemoryKernel& installed = benchKernel();

}  // namespace

}  // namespace imgfilter::bench

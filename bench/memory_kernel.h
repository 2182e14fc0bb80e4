// An in-memory imaging kernel for the benchmarks.
//
// It serves the eight kernel services from memory without logging a call,
// so that a benchmark measures the module and not its host: files are byte
// arrays registered by name, reads and writes are copies, allocations come
// from the C heap and are counted. The figures it keeps (live and peak
// bytes obtained through kernelAlloc, read and write calls) let a
// benchmark report what the module asked of the kernel.
//
// Single-threaded, like the benchmarks that use it.
#ifndef IMGFILTER_BENCH_MEMORY_KERNEL_H
#define IMGFILTER_BENCH_MEMORY_KERNEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace imgfilter::bench {

using Bytes = std::vector<uint8_t>;

struct KernelFigures {
    uint64_t liveBytes = 0;   // obtained through kernelAlloc and not yet freed
    uint64_t peakBytes = 0;   // the most liveBytes has been since the last reset
    uint64_t reads = 0;       // kernelReadFile calls
    uint64_t writes = 0;      // kernelWriteFile calls
};

// Registers a file that later opens read from. The bytes are copied once.
void addFile(const std::string& name, Bytes contents);
// What the module wrote to a file it created.
[[nodiscard]] const Bytes& writtenFile(const std::string& name);

// Opens a registered file for reading without going through the services,
// the way a host opens a file before handing its handle on; rewind moves
// such a handle back to the start.
[[nodiscard]] int32_t openForHost(const std::string& name);
void rewind(int32_t handle);
void closeForHost(int32_t handle);

[[nodiscard]] KernelFigures& figures();
// Starts a new peak from what is live now and zeroes the call counts.
void resetFigures();

}  // namespace imgfilter::bench

#endif

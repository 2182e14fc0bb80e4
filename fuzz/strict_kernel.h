// The fuzz targets' kernel: the instrumented kernel of the tests
// (tests/support/instrumented_kernel.h) with its strictest policy, and the
// checks the targets make of the module's calls.
//
// - every block has guard bytes on both sides and is filled with junk; a
//   write past either end, a double free or a free of a stranger aborts;
// - allocations above a cap give null, as a kernel short of memory would;
// - a created file may not grow past a cap;
// - after the entry point, the call log is read back in order: every read
//   and write lies inside a block the module held at the time, on a handle
//   it had open (writes on one opened for writing), seeks go to the start
//   only, palettes have a count some depth has, and a run ends with every
//   block freed and every handle closed.
//
// A target makes a new kernel for each load or save it checks.
#ifndef IMGFILTER_FUZZ_STRICT_KERNEL_H
#define IMGFILTER_FUZZ_STRICT_KERNEL_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/support/instrumented_kernel.h"

namespace imgfilter::fuzzing {

using host::CallKind;
using testing::InstrumentedKernel;

constexpr const char* inputName = "input.img";
constexpr const char* outputName = "output.img";
// Larger allocations give null. Big enough for every buffer of a load whose
// widths fit 16 bits (4 x 65535 + 64 bytes) and for the largest read buffer
// the targets ask for, small enough to keep a run fast.
constexpr uint32_t allocationCap = 1u << 20;
// A created file may not grow beyond this.
constexpr uint64_t fileCap = 16u << 20;

[[nodiscard]] testing::InstrumentPolicy strictPolicy();

// Prints the message and aborts, so that libFuzzer records the input.
[[noreturn]] void fail(const char* message);

// Aborts with the message unless the condition holds.
inline void require(bool condition, const char* message) {
    if (!condition) {
        fail(message);
    }
}

// The logged calls from the `from`-th on, one letter each: o open, c close,
// r read, w write, s seek, a alloc, f free, p palette.
[[nodiscard]] std::string callLetters(const InstrumentedKernel& kernel, size_t from = 0);

// The calls of one kind logged so far.
[[nodiscard]] int callCount(const InstrumentedKernel& kernel, CallKind kind);

// The checks of the call log described above, from the `from`-th call on.
// `injectedWrite` is the 1-based write whose result the target chose (0 for
// none): every other write must store all it was given. Reads must go into
// the module's blocks unless `readsIntoBlocks` is false (fltInfo reads its
// header into a record of its own).
void checkCalls(const InstrumentedKernel& kernel, size_t from, int injectedWrite = 0, bool readsIntoBlocks = true);

// Aborts unless every block is freed, every handle closed and every guard
// intact.
void checkReleased(const InstrumentedKernel& kernel);

}  // namespace imgfilter::fuzzing

#endif

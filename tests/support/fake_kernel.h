// The tests' kernel: the host library's memory kernel (host/memory_kernel.h)
// under the name the tests know it by, and the IMG files tests build.
//
// A test creates one FakeKernel on its thread; while it lives, the eight
// kernel services called on that thread (by the module linked into the
// test) are served by it. Each thread has its own, so concurrent tests can
// run one kernel per thread.
#ifndef IMGFILTER_TESTS_SUPPORT_FAKE_KERNEL_H
#define IMGFILTER_TESTS_SUPPORT_FAKE_KERNEL_H

#include <initializer_list>

#include "host/memory_kernel.h"

namespace imgfilter::testing {

using Bytes = host::Bytes;
using CallKind = host::CallKind;
using KernelCall = host::KernelCall;
using FakeKernel = host::MemoryKernel;

// Files as tests build them.
[[nodiscard]] Bytes imgHeader(int planes, int width, int height, int patternLength = 1, int headerWords = 8,
                              int pixelWidth = 85, int pixelHeight = 85);
[[nodiscard]] Bytes concat(std::initializer_list<Bytes> parts);

}  // namespace imgfilter::testing

#endif

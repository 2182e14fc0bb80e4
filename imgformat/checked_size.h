// Size arithmetic that cannot overflow. Sizes are computed in 64 bits and
// then tested against what the kernel's 32-bit size arguments can carry;
// on i386 size_t is only 32 bits wide, so nothing here relies on it.
#ifndef IMGFILTER_IMGFORMAT_CHECKED_SIZE_H
#define IMGFILTER_IMGFORMAT_CHECKED_SIZE_H

#include <cstdint>
#include <limits>

namespace imgfilter {

// True when value can be handed to kernelAlloc as a uint32 byte count.
[[nodiscard]] constexpr bool fitsKernelSize(int64_t value) {
    return value >= 0 && value <= static_cast<int64_t>(std::numeric_limits<uint32_t>::max());
}

}  // namespace imgfilter

#endif

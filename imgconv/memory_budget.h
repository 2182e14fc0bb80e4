// The memory that the conversions of one run may hold at once for their
// pictures' lines (and an interlaced PNG's whole picture). Each job
// reserves what it will allocate before it allocates it, and waits while
// the reservations of the other jobs leave too little; a job that needs
// more than the whole budget runs when no other holds any. With -j N, the
// jobs together thus hold at most the budget, or one job's needs.
#ifndef IMGFILTER_IMGCONV_MEMORY_BUDGET_H
#define IMGFILTER_IMGCONV_MEMORY_BUDGET_H

#include <cstdint>

namespace imgconv {

constexpr int64_t memoryBudgetBytes = int64_t{64} << 20;

class MemoryReservation {
public:
    MemoryReservation() = default;
    // Waits until `bytes` fit in the budget beside the other reservations.
    explicit MemoryReservation(int64_t bytes);
    MemoryReservation(const MemoryReservation&) = delete;
    MemoryReservation& operator=(const MemoryReservation&) = delete;
    MemoryReservation(MemoryReservation&& other) noexcept;
    MemoryReservation& operator=(MemoryReservation&& other) noexcept;
    ~MemoryReservation();

private:
    void release();
    int64_t bytes_ = 0;
};

}  // namespace imgconv

#endif

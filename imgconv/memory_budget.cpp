/*
 * Blocks a thread until its bytes fit under one process-wide total guarded by a mutex; a move
 * hands the share over without changing that total, and the last holder gives it back.
 */
#include "imgconv/memory_budget.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace imgconv {

namespace {

struct Budget {
    std::mutex lock;
    std::condition_variable freed;
    int64_t reserved = 0;
};

Budget& budget() {
    static Budget shared;
    return shared;
}

}  // namespace

MemoryReservation::MemoryReservation(int64_t bytes) : bytes_(bytes > 0 ? bytes : 0) {
    Budget& shared = budget();
    std::unique_lock<std::mutex> lock(shared.lock);
    // With 40 MiB reserved, a request for 30 waits, since 70 exceeds 64; one for 100 gets in only
    // when the total is zero.
    shared.freed.wait(lock, [&] {
        return shared.reserved == 0 || shared.reserved + bytes_ <= memoryBudgetBytes;
    });
    shared.reserved += bytes_;
}

MemoryReservation::MemoryReservation(MemoryReservation&& other) noexcept
        : bytes_(std::exchange(other.bytes_, 0)) {}

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept {
    if (this != &other) {
        // The other's bytes were counted when it was built, so both amounts count until this
        // release.
        release();
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

MemoryReservation::~MemoryReservation() { release(); }

void MemoryReservation::release() {
    if (bytes_ == 0) {
        return;
    }
    Budget& shared = budget();
    {
        std::lock_guard<std::mutex> lock(shared.lock);
        shared.reserved -= bytes_;
    }
    bytes_ = 0;
    // Waiters want different amounts: waking only one could pick one that still does not fit.
    shared.freed.notify_all();
}

}  // namespace imgconv

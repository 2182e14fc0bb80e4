/*
 * Sets up a strict instrumented kernel and, once the code under test has run, judges its calls
 * from the log. checkCalls() replays the whole log into a HeldState and passes each call from
 * `from` on to checkCall(), which sees the handles and blocks held just before that call.
 * checkReleased() asks the kernel itself what is left over. The first failed check prints a
 * message to stderr and aborts.
 */
#include "fuzz/strict_kernel.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "kernel/kernel_services.h"

namespace imgfilter::fuzzing {

namespace {

char letterOf(CallKind kind) {
    switch (kind) {
        case CallKind::open: return 'o';
        case CallKind::close: return 'c';
        case CallKind::read: return 'r';
        case CallKind::write: return 'w';
        case CallKind::seek: return 's';
        case CallKind::alloc: return 'a';
        case CallKind::free: return 'f';
        case CallKind::palette: return 'p';
    }
    return '?';
}

// What the module held at a point of the log, replayed call by call.
class HeldState {
public:
    void note(const testing::KernelCall& call) {
        switch (call.kind) {
            case CallKind::open:
                // A negative result opened nothing. A number opened again after a close overwrites
                // its closed entry and is usable once more.
                if (call.result >= 0) {
                    handles_[call.result] = (call.flags & (kernelOpenReadWrite | kernelOpenWriteOnly)) != 0
                                                ? Handle::writable
                                                : Handle::readable;
                }
                break;
            // Marked rather than erased: usable() takes a handle missing from the map for the
            // host's and would let reads on it pass.
            case CallKind::close: handles_[call.handle] = Handle::closed; break;
            case CallKind::alloc:
                if (call.block != nullptr) {
                    blocks_[static_cast<const uint8_t*>(call.block)] = call.size;
                }
                break;
            case CallKind::free: blocks_.erase(static_cast<const uint8_t*>(call.block)); break;
            default: break;
        }
    }

    // A handle the module never opened is the host's (fltInfo's).
    [[nodiscard]] bool usable(int32_t handle, bool writing) const {
        auto it = handles_.find(handle);
        if (it == handles_.end()) {
            // Reads and seeks on such a handle pass, writes do not.
            return !writing;
        }
        // Write-only and read-write opens share one state, so a seek on either passes.
        return it->second == Handle::writable || (!writing && it->second == Handle::readable);
    }

    // upper_bound() finds the first block that starts after `at`; the one before it is the only
    // block that can contain `at`, as live blocks do not overlap.
    [[nodiscard]] bool holds(const void* at, uint32_t count) const {
        const auto* start = static_cast<const uint8_t*>(at);
        auto it = blocks_.upper_bound(start);
        if (it == blocks_.begin()) {
            return false;
        }
        --it;
        const auto offset = static_cast<size_t>(start - it->first);
        // Subtracting keeps the sum of offset and count from wrapping. In a block of 100 bytes,
        // offset 90 allows a count of 10 but not 11.
        return offset <= it->second && count <= it->second - offset;
    }

private:
    enum class Handle { readable, writable, closed };
    std::map<int32_t, Handle> handles_;
    std::map<const uint8_t*, uint32_t> blocks_;
};

// Powers of two from 2 to 256: 16 & 15 is 0 and passes, 48 & 47 is 32 and fails.
bool isPaletteCount(uint32_t count) { return count >= 2 && count <= 256 && (count & (count - 1)) == 0; }

void checkCall(const testing::KernelCall& call, const HeldState& held, int writeNumber, int injectedWrite,
               bool readsIntoBlocks) {
    switch (call.kind) {
        case CallKind::open:
            if ((call.flags & kernelOpenCreate) != 0) {
                require(call.fileName == outputName, "created a file of another name");
            }
            break;
        case CallKind::read:
            require(held.usable(call.handle, false), "kernelReadFile on a handle that is not open");
            require(call.block != nullptr || call.size == 0, "kernelReadFile into null");
            require(!readsIntoBlocks || call.size == 0 || held.holds(call.block, call.size),
                    "kernelReadFile into bytes outside the module's blocks");
            break;
        case CallKind::write:
            require(held.usable(call.handle, true), "kernelWriteFile on a file not open for writing");
            require(call.block != nullptr || call.size == 0, "kernelWriteFile from null");
            require(call.size == 0 || held.holds(call.block, call.size),
                    "kernelWriteFile from bytes outside the module's blocks");
            // Equality catches short writes as well as failed ones; only the write with the
            // injected number is exempt.
            require(writeNumber == injectedWrite || call.result == static_cast<int32_t>(call.size),
                    "a write failed that the target did not fail: the created file grew past its cap");
            break;
        case CallKind::seek:
            require(held.usable(call.handle, false), "kernelSeekFile on a handle that is not open");
            require(call.seekOffset == 0 && call.seekOrigin == 0, "the module seeks only to the start");
            break;
        case CallKind::palette:
            require(isPaletteCount(call.size), "a palette of a count no depth has");
            require(call.block != nullptr, "a palette without entries");
            break;
        default: break;
    }
}

}  // namespace

testing::InstrumentPolicy strictPolicy() {
    testing::InstrumentPolicy policy;
    policy.guardBlocks = true;
    policy.junkFill = 0xA5;
    policy.allocationCap = allocationCap;
    policy.fileCap = fileCap;
    return policy;
}

void fail(const char* message) {
    std::fprintf(stderr, "fuzz check failed: %s\n", message);
    std::abort();
}

std::string callLetters(const InstrumentedKernel& kernel, size_t from) {
    const auto& calls = kernel.calls();
    std::string letters;
    // A `from` at or past the end of the log gives an empty string.
    for (size_t i = from; i < calls.size(); ++i) {
        letters += letterOf(calls[i].kind);
    }
    return letters;
}

int callCount(const InstrumentedKernel& kernel, CallKind kind) {
    return static_cast<int>(kernel.figures().callsOf(kind));
}

void checkCalls(const InstrumentedKernel& kernel, size_t from, int injectedWrite, bool readsIntoBlocks) {
    HeldState held;
    int writes = 0;
    const auto& calls = kernel.calls();
    for (size_t i = 0; i < calls.size(); ++i) {
        // Counted before the check, so the first write is number 1 and an injectedWrite of 0
        // matches none. Writes before `from` count too.
        writes += calls[i].kind == CallKind::write ? 1 : 0;
        if (i >= from) {
            checkCall(calls[i], held, writes, injectedWrite, readsIntoBlocks);
        }
        // Calls before `from` are noted though not checked, since later calls may use the handles
        // and blocks they gained.
        held.note(calls[i]);
    }
}

void checkReleased(const InstrumentedKernel& kernel) {
    const std::string held = kernel.unreleased();
    if (!held.empty()) {
        std::fprintf(stderr, "fuzz check failed: %s\n", held.c_str());
        std::abort();
    }
}

}  // namespace imgfilter::fuzzing

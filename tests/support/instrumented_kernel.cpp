/*
 * Stands between the module's kernel calls and the host library's memory kernel, recording calls
 * and giving planted results. Construction installs its services table and makes it the thread's
 * current kernel; destruction puts both back. A service first steps the counter of its kind
 * through injectedResult, then either lets MemoryKernel do the work or gives the planted result
 * with a matching last error, and records the call if the policy asks for it. Blocks get junk and
 * guard bytes when allocated, and free and unreleased compare the guards later.
 */
#include "tests/support/instrumented_kernel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace imgfilter::testing {

namespace {

// Null on a thread until a kernel is made there. The constructor and destructor change it together
// with the installed services table, so that both name the same kernel.
thread_local InstrumentedKernel* currentKernel = nullptr;

// Bytes before and after a guarded block, and their value.
constexpr size_t guardBytes = 32;
constexpr uint8_t guardValue = 0xFD;

host::KernelLimits limitsOf(const InstrumentPolicy& policy) {
    return host::KernelLimits{policy.allocationCap, policy.fileCap};
}

const char* callWord(CallKind kind) {
    switch (kind) {
        case CallKind::open: return "open";
        case CallKind::close: return "close";
        case CallKind::read: return "read";
        case CallKind::write: return "write";
        case CallKind::seek: return "seek";
        case CallKind::alloc: return "alloc";
        case CallKind::free: return "free";
        case CallKind::palette: return "palette";
    }
    return "?";
}

}  // namespace

// The base is built before the members, so it takes its limits and margin from the parameter, not
// from policy_. That margin is the room outside a block which dress writes and guardsIntact reads,
// so it must stay guardBytes whenever guardBlocks is set. previousKernel_ reads currentKernel
// before the body overwrites it, which lets a nested kernel hand the thread back to the outer one.
InstrumentedKernel::InstrumentedKernel(InstrumentPolicy policy)
        : MemoryKernel(limitsOf(policy), policy.guardBlocks ? guardBytes : 0, host::servicesTableOf(this)),
          policy_(policy),
          previousServices_(imgkernelInstall(services())),
          previousKernel_(currentKernel) {
    currentKernel = this;
}

InstrumentedKernel::~InstrumentedKernel() {
    imgkernelInstall(previousServices_);
    currentKernel = previousKernel_;
}

InstrumentedKernel& InstrumentedKernel::current() {
    if (currentKernel == nullptr) {
        misuse("a kernel service was called with no instrumented kernel on this thread");
    }
    return *currentKernel;
}

// A second fault planted for the same kind and number replaces the first.
void InstrumentedKernel::failCall(CallKind kind, int nth, int32_t result) { injected_[{kind, nth}] = result; }

void InstrumentedKernel::failEveryOpen(int32_t result) {
    openAlwaysFails_ = true;
    openFailure_ = result;
}

// Planted faults and failEveryOpen survive this; just the log and the counters go. A fault planted
// at read 2 before RecordedLoad::load, which clears first, therefore hits the second read of that
// load, and the second read of the next load too.
void InstrumentedKernel::clearCalls() {
    calls_.clear();
    counts_.fill(0);
}

std::vector<KernelCall> InstrumentedKernel::callsOf(CallKind kind) const {
    std::vector<KernelCall> result;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(result),
                 [kind](const KernelCall& call) { return call.kind == kind; });
    return result;
}

std::string InstrumentedKernel::callWords() const {
    std::string words;
    for (const auto& call : calls_) {
        if (!words.empty()) {
            words += ' ';
        }
        words += callWord(call.kind);
    }
    return words;
}

// Finds the last block that starts at or before the address, by stepping back from the first one
// that starts after it. With a 16-byte block, an address 10 bytes in holds a count of 6 but not of
// 7.
bool InstrumentedKernel::holdsRange(const void* at, size_t count) const {
    const auto* start = static_cast<const uint8_t*>(at);
    auto it = blocks().upper_bound(start);
    if (it == blocks().begin()) {
        return false;
    }
    --it;
    const auto offset = static_cast<size_t>(start - it->first);
    // The offset is checked first so that the subtraction cannot wrap; adding offset and count
    // instead could overflow for a huge count.
    return offset <= it->second && count <= it->second - offset;
}

std::string InstrumentedKernel::unreleased() const {
    std::string problems;
    if (liveBlocks() != 0) {
        problems += std::to_string(liveBlocks()) + " blocks still allocated; ";
    }
    if (openHandles() != 0) {
        problems += std::to_string(openHandles()) + " handles still open; ";
    }
    // Covers live blocks alone; the guards of a freed block were compared in free, before its
    // memory went.
    const bool intact = std::all_of(blocks().begin(), blocks().end(),
                                    [this](const auto& block) { return guardsIntact(block.first, block.second); });
    if (!intact) {
        problems += "a live block's guard bytes were overwritten; ";
    }
    return problems;
}

// Null means no fault is planted, which keeps a planted result of 0 apart from none. The pointer
// leads into injected_, where adding other entries does not move it.
const int32_t* InstrumentedKernel::injectedResult(CallKind kind) {
    // Steps even when nothing is planted, so a fault added halfway through still counts from the
    // last clearCalls. Each service must call this exactly once per call, or later faults land on
    // the wrong one.
    const int nth = ++counts_[static_cast<size_t>(kind)];
    if (injected_.empty()) {
        return nullptr;
    }
    auto it = injected_.find({kind, nth});
    return it == injected_.end() ? nullptr : &it->second;
}

// A close or a free reports the injected result, else 0; the handle is
// closed and the block freed whatever it reports.
int32_t InstrumentedKernel::reportedResult(CallKind kind) {
    const int32_t* injected = injectedResult(kind);
    return injected != nullptr ? *injected : 0;
}

// Callers have already stepped counts_ through injectedResult; countCall keeps the base kernel's
// own tally, which would otherwise miss a call that does not reach it.
void InstrumentedKernel::answerInstead(CallKind kind, int reason) {
    countCall(kind);
    imgkernelSetLastError(reason);
}

void InstrumentedKernel::log(const KernelCall& call) {
    if (policy_.logCalls) {
        calls_.push_back(call);
    }
}

// Reads and writes are the calls a load makes most; the record of one is
// made only when it is kept.
void InstrumentedKernel::logTransfer(CallKind kind, int32_t handle, const void* buffer, uint32_t count,
                                     int32_t result) {
    if (policy_.logCalls) {
        KernelCall call;
        call.kind = kind;
        call.handle = handle;
        call.size = count;
        call.block = buffer;
        call.result = result;
        calls_.push_back(std::move(call));
    }
}

// Fills a new block with the junk and its margins with guard bytes.
void InstrumentedKernel::dress(uint8_t* start, uint32_t size) const {
    std::memset(start, policy_.junkFill, size);
    if (policy_.guardBlocks) {
        std::memset(start - guardBytes, guardValue, guardBytes);
        std::memset(start + size, guardValue, guardBytes);
    }
}

bool InstrumentedKernel::guardsIntact(const uint8_t* start, uint32_t size) const {
    if (!policy_.guardBlocks) {
        return true;
    }
    // Reads outside the block, which is valid only while the block is live and was allocated with
    // the guard margin.
    const uint8_t* before = start - guardBytes;
    const uint8_t* after = start + size;
    for (size_t i = 0; i < guardBytes; ++i) {
        if (before[i] != guardValue || after[i] != guardValue) {
            return false;
        }
    }
    return true;
}

int32_t InstrumentedKernel::open(const char* fileName, int32_t flags, int32_t permission) {
    KernelCall call;
    call.kind = CallKind::open;
    call.fileName = fileName == nullptr ? "" : fileName;
    call.flags = flags;
    call.permission = permission;
    const int32_t* injected = injectedResult(CallKind::open);
    int32_t handle = -1;
    // A fault planted for this very call wins over failEveryOpen. Either way no file is opened and
    // the reason is EACCES, even if the planted handle is not negative.
    if (injected != nullptr || openAlwaysFails_) {
        handle = injected != nullptr ? *injected : openFailure_;
        answerInstead(CallKind::open, EACCES);
    } else {
        handle = MemoryKernel::open(fileName, flags, permission);
    }
    call.handle = handle;
    call.result = handle;
    log(call);
    return handle;
}

int32_t InstrumentedKernel::close(int32_t handle) {
    KernelCall call;
    call.kind = CallKind::close;
    call.handle = handle;
    call.result = reportedResult(CallKind::close);
    log(call);
    MemoryKernel::close(handle);  // closed, whatever the call reports
    // Set after the base kernel has closed the handle, so that nothing it does there can replace
    // the reason.
    if (call.result != 0) {
        imgkernelSetLastError(EIO);
    }
    return call.result;
}

int32_t InstrumentedKernel::read(int32_t handle, void* buffer, uint32_t count) {
    const int32_t* injected = injectedResult(CallKind::read);
    int32_t result = 0;
    if (injected == nullptr) {
        result = MemoryKernel::read(handle, buffer, count);
    } else {
        // A short read: at most the bytes there are, or a failure.
        const auto atMost = static_cast<uint32_t>(std::max(*injected, 0));
        // The base read still runs, so the file position moves by the bytes really given. Planted
        // 10 with a count of 4096 moves 10 bytes, or 4 if just 4 are left, and gives that number;
        // planted -1 moves none and gives -1.
        const int32_t moved = MemoryKernel::read(handle, buffer, std::min(count, atMost));
        result = moved < 0 || *injected > 0 ? moved : *injected;
        if (result < 0) {
            imgkernelSetLastError(EIO);
        }
    }
    logTransfer(CallKind::read, handle, buffer, count, result);
    return result;
}

int32_t InstrumentedKernel::write(int32_t handle, const void* buffer, uint32_t count) {
    const int32_t* injected = injectedResult(CallKind::write);
    int32_t result = 0;
    // A write the base kernel would not accept goes to it unchanged, so its own answer stands,
    // though the planted fault is used up.
    if (injected == nullptr || !acceptsWrite(handle, count)) {
        result = MemoryKernel::write(handle, buffer, count);
    } else {
        // Stores at most max(result, 0) of the bytes, and gives the result.
        const auto atMost = static_cast<uint32_t>(std::max(*injected, 0));
        MemoryKernel::write(handle, buffer, std::min(count, atMost));
        result = *injected;
        // With a count of 100, a planted 40 stores 40 bytes and gives 40 with ENOSPC. A planted
        // 150 stores all 100, yet gives 150, also with ENOSPC.
        if (result != static_cast<int32_t>(count)) {
            imgkernelSetLastError(ENOSPC);
        }
    }
    logTransfer(CallKind::write, handle, buffer, count, result);
    return result;
}

int32_t InstrumentedKernel::seek(int32_t handle, int32_t offset, int32_t origin) {
    const int32_t* injected = injectedResult(CallKind::seek);
    KernelCall call;
    call.kind = CallKind::seek;
    call.handle = handle;
    call.seekOffset = offset;
    call.seekOrigin = origin;
    if (injected == nullptr) {
        call.result = MemoryKernel::seek(handle, offset, origin);
    } else {
        // The file position stays where it was, even when the planted result looks like success.
        call.result = *injected;
        countCall(CallKind::seek);
        if (call.result < 0) {
            imgkernelSetLastError(EINVAL);
        }
    }
    log(call);
    return call.result;
}

void* InstrumentedKernel::alloc(uint32_t size) {
    void* start = nullptr;
    // Only the presence of a fault matters here; its planted value is not used.
    if (injectedResult(CallKind::alloc) != nullptr) {
        answerInstead(CallKind::alloc, ENOMEM);
    } else {
        start = MemoryKernel::alloc(size);
        if (start != nullptr) {
            dress(static_cast<uint8_t*>(start), size);
        }
    }
    KernelCall call;
    call.kind = CallKind::alloc;
    call.size = size;
    call.block = start;
    log(call);
    return start;
}

int32_t InstrumentedKernel::free(void* block) {
    KernelCall call;
    call.kind = CallKind::free;
    call.block = block;
    call.result = reportedResult(CallKind::free);
    log(call);
    auto it = blocks().find(static_cast<const uint8_t*>(block));
    // Compared before the block is released, while its margins can still be read. A pointer that
    // is not the start of a live block skips the check and goes on to the base kernel.
    if (it != blocks().end() && !guardsIntact(it->first, it->second)) {
        misuse("a block's guard bytes were overwritten: the module wrote past its ends");
    }
    MemoryKernel::free(block);  // freed, whatever the call reports
    if (call.result != 0) {
        imgkernelSetLastError(EINVAL);
    }
    return call.result;
}

uintptr_t InstrumentedKernel::createPalette(const PaletteEntry* entries, int32_t count) {
    uintptr_t value = 0;
    if (injectedResult(CallKind::palette) != nullptr) {
        answerInstead(CallKind::palette, ENOMEM);
    } else {
        value = MemoryKernel::createPalette(entries, count);
    }
    KernelCall call;
    call.kind = CallKind::palette;
    call.size = static_cast<uint32_t>(count);
    call.block = entries;
    // Holds 1 for success and 0 for failure, not the palette value, which may be wider than 32
    // bits.
    call.result = static_cast<int32_t>(value != 0);
    log(call);
    return value;
}

}  // namespace imgfilter::testing

/*
 * Hands out a file's bytes from one refilled buffer. Each refill passes its read result to
 * noteLoad, which settles how many bytes count, and taking and skipping share one loop that drains
 * the buffer. The recorded end survives a restart, so a second pass stops where the first did.
 */
#include "reader/byte_source.h"

#include "kernel/kernel_services.h"

namespace imgfilter {

void ByteSource::noteLoad(int32_t readResult) {
    if (readResult <= 0) {
        available = 0;
    } else if (static_cast<uint32_t>(readResult) > readBufferSize) {
        available = readBufferSize;
    } else {
        available = static_cast<uint32_t>(readResult);
    }
    const uint64_t loadStart = static_cast<uint64_t>(loadsNoted) * readBufferSize;
    if (loadStart + available > inputEnd) {
        available = inputEnd > loadStart ? static_cast<uint32_t>(inputEnd - loadStart) : 0;
    }
    // A short load fixes the end: with 512-byte loads, a third delivering 100 bytes gives 2 x 512
    // + 100 = 1124.
    if (available < readBufferSize && loadStart + available < inputEnd) {
        inputEnd = loadStart + available;
    }
    if (loadsNoted < UINT32_MAX) {
        ++loadsNoted;
    }
}

void ByteSource::refill() {
    noteLoad(kernelReadFile(file, readBuffer, readBufferSize));
    position = 0;
}

bool ByteSource::restart() {
    if (kernelSeekFile(file, 0, 0) < 0) {
        return false;
    }
    loadsNoted = 0;
    refill();
    return true;
}

namespace {

// Takes count bytes, load by load, copying them to destination unless it
// is null.
bool passBytes(ByteSource& source, uint8_t* destination, uint32_t count) {
    while (count > 0) {
        // Bytes copied before a failure stay in destination; a count of 0 succeeds even at the
        // end.
        if (source.position >= source.available) {
            return false;
        }
        const uint32_t inLoad = source.available - source.position;
        const uint32_t chunk = count < inLoad ? count : inLoad;
        if (destination != nullptr) {
            std::memcpy(destination, source.readBuffer + source.position, chunk);
            destination += chunk;
        }
        count -= chunk;
        source.position += chunk;
        // Only a full load gets here; a short one leaves position at available, so the next pass
        // fails without reading.
        if (source.position >= source.readBufferSize) {
            source.refill();
        }
    }
    return true;
}

}  // namespace

bool takeBytes(ByteSource& source, uint8_t* destination, uint32_t count) {
    return passBytes(source, destination, count);
}

bool skipBytes(ByteSource& source, uint32_t count) { return passBytes(source, nullptr, count); }

}  // namespace imgfilter

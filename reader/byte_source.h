// The refilling input of a load: one buffer of readBufferSize bytes over
// the file, read in whole loads from its start.
//
// A byte is taken at `position`; as soon as the last byte of a load has
// been taken the next load is read, whether or not another byte will be
// needed. A load that delivers fewer bytes than asked marks the end of the
// input: `available` counts what it delivered, and taking a byte at or past
// it fails instead of reusing stale bytes. A failed take never reads again,
// so no loop can spin on a file that has nothing more to give. Where a
// load reads the file again from its start, the input still ends where it
// first ended: one load sees one file, even one that grows meanwhile.
#ifndef IMGFILTER_READER_BYTE_SOURCE_H
#define IMGFILTER_READER_BYTE_SOURCE_H

#include <cstdint>
#include <cstring>

namespace imgfilter {

struct ByteSource {
    int32_t file;
    uint8_t* readBuffer;
    uint32_t readBufferSize;         // size of readBuffer and of every read
    uint32_t position;               // next byte to take; below readBufferSize between takes
    uint32_t available;              // bytes the current load delivered
    uint32_t loadsNoted = 0;         // loads read since the file's start
    uint64_t inputEnd = UINT64_MAX;  // where the input first ended

    // Reads the next load into readBuffer and sets position to 0.
    void refill();
    // Records what a read of readBufferSize bytes delivered.
    void noteLoad(int32_t readResult);
    // Reads the file again from its start: the kernel moves back to it
    // and the first load is read. False when the kernel cannot seek.
    [[nodiscard]] bool restart();
    // True once the input has ended at the current load.
    [[nodiscard]] bool atEnd() const { return position >= available; }
};

// The next byte, or false when the input has ended.
[[nodiscard]] inline bool nextByte(ByteSource& source, uint8_t& byte) {
    if (source.position >= source.available) {
        return false;
    }
    byte = source.readBuffer[source.position++];
    if (source.position >= source.readBufferSize) {
        source.refill();
    }
    return true;
}

// Passes over the next byte without examining it.
[[nodiscard]] inline bool skipByte(ByteSource& source) {
    uint8_t ignored;
    return nextByte(source, ignored);
}

// Takes count bytes into destination as count calls of nextByte would,
// copying whatever each load holds in one block.
[[nodiscard]] bool takeBytes(ByteSource& source, uint8_t* destination, uint32_t count);

// Passes over count bytes as count calls of skipByte would.
[[nodiscard]] bool skipBytes(ByteSource& source, uint32_t count);

}  // namespace imgfilter

#endif

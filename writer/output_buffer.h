// The one output buffer of a save: 32768 bytes that collect the header and
// the codes and are written to the file whenever the buffer fills, and once
// more at the end for whatever remains.
//
// emitByte is the only way a write happens while rows are encoded: the
// buffer is written as soon as its 32768th byte is stored, never later, so
// a file of L bytes takes L / 32768 full writes and one final write of the
// rest (which may be 0 bytes). The bulk stores offered to the encoder
// (cursor/advance) may only be used for fewer bytes than roomBeforeFull()
// reports, so they can never be the store that fills the buffer; the
// output is then the same as emitting every byte one by one.
#ifndef IMGFILTER_WRITER_OUTPUT_BUFFER_H
#define IMGFILTER_WRITER_OUTPUT_BUFFER_H

#include <cstdint>

#include "kernel/kernel_services.h"

namespace imgfilter {

inline constexpr int32_t outputBufferSize = 32768;

// How a store into the buffer, and everything built on it, came out.
enum class [[nodiscard]] WriteOutcome : uint8_t{
    done,
    failed,  // a write stored fewer bytes than asked; nothing more is written
};

class OutputBuffer {
public:
    // `bytes` is a block of outputBufferSize bytes of which the first
    // `count` are already filled (the header). The buffer does not own it.
    OutputBuffer(int32_t file, uint8_t* bytes, int32_t count)
            : file_(file), bytes_(bytes), count_(count) {}

    // Stores b; writes the whole buffer when b was its last free byte.
    // After a failed write nothing more is stored and every call fails.
    WriteOutcome emitByte(uint8_t b) {
        if (failed_) {
            return WriteOutcome::failed;
        }
        bytes_[count_++] = b;
        return count_ == outputBufferSize ? writeFull() : WriteOutcome::done;
    }

    // Bytes that may be stored at cursor() and counted with advance()
    // without filling the buffer: always at least 0, at most 32767.
    [[nodiscard]] int32_t roomBeforeFull() const {
        return failed_ ? 0 : outputBufferSize - 1 - count_;
    }
    [[nodiscard]] uint8_t* cursor() const { return bytes_ + count_; }
    void advance(int32_t stored) { count_ += stored; }

    // The final write of the bytes not yet written; made also when there
    // are none. Succeeds only when the kernel reports exactly that count.
    WriteOutcome writeRest();

    // Bytes stored and not yet written: 0 to 32767 between calls.
    [[nodiscard]] int32_t count() const { return count_; }

private:
    WriteOutcome writeFull();

    int32_t file_;
    uint8_t* bytes_;
    int32_t count_;
    bool failed_ = false;
};

}  // namespace imgfilter

#endif

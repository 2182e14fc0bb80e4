/*
 * Hands the collected bytes to the kernel and empties the buffer only when the reported count
 * matches; otherwise failed_ stays set.
 */
#include "writer/output_buffer.h"

namespace imgfilter {

WriteOutcome OutputBuffer::writeFull() {
    if (kernelWriteFile(file_, bytes_, static_cast<uint32_t>(outputBufferSize)) !=
        outputBufferSize) {
        failed_ = true;  // count_ stays at the full size: nothing can be stored
        return WriteOutcome::failed;
    }
    count_ = 0;
    return WriteOutcome::done;
}

WriteOutcome OutputBuffer::writeRest() {
    // After a failed full write count_ still covers those bytes, so going on would send them
    // again.
    if (failed_) {
        return WriteOutcome::failed;
    }
    if (kernelWriteFile(file_, bytes_, static_cast<uint32_t>(count_)) != count_) {
        failed_ = true;
        return WriteOutcome::failed;
    }
    count_ = 0;
    return WriteOutcome::done;
}

}  // namespace imgfilter

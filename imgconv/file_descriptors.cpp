/*
 * Loops over read and write until the whole count is through, the input ends or a call fails;
 * copyToEnd joins the two loops, and syncPath stands apart.
 */
#include "imgconv/file_descriptors.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace imgconv {

bool writeAll(int descriptor, const uint8_t* bytes, size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(descriptor, bytes, size);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // A count of 0 ends the loop as well, which would otherwise repeat without progress.
        if (put <= 0) {
            return false;
        }
        bytes += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

int syncPath(const char* path, int flags) {
    const int descriptor = ::open(path, flags | O_CLOEXEC);
    if (descriptor < 0) {
        return errno;
    }
    // Each errno is saved at once and the descriptor is closed even after a failed sync, so close
    // cannot overwrite the sync's reason, which wins.
    const int reason = ::fsync(descriptor) == 0 ? 0 : errno;
    const int closed = ::close(descriptor) == 0 ? 0 : errno;
    return reason != 0 ? reason : closed;
}

ssize_t readFully(int descriptor, uint8_t* bytes, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t count = ::read(descriptor, bytes + got, size - got);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return -1;
        }
        if (count == 0) {
            break;
        }
        got += static_cast<size_t>(count);
    }
    return static_cast<ssize_t>(got);
}

CopyResult copyToEnd(int from, int to) {
    uint8_t block[64 * 1024];
    for (;;) {
        const ssize_t got = readFully(from, block, sizeof block);
        if (got < 0) {
            return CopyResult::readFailed;
        }
        // Only 0 ends the copy: a last block of 10 bytes is written first, and the next round
        // reads 0.
        if (got == 0) {
            return CopyResult::done;
        }
        if (!writeAll(to, block, static_cast<size_t>(got))) {
            return CopyResult::writeFailed;
        }
    }
}

}  // namespace imgconv

// Reads and writes on file descriptors that go on through EINTR and short
// counts, for the copies imgconv makes itself: standard input into a file,
// and a finished IMG file into a FIFO or a device; and the sync of a file
// written by name.
#ifndef IMGFILTER_IMGCONV_FILE_DESCRIPTORS_H
#define IMGFILTER_IMGCONV_FILE_DESCRIPTORS_H

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

namespace imgconv {

// Writes all `size` bytes. False, with errno set, when a write fails.
bool writeAll(int descriptor, const uint8_t* bytes, size_t size);

// Reads until `size` bytes are in or the input ends. The count read, or
// -1 with errno set when a read fails.
ssize_t readFully(int descriptor, uint8_t* bytes, size_t size);

// Opens `path` with `flags` (O_RDONLY, or O_RDONLY | O_DIRECTORY for a
// folder), syncs it to the disk and closes it. 0, or the errno of the
// first step that failed.
int syncPath(const char* path, int flags);

// How a copy ended; errno tells why one failed.
enum class CopyResult { done, readFailed, writeFailed };

// Copies everything from `from`, read to its end, into `to`.
CopyResult copyToEnd(int from, int to);

}  // namespace imgconv

#endif

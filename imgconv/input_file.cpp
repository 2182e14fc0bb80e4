/*
 * Settles what an input name stands for and gives the rest of the program a path to read: a
 * regular file's own name, or a temporary copy of standard input. open() checks the name or starts
 * the copy, and readRest() finishes the copy through the descriptor that open() leaves in
 * copyDescriptor_. That descriptor is -1 when no copy is under way, while a filled copy_ marks the
 * input as standard input until the destructor removes the file. Failures come back as false with
 * a message.
 */
#include "imgconv/input_file.h"
#include "imgconv/error_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include "imgformat/extended_header.h"
#include "imgformat/header.h"
#include "imgconv/file_descriptors.h"
#include "imgconv/temporary_files.h"

namespace imgconv {

namespace {

// open() has dealt with regular files and folders before it asks, so neither has a case here.
const char* kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "a special file";
}

// The bytes of standard input kept before a job says it needs more: the
// module's probe of a header (imgfilter::probeLength) and imgconv's look
// at which variant it is (imgfilter::variantBytes), whichever is more.
constexpr size_t firstBytes = std::max<size_t>(imgfilter::probeLength, imgfilter::variantBytes);

}  // namespace

InputFile::~InputFile() {
    // Still open when readRest() was not called or its copying failed.
    if (copyDescriptor_ >= 0) {
        ::close(copyDescriptor_);
    }
    if (!copy_.empty()) {
        removeTemporary(copy_);
    }
}

bool InputFile::open(const std::string& name, std::string& error) {
    name_ = name;
    if (name == "-") {
        return copyFirstBytes(error);
    }
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0) {
        error = "cannot open " + name + ": " + errorText(errno);
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        error = "cannot read " + name + ": " + errorText(EISDIR);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        error = "cannot read " + name + ": " + kindOf(status.st_mode) +
                ", not a regular file (give - to read standard input)";
        return false;
    }
    return true;
}

// An input of exactly firstBytes bytes counts as unfinished, since only a further read can find
// its end.
bool InputFile::copyFirstBytes(std::string& error) {
    std::string pattern = temporaryFolder() + "/imgconv-stdin-XXXXXX";
    const int descriptor = createTemporary(pattern, 0600);
    if (descriptor < 0) {
        error = std::string("cannot keep a copy of ") + standardInputName + " in " +
                temporaryFolder() + ": " + errorText(errno);
        return false;
    }
    // Both members are set before the first read, so the destructor cleans up whichever step below
    // fails.
    copy_ = pattern;
    copyDescriptor_ = descriptor;
    uint8_t head[firstBytes];
    const ssize_t got = readFully(STDIN_FILENO, head, sizeof head);
    if (got < 0) {
        return copyFailed("cannot read ", errno, error);
    }
    if (!writeAll(descriptor, head, static_cast<size_t>(got))) {
        return copyFailed("cannot keep a copy of ", errno, error);
    }
    // Input that ends within its first bytes is whole already.
    return static_cast<size_t>(got) == sizeof head || readRest(error);
}

bool InputFile::readRest(std::string& error) {
    // Also the case once the copy is whole, so a second call is harmless.
    if (copyDescriptor_ < 0) {
        return true;
    }
    const CopyResult copied = copyToEnd(STDIN_FILENO, copyDescriptor_);
    if (copied != CopyResult::done) {
        return copyFailed(
            copied == CopyResult::readFailed ? "cannot read " : "cannot keep a copy of ", errno,
            error);
    }
    const int descriptor = copyDescriptor_;
    // Cleared before closing, even if close fails: the destructor must not close a number that
    // another thread's file may have taken by then.
    copyDescriptor_ = -1;
    if (::close(descriptor) != 0) {
        return copyFailed("cannot keep a copy of ", errno, error);
    }
    copiedWhole_ = true;
    return true;
}

bool InputFile::copyFailed(const std::string& what, int reason, std::string& error) {
    error = what + standardInputName + ": " + errorText(reason);
    return false;
}

std::string namedAsGiven(const InputFile& input, std::string text) {
    if (!input.isStandardInput()) {
        return text;
    }
    const std::string& copy = input.path();
    // The search resumes after the inserted words: a name found at 12 is replaced by 14
    // characters, and the next search starts at 26.
    for (size_t at = text.find(copy); at != std::string::npos; at = text.find(copy, at)) {
        text.replace(at, copy.size(), standardInputName);
        at += std::string(standardInputName).size();
    }
    return text;
}

}  // namespace imgconv

/*
 * Gives imgconv a path it can open as often as it needs. open() passes a regular file after a look
 * at its mode, refuses folders, FIFOs, devices and sockets with a message, and for "-" drains
 * standard input into a temporary file. The string copy_ ties the methods together: once it is
 * set, path() gives the copy, isStandardInput() is true and the destructor removes the file.
 * namedAsGiven then replaces the copy's name in messages, so it needs the same InputFile that was
 * opened.
 */
#include "tools/imgconv/input_file.h"
#include "tools/imgconv/error_text.h"

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include "tools/imgconv/temporary_files.h"

namespace imgconv {

namespace {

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

// An empty TMPDIR counts as unset.
std::string temporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// A write may take only part of the block, so the loop moves on by what was taken until nothing is
// left; a call interrupted by a signal is made again.
bool writeAll(int descriptor, const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(descriptor, bytes, size);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        bytes += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

}  // namespace

InputFile::~InputFile() {
    if (!copy_.empty()) {
        removeTemporary(copy_);
    }
}

bool InputFile::open(const std::string& name, std::string& error) {
    name_ = name;
    if (name == "-") {
        return copyStandardInput(error);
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

bool InputFile::copyStandardInput(std::string& error) {
    std::string pattern = temporaryFolder() + "/imgconv-stdin-XXXXXX";
    const int descriptor = createTemporary(pattern, 0600);
    if (descriptor < 0) {
        error = std::string("cannot keep a copy of ") + standardInputName + " in " +
                temporaryFolder() + ": " + errorText(errno);
        return false;
    }
    // Recorded before the first read, so that the destructor removes the file after the failures
    // below as well.
    copy_ = pattern;
    char block[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, block, sizeof block);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = std::string("cannot read ") + standardInputName + ": " + errorText(errno);
            break;
        }
        if (got == 0) {
            // The end of the input. Closing can report a write error that came late, so its result
            // decides whether the copy is complete.
            if (::close(descriptor) == 0) {
                return true;
            }
            error =
                std::string("cannot keep a copy of ") + standardInputName + ": " + errorText(errno);
            return false;
        }
        if (!writeAll(descriptor, block, static_cast<size_t>(got))) {
            error =
                std::string("cannot keep a copy of ") + standardInputName + ": " + errorText(errno);
            break;
        }
    }
    ::close(descriptor);
    return false;
}

std::string namedAsGiven(const InputFile& input, std::string text) {
    if (!input.isStandardInput()) {
        return text;
    }
    const std::string& copy = input.path();
    // The search goes on behind the inserted words, so they are not searched again.
    for (size_t at = text.find(copy); at != std::string::npos; at = text.find(copy, at)) {
        text.replace(at, copy.size(), standardInputName);
        at += std::string(standardInputName).size();
    }
    return text;
}

}  // namespace imgconv

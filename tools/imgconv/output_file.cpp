#include "tools/imgconv/output_file.h"
#include "tools/imgconv/error_text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/imgconv/temporary_files.h"

namespace imgconv {

namespace {

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file standard output or standard error goes to, reached by another
// name (/dev/stdout, /proc/self/fd/1): written where the stream writes.
bool isStandardStream(const struct stat& status) {
    for (const int descriptor : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat stream {};
        if (::fstat(descriptor, &stream) == 0 && sameFile(stream, status)) {
            return true;
        }
    }
    return false;
}

// Where a replacement of `target` goes: the file itself, or the file a
// symbolic link names, so that the link stays.
std::string placeOf(const std::string& target) {
    struct stat link {};
    if (::lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
        return target;
    }
    char resolved[PATH_MAX];
    return ::realpath(target.c_str(), resolved) != nullptr ? std::string(resolved) : target;
}

// A name of fixed length in the target's folder, so that any name the
// file system takes for the output works.
std::string temporaryPattern(const std::string& place) {
    return folderOf(place) + "/.imgconv-XXXXXX";
}

}  // namespace

mode_t creationMode() {
    static const mode_t mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::checkTarget(const std::string& target, std::string& error) {
    struct stat status {};
    if (target != "-" && ::stat(target.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        error = "cannot write " + target + ": " + errorText(EISDIR);
        return false;
    }
    return true;
}

bool OutputFile::create(const std::string& target, mode_t newFileMode, OutputUse use,
                        std::string& error) {
    target_ = target;
    if (target == "-") {
        toStandardOutput_ = true;
        stream_ = stdout;
        return true;
    }
    if (!checkTarget(target, error)) {
        return false;
    }
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode) || isStandardStream(existing)) {
            return openDirectly(use, error);
        }
        return createTemporary(placeOf(target), &existing, existing.st_mode & 07777, use, error);
    }
    if (errno != ENOENT) {
        return failed("cannot create ", errno, error);
    }
    struct stat link {};
    if (::lstat(target.c_str(), &link) == 0) {
        return openDirectly(use, error);  // a link to nothing yet: made through the link
    }
    return createTemporary(target, nullptr, newFileMode, use, error);
}

bool OutputFile::createTemporary(const std::string& place, const struct stat* existing, mode_t mode,
                                 OutputUse use, std::string& error) {
    place_ = place;
    std::string pattern = temporaryPattern(place);
    const int descriptor = imgconv::createTemporary(pattern, mode);
    if (descriptor < 0) {
        // mkstemp names the folder's problem; say it of the file asked for.
        return failed("cannot create ", errno, error);
    }
    temporary_ = pattern;
    if (existing != nullptr && ::geteuid() == 0) {
        (void)::fchown(descriptor, existing->st_uid, existing->st_gid);  // kept where it can be
    }
    if (use == OutputUse::byName) {
        ::close(descriptor);  // the writer creates the file afresh by name
        return true;
    }
    stream_ = ::fdopen(descriptor, "wb");
    if (stream_ == nullptr) {
        const int reason = errno;
        ::close(descriptor);
        return failed("cannot create ", reason, error);
    }
    return true;
}

bool OutputFile::openDirectly(OutputUse use, std::string& error) {
    direct_ = true;
    if (use == OutputUse::byName) {
        return true;
    }
    stream_ = std::fopen(target_.c_str(), "wbe");
    return stream_ != nullptr || failed("cannot create ", errno, error);
}

bool OutputFile::failed(const std::string& what, int reason, std::string& error) {
    error = what + target_ + ": " + errorText(reason);
    discard();
    return false;
}

// Flushes the stream, writes a regular file out to the disk and closes it:
// a write the file system deferred fails here, not after the rename.
bool OutputFile::closeStream(std::string& error) {
    std::FILE* stream = stream_;
    stream_ = nullptr;
    int reason = 0;
    if (std::fflush(stream) != 0 || std::ferror(stream) != 0) {
        reason = errno != 0 ? errno : EIO;
    }
    struct stat status {};
    if (reason == 0 && ::fstat(::fileno(stream), &status) == 0 && S_ISREG(status.st_mode) &&
        ::fsync(::fileno(stream)) != 0) {
        reason = errno;
    }
    if (std::fclose(stream) != 0 && reason == 0) {
        reason = errno;
    }
    return reason == 0 || failed("cannot write ", reason, error);
}

bool OutputFile::commit(std::string& error) {
    if (toStandardOutput_) {
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
            error = std::string("cannot write standard output: ") + errorText(errno);
            return false;
        }
        return true;
    }
    if (stream_ != nullptr) {
        if (!closeStream(error)) {
            return false;
        }
    } else if (!direct_ && !syncWrittenByName(error)) {
        return false;
    }
    if (direct_) {
        return true;
    }
    if (!renameTemporary(temporary_, place_)) {
        return failed("cannot write ", errno, error);
    }
    temporary_.clear();
    return true;
}

// A writer that wrote by name closed the file itself: it is opened again
// to be written out to the disk.
bool OutputFile::syncWrittenByName(std::string& error) {
    const int descriptor = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return failed("cannot write ", errno, error);
    }
    const bool synced = ::fsync(descriptor) == 0;
    const int syncError = errno;
    const bool closed = ::close(descriptor) == 0;
    return (synced && closed) || failed("cannot write ", synced ? errno : syncError, error);
}

void OutputFile::discard() {
    if (stream_ != nullptr && !toStandardOutput_) {
        std::fclose(stream_);
    }
    stream_ = nullptr;
    if (!temporary_.empty()) {
        removeTemporary(temporary_);
        temporary_.clear();
    }
}

}  // namespace imgconv

#include "imgconv/output_file.h"
#include "imgconv/error_text.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imgconv/file_descriptors.h"
#include "imgconv/pending_outputs.h"
#include "imgconv/temporary_files.h"

namespace imgconv {

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

namespace {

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

// The text of the symbolic link `path`; empty when it cannot be read.
std::string linkText(const std::string& path) {
    char text[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), text, sizeof text);
    return length > 0 && static_cast<size_t>(length) < sizeof text
               ? std::string(text, static_cast<size_t>(length))
               : std::string();
}

// More links than this in a row the system itself refuses (ELOOP).
constexpr int mostLinksFollowed = 40;

// Where the file that `path` names through its symbolic links (a link to
// nothing yet) is to be made: each link's text taken from the folder of
// the link. False, with errno set, when `path` is no link, when a link
// cannot be read, or when the links do not end.
bool danglingLinkTarget(const std::string& path, std::string& target) {
    std::string at = path;
    for (int followed = 0; followed <= mostLinksFollowed; ++followed) {
        struct stat status {};
        if (::lstat(at.c_str(), &status) != 0) {
            if (errno != ENOENT || followed == 0) {
                return false;
            }
            target = at;
            return true;
        }
        if (!S_ISLNK(status.st_mode)) {
            errno = followed == 0 ? EINVAL : EEXIST;  // no link, or a file made meanwhile
            return false;
        }
        const std::string text = linkText(at);
        if (text.empty()) {
            return false;
        }
        at = text[0] == '/' ? text : folderOf(at) + "/" + text;
    }
    errno = ELOOP;
    return false;
}

// Opens a file that exists and is no regular file for writing only: a
// FIFO waits here until a reader opens it, and never takes bytes that no
// reader will read.
int openForWriting(const std::string& path) {
    int descriptor = -1;
    do {
        descriptor = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// A name of fixed length in the target's folder, so that any name the
// file system takes for the output works.
std::string temporaryPattern(const std::string& place) {
    return folderOf(place) + "/.imgconv-XXXXXX";
}

std::atomic<bool> standardOutputFailureWasSaid{false};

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
        return takeStandardOutput(use, error);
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
    if (::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        return createForLink(newFileMode, use, error);
    }
    return createTemporary(target, nullptr, newFileMode, use, error);
}

// Standard output: a stream writes into it as it is; a writer by name
// writes a temporary file that commit() copies into it (as a FIFO's).
bool OutputFile::takeStandardOutput(OutputUse use, std::string& error) {
    target_ = "standard output";
    toStandardOutput_ = true;
    if (use == OutputUse::stream) {
        stream_ = stdout;
        return true;
    }
    direct_ = true;
    directDescriptor_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (directDescriptor_ < 0) {
        return failed("cannot write ", errno, error);
    }
    return createCopySource(error);
}

// A link to nothing yet: the file it names is made as any new file is,
// from a temporary beside it renamed into place, so that a failure leaves
// nothing at the link's target either.
bool OutputFile::createForLink(mode_t mode, OutputUse use, std::string& error) {
    std::string place;
    if (!danglingLinkTarget(target_, place)) {
        return failed("cannot create ", errno, error);
    }
    return createTemporary(place, nullptr, mode, use, error);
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
    return openStream(descriptor, error);
}

bool OutputFile::openDirectly(OutputUse use, std::string& error) {
    direct_ = true;
    const int descriptor = openForWriting(target_);
    if (descriptor < 0) {
        return failed("cannot create ", errno, error);
    }
    if (use == OutputUse::byName) {
        directDescriptor_ = descriptor;
        return createCopySource(error);
    }
    return openStream(descriptor, error);
}

// The stream over an open output; the descriptor is closed when it fails.
bool OutputFile::openStream(int descriptor, std::string& error) {
    stream_ = ::fdopen(descriptor, "wb");
    if (stream_ == nullptr) {
        const int reason = errno;
        ::close(descriptor);
        return failed("cannot create ", reason, error);
    }
    return true;
}

// The file a writer by name writes in place of a special file, copied
// into it on commit.
bool OutputFile::createCopySource(std::string& error) {
    std::string pattern = temporaryFolder() + "/imgconv-output-XXXXXX";
    const int descriptor = imgconv::createTemporary(pattern, 0600);
    if (descriptor < 0) {
        error = "cannot write " + target_ + ": cannot create a temporary file in " +
                temporaryFolder() + ": " + errorText(errno);
        discard();
        return false;
    }
    ::close(descriptor);  // the writer creates the file afresh by name
    temporary_ = pattern;
    return true;
}

bool OutputFile::failed(const std::string& what, int reason, std::string& error) {
    error = what + target_ + ": " + errorText(reason);
    discard();
    return false;
}

// Flushes the stream, writes a regular file out to the disk (or, when the
// batch writes it out later, starts that) and closes it: a write the file
// system deferred fails here or in the batch's sync, not after the rename.
bool OutputFile::closeStream(bool later, std::string& error) {
    std::FILE* stream = stream_;
    stream_ = nullptr;
    int reason = 0;
    if (std::fflush(stream) != 0 || std::ferror(stream) != 0) {
        reason = errno != 0 ? errno : EIO;
    }
    struct stat status {};
    if (reason == 0 && ::fstat(::fileno(stream), &status) == 0 && S_ISREG(status.st_mode)) {
        if (later) {
            startWritingOut(::fileno(stream));
        } else if (::fsync(::fileno(stream)) != 0) {
            reason = errno;
        }
    }
    if (std::fclose(stream) != 0 && reason == 0) {
        reason = errno;
    }
    return reason == 0 || failed("cannot write ", reason, error);
}

bool OutputFile::flushStandardOutput(std::string& error) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        error = std::string("cannot write standard output: ") + errorText(errno);
        noteStandardOutputFailureSaid();  // the caller says it
        return false;
    }
    return true;
}

bool OutputFile::commit(std::string& error, PendingOutputs* later) {
    if (toStandardOutput_ && directDescriptor_ < 0) {
        return flushStandardOutput(error);
    }
    const bool defers = later != nullptr && !direct_;
    const bool written = stream_ != nullptr       ? closeStream(defers, error)
                         : directDescriptor_ >= 0 ? copyIntoTarget(error)
                         : defers                 ? true
                                                  : syncWrittenByName(error);
    if (!written) {
        return false;
    }
    if (direct_) {
        return true;
    }
    if (defers) {
        later->add(std::move(temporary_), place_, target_);
        temporary_.clear();
        return true;
    }
    if (!renameTemporary(temporary_, place_)) {
        return failed("cannot write ", errno, error);
    }
    temporary_.clear();
    return true;
}

// Copies what the writer by name wrote into the special file, closes that
// (its result checked) and removes the temporary.
bool OutputFile::copyIntoTarget(std::string& error) {
    const int source = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        return failed("cannot write ", errno, error);
    }
    const CopyResult copied = copyToEnd(source, directDescriptor_);
    const int reason = errno;
    ::close(source);
    if (copied != CopyResult::done) {
        return failed("cannot write ", reason, error);
    }
    const int descriptor = directDescriptor_;
    directDescriptor_ = -1;
    if (::close(descriptor) != 0) {
        return failed("cannot write ", errno, error);
    }
    discard();  // removes the temporary
    return true;
}

// A writer that wrote by name closed the file itself: it is opened again
// to be written out to the disk.
bool OutputFile::syncWrittenByName(std::string& error) {
    const int reason = syncPath(temporary_.c_str(), O_RDONLY);
    return reason == 0 || failed("cannot write ", reason, error);
}

void OutputFile::discard() {
    if (stream_ != nullptr && !toStandardOutput_) {
        std::fclose(stream_);
    }
    stream_ = nullptr;
    if (directDescriptor_ >= 0) {
        ::close(directDescriptor_);
        directDescriptor_ = -1;
    }
    if (!temporary_.empty()) {
        removeTemporary(temporary_);
        temporary_.clear();
    }
}

bool standardOutputFailureSaid() { return standardOutputFailureWasSaid; }

void noteStandardOutputFailureSaid() { standardOutputFailureWasSaid = true; }

}  // namespace imgconv

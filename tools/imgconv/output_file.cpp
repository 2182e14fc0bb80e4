#include "tools/imgconv/output_file.h"
#include "tools/imgconv/error_text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imgconv {

namespace {

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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

bool OutputFile::create(const std::string& target, mode_t mode, std::string& error) {
    target_ = target;
    mode_ = mode;
    if (target == "-") {
        toStandardOutput_ = true;
        stream_ = stdout;
        return true;
    }
    std::string pattern = folderOf(target) + "/." + baseOf(target) + ".imgconv-XXXXXX";
    const int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0) {
        // mkstemp names the folder's problem; say it of the file asked for.
        error = "cannot create " + target + ": " + errorText(errno);
        return false;
    }
    temporary_ = pattern;
    stream_ = ::fdopen(descriptor, "wb");
    if (stream_ == nullptr) {
        error = "cannot create " + target + ": " + errorText(errno);
        ::close(descriptor);
        discard();
        return false;
    }
    return true;
}

void OutputFile::closeStream() {
    if (stream_ != nullptr && !toStandardOutput_) {
        std::fclose(stream_);
    }
    stream_ = nullptr;
}

bool OutputFile::commit(std::string& error) {
    if (toStandardOutput_) {
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
            error = std::string("cannot write to standard output: ") + errorText(errno);
            return false;
        }
        return true;
    }
    if (stream_ != nullptr) {
        const bool written = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
        const int flushError = errno;
        const bool closed = std::fclose(stream_) == 0;
        stream_ = nullptr;
        if (!written || !closed) {
            error = "cannot write " + target_ + ": " + errorText(written ? errno : flushError);
            discard();
            return false;
        }
    }
    if (::chmod(temporary_.c_str(), mode_) != 0 ||
        ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        error = "cannot write " + target_ + ": " + errorText(errno);
        discard();
        return false;
    }
    temporary_.clear();
    return true;
}

void OutputFile::discard() {
    if (stream_ != nullptr && !toStandardOutput_) {
        std::fclose(stream_);
    }
    stream_ = nullptr;
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

}  // namespace imgconv

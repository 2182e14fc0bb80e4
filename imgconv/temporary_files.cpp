#include "imgconv/temporary_files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imgconv {

namespace {

constexpr std::array<int, 4> stoppingSignals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

std::mutex& registryLock() {
    static std::mutex lock;
    return lock;
}

// The names of the temporaries that exist now; guarded by registryLock().
std::vector<std::string>& registry() {
    static std::vector<std::string> names;
    return names;
}

void forget(const std::string& path) {
    std::vector<std::string>& names = registry();
    const auto at = std::find(names.begin(), names.end(), path);
    if (at != names.end()) {
        names.erase(at);
    }
}

// The handlers only pass the signal on: the watcher does the work, outside
// signal context, where it may take the lock.
int signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t stopping = 0;

extern "C" void passSignalOn(int signal) {
    const int saved = errno;
    stopping = 1;
    const auto number = static_cast<unsigned char>(signal);
    (void)!::write(signalPipe[1], &number, 1);
    errno = saved;
}

[[noreturn]] void removeAllAndEndWith(int signal) {
    // The lock is kept: no temporary is made or renamed from here on.
    registryLock().lock();
    for (const std::string& path : registry()) {
        ::unlink(path.c_str());
    }
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);  // not reached: the default action ends the process
}

void watchForSignals() {
    for (;;) {
        unsigned char number = 0;
        const ssize_t got = ::read(signalPipe[0], &number, 1);
        if (got == 1) {
            removeAllAndEndWith(number);
        }
        if (got == 0 || (got < 0 && errno != EINTR)) {
            return;
        }
    }
}

}  // namespace

std::string temporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

void removeTemporariesOnSignal() {
    if (::pipe2(signalPipe, O_CLOEXEC) != 0) {
        return;  // temporaries are then left behind by a signal, as before
    }
    std::thread(watchForSignals).detach();
    struct sigaction action {};
    action.sa_handler = passSignalOn;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : stoppingSignals) {
        struct sigaction before {};
        sigaction(signal, nullptr, &before);
        // A signal the caller ignores (nohup, SIGPIPE in a shell pipeline
        // set to be ignored) stays ignored.
        if (before.sa_handler != SIG_IGN) {
            sigaction(signal, &action, nullptr);
        }
    }
}

void waitIfStopping() {
    while (stopping != 0) {
        ::pause();  // the watcher ends the process
    }
}

int createTemporary(std::string& pattern, mode_t mode) {
    std::lock_guard<std::mutex> lock(registryLock());
    const int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0) {
        return -1;
    }
    if (::fchmod(descriptor, mode) != 0) {
        const int saved = errno;
        ::close(descriptor);
        ::unlink(pattern.c_str());
        errno = saved;
        return -1;
    }
    registry().push_back(pattern);
    return descriptor;
}

bool renameTemporary(const std::string& path, const std::string& target) {
    std::lock_guard<std::mutex> lock(registryLock());
    if (::rename(path.c_str(), target.c_str()) != 0) {
        return false;
    }
    forget(path);
    return true;
}

void removeTemporary(const std::string& path) {
    std::lock_guard<std::mutex> lock(registryLock());
    ::unlink(path.c_str());
    forget(path);
}

}  // namespace imgconv

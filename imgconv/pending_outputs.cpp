#include "imgconv/pending_outputs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "imgconv/error_text.h"
#include "imgconv/file_descriptors.h"
#include "imgconv/output_file.h"
#include "imgconv/temporary_files.h"

namespace imgconv {

namespace {

// Enough threads that the file system sees the fsyncs together and folds
// them into a few journal commits; more buy nothing.
constexpr size_t syncThreads = 16;

// Syncs every path on up to syncThreads threads; reasons[i] is paths[i]'s
// failure, 0 when it is on the disk.
std::vector<int> syncAll(const std::vector<std::string>& paths, int flags) {
    std::vector<int> reasons(paths.size(), 0);
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i = next++; i < paths.size(); i = next++) {
            reasons[i] = syncPath(paths[i].c_str(), flags);
        }
    };
    std::vector<std::thread> threads;
    const size_t count = std::min(syncThreads, paths.size());
    for (size_t i = 1; i < count; ++i) {
        threads.emplace_back(worker);
    }
    worker();
    for (std::thread& thread : threads) {
        thread.join();
    }
    return reasons;
}

}  // namespace

void startWritingOut(int descriptor) {
    // Only a head start: the fsync that follows reports what goes wrong.
    (void)::sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
}

PendingOutputs::PendingOutputs(bool sync, size_t limit, std::function<void(const std::string&)> fail)
        : sync_(sync), limit_(std::max<size_t>(limit, 1)), fail_(std::move(fail)) {}

PendingOutputs::~PendingOutputs() {
    for (const Output& output : pending_) {
        removeTemporary(output.temporary);
    }
}

void PendingOutputs::add(std::string temporary, std::string place, std::string target) {
    std::vector<Output> ready;
    {
        const std::lock_guard<std::mutex> held(lock_);
        pending_.push_back({std::move(temporary), std::move(place), std::move(target)});
        if (!sync_ || pending_.size() >= limit_) {
            ready.swap(pending_);
        }
    }
    if (!ready.empty()) {
        settleAll(std::move(ready));
    }
}

size_t PendingOutputs::settle() {
    std::vector<Output> ready;
    {
        const std::lock_guard<std::mutex> held(lock_);
        ready.swap(pending_);
    }
    return settleAll(std::move(ready));
}

size_t PendingOutputs::failed() const {
    const std::lock_guard<std::mutex> held(lock_);
    return failed_;
}

// The temporaries written out, each that made it renamed into place, then
// the folders they went to written out for the renames.
size_t PendingOutputs::settleAll(std::vector<Output> outputs) {
    std::vector<std::string> temporaries;
    for (const Output& output : outputs) {
        temporaries.push_back(output.temporary);
    }
    std::vector<int> reasons =
        sync_ ? syncAll(temporaries, O_RDONLY) : std::vector<int>(outputs.size(), 0);
    std::vector<std::string> folders;
    std::vector<size_t> renamed;
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (reasons[i] == 0 && !renameTemporary(outputs[i].temporary, outputs[i].place)) {
            reasons[i] = errno;
        }
        if (reasons[i] != 0) {
            removeTemporary(outputs[i].temporary);
            continue;
        }
        renamed.push_back(i);
        const std::string folder = folderOf(outputs[i].place);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(folder);
        }
    }
    if (sync_) {
        const std::vector<int> folderReasons = syncAll(folders, O_RDONLY | O_DIRECTORY);
        for (const size_t i : renamed) {
            const auto at = std::find(folders.begin(), folders.end(), folderOf(outputs[i].place));
            reasons[i] = folderReasons[static_cast<size_t>(at - folders.begin())];
        }
    }
    size_t failures = 0;
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (reasons[i] != 0) {
            fail_("cannot write " + outputs[i].target + ": " + errorText(reasons[i]));
            ++failures;
        }
    }
    const std::lock_guard<std::mutex> held(lock_);
    failed_ += failures;
    return failures;
}

}  // namespace imgconv

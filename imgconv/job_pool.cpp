#include "imgconv/job_pool.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>

#include <sys/stat.h>

#include "imgconv/error_text.h"
#include "imgconv/input_file.h"
#include "imgconv/output_file.h"
#include "imgconv/pending_outputs.h"

namespace imgconv {

namespace {

// Outputs written out to the disk at once, on several threads, then
// renamed into place: the batch's cost of durability, paid every this
// many files rather than once a file (pending_outputs.h).
constexpr size_t outputsSyncedTogether = 256;

struct Job {
    std::string input;
    std::string output;
};

// The name an input's output takes in -o's folder: the input's own,
// without its folder and its extension.
std::string baseName(const std::string& path) {
    if (path == "-") {
        return "standard-input";
    }
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        name.erase(dot);
    }
    return name;
}

// IN OUT is one job; -o DIR makes one of every input, written to DIR
// under its own name with the extension of the kind written.
std::vector<Job> planJobs(const CommandLine& line) {
    if (line.outputDir.empty()) {
        return {{line.files[0], line.files[1]}};
    }
    const ImageKind written =
        line.command == Command::decode ? line.kind.value_or(defaultDecodeOutput) : ImageKind::img;
    const std::string extension(describe(written).extensions.front());
    std::vector<Job> jobs;
    std::map<std::string, std::string> claimed;
    for (const std::string& input : line.files) {
        const std::string output = line.outputDir + "/" + baseName(input) + "." + extension;
        const auto [at, fresh] = claimed.emplace(output, input);
        if (!fresh) {
            throw UsageError{at->second + " and " + input + " would both be written to " + output};
        }
        jobs.push_back({input, output});
    }
    return jobs;
}

// Standard input to be decoded is looked at from its first bytes before
// the rest is read: a stream that is no IMG file, or a picture past the
// pixel limit, is refused without reading it whole. A file, or standard
// input read whole already, passes: the decode looks at its header.
bool firstBytesAllowDecoding(const FilterModule& module, const InputFile& input,
                             const DecodeOptions& options, std::string& error) {
    FltFileInfo info{};
    return !input.rest() || (describeFile(module, input.path(), info, error) &&
                             checkPixelLimit(input.path(), info, options.maxPixels, error));
}

// The threads that compress a PNG: a single conversion's the cores (at
// most 8, past which the parts in memory grow more than the time falls); a
// batch's jobs fill the cores already, one thread each.
unsigned pngThreads(unsigned workers) {
    return workers > 1 ? 1u : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

// Runs one job, its PNG compressed on `pngThreadCount` threads. What went
// wrong is said, and so are the lines missing from an output written
// partly.
Converted convert(const CommandLine& line, const FilterModule& module, const Job& job,
                  unsigned pngThreadCount, PendingOutputs& pending, ProgressLine& progress) {
    const bool decoding = line.command == Command::decode;
    std::string error;
    const ProgressFunction shown = progress.progressFor(job.input);
    InputFile input;
    DecodeOptions decode = line.decode;
    decode.pendingOutputs = &pending;
    decode.png.threads = pngThreadCount;
    EncodeOptions encode = line.encode;
    encode.pendingOutputs = &pending;
    encode.warn = [&](const std::string& message) { progress.say(namedAsGiven(input, message)); };
    const bool ready = OutputFile::checkTarget(job.output, error) && input.open(job.input, error) &&
                       (!decoding || firstBytesAllowDecoding(module, input, decode, error)) &&
                       input.readRest(error);
    Converted outcome = Converted::failed;
    if (ready && decoding) {
        outcome = decodeFile(module, input.path(), job.output, decode, shown, error);
    } else if (ready) {
        outcome = encodeFile(module, input.path(), job.output, encode, shown, error)
                      ? Converted::whole
                      : Converted::failed;
    }
    if (outcome != Converted::whole) {
        progress.say(namedAsGiven(input, error));
    }
    return outcome;
}

// Makes the folder `path` and every folder above it that is missing, as
// `mkdir -p` does (the umask applies). False, with the reason, when a part
// cannot be made or is no folder.
bool makeFolders(const std::string& path, std::string& error) {
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        struct stat status {};
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            error = "cannot make the folder " + part + ": " + errorText(errno);
            return false;
        }
        if (::stat(part.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            error = "cannot make the folder " + part + ": " + errorText(ENOTDIR);
            return false;
        }
        if (end == std::string::npos) {
            return true;
        }
    }
}

// "2 of 13 files failed": the batch's last line when any did.
std::string failureCount(size_t failed, size_t total) {
    return std::to_string(failed) + " of " + std::to_string(total) +
           (total == 1 ? " file failed" : " files failed");
}

// Calls `work` with every index below `count`, on `workers` threads that
// each take the next index left (on this thread alone for one worker).
void runOnWorkers(size_t count, unsigned workers, const std::function<void(size_t)>& work) {
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i = next++; i < count; i = next++) {
            work(i);
        }
    };
    if (workers <= 1) {
        worker();
        return;
    }
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < workers; ++i) {
        threads.emplace_back(worker);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

}  // namespace

int runConversions(const CommandLine& line, const FilterModule& module, ProgressLine& progress) {
    const std::vector<Job> jobs = planJobs(line);
    if (std::string error; !line.outputDir.empty() && !makeFolders(line.outputDir, error)) {
        progress.say(error);
        return exitFailed;
    }
    if (jobs.size() > 1) {
        progress.startBatch(jobs.size());
    }
    const unsigned wanted =
        line.jobs != 0 ? line.jobs : std::max(1u, std::thread::hardware_concurrency());
    const auto workers = static_cast<unsigned>(std::min<size_t>(wanted, jobs.size()));
    std::atomic<size_t> failed{0};
    std::atomic<size_t> partly{0};
    PendingOutputs pending(line.sync, outputsSyncedTogether,
                           [&](const std::string& message) { progress.say(message); });
    runOnWorkers(jobs.size(), workers, [&](size_t i) {
        const Converted outcome =
            convert(line, module, jobs[i], pngThreads(workers), pending, progress);
        if (outcome == Converted::failed) {
            ++failed;
        } else if (outcome == Converted::partly) {
            ++partly;
        }
        progress.fileDone();
    });
    pending.settle();
    progress.finish();
    failed += pending.failed();
    if (failed != 0 && jobs.size() > 1) {
        progress.say(failureCount(failed, jobs.size()));
    }
    return failed != 0 ? exitFailed : partly != 0 ? exitPartly : exitOk;
}

}  // namespace imgconv

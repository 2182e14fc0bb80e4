// imgconv: converts GEM raster IMG files to and from PNG and PNM through
// the imgfilter module, loaded at run time as an imaging kernel loads it.
// This file runs a parsed command line (command_line.h): the help, the
// version, or a command with the module it loads.
//
// Exit codes: 0 every file converted, 1 a file failed (one message per
// failure on standard error), 2 the command line was wrong, 3 decode
// --partial wrote a file with only the lines it holds (command_line.h).
#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>

#include <unistd.h>

#include "imgconv/command_line.h"
#include "imgconv/error_text.h"
#include "imgconv/help_text.h"
#include "imgconv/info_report.h"
#include "imgconv/job_pool.h"
#include "imgconv/output_file.h"
#include "imgconv/progress_line.h"
#include "imgconv/temporary_files.h"

namespace imgconv {

namespace {

int runCommand(const CommandLine& line) {
    creationMode();  // reads the umask before any thread starts
    removeTemporariesOnSignal();

    FilterModule module;
    std::string error;
    const ModuleProfile profile = line.exact ? ModuleProfile::exact : ModuleProfile::complete;
    if (!openFilterModule(line.modulePath, profile, module, error)) {
        std::fprintf(stderr, "imgconv: %s\n", error.c_str());
        return exitFailed;
    }
    ProgressLine progress(!line.quiet && ::isatty(STDERR_FILENO) != 0);
    return line.command == Command::info ? runInfo(line, module, progress)
                                         : runConversions(line, module, progress);
}

int run(int argc, char** argv) {
    try {
        const CommandLine line = parseCommandLine(argc, argv);
        if (line.version) {
            std::printf("imgconv %s\n", IMGCONV_VERSION);
            return exitOk;
        }
        if (line.help) {
            std::fputs(helpText(line.command).c_str(), stdout);
            return exitOk;
        }
        return runCommand(line);
    } catch (const UsageError& usage) {
        std::fprintf(stderr, "imgconv: %s\n", usage.message.c_str());
        return exitUsage;
    }
}

// Standard output written out and closed: a write that failed (a full
// disk, a closed pipe) fails the run, whatever the command.
bool closeStandardOutput() {
    const bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    const int reason = errno;
    const bool closed = std::fclose(stdout) == 0;
    if (written && closed) {
        return true;
    }
    if (!standardOutputFailureSaid()) {
        std::fprintf(stderr, "imgconv: cannot write standard output: %s\n",
                     errorText(written ? errno : reason).c_str());
    }
    return false;
}

}  // namespace

}  // namespace imgconv

int main(int argc, char** argv) {
    int status = 1;
    try {
        status = imgconv::run(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "imgconv: %s\n", failure.what());
    }
    if (!imgconv::closeStandardOutput() && status == 0) {
        status = 1;
    }
    imgconv::waitIfStopping();
    return status;
}

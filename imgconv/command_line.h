// imgconv's command line: its commands and options, each described once in
// a table that the parser, the help (help_text.h), the manual page and the
// bash completion (make_documents.cpp) all read, and the parser that turns
// argv into a CommandLine.
#ifndef IMGFILTER_IMGCONV_COMMAND_LINE_H
#define IMGFILTER_IMGCONV_COMMAND_LINE_H

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imgconv/convert.h"
#include "imgconv/image_kinds.h"

namespace imgconv {

// Exit codes: 0 every file converted, 1 a file failed (one message per
// failure on standard error), 2 the command line was wrong, 3 none failed
// but decode --partial wrote a file that ends or is damaged part-way with
// the lines it holds (one message each).
constexpr int exitOk = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;
constexpr int exitPartly = 3;

enum class Command { info, decode, encode };

struct CommandInfo {
    Command command;
    std::string_view name;
};

// The commands, in the order the help and the manual list them; `help`
// stands beside them as a word of its own.
std::span<const CommandInfo> commands();
const CommandInfo& describe(Command command);
// "info, decode or encode".
std::string commandNamesText();

enum class OptionId {
    // of every command
    exact,
    module,
    jobs,
    noSync,
    quiet,
    help,
    version,
    // of info
    json,
    // of decode (and -o of encode too)
    outputDir,
    to,
    modulePalette,
    maxPixels,
    partial,
    squarePixels,
    pngLevel,
    // of encode
    force,
    threshold,
    dither,
    dpi,
    invert,
    depth,
};

// What the value an option takes names, for the completion to offer.
enum class ValueKind { none, file, folder, imageKind, number, depth, pngLevel };

struct OptionInfo {
    OptionId id;
    // The command it belongs to; unset: every command, before it or after.
    std::optional<Command> command;
    std::string_view shortName;  // "-j", or empty
    std::string_view longName;   // "--jobs"
    std::string_view value;      // "N": the value's name in the help, or empty
    ValueKind valueKind;
    // The help's line for it (help_text.cpp words it otherwise for some
    // commands); empty: the help does not list it.
    std::string_view help;
    // The manual page's paragraph for it, in roff.
    std::string_view manual;
};

// Every option, those of every command first, then each command's own, in
// the order of commands(); an option of two commands (-o) has a row for
// each. The help and the manual list them in this order.
std::span<const OptionInfo> options();
// The row of `id` for `command` (or of every command).
const OptionInfo& describe(OptionId id, std::optional<Command> command);

struct CommandLine {
    std::optional<Command> command;  // unset: the general help, or the version
    std::vector<std::string> files;
    std::string modulePath;
    std::string outputDir;
    bool exact = false;
    bool json = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    bool force = false;  // encode: write OUT whatever its extension
    // encode: --depth as given (depthAuto for auto), and whether an option
    // of the ink rule (--threshold, --dither, --invert) was; the two decide
    // encode.depth.
    std::optional<int32_t> depth;
    bool inkRule = false;
    unsigned jobs = 0;
    // Outputs reach the disk before they take their names (--no-sync: not).
    bool sync = true;
    std::optional<ImageKind> kind;
    DecodeOptions decode;
    EncodeOptions encode;
};

// The values --depth takes: "auto", "1", "2", "4", "8", "24".
std::vector<std::string> depthWords();
// The values --png-level takes: "fast", "default", "small".
std::vector<std::string> pngLevelWords();

struct UsageError {
    std::string message;
};

// The command line of `imgconv` with `argc` and `argv` as main() has them.
// Throws UsageError with the message to print when it is wrong.
CommandLine parseCommandLine(int argc, char** argv);

}  // namespace imgconv

#endif

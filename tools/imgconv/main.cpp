// imgconv: converts GEM raster IMG files to and from PNG and PNM through
// the imgfilter module, loaded at run time as an imaging kernel loads it.
//
// Exit codes: 0 every file converted, 1 a file failed (one message per
// failure on standard error), 2 the command line was wrong.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/imgconv/code_scan.h"
#include "tools/imgconv/convert.h"
#include "tools/imgconv/error_text.h"
#include "tools/imgconv/input_file.h"
#include "tools/imgconv/output_file.h"
#include "tools/imgconv/temporary_files.h"

namespace imgconv {

namespace {

constexpr int exitOk = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

const char* const generalHelp =
    "imgconv: converts GEM raster IMG files to and from PNG and PNM\n"
    "\n"
    "usage:\n"
    "  imgconv [options] COMMAND ...              options of every command before or after it\n"
    "  imgconv info [--json] FILE.img...\n"
    "  imgconv decode [options] IN.img OUT        OUT: .png .pbm .pgm .ppm .pam, or - (PNM)\n"
    "  imgconv decode [options] -o DIR IN.img...\n"
    "  imgconv encode [options] IN OUT.img        IN: PNG, PBM, PGM, PPM or PAM\n"
    "  imgconv encode [options] -o DIR IN...\n"
    "  imgconv COMMAND --help                     the options of one command\n"
    "  imgconv help [COMMAND]                     the same\n"
    "  imgconv --version                          the version of imgconv\n"
    "\n"
    "options of every command:\n"
    "  --exact         read with the exact module, libimgfilter.so, and name what\n"
    "                  of a file it does not read (default: the complete module,\n"
    "                  libimgfilter-complete.so, beside imgconv or the installed one)\n"
    "  --module PATH   the filter module to load (read as a complete module\n"
    "                  unless --exact is given too)\n"
    "  -j, --jobs N    convert N files at once (default: the number of cores)\n"
    "  -q, --quiet     no progress line\n"
    "  -V, --version   print the version and stop\n"
    "\n"
    "exit status: 0 done, 1 a file failed, 2 wrong command line\n";

const char* const infoHelp =
    "usage: imgconv info [--json] FILE.img...\n"
    "\n"
    "Prints what the filter module reports of each file: width, height, bits\n"
    "per pixel, size in bytes (rows padded to 32 bits), compression and\n"
    "resolution in dots per inch; then the header variant, the planes as\n"
    "stored, whether the file carries a palette, and the vertical replication\n"
    "records and runs past their row that a scan of the codes finds. With\n"
    "--exact, what the exact module reports, and what of the file it does not\n"
    "read as the complete module does.\n"
    "\n"
    "  --json          one JSON array with an object per file that could be read\n"
    "  --exact         ask the exact module\n"
    "  --module PATH   the filter module to load\n";

// Built at run time for the default pixel limit, which the hosts share.
std::string decodeHelp() {
    return "usage: imgconv decode [options] IN.img OUT\n"
           "       imgconv decode [options] -o DIR IN.img...\n"
           "\n"
           "Decodes IMG files. OUT's extension picks the kind: .png (grey or palette\n"
           "at the file's depth, RGB for true colour, resolution in pHYs), .pbm, .pgm,\n"
           ".ppm or .pam; OUT - writes PNM to standard output (PBM for black and white,\n"
           "PGM for greys, else PPM). A 1-plane file shows a set bit as black ink, as\n"
           "GEM files mean it.\n"
           "\n"
           "  -o, --output-dir DIR  write DIR/NAME.png for every IN (see --to)\n"
           "  --to KIND             png, pbm, pgm, ppm or pam: the kind for -o, for - and\n"
           "                        for an OUT without an extension (/dev/stdout)\n"
           "  --exact               read with the exact module (failures name what of the\n"
           "                        file it does not read)\n"
           "  --module-palette      with --exact: 1-plane files in the exact module's own\n"
           "                        palette (set bits white)\n"
           "  --max-pixels N        refuse a file whose header gives more than N pixels,\n"
           "                        before any line is read (0: no limit; default " +
           std::to_string(imgfilterDefaultMaxPixels) +
           ")\n"
           "  -j, --jobs N          convert N files at once (default: the number of cores)\n"
           "  -q, --quiet           no progress line\n"
           "  --module PATH         the filter module to load\n";
}

const char* const encodeHelp =
    "usage: imgconv encode [options] IN OUT.img\n"
    "       imgconv encode [options] -o DIR IN...\n"
    "\n"
    "Writes a 1-plane IMG file from a PNG (any colour type and depth; alpha\n"
    "over white), a PBM, PGM or PPM file, or a PAM file (GRAYSCALE,\n"
    "GRAYSCALE_ALPHA, RGB, RGB_ALPHA or BLACKANDWHITE). Dark pixels become set\n"
    "bits, the GEM convention for ink. OUT must end in .img.\n"
    "\n"
    "  -o, --output-dir DIR  write DIR/NAME.img for every IN\n"
    "  --force               write OUT even when its name does not end in .img\n"
    "  --threshold N         pixels below N % lightness are ink (0 to 100, default 50)\n"
    "  --dither              Floyd-Steinberg dithering instead of a plain threshold\n"
    "  --dpi N               resolution to record (default: the PNG's pHYs, else 0,\n"
    "                        which the file records as 150 dpi); an IMG file has\n"
    "                        one for both directions: a PNG's x resolution is\n"
    "                        taken, with a warning when its y resolution differs\n"
    "  --invert              set bits for the light pixels instead\n"
    "  -j, --jobs N          convert N files at once (default: the number of cores)\n"
    "  -q, --quiet           no progress line\n"
    "  --module PATH         the filter module to load\n";

// What parseCommandLine makes of argv. With an empty outputDir, decode and encode have exactly two
// entries in files, IN and then OUT; otherwise each entry is an input.
struct CommandLine {
    std::string command;
    std::vector<std::string> files;
    std::string modulePath;
    std::string outputDir;
    bool exact = false;
    bool json = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    bool force = false;  // encode: write OUT whatever its extension
    // 0 when -j is not given, which it cannot be by hand as -j takes 1 to 1024; runConversions
    // then goes by the number of cores.
    unsigned jobs = 0;
    // Empty without --to. A batch then writes PNG, while for a single output the choice is left to
    // the decoder.
    std::optional<ImageKind> kind;
    DecodeOptions decode;
    EncodeOptions encode;
};

// Thrown for a wrong command line, while parsing and also by runConversions when two inputs would
// share one output. run() catches both, prints the message and returns exit code 2.
struct UsageError {
    std::string message;
};

// Serialises everything written to standard error, and keeps the one
// progress line at the bottom of a terminal: a single file's percentage,
// or, for a batch, the files done of all and the current rate.
class Reporter {
public:
    using Clock = std::chrono::steady_clock;

    explicit Reporter(bool progress) : progress_(progress) {}

    // A failure or a warning, one line.
    void say(const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The progress line is wiped first, so that the message does not land behind it; a later
        // progress call draws the line again below the message.
        clearLine();
        std::fprintf(stderr, "imgconv: %s\n", message.c_str());
    }

    // From here on, progress counts files of `total`; the files' own
    // progress is not shown.
    void startBatch(size_t total) {
        // To be called before any worker starts, because progressFor reads batchTotal_ without
        // taking the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        batchTotal_ = total;
        batchDone_ = 0;
    }

    // A file of the batch is done (or failed): the count and the rate.
    void fileDone() {
        std::lock_guard<std::mutex> lock(mutex_);
        // For a single file startBatch is not called, the total stays 0 and there is nothing to
        // count.
        if (batchTotal_ == 0) {
            return;
        }
        ++batchDone_;
        const Clock::time_point now = Clock::now();
        finishedAt_.push_back(now);
        // Finish times older than the window are dropped. The loop cannot empty the deque, since
        // the time pushed just above has an age of zero.
        while (now - finishedAt_.front() > rateWindow) {
            finishedAt_.pop_front();
        }
        const bool last = batchDone_ == batchTotal_;
        // Redrawn for the last file, when a message has wiped the line, or once 100 ms have
        // passed. Files finishing faster than that are counted but cause no output of their own.
        if (progress_ && (last || !showing_ || now - shownAt_ >= redrawInterval)) {
            showBatch(now);
        }
        if (last) {
            clearLine();
        }
    }

    // Gives an empty function when there is no progress line or when a batch counts whole files
    // instead. Otherwise the function keeps a pointer to this Reporter, which must therefore
    // outlive the conversion that calls it.
    ProgressFunction progressFor(const std::string& name) {
        if (!progress_ || batchTotal_ != 0) {
            return {};
        }
        return [this, name](int64_t done, int64_t total) {
            std::lock_guard<std::mutex> lock(mutex_);
            // The division rounds down: 3 of 8 gives 37. A total of 0 counts as complete, which
            // also avoids dividing by zero.
            const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
            // A decoder may report far more often than the percentage changes, so an equal value
            // draws nothing. After a message has wiped the line, it comes back with the next
            // percentage.
            if (percent == shownPercent_) {
                return;
            }
            shownPercent_ = percent;
            show("imgconv: " + name + ": " + std::to_string(percent) + "%");
            if (done >= total) {
                clearLine();
            }
        };
    }

    void finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        clearLine();
    }

private:
    // The rate is of the files finished in the last few seconds, or since
    // the batch began when it began later.
    static constexpr Clock::duration rateWindow = std::chrono::seconds(5);
    // A line redrawn more often than this only flickers.
    static constexpr Clock::duration redrawInterval = std::chrono::milliseconds(100);

    // Divides the finish times still in the window by the time they cover. With 12 of them, two
    // seconds after the start the rate is 6.0 files/s; a minute after the start the span is capped
    // at five seconds and 12 give 2.4. The lower bound of a millisecond keeps the division finite
    // when the first file is done at once.
    void showBatch(Clock::time_point now) {
        const Clock::duration span = std::min(now - startedAt_, rateWindow);
        const double seconds = std::max(std::chrono::duration<double>(span).count(), 1e-3);
        char text[160];
        std::snprintf(text, sizeof text, "imgconv: %zu of %zu files, %.1f files/s", batchDone_,
                      batchTotal_, static_cast<double>(finishedAt_.size()) / seconds);
        show(text);
        shownAt_ = now;
    }

    // The carriage return goes back to the first column and the escape sequence erases to the end
    // of the line, so that a shorter text leaves nothing of a longer one. No newline is written,
    // which is why clearLine can remove the text later.
    void show(const std::string& text) {
        std::fprintf(stderr, "\r\033[K%s", text.c_str());
        std::fflush(stderr);
        showing_ = true;
    }

    // Does nothing unless a line is showing, so that runs without progress send no escape
    // sequences to standard error.
    void clearLine() {
        if (showing_) {
            std::fprintf(stderr, "\r\033[K");
            std::fflush(stderr);
            showing_ = false;
        }
    }

    // Taken by the public methods and by the function progressFor returns. It is not recursive, so
    // showBatch, show and clearLine expect it to be held and must not lock it themselves.
    std::mutex mutex_;
    bool progress_;
    bool showing_ = false;
    // Starts at a value no percentage has, so that the first report is drawn even at 0.
    int shownPercent_ = -1;
    size_t batchTotal_ = 0;  // 0: not a batch
    size_t batchDone_ = 0;
    const Clock::time_point startedAt_ = Clock::now();
    Clock::time_point shownAt_;
    std::deque<Clock::time_point> finishedAt_;  // within the rate's window
};

// The whole text must be a number: strtol stops at the first character it cannot use, so "12x"
// leaves end on the x and is refused, and errno tells of a value too large for long. The range is
// compared as long, before the cast, so that -1 is refused rather than turned into a huge unsigned
// count.
unsigned parseCount(const std::string& option, const std::string& text, unsigned low,
                    unsigned high) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < static_cast<long>(low) ||
        value > static_cast<long>(high)) {
        throw UsageError{option + " takes a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + text + "'"};
    }
    return static_cast<unsigned>(value);
}

// A lone "-" is no option but a file name, standing for standard input or output.
bool isOption(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

// The value of the option at argv[i], which is then passed over.
std::string optionValue(int argc, char** argv, int& i) {
    // The next argument is taken whatever it begins with, so a value may start with a dash. Moving
    // i onto the value makes the caller's own ++i step past both.
    if (i + 1 >= argc) {
        throw UsageError{std::string(argv[i]) + " needs a value"};
    }
    return argv[++i];
}

// A pixel count for --max-pixels: a whole number from 0 (no limit) up.
int64_t parsePixelLimit(const std::string& option, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // The test for a leading dash also refuses "-0", which strtoll would read as 0 and so as no
    // limit.
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || value < 0) {
        throw UsageError{option + " takes a number of pixels, 0 for no limit, not '" + text + "'"};
    }
    return value;
}

// Takes argv[i] (and its value) when it is an option of every command,
// which may stand before the command or after it.
bool takeGlobalOption(int argc, char** argv, int& i, CommandLine& line) {
    // False means the argument is none of these, and i has not moved, so the caller can try the
    // options of its own command. When an option takes a value, i is left on that value.
    const std::string argument = argv[i];
    if (argument == "-h" || argument == "--help") {
        line.help = true;
    } else if (argument == "-V" || argument == "--version") {
        line.version = true;
    } else if (argument == "--exact") {
        line.exact = true;
    } else if (argument == "--module") {
        line.modulePath = optionValue(argc, argv, i);
    } else if (argument == "-q" || argument == "--quiet") {
        line.quiet = true;
    } else if (argument == "-j" || argument == "--jobs") {
        line.jobs = parseCount(argument, optionValue(argc, argv, i), 1, 1024);
    } else {
        return false;
    }
    return true;
}

bool isCommand(const std::string& name) {
    return name == "info" || name == "decode" || name == "encode";
}

std::string checkedCommand(const std::string& name) {
    if (!isCommand(name)) {
        throw UsageError{"unknown command '" + name + "' (info, decode or encode)"};
    }
    return name;
}

// `imgconv help [COMMAND]`: the help that `imgconv [COMMAND] --help` prints.
CommandLine helpCommandLine(CommandLine line, int argc, char** argv, int i) {
    // Here i is the index of the word "help". Options given before it are already in line and stay
    // there, so `imgconv -V help` prints the version, which run() looks at first.
    line.help = true;
    if (i + 1 < argc) {
        line.command = checkedCommand(argv[i + 1]);
    }
    if (i + 2 < argc) {
        throw UsageError{"help takes one command at most (info, decode or encode)"};
    }
    return line;
}

// True when `path` ends in .img, in any case.
bool hasImgExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot in front of the last slash belongs to a folder: "scans.img/page" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return false;
    }
    return strcasecmp(path.c_str() + dot, ".img") == 0;
}

// True when `path` names a file that is written as it is, whatever its
// name: a device, a FIFO, a socket (/dev/null, /dev/stdout).
bool isSpecialFile(const std::string& path) {
    struct stat status {};
    // stat follows links, so a link is judged by what it leads to. A path that does not exist yet
    // gives false, and a new file therefore has to meet the rule for extensions.
    return ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
           !S_ISDIR(status.st_mode);
}

// Reads the line in order: options of every command, the command, then that command's options
// mixed with file names. Checks that need the whole line, such as the number of files, come after
// the loop. Options are looked up with the command in view, so --dither after decode is reported
// as unknown. The first mistake throws UsageError.
CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine line;
    int i = 1;
    for (; i < argc && isOption(argv[i]); ++i) {
        if (!takeGlobalOption(argc, argv, i, line)) {
            throw UsageError{"unknown option " + std::string(argv[i]) +
                             " before the command (imgconv --help lists them)"};
        }
    }
    // Looked at before checkedCommand, which knows only info, decode and encode and would refuse
    // "help".
    if (i < argc && std::string(argv[i]) == "help") {
        return helpCommandLine(line, argc, argv, i);
    }
    if (i >= argc) {
        if (line.help || line.version) {
            return line;  // the general help, or the version
        }
        throw UsageError{"no command given (info, decode or encode; --help lists them)"};
    }
    line.command = checkedCommand(argv[i]);
    const bool decoding = line.command == "decode";
    const bool encoding = line.command == "encode";
    // Set by "--", after which names that begin with a dash are files, as in `imgconv decode --
    // -page.img page.png`.
    bool optionsEnded = false;
    for (++i; i < argc; ++i) {
        const std::string argument = argv[i];
        auto value = [&]() -> std::string { return optionValue(argc, argv, i); };
        if (optionsEnded || !isOption(argument)) {
            line.files.push_back(argument);
        } else if (argument == "--") {
            // The first "--" is dropped; a second one is taken by the branch above as a file name.
            optionsEnded = true;
        } else if (takeGlobalOption(argc, argv, i, line)) {
            continue;
        } else if (argument == "--json" && line.command == "info") {
            line.json = true;
        } else if ((argument == "-o" || argument == "--output-dir") && (decoding || encoding)) {
            line.outputDir = value();
        } else if (argument == "--to" && decoding) {
            ImageKind kind;
            const std::string name = value();
            // A value with a dot, such as page.png, is refused whatever imageKindFromName makes of
            // it, since --to takes a bare kind.
            if (!imageKindFromName(name, kind) || name.find('.') != std::string::npos) {
                throw UsageError{"--to takes png, pbm, pgm, ppm or pam, not '" + name + "'"};
            }
            line.kind = kind;
        } else if (argument == "--module-palette" && decoding) {
            line.decode.modulePalette = true;
        } else if (argument == "--max-pixels" && decoding) {
            line.decode.maxPixels = parsePixelLimit(argument, value());
        } else if (argument == "--threshold" && encoding) {
            line.encode.threshold = static_cast<int>(parseCount(argument, value(), 0, 100));
        } else if (argument == "--dither" && encoding) {
            line.encode.dither = true;
        } else if (argument == "--invert" && encoding) {
            line.encode.invert = true;
        } else if (argument == "--force" && encoding) {
            line.force = true;
        } else if (argument == "--dpi" && encoding) {
            line.encode.dpi = static_cast<int32_t>(parseCount(argument, value(), 0, 50800));
        } else {
            throw UsageError{"unknown option " + argument + " for " + line.command + " (imgconv " +
                             line.command + " --help lists them)"};
        }
    }
    // Answered before the files are checked, so that `imgconv decode --help` works without any. A
    // wrong option anywhere on the line has already thrown by now, even beside --help.
    if (line.help || line.version) {
        return line;
    }
    if (line.files.empty()) {
        throw UsageError{line.command + " needs at least one file"};
    }
    // Without -o the second name is the output, so exactly two are needed; info has no output and
    // takes any number.
    if ((decoding || encoding) && line.outputDir.empty() && line.files.size() != 2) {
        throw UsageError{line.command + " takes IN OUT, or -o DIR and any number of inputs"};
    }
    // Standard output is refused with its own reason when the file is read.
    if (encoding && line.outputDir.empty() && !line.force && line.files[1] != "-" &&
        !hasImgExtension(line.files[1]) && !isSpecialFile(line.files[1])) {
        throw UsageError{"encode writes an IMG file, and " + line.files[1] +
                         " does not end in .img (--force writes it under that name)"};
    }
    // Without -o, `decode - -` is allowed, as the second dash is standard output. For info and for
    // -o each dash is an input, and a second one would find the stream used up.
    if (std::count(line.files.begin(), line.files.end(), "-") > 1 &&
        (line.command == "info" || !line.outputDir.empty())) {
        throw UsageError{"standard input (-) can be read only once"};
    }
    // "scans//" becomes "scans", so that joined names have a single slash and messages read well.
    // The size test keeps "/", the root folder, from becoming empty, which would mean that -o was
    // not given.
    while (line.outputDir.size() > 1 && line.outputDir.back() == '/') {
        line.outputDir.pop_back();
    }
    // The decoder is handed only the decode options, so the kind from --to is passed on inside
    // them.
    line.decode.standardOutputKind = line.kind;
    return line;
}

// The name without folder and last extension: "scans/page.1.img" gives "page.1". A dot at the very
// start does not count as an extension, so ".img" stays whole and the result does not become
// empty. Standard input gets a fixed name, as it has none to derive one from.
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

// Escapes the quote, the backslash and control characters, a tab becoming a backslash and u0009;
// other bytes pass unchanged. The unsigned value is needed because bytes from 0x80 up are negative
// where char is signed and would be taken for control characters.
std::string escapeJson(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", u);
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

std::string counted(int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What the module reports of a file, as info prints it.
std::string moduleReport(const std::string& path, const FltFileInfo& info, bool json) {
    // The name may fill its array without a final zero, so strnlen bounds the read by the array's
    // size.
    const std::string compression(info.compression,
                                  strnlen(info.compression, sizeof info.compression));
    const std::string width = std::to_string(info.width);
    const std::string height = std::to_string(info.height);
    const std::string depth = std::to_string(info.bitsPerPixel);
    const std::string size = std::to_string(info.sizeInBytes);
    const std::string xDpi = std::to_string(info.xResolution);
    const std::string yDpi = std::to_string(info.yResolution);
    if (json) {
        // Only the members of a JSON object, without braces: runInfo appends further members to
        // them and puts the braces around the whole.
        return "\"file\": \"" + escapeJson(path) + "\", \"width\": " + width +
               ", \"height\": " + height + ", \"bitsPerPixel\": " + depth +
               ", \"sizeInBytes\": " + size + ", \"compression\": \"" + escapeJson(compression) +
               "\", \"xResolution\": " + xDpi + ", \"yResolution\": " + yDpi;
    }
    return path + ": " + width + " x " + height + ", " + depth +
           (info.bitsPerPixel == 1 ? " bit" : " bits") + " per pixel, " + size + " bytes, " +
           compression + ", " + xDpi + " x " + yDpi + " dpi";
}

// What imgconv's inspection adds for the complete module: the header, the
// planes as stored, the palette, and the features of the codes.
std::string fileReport(const FileFacts& facts, bool json) {
    const imgfilter::HeaderFacts& header = facts.header;
    const CodeScan& scan = facts.scan;
    if (json) {
        // Starts with a comma because it continues what moduleReport returned. An endsInLine of 0
        // means the scan met no early end, shown as null here and left out of the plain text.
        return ", \"header\": \"" + std::string(headerVariantName(header.variant)) +
               "\", \"headerWords\": " + std::to_string(header.headerWords) +
               ", \"planes\": " + std::to_string(header.planes) +
               ", \"filePalette\": " + (carriesPalette(header) ? "true" : "false") +
               ", \"verticalReplicationRecords\": " + std::to_string(scan.replicationRecords) +
               ", \"runsPastTheirRow\": " + std::to_string(scan.runsPastTheirRow) +
               ", \"endsInLine\": " +
               (scan.endsInLine != 0 ? std::to_string(scan.endsInLine) : std::string("null"));
    }
    std::string text =
        "; " + headerDescription(header) + ", " + counted(header.planes, "plane", "planes") + ", ";
    // True colour is tested first, so such a file is not described by a palette even if
    // carriesPalette holds for it.
    text += imgfilter::isTrueColour(header.layout) ? "true colour"
            : carriesPalette(header)               ? "palette in the file"
                                                   : "standard palette";
    if (scan.replicationRecords != 0) {
        text += ", " + counted(scan.replicationRecords, "vertical replication record",
                               "vertical replication records");
    }
    if (scan.runsPastTheirRow != 0) {
        text += ", " + counted(scan.runsPastTheirRow, "run past the end of its row",
                               "runs past the end of their row");
    }
    if (scan.endsInLine != 0) {
        text += "; truncated: ends in line " + std::to_string(scan.endsInLine) + " of " +
                std::to_string(header.lineCount);
    }
    return text;
}

// What imgconv's inspection adds for the exact module: what of the file it
// does not read as the complete module does, when there is anything.
std::string exactGapReport(const FileFacts& facts, bool json) {
    // Two gaps A and B come out as a JSON array with "A", "B", or as "; A; B" in plain text. With
    // no gaps the result is empty, so the JSON object then has no such member.
    const std::vector<ExactGapNote> gaps = exactLoadGaps(facts);
    if (gaps.empty()) {
        return {};
    }
    std::string text = json ? ", \"exactModuleGaps\": [" : "";
    for (size_t i = 0; i < gaps.size(); ++i) {
        text +=
            json ? (i == 0 ? "\"" : ", \"") + escapeJson(gaps[i].text) + "\"" : "; " + gaps[i].text;
    }
    return json ? text + "]" : text;
}

// A file that fails is reported and passed over, and the others are still printed; the exit code
// remembers the failure. The opening and closing brackets are printed in either case, so the JSON
// array stays well formed.
int runInfo(const CommandLine& line, const FilterModule& module, Reporter& reporter) {
    int status = exitOk;
    bool first = true;
    if (line.json) {
        std::printf("[");
    }
    for (const std::string& path : line.files) {
        FltFileInfo info{};
        std::string error;
        InputFile input;
        // The input must be open before path() names something to read. On failure, error holds
        // the reason of whichever step failed, since the second is not tried after the first.
        if (!input.open(path, error) || !describeFile(module, input.path(), info, error)) {
            reporter.say(namedAsGiven(input, error));
            status = exitFailed;
            continue;
        }
        std::string report = moduleReport(path, info, line.json);
        // Standard input's codes are scanned as they are read, not kept.
        if (const std::optional<FileFacts> facts = inspectFile(input.path(), input.rest())) {
            report += module.profile == ReadingProfile::exact ? exactGapReport(*facts, line.json)
                                                              : fileReport(*facts, line.json);
        }
        // The comma is put before an object rather than after it, and first changes only once an
        // object is printed. A failed file, at the start or at the end, therefore leaves no stray
        // comma.
        if (line.json) {
            std::printf("%s\n  {%s}", first ? "" : ",", report.c_str());
        } else {
            std::printf("%s\n", report.c_str());
        }
        first = false;
    }
    if (line.json) {
        // With no object printed the array closes on the same line, as [].
        std::printf("%s]\n", first ? "" : "\n");
    }
    return status;
}

// Standard input to be decoded is looked at from its first bytes before
// the rest is read: a stream that is no IMG file, or a picture past the
// pixel limit, is refused without reading it whole. A file, or standard
// input read whole already, passes: the decode looks at its header.
bool firstBytesAllowDecoding(const FilterModule& module, const InputFile& input,
                             const DecodeOptions& options, std::string& error) {
    FltFileInfo info{};
    // describeFile has to come first, as it fills the info from which the pixel limit is checked.
    return !input.rest() || (describeFile(module, input.path(), info, error) &&
                             checkPixelLimit(input.path(), info, options.maxPixels, error));
}

// Works out every job before starting one, then shares them among the workers. Two inputs with the
// same output name throw UsageError while the list is built, so nothing has been written by then.
// Later failures belong to one file each: the other files are still converted and the exit code is
// 1.
int runConversions(const CommandLine& line, const FilterModule& module, Reporter& reporter) {
    const bool decoding = line.command == "decode";
    struct Job {
        std::string input;
        std::string output;
    };
    std::vector<Job> jobs;
    if (line.outputDir.empty()) {
        jobs.push_back({line.files[0], line.files[1]});
    } else {
        const std::string extension =
            decoding ? extensionOf(line.kind.value_or(ImageKind::png)) : "img";
        std::map<std::string, std::string> claimed;
        for (const std::string& input : line.files) {
            const std::string output = line.outputDir + "/" + baseName(input) + "." + extension;
            // With -o out, "a/page.img" and "b/page.img" both lead to out/page.png. The second
            // emplace then inserts nothing and at points to the earlier entry, whose value names
            // the first input for the message.
            const auto [at, fresh] = claimed.emplace(output, input);
            if (!fresh) {
                throw UsageError{at->second + " and " + input + " would both be written to " +
                                 output};
            }
            jobs.push_back({input, output});
        }
    }

    // A single input given with -o is no batch, and so shows its percentage.
    if (jobs.size() > 1) {
        reporter.startBatch(jobs.size());
    }
    // The next job to hand out. The atomic increment gives every worker a different index, so no
    // job runs twice; the list itself is not changed once the workers run and needs no lock.
    std::atomic<size_t> next{0};
    std::atomic<bool> anyFailed{false};
    auto work = [&] {
        for (size_t i = next++; i < jobs.size(); i = next++) {
            const Job& job = jobs[i];
            std::string error;
            const ProgressFunction progress = reporter.progressFor(job.input);
            InputFile input;
            // Each job has its own copy, because warn refers to this job's input while line is
            // shared by all the workers.
            EncodeOptions encode = line.encode;
            encode.warn = [&](const std::string& message) {
                reporter.say(namedAsGiven(input, message));
            };
            // The chain stops at the first step that fails, which leaves its reason in error. The
            // target is checked before the input is opened, so a refused output costs no reading.
            // The look at the first bytes must come before readRest, since it is passed over once
            // standard input is read whole.
            const bool done =
                OutputFile::checkTarget(job.output, error) && input.open(job.input, error) &&
                (!decoding || firstBytesAllowDecoding(module, input, line.decode, error)) &&
                input.readRest(error) &&
                (decoding
                     ? decodeFile(module, input.path(), job.output, line.decode, progress, error)
                     : encodeFile(module, input.path(), job.output, encode, progress, error));
            // The input is still in scope here, so that a temporary file's name in the message can
            // be replaced by that of standard input.
            if (!done) {
                reporter.say(namedAsGiven(input, error));
                anyFailed = true;
            }
            // Called for failed files too; otherwise the count would stop short of the total and
            // the last file would not be recognised.
            reporter.fileDone();
        }
    };
    // hardware_concurrency may return 0 when the number is not known, and at least one worker is
    // needed.
    unsigned workers =
        line.jobs != 0 ? line.jobs : std::max(1u, std::thread::hardware_concurrency());
    // No more threads than files: 8 cores and 3 files start 3. The minimum is taken as size_t, so
    // a long list is not cut down by a conversion before the comparison.
    workers = static_cast<unsigned>(std::min<size_t>(workers, jobs.size()));
    // One worker runs on the calling thread, without starting another.
    if (workers <= 1) {
        work();
    } else {
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < workers; ++i) {
            threads.emplace_back(work);
        }
        // The workers hold references to next, anyFailed and jobs, which are local here, so each
        // thread has to end before this function returns.
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    reporter.finish();
    return anyFailed ? exitFailed : exitOk;
}

// Answers --version and --help before the filter module is loaded, so both work where no module
// can be found; with both given, the version wins. Anything that installs handlers or loads code
// comes after that.
int run(int argc, char** argv) {
    CommandLine line;
    try {
        line = parseCommandLine(argc, argv);
    } catch (const UsageError& usage) {
        std::fprintf(stderr, "imgconv: %s\n", usage.message.c_str());
        return exitUsage;
    }
    if (line.version) {
        std::printf("imgconv %s\n", IMGCONV_VERSION);
        return exitOk;
    }
    if (line.help) {
        // An empty command, left by --help alone, falls through to the general help.
        const std::string text = line.command == "info"     ? infoHelp
                                 : line.command == "decode" ? decodeHelp()
                                 : line.command == "encode" ? encodeHelp
                                                            : generalHelp;
        std::fputs(text.c_str(), stdout);
        return exitOk;
    }
    creationMode();  // reads the umask before any thread starts
    removeTemporariesOnSignal();

    FilterModule module;
    std::string error;
    const ReadingProfile profile = line.exact ? ReadingProfile::exact : ReadingProfile::complete;
    // Loaded once, before any file is touched; the workers share it by const reference.
    if (!openFilterModule(line.modulePath, profile, module, error)) {
        std::fprintf(stderr, "imgconv: %s\n", error.c_str());
        return exitFailed;
    }
    // The progress line relies on terminal control sequences, so it is drawn only when standard
    // error is a terminal. Messages are printed either way.
    Reporter reporter(!line.quiet && ::isatty(STDERR_FILENO) != 0);
    try {
        return line.command == "info" ? runInfo(line, module, reporter)
                                      : runConversions(line, module, reporter);
    } catch (const UsageError& usage) {
        std::fprintf(stderr, "imgconv: %s\n", usage.message.c_str());
        return exitUsage;
    }
}

// Standard output written out and closed: a write that failed (a full
// disk, a closed pipe) fails the run, whatever the command.
bool closeStandardOutput() {
    // Standard output is buffered, so a failed write may show only when the buffer is flushed or
    // the stream closed; both are looked at. The errno of the flush is kept aside because fclose
    // may change it.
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
    // Starts as a failure, so that an exception leaving run() ends the program with 1.
    int status = 1;
    try {
        status = imgconv::run(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "imgconv: %s\n", failure.what());
    }
    // Done on every path, after a failure too, so that buffered output is not lost unnoticed. A
    // failure here turns 0 into 1 but leaves an earlier 1 or 2 as it was.
    if (!imgconv::closeStandardOutput() && status == 0) {
        status = 1;
    }
    imgconv::waitIfStopping();
    return status;
}

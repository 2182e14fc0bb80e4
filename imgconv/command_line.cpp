/*
 * Turns the arguments into a CommandLine, or throws a UsageError with the words for the user.
 * parseCommandLine walks argv once: takeOption finds an option's row in optionTable, fetches its
 * value and lets applyOption store it, while other arguments become files. Rules that join several
 * options or files wait until the walk is over, so the order in which options are given does not
 * matter to them. They run in a fixed order: decode's missing files are filled in, the files are
 * checked, and the depth is settled. The tables also supply the names that messages and help
 * print.
 */
#include "imgconv/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace imgconv {

namespace {

// Both checkedCommand and commandNamesText read this table, so a command added here is recognised
// and named in messages at once. \"help\" has no row, because parseCommandLine handles it before
// looking here.
constexpr CommandInfo commandTable[] = {
    {Command::info, "info"},
    {Command::decode, "decode"},
    {Command::encode, "encode"},
};

// The help's and the manual's words for each option. @NAME@ stands for a
// list the kinds table gives (help_text.h, expandTableWords).
constexpr OptionInfo optionTable[] = {
    // ---- every command
    {OptionId::exact, std::nullopt, "", "--exact", "", ValueKind::none,
     "read with the exact module, libimgfilter.so, and name what of a file it does not read "
     "(default: the complete module, libimgfilter-complete.so, beside imgconv or the installed "
     "one)",
     R"(Read with the exact module,
.IR libimgfilter.so ,
and name what of a file it does not read.)"},
    {OptionId::module, std::nullopt, "", "--module", "PATH", ValueKind::file,
     "the filter module to load (read as a complete module unless --exact is given too)",
     R"(Load the filter module at
.IR PATH ,
read as a complete module unless
.B \-\-exact
is given too.)"},
    {OptionId::jobs, std::nullopt, "-j", "--jobs", "N", ValueKind::number,
     "convert N files at once (default: the number of cores)",
     R"(Convert
.I N
files at once (1 to 1024; default: the number of cores).)"},
    {OptionId::noSync, std::nullopt, "", "--no-sync", "", ValueKind::none,
     "rename outputs into place without first waiting for them to reach the disk (for scratch "
     "work: a crash may leave a file empty or cut short)",
     R"(Rename each output into place without first waiting for it to reach the disk.
By default every output is written out to the disk before it takes its name
(and replaces an older file of that name) and before
.B imgconv
ends; a batch writes its outputs out together, on several threads, every
256 files and at its end. For scratch work: after a crash, a file written
with this option may be empty or cut short.)"},
    {OptionId::quiet, std::nullopt, "-q", "--quiet", "", ValueKind::none, "no progress line",
     R"(Print no progress line.
On a terminal, a single file shows its percentage; a batch shows the files
done of all and the current rate, on one line.)"},
    {OptionId::help, std::nullopt, "-h", "--help", "", ValueKind::none, "",
     R"(Print the help of the command given, or the general help.)"},
    {OptionId::version, std::nullopt, "-V", "--version", "", ValueKind::none,
     "print the version and stop",
     R"(Print the version of
.B imgconv
and stop.)"},
    // ---- info
    {OptionId::json, Command::info, "", "--json", "", ValueKind::none,
     "one JSON array with an object per file; one that cannot be read gives its name and error",
     R"(Print one JSON array with an object for every file; one that cannot be read
gives its name,
.BR file ,
and the message said of it,
.BR error .)"},
    // ---- decode
    {OptionId::outputDir, Command::decode, "-o", "--output-dir", "DIR", ValueKind::folder,
     "write DIR/NAME.@DECODE_DEFAULT_EXTENSION@ for every IN (see --to), making DIR when it is "
     "missing",
     R"(Write
.IR DIR / NAME .@DECODE_DEFAULT_EXTENSION@
for every input (see
.BR \-\-to ),
making
.I DIR
and the folders above it when they are missing.)"},
    {OptionId::to, Command::decode, "", "--to", "KIND", ValueKind::imageKind,
     "@DECODE_KIND_NAMES@: the kind for -o, for - and for an OUT without an extension "
     "(/dev/stdout); pnm, the default for -, is whichever of pbm, pgm and ppm holds the picture",
     R"(@DECODE_KIND_NAMES@ :
the kind for
.BR \-o ,
for
.B \-
and for an
.I OUT
without an extension, such as
.IR /dev/stdout .
.BR pnm ,
the default for
.BR \- ,
is whichever of
.BR pbm ,
.B pgm
and
.B ppm
holds the picture.)"},
    {OptionId::modulePalette, Command::decode, "", "--module-palette", "", ValueKind::none,
     "with --exact: 1-plane files in the exact module's own palette (set bits white)",
     R"(With
.BR \-\-exact :
1\-plane files in the exact module's own palette (set bits white).)"},
    {OptionId::maxPixels, Command::decode, "", "--max-pixels", "N", ValueKind::number,
     "refuse a file whose header gives more than N pixels, before any line is read (0: no "
     "limit; default @DEFAULT_MAX_PIXELS@)",
     R"(Refuse a file whose header gives more than
.I N
pixels, before any line is read (default @DEFAULT_MAX_PIXELS@, @DEFAULT_MAX_PIXELS_SIDES@;
.B 0
for no limit).
A file of a few kilobytes can describe 65535 x 65535 pixels.)"},
    {OptionId::partial, Command::decode, "", "--partial", "", ValueKind::none,
     "a file that ends or is damaged part-way: write the lines it holds and the rest paper "
     "white, say in which line it ends, and exit with status 3",
     R"(Write a file that ends or is damaged part-way with the lines it holds and
the rest paper white (the palette's lightest colour where it has no white),
say on standard error in which line it ends, and exit with status 3 (when no
other file failed).
A file that fails before its first line is written as without it: not at all.)"},
    {OptionId::squarePixels, Command::decode, "", "--square-pixels", "", ValueKind::none,
     "pixels about twice as tall as wide (7/4 to 9/4 times): write every line twice; about twice "
     "as wide as tall: every column twice; the output's resolution is then square",
     R"(Show pixels that are not square in their proportions: a file whose pixels
are about twice as tall as wide (the longer side 7/4 to 9/4 times the
shorter, as in the Atari ST's 640 x 200 mode) has every line written twice;
about twice as wide as tall, every pixel of a line twice.
The PNG's pHYs then gives the same resolution across and down.
Other files are written as without it.)"},
    {OptionId::pngLevel, Command::decode, "", "--png-level", "LEVEL", ValueKind::pngLevel,
     "how hard a PNG is compressed: fast, default or small. default: no filter and zlib level 6 "
     "for palette and grey, Up and run-length coding for true colour; fast: zlib level 1 for "
     "palette and grey; small: zlib level 9, and for true colour the best of the five filters "
     "row by row",
     R"(How hard a PNG is compressed:
.BR fast ,
.B default
or
.BR small .
.B default
leaves palette and grey rows unfiltered and compresses them at zlib level 6,
and filters true\-colour rows by Up and codes them as runs (zlib's Z_RLE);
.B fast
compresses palette and grey rows at zlib level 1;
.B small
at level 9, and filters each true\-colour row by whichever of the five
filters suits it best.
A single file is compressed on several threads, up to 8; the PNG is the
same on any number.)"},
    // ---- encode
    {OptionId::outputDir, Command::encode, "-o", "--output-dir", "DIR", ValueKind::folder,
     "write DIR/NAME.@IMG_EXTENSION@ for every IN, making DIR when it is missing",
     R"(Write
.IR DIR / NAME .@IMG_EXTENSION@
for every input, making
.I DIR
and the folders above it when they are missing.)"},
    {OptionId::force, Command::encode, "", "--force", "", ValueKind::none,
     "write OUT even when its name does not end in .@IMG_EXTENSION@",
     R"(Write
.I OUT
even when its name does not end in
.BR .@IMG_EXTENSION@ .)"},
    {OptionId::threshold, Command::encode, "", "--threshold", "N", ValueKind::number,
     "pixels below N % lightness are ink (0 to 100, default 50)",
     R"(Pixels below
.I N
percent lightness are ink (0 to 100, default 50).)"},
    {OptionId::dither, Command::encode, "", "--dither", "", ValueKind::none,
     "Floyd-Steinberg dithering instead of a plain threshold",
     R"(Floyd\-Steinberg dithering instead of a plain threshold.)"},
    {OptionId::dpi, Command::encode, "", "--dpi", "N", ValueKind::number,
     "resolution to record (default: the PNG's pHYs, else 0, which the file records as 150 "
     "dpi); an IMG file has one for both directions: a PNG's x resolution is taken, with a "
     "warning when its y resolution differs",
     R"(The resolution to record.
By default a PNG's pHYs chunk gives it; without one the file records 0,
read as 150 dpi.
An IMG file holds one resolution for both directions: the PNG's horizontal
one is recorded, with a warning when its vertical one differs.)"},
    {OptionId::invert, Command::encode, "", "--invert", "", ValueKind::none,
     "set bits for the light pixels instead", R"(Set bits for the light pixels instead.)"},
    {OptionId::depth, Command::encode, "", "--depth", "D", ValueKind::depth,
     "auto, 1, 2, 4, 8 or 24: auto (the default) writes the smallest depth that holds the "
     "picture without loss, 2, 4 and 8 planes with a palette, 24 true colour; 1 is black and "
     "white by --threshold, --dither and --invert (the default with them, and the only depth "
     "with --exact). A depth too small for the picture's colours is refused: reducing a photo to "
     "16 or 256 colours is another tool's job (pngquant, or netpbm's pnmquant); --depth 24 "
     "keeps every colour, --depth 1 --dither makes it black and white",
     R"(The depth to write:
.B auto
(the default), the smallest depth that holds the picture without loss;
.BR 2 ,
.B 4
and
.B 8
planes with a palette of the picture's colours;
.B 24
for true colour; or
.BR 1 ,
black and white by
.BR \-\-threshold ,
.B \-\-dither
and
.BR \-\-invert ,
the default when one of them is given and the only depth with
.BR \-\-exact .
.B auto
writes black and white pictures as a plain 1\-plane file; up to 2, 4, 16 and 256 colours
as 1, 2, 4 and 8 planes with a palette, lightest colour first (a grey picture at 8 planes
has pixel value = grey level); a palette PNG keeps its palette in its order; more colours,
24 bits.
A depth too small for the picture's colours is refused, with their number: reducing a photo to
16 or 256 colours is another tool's job, such as
.BR pngquant (1)
or netpbm's
.BR pnmquant (1);
.B \-\-depth 24
keeps every colour, and
.B \-\-depth 1 \-\-dither
makes it black and white.)"},
};

// parseDepth accepts just these and depthWords lists them, so the values taken and the values
// named in the message stay the same.
constexpr int32_t savedDepths[] = {1, 2, 4, 8, 24};

// The row that `argument` names among the options of `command` and of
// every command (before the command: of every command only).
const OptionInfo* findOption(std::string_view argument, std::optional<Command> command) {
    // An id can have more than one row: -o stands once for decode and once for encode, with
    // different help. The command decides which row is found.
    for (const OptionInfo& option : optionTable) {
        // With no command yet, an option that belongs to one compares unequal to the empty
        // optional and is passed by, so -o before the command is unknown.
        const bool belongs = !option.command || option.command == command;
        // The whole argument has to match, so a value is given as the next argument: \"--depth 4\"
        // is found and \"--depth=4\" is not. A row without a short form holds an empty string
        // there, which must not count as a name.
        const bool named = argument == option.longName ||
                           (!option.shortName.empty() && argument == option.shortName);
        if (belongs && named) {
            return &option;
        }
    }
    return nullptr;
}

// Reads a whole decimal number and refuses what lies outside low to high, both ends included. For
// --jobs the range is 1 to 1024, so 1024 passes while 0 and 1025 are refused.
unsigned parseCount(const std::string& option, const std::string& text, unsigned low,
                    unsigned high) {
    char* end = nullptr;
    // strtol sets errno when the number overflows but does not clear it otherwise, so a value left
    // from an earlier call would look like an overflow.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // `end` stops at the first character that is no part of the number: \"12x\" leaves it at x and
    // is refused. Empty text leaves it at the terminator, as a good number does, and so needs its
    // own test. The bounds are cast so that the comparison is signed and -1 counts as below 0.
    if (text.empty() || *end != '\0' || errno != 0 || value < static_cast<long>(low) ||
        value > static_cast<long>(high)) {
        throw UsageError{option + " takes a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + text + "'"};
    }
    return static_cast<unsigned>(value);
}

// A pixel count for --max-pixels: a whole number from 0 (no limit) up.
int64_t parsePixelLimit(const std::string& option, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // The test for a leading minus catches \"-0\", which strtoll reads as 0 and which would
    // otherwise switch the limit off. A number too large for long long sets errno and is refused,
    // not cut down to the largest value.
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || value < 0) {
        throw UsageError{option + " takes a number of pixels, 0 for no limit, not '" + text + "'"};
    }
    return value;
}

// --to's kind: a kind decode writes, by its name.
ImageKind parseOutputKind(const std::string& option, const std::string& name) {
    // The same list serves for the search and for the message, so the kinds named to the user are
    // the ones that would have been accepted.
    const std::vector<const ImageKindInfo*> kinds = decodeOutputKinds();
    const std::optional<ImageKind> kind = kindNamed(name, kinds);
    if (!kind) {
        throw UsageError{option + " takes " + proseList(namesOf(kinds)) + ", not '" + name + "'"};
    }
    return *kind;
}

// --depth's value: auto (depthAuto), or a depth a save writes.
int32_t parseDepth(const std::string& option, const std::string& text) {
    if (text == "auto") {
        return depthAuto;
    }
    // The text is compared with each depth as written, so \"08\" is refused here, although
    // parseCount would read it as 8.
    for (const int32_t depth : savedDepths) {
        if (text == std::to_string(depth)) {
            return depth;
        }
    }
    throw UsageError{option + " takes " + proseList(depthWords()) + ", not '" + text + "'"};
}

// --png-level's value, by its name.
PngLevel parsePngLevel(const std::string& option, const std::string& text) {
    // Names must match exactly, and pngLevelWords builds the message from the same list.
    for (const PngLevelName& level : pngLevelNames()) {
        if (text == level.name) {
            return level.level;
        }
    }
    throw UsageError{option + " takes " + proseList(pngLevelWords()) + ", not '" + text + "'"};
}

// depthAuto is a marker and not a number of bits, so messages print the word the user typed.
std::string depthName(int32_t depth) {
    return depth == depthAuto ? std::string("auto") : std::to_string(depth);
}

// The depth encode writes: --depth, else 1 with the exact module or an
// option of the ink rule, else auto. The ink rule makes black and white
// pictures, and the exact module writes those only.
void settleDepth(CommandLine& line) {
    if (line.depth && *line.depth != 1 && line.inkRule) {
        throw UsageError{"--threshold, --dither and --invert make a black and white picture: they "
                         "go with --depth 1, not --depth " +
                         depthName(*line.depth)};
    }
    if (line.depth && *line.depth != 1 && line.exact) {
        throw UsageError{"--depth " + depthName(*line.depth) +
                         " needs the complete module, libimgfilter-complete.so: the exact module "
                         "writes black and white files only (--depth 1)"};
    }
    // Past the two refusals, a given depth is either 1 or free of both restrictions, so it can be
    // taken as it is. The default applies only when --depth was not given.
    line.encode.depth = line.depth.value_or(line.exact || line.inkRule ? 1 : depthAuto);
}

// A lone \"-\" is a file name, standing for standard input or output, which is why one character
// is not enough.
bool isOption(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

// The value of the option at argv[i], which is then passed over.
std::string optionValue(int argc, char** argv, int& i) {
    if (i + 1 >= argc) {
        throw UsageError{std::string(argv[i]) + " needs a value"};
    }
    return argv[++i];
}

// Sets what the option says in `line`; `value` is its value, when it takes one.
void applyOption(const OptionInfo& option, const std::string& argument, const std::string& value,
                 CommandLine& line) {
    switch (option.id) {
        case OptionId::exact: line.exact = true; break;
        case OptionId::module: line.modulePath = value; break;
        case OptionId::jobs: line.jobs = parseCount(argument, value, 1, 1024); break;
        case OptionId::noSync: line.sync = false; break;
        case OptionId::quiet: line.quiet = true; break;
        case OptionId::help: line.help = true; break;
        case OptionId::version: line.version = true; break;
        case OptionId::json: line.json = true; break;
        case OptionId::outputDir: line.outputDir = value; break;
        case OptionId::to: line.kind = parseOutputKind(argument, value); break;
        case OptionId::modulePalette: line.decode.modulePalette = true; break;
        case OptionId::maxPixels: line.decode.maxPixels = parsePixelLimit(argument, value); break;
        case OptionId::partial: line.decode.partial = true; break;
        case OptionId::squarePixels: line.decode.squarePixels = true; break;
        case OptionId::pngLevel: line.decode.png.level = parsePngLevel(argument, value); break;
        case OptionId::force: line.force = true; break;
        case OptionId::threshold:
            line.encode.threshold = static_cast<int>(parseCount(argument, value, 0, 100));
            // inkRule records that an ink option was given, whatever its value. \"--threshold 50\"
            // names the default threshold and still makes settleDepth choose depth 1 instead of
            // auto.
            line.inkRule = true;
            break;
        case OptionId::dither:
            line.encode.dither = true;
            line.inkRule = true;
            break;
        case OptionId::dpi:
            line.encode.dpi = static_cast<int32_t>(parseCount(argument, value, 0, 50800));
            break;
        case OptionId::invert:
            line.encode.invert = true;
            line.inkRule = true;
            break;
        case OptionId::depth: line.depth = parseDepth(argument, value); break;
    }
}

// Takes argv[i] (and its value) when it is an option of `command` or of
// every command; false when it is neither.
bool takeOption(int argc, char** argv, int& i, std::optional<Command> command, CommandLine& line) {
    // Copied before optionValue moves `i`, since argv[i] is the value afterwards and messages have
    // to name the option.
    const std::string argument = argv[i];
    const OptionInfo* option = findOption(argument, command);
    if (option == nullptr) {
        return false;
    }
    // The row's `value` is the placeholder the help shows, such as PATH, and is empty for a plain
    // switch. It alone decides whether the next argument is used up.
    const std::string value = option->value.empty() ? std::string() : optionValue(argc, argv, i);
    applyOption(*option, argument, value, line);
    return true;
}

// The spelling must match in full; an abbreviation such as \"dec\" is unknown.
Command checkedCommand(const std::string& name) {
    for (const CommandInfo& command : commandTable) {
        if (command.name == name) {
            return command.command;
        }
    }
    throw UsageError{"unknown command '" + name + "' (" + commandNamesText() + ")"};
}

// `imgconv help [COMMAND]`: the help that `imgconv [COMMAND] --help` prints.
CommandLine helpCommandLine(CommandLine line, int argc, char** argv, int i) {
    line.help = true;
    // The name is checked before the count, so \"help foo decode\" complains of foo and not of the
    // second word.
    if (i + 1 < argc) {
        line.command = checkedCommand(argv[i + 1]);
    }
    if (i + 2 < argc) {
        throw UsageError{"help takes one command at most (" + commandNamesText() + ")"};
    }
    return line;
}

// True when `path` names a file that is written as it is, whatever its
// name: a device, a FIFO, a socket (/dev/null, /dev/stdout).
bool isSpecialFile(const std::string& path) {
    struct stat status {};
    // stat follows symbolic links, so a link is judged by what it points to. A path that does not
    // exist yet gives false, and the rule about its extension then applies. A folder is left out
    // as well, as it cannot be written as a file.
    return ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
           !S_ISDIR(status.st_mode);
}

// decode's files as netpbm's converters take them: no input reads
// standard input, and no output (without -o) writes standard output.
void completeDecodeFiles(CommandLine& line) {
    if (line.files.empty()) {
        // Without this test, a bare \"imgconv decode\" would sit waiting for typed input. A \"-\"
        // that the user writes out is not tested.
        if (::isatty(STDIN_FILENO) != 0) {
            throw UsageError{"decode reads standard input when no input is named, and standard "
                             "input is a terminal (name IN.img, or give the file through a pipe)"};
        }
        line.files.emplace_back("-");
    }
    // Comes after the input is filled in, so that a command with no files at all gets both names.
    // With -o, a single file stays an input.
    if (line.outputDir.empty() && line.files.size() == 1) {
        line.files.emplace_back("-");
    }
}

// The checks of a whole command line that no single option makes.
void checkFiles(const CommandLine& line) {
    // The command must be set by now; parseCommandLine calls this only after checkedCommand has
    // given one.
    const Command command = *line.command;
    const std::string name(describe(command).name);
    const bool converting = command == Command::decode || command == Command::encode;
    if (line.files.empty()) {
        throw UsageError{name + " needs at least one file"};
    }
    // Without -o the two files are IN and OUT, in that order; with -o each file is an input. This
    // check also guarantees that files[1] exists for the one below.
    if (converting && line.outputDir.empty() && line.files.size() != 2) {
        throw UsageError{name +
                         (command == Command::decode ? " takes [IN [OUT]]" : " takes IN OUT") +
                         ", or -o DIR and any number of inputs"};
    }
    // Guards against swapped or mistyped names: encode replaces OUT only if it looks like an IMG
    // file, is standard output or a special file, or --force is given. The cheap tests come first,
    // and stat is called only when the name alone does not settle it.
    if (command == Command::encode && line.outputDir.empty() && !line.force &&
        line.files[1] != "-" && !hasExtensionOf(line.files[1], ImageKind::img) &&
        !isSpecialFile(line.files[1])) {
        throw UsageError{"encode writes an IMG file, and " + line.files[1] + " does not end in ." +
                         std::string(describe(ImageKind::img).extensions.front()) +
                         " (--force writes it under that name)"};
    }
    // In the IN OUT form two dashes are right, the first being standard input and the second
    // standard output. For info, and with -o, every file is an input, so a second \"-\" would find
    // the stream already used up.
    if (std::count(line.files.begin(), line.files.end(), "-") > 1 &&
        (command == Command::info || !line.outputDir.empty())) {
        throw UsageError{"standard input (-) can be read only once"};
    }
}

}  // namespace

// The span points into a table with static storage, so callers may keep it.
std::span<const CommandInfo> commands() { return commandTable; }

const CommandInfo& describe(Command command) {
    for (const CommandInfo& info : commandTable) {
        if (info.command == command) {
            return info;
        }
    }
    return commandTable[0];  // not reached: every command has its row
}

std::string commandNamesText() {
    std::vector<std::string> names;
    for (const CommandInfo& info : commandTable) {
        names.emplace_back(info.name);
    }
    return proseList(names);
}

std::span<const OptionInfo> options() { return optionTable; }

// The words parseDepth accepts, in the order shown to the user: auto, 1, 2, 4, 8, 24.
std::vector<std::string> depthWords() {
    std::vector<std::string> words{"auto"};
    for (const int32_t depth : savedDepths) {
        words.push_back(std::to_string(depth));
    }
    return words;
}

std::vector<std::string> pngLevelWords() {
    std::vector<std::string> words;
    for (const PngLevelName& level : pngLevelNames()) {
        words.emplace_back(level.name);
    }
    return words;
}

// The command is needed because one id can have a row for each of two commands: outputDir with
// encode gives the row that speaks of IMG files. Without a command, only options of every command
// are found.
const OptionInfo& describe(OptionId id, std::optional<Command> command) {
    for (const OptionInfo& option : optionTable) {
        if (option.id == id && (!option.command || option.command == command)) {
            return option;
        }
    }
    return optionTable[0];  // not reached: the help names only options of its command
}

// The line has three parts: options of every command, the command, then its options and files in
// any mixture. `i` runs through all three and is moved on by takeOption whenever an option has a
// value.
CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine line;
    int i = 1;
    for (; i < argc && isOption(argv[i]); ++i) {
        if (!takeOption(argc, argv, i, std::nullopt, line)) {
            throw UsageError{"unknown option " + std::string(argv[i]) +
                             " before the command (imgconv --help lists them)"};
        }
    }
    // Only the first word that is no option can mean help; after a command, \"help\" is an
    // ordinary file name.
    if (i < argc && std::string(argv[i]) == "help") {
        return helpCommandLine(line, argc, argv, i);
    }
    // Nothing follows the options. That is enough for --help and --version, and an error for
    // anything else.
    if (i >= argc) {
        if (line.help || line.version) {
            return line;  // the general help, or the version
        }
        throw UsageError{"no command given (" + commandNamesText() + "; --help lists them)"};
    }
    const Command command = checkedCommand(argv[i]);
    line.command = command;
    bool optionsEnded = false;
    for (++i; i < argc; ++i) {
        const std::string argument = argv[i];
        // After \"--\" each argument is a file, so \"decode -- -a.img\" reads a file whose name
        // begins with a dash. Only the first \"--\" is dropped; a second one is itself a file
        // name.
        if (optionsEnded || !isOption(argument)) {
            line.files.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (!takeOption(argc, argv, i, command, line)) {
            const std::string name(describe(command).name);
            throw UsageError{"unknown option " + argument + " for " + name + " (imgconv " + name +
                             " --help lists them)"};
        }
    }
    // Returns ahead of the file checks, so \"imgconv encode --help\" works without files. Unknown
    // options and bad values have already been refused by the loop.
    if (line.help || line.version) {
        return line;
    }
    // Must come before checkFiles, which refuses a command without files and a decode without
    // exactly two names or -o.
    if (command == Command::decode) {
        completeDecodeFiles(line);
    }
    checkFiles(line);
    settleDepth(line);
    // Trailing slashes go, so that DIR/NAME has a single one: \"out//\" becomes \"out\". The size
    // test keeps \"/\" itself, which would otherwise become empty and read as no -o at all.
    while (line.outputDir.size() > 1 && line.outputDir.back() == '/') {
        line.outputDir.pop_back();
    }
    // Copied once the walk is over, so that the decode options carry the last --to given.
    line.decode.standardOutputKind = line.kind;
    return line;
}

}  // namespace imgconv

/*
 * Builds the help texts from the option table and the wording kept here. helpText picks the page:
 * commandHelp for a command with an entry in commandHelps, else generalHelp. Both collect labels
 * and texts as rows, which renderRows sets in two columns by way of wrapped. The @NAME@ words are
 * expanded before wrapping, so that line lengths are measured on the words the reader sees.
 */
#include "imgconv/help_text.h"

#include <algorithm>
#include <span>
#include <vector>

#include "imgconv/table_words.h"

namespace imgconv {

namespace {

// Help lines are wrapped to fit a terminal of 80 columns; paragraphs of
// prose narrower, to be read more easily.
constexpr size_t optionLineWidth = 80;
constexpr size_t paragraphWidth = 74;
// The option column is at least this wide, else as wide as the widest
// option and two spaces.
constexpr size_t narrowestOptionColumn = 16;
constexpr std::string_view indent = "  ";

// An option of every command as a command's help lists it; `text` words
// it for that command (empty: the option's own line).
struct SharedOption {
    OptionId option;
    std::string_view text;
};

// What one command's page is made of. The views and the span own nothing; they point to literals
// and constant arrays that last as long as the program.
struct CommandHelp {
    Command command;
    std::string_view usage;        // as it is, with @NAME@ words
    std::string_view description;  // one paragraph, wrapped
    // After the command's own options, those of every command it lists.
    std::span<const SharedOption> shared;
};

// Printed with the line breaks it has here, since only its @NAME@ words are replaced. It ends in a
// heading because generalHelp puts the option rows straight after it.
constexpr std::string_view generalUsage =
    "imgconv: converts GEM raster IMG files to and from @FAMILIES@\n"
    "\n"
    "usage:\n"
    "  imgconv [options] COMMAND ...              options of every command before or after it\n"
    "  imgconv info [--json] FILE.img...\n"
    "  imgconv decode [options] [IN.img [OUT]]    OUT: @DECODE_EXTENSIONS@, or - (PNM)\n"
    "  imgconv decode [options] -o DIR IN.img...\n"
    "  imgconv encode [options] IN OUT.img        IN: @ENCODE_KIND_LABELS@\n"
    "  imgconv encode [options] -o DIR IN...\n"
    "  imgconv COMMAND --help                     the options of one command\n"
    "  imgconv help [COMMAND]                     the same\n"
    "  imgconv --version                          the version of imgconv\n"
    "\n"
    "An input named - is standard input, an output named - standard output.\n"
    "decode without IN.img reads standard input, and without OUT writes to\n"
    "standard output.\n"
    "\n"
    "options of every command:\n";

// Appended as it stands, without expandTableWords, so an @NAME@ word put here would be printed
// literally. The leading newline makes the blank line after the option rows.
constexpr std::string_view generalEnd =
    "\nexit status: 0 done, 1 a file failed, 2 wrong command line, 3 decode --partial wrote a\n"
    "file that ends part-way\n";

constexpr SharedOption infoShared[] = {
    {OptionId::exact, "ask the exact module"},
    {OptionId::module, "the filter module to load"},
};

// The order here is the order on the page; {} takes the help text of the option table.
constexpr SharedOption decodeShared[] = {
    {OptionId::exact,
     "read with the exact module (failures name what of the file it does not read)"},
    {OptionId::jobs, {}},
    {OptionId::quiet, {}},
    {OptionId::module, "the filter module to load"},
};

constexpr SharedOption encodeShared[] = {
    {OptionId::jobs, {}},
    {OptionId::quiet, {}},
    {OptionId::module, "the filter module to load"},
};

// A usage carries its own newlines and is not wrapped. A description must be one run of text
// without them, because wrapped breaks at spaces only and would count a newline as part of a word.
constexpr CommandHelp commandHelps[] = {
    {Command::info, "usage: imgconv info [--json] FILE.img...\n",
     "Prints what the filter module reports of each file: width, height, bits per pixel, the "
     "size in bytes of the bitmap it delivers (rows padded to 32 bits; not the file's size), "
     "compression and resolution in dots per inch; then the "
     "header variant, the planes as stored, whether the file carries a palette, and the "
     "vertical replication records and runs past their row that a scan of the codes finds. "
     "With --exact, what the exact module reports, and what of the file it does not read as "
     "the complete module does.",
     infoShared},
    {Command::decode,
     "usage: imgconv decode [options] [IN.img [OUT]]\n"
     "       imgconv decode [options] -o DIR IN.img...\n",
     "Decodes IMG files. OUT's extension picks the kind: @DECODE_EXTENSION_LIST@ (a PNG is grey or "
     "palette at the file's depth, RGB for true colour, with the resolution in pHYs); .pnm is "
     "PBM for black and white, PGM for greys, else PPM, as netpbm picks. IN - (or no IN) reads "
     "standard input; OUT - (or no OUT) writes PNM to standard output. A 1-plane file shows a "
     "set bit as black ink, as GEM files mean it.",
     decodeShared},
    {Command::encode,
     "usage: imgconv encode [options] IN OUT.img\n"
     "       imgconv encode [options] -o DIR IN...\n",
     "Writes an IMG file from a @ENCODE_KIND_LABELS@ file: a PNG of any colour type and "
     "depth (alpha over white), a PBM, PGM or PPM raw or plain, a PAM of tuple type GRAYSCALE, "
     "GRAYSCALE_ALPHA, RGB, RGB_ALPHA or BLACKANDWHITE. By default of the fewest planes that "
     "hold the picture without loss (1 for black and white, 2, 4 or 8 with its palette, 24 "
     "for more than 256 colours); at --depth 1 dark pixels become set bits, the GEM convention "
     "for ink. IN - reads standard input. OUT must end in .@IMG_EXTENSION@, or be - for standard "
     "output.",
     encodeShared},
};

// `text` broken into lines of at most `width` characters after `first`,
// the lines after the first indented by `hanging` spaces.
std::string wrapped(std::string_view text, size_t width, std::string first, size_t hanging) {
    std::string out;
    std::string line = std::move(first);
    // False until the current line has a word of the text; a label or an indent does not count.
    // The first word is therefore put down without a space before it and without a width check, so
    // a word wider than the room left runs over the edge instead of leaving an empty line.
    bool lineHasWord = false;
    for (size_t at = 0; at < text.size();) {
        const size_t space = text.find(' ', at);
        const size_t end = space == std::string_view::npos ? text.size() : space;
        const std::string_view word = text.substr(at, end - at);
        // The 1 is the space before the word. At width 80, a line of 75 characters still takes a
        // word of 4 (75 + 1 + 4 = 80), while a word of 5 starts the next line.
        if (lineHasWord && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line.assign(hanging, ' ');
            lineHasWord = false;
        }
        line += lineHasWord ? " " : "";
        line += word;
        lineHasWord = true;
        // Steps over the space; after the last word this is one past the size, which ends the
        // loop.
        at = end + 1;
    }
    // The last line is still pending here. With an empty text it is just `first`, so a row without
    // help keeps its label.
    return out + line + "\n";
}

// "-j, --jobs N"
std::string optionLabel(const OptionInfo& option) {
    // Appended piece by piece: GCC 12 misreads `" " + std::string(...)`
    // at -O2 as an overlapping copy (-Wrestrict).
    std::string label;
    if (!option.shortName.empty()) {
        label.append(option.shortName).append(", ");
    }
    label.append(option.longName);
    if (!option.value.empty()) {
        label.append(" ").append(option.value);
    }
    return label;
}

struct HelpRow {
    std::string label;
    std::string text;
};

// Takes two passes, since the column depends on the widest label of all rows. With a widest label
// of 20 characters the column is 22, and after the indent of 2 the texts start at offset 24, which
// leaves them 56 of the 80 characters.
std::string renderRows(const std::vector<HelpRow>& rows) {
    size_t column = narrowestOptionColumn;
    for (const HelpRow& row : rows) {
        column = std::max(column, row.label.size() + 2);
    }
    std::string out;
    for (const HelpRow& row : rows) {
        std::string first = std::string(indent) + row.label;
        // Only ever pads: the column is at least two wider than any label, so no label is cut or
        // touches its text.
        first.resize(indent.size() + column, ' ');
        out += wrapped(expandTableWords(row.text, Markup::plain), optionLineWidth, first,
                       indent.size() + column);
    }
    return out;
}

std::string generalHelp() {
    std::vector<HelpRow> rows;
    for (const OptionInfo& option : options()) {
        // An option with no command set belongs to every command. One with an empty help text is
        // left off the general page, but a command can still list it through its shared options.
        if (!option.command && !option.help.empty()) {
            rows.push_back({optionLabel(option), std::string(option.help)});
        }
    }
    return expandTableWords(generalUsage, Markup::plain) + renderRows(rows) +
           std::string(generalEnd);
}

std::string commandHelp(const CommandHelp& help) {
    std::vector<HelpRow> rows;
    for (const OptionInfo& option : options()) {
        // An unset command equals no command, so the options of every command are not picked up
        // here; they come from help.shared below, after the command's own.
        if (option.command == help.command) {
            rows.push_back({optionLabel(option), std::string(option.help)});
        }
    }
    for (const SharedOption& shared : help.shared) {
        // The label comes from the option's table entry even where the text is replaced, so names
        // and value words are kept in one place.
        const OptionInfo& option = describe(shared.option, help.command);
        rows.push_back(
            {optionLabel(option), std::string(shared.text.empty() ? option.help : shared.text)});
    }
    return expandTableWords(help.usage, Markup::plain) + "\n" +
           wrapped(expandTableWords(help.description, Markup::plain), paragraphWidth, "", 0) +
           "\n" + renderRows(rows);
}

}  // namespace

// An unset `command` matches no entry and falls through to the general page, as would a command
// without an entry.
std::string helpText(std::optional<Command> command) {
    for (const CommandHelp& help : commandHelps) {
        if (help.command == command) {
            return commandHelp(help);
        }
    }
    return generalHelp();
}

}  // namespace imgconv

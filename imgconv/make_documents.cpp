// imgconv-documents: writes imgconv's manual page and bash completion from
// their templates (imgconv.1.in, imgconv.bash-completion.in), putting in
// the options and the kinds from imgconv's own tables, so that the manual,
// the completion and `imgconv --help` name the same ones. Run by the build:
//
//   imgconv-documents manual imgconv.1.in imgconv.1
//   imgconv-documents completion imgconv.bash-completion.in imgconv.bash-completion
//   imgconv-documents kinds        the kinds table, one kind a line, for the tests
//
// Exits with 1, writing nothing, when a template names a word that no
// table gives, or a file cannot be read or written.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "imgconv/command_line.h"
#include "imgconv/image_kinds.h"
#include "imgconv/table_words.h"

namespace imgconv {

namespace {

std::string replaced(std::string text, const std::string& name, const std::string& words) {
    const std::string marker = "@" + name + "@";
    for (size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + words.size())) {
        text.replace(at, marker.size(), words);
    }
    return text;
}

std::string joined(const std::vector<std::string>& words, const std::string& separator) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : separator) + word;
    }
    return text;
}

// "\-\-jobs": a name as roff writes it, its hyphens minus signs.
std::string roffName(std::string_view name) {
    std::string text;
    for (const char c : name) {
        text += c == '-' ? std::string("\\-") : std::string(1, c);
    }
    return text;
}

// The manual's tag line of an option: `.BR \-j ", " \-\-jobs " \fIN\fR"`,
// `.BI \-\-module " PATH"` or `.B \-\-exact`.
std::string manualTag(const OptionInfo& option) {
    const std::string value(option.value);
    if (!option.shortName.empty()) {
        return ".BR " + roffName(option.shortName) + " \", \" " + roffName(option.longName) +
               (value.empty() ? "" : " \" \\fI" + value + "\\fR\"");
    }
    if (!value.empty()) {
        return ".BI " + roffName(option.longName) + " \" " + value + "\"";
    }
    return ".B " + roffName(option.longName);
}

std::string manualOptions(std::optional<Command> command) {
    std::string text;
    for (const OptionInfo& option : options()) {
        if (option.command == command) {
            text += ".TP\n" + manualTag(option) + "\n" + std::string(option.manual) + "\n";
        }
    }
    return text;
}

// The options of every command, then a subsection of each command's own.
std::string manualOptionSections() {
    std::string text = manualOptions(std::nullopt);
    for (const CommandInfo& command : commands()) {
        text += ".SS " + std::string(command.name) + "\n" + manualOptions(command.command);
    }
    text.pop_back();  // the template's line ends it
    return text;
}

// The names of the options of `command` (or of every command): "--jobs -j".
std::string optionWords(std::optional<Command> command) {
    std::vector<std::string> words;
    for (const OptionInfo& option : options()) {
        if (option.command == command) {
            words.emplace_back(option.longName);
            if (!option.shortName.empty()) {
                words.emplace_back(option.shortName);
            }
        }
    }
    return joined(words, " ");
}

// A case pattern of the names of the options `wanted` picks:
// "-o | --output-dir".
template <typename Wanted>
std::string namePattern(Wanted wanted) {
    std::vector<std::string> names;
    const auto add = [&](std::string_view name) {
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
            names.emplace_back(name);
        }
    };
    for (const OptionInfo& option : options()) {
        if (wanted(option)) {
            add(option.shortName);
            add(option.longName);
        }
    }
    return joined(names, " | ");
}

std::string valuePattern(ValueKind kind) {
    return namePattern([kind](const OptionInfo& option) { return option.valueKind == kind; });
}

// One case branch a command: `info) options="--json" ;;`.
std::string commandOptionBranches() {
    std::string text;
    for (const CommandInfo& command : commands()) {
        text += "        " + std::string(command.name) + ") options=\"" +
                optionWords(command.command) + "\" ;;\n";
    }
    if (!text.empty()) {
        text.pop_back();  // the template's line ends it
    }
    return text;
}

// The file patterns of the kinds, as words of a bash array: "'*.[pP][nN][gG]'"
// for each extension, its letters in either case.
std::string filePatterns(const std::vector<const ImageKindInfo*>& kinds) {
    std::vector<std::string> patterns;
    for (const ImageKindInfo* kind : kinds) {
        for (std::string_view extension : kind->extensions) {
            std::string pattern = "'*.";
            for (const char c : extension) {
                const bool letter = c >= 'a' && c <= 'z';
                pattern += letter ? std::string("[") + c + static_cast<char>(c - 'a' + 'A') + "]"
                                  : std::string(1, c);
            }
            patterns.push_back(pattern + "'");
        }
    }
    return joined(patterns, " ");
}

// The kinds of a command's inputs and, when it names one, of its OUT.
std::vector<const ImageKindInfo*> fileKinds(Command command, bool output) {
    const std::vector<const ImageKindInfo*> img{&describe(ImageKind::img)};
    switch (command) {
        case Command::info: return output ? std::vector<const ImageKindInfo*>{} : img;
        case Command::decode: return output ? decodeOutputKinds() : img;
        case Command::encode: return output ? img : encodeInputNameKinds();
    }
    return {};
}

// One case branch a command: `decode) inputs=('*.[iI][mM][gG]') outputs=(...) ;;`.
std::string commandFileKindBranches() {
    std::string text;
    for (const CommandInfo& command : commands()) {
        text += "        " + std::string(command.name) + ") inputs=(" +
                filePatterns(fileKinds(command.command, false)) + ") outputs=(" +
                filePatterns(fileKinds(command.command, true)) + ") ;;\n";
    }
    text.pop_back();  // the template's line ends it
    return text;
}

std::string manualPage(const std::string& page) {
    return expandTableWords(replaced(page, "OPTIONS", manualOptionSections()), Markup::roff);
}

std::string completion(std::string text) {
    std::vector<std::string> commandNames;
    for (const CommandInfo& command : commands()) {
        commandNames.emplace_back(command.name);
    }
    text = replaced(text, "GLOBAL_OPTIONS", optionWords(std::nullopt));
    text = replaced(text, "COMMANDS", joined(commandNames, " "));
    text = replaced(text, "FILE_VALUE_OPTIONS", valuePattern(ValueKind::file));
    text = replaced(text, "FOLDER_VALUE_OPTIONS", valuePattern(ValueKind::folder));
    text = replaced(text, "KIND_VALUE_OPTIONS", valuePattern(ValueKind::imageKind));
    text = replaced(text, "NUMBER_VALUE_OPTIONS", valuePattern(ValueKind::number));
    text = replaced(text, "DEPTH_VALUE_OPTIONS", valuePattern(ValueKind::depth));
    text = replaced(text, "DEPTH_WORDS", joined(depthWords(), " "));
    text = replaced(text, "PNG_LEVEL_VALUE_OPTIONS", valuePattern(ValueKind::pngLevel));
    text = replaced(text, "PNG_LEVEL_WORDS", joined(pngLevelWords(), " "));
    // Before the command, the options of every command that take a value.
    text = replaced(text, "GLOBAL_VALUE_OPTIONS", namePattern([](const OptionInfo& option) {
                        return !option.command && !option.value.empty();
                    }));
    text = replaced(text, "COMMAND_OPTIONS", commandOptionBranches());
    text = replaced(text, "DECODE_KIND_WORDS", joined(namesOf(decodeOutputKinds()), " "));
    text = replaced(text, "VALUE_OPTIONS", namePattern([](const OptionInfo& option) {
                        return !option.value.empty();
                    }));
    text = replaced(text, "COMMAND_FILE_KINDS", commandFileKindBranches());
    return expandTableWords(text, Markup::plain);
}

// name, label, extensions, and whether decode writes and encode reads it.
std::string kindsTable() {
    std::string text;
    for (const ImageKindInfo& kind : imageKinds()) {
        std::vector<std::string> extensions(kind.extensions.begin(), kind.extensions.end());
        text += std::string(kind.name) + "\t" + std::string(kind.label) + "\t" +
                joined(extensions, ",") + "\t" + (kind.makeSink ? "decode-writes" : "-") + "\t" +
                (kind.openSource ? "encode-reads" : "-") + "\n";
    }
    return text;
}

bool readFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return static_cast<bool>(in);
}

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

int run(const std::vector<std::string>& arguments) {
    if (arguments.size() == 1 && arguments[0] == "kinds") {
        std::cout << kindsTable();
        return std::cout.flush() ? 0 : 1;
    }
    const bool known =
        arguments.size() == 3 && (arguments[0] == "manual" || arguments[0] == "completion");
    if (!known) {
        std::cerr << "usage: imgconv-documents manual|completion TEMPLATE OUT, or kinds\n";
        return 1;
    }
    std::string text;
    if (!readFile(arguments[1], text)) {
        std::cerr << "imgconv-documents: cannot read " << arguments[1] << "\n";
        return 1;
    }
    text = arguments[0] == "manual" ? manualPage(text) : completion(text);
    std::smatch left;
    if (std::regex_search(text, left, std::regex("@[A-Z_]+@"))) {
        std::cerr << "imgconv-documents: " << arguments[1] << " names " << left.str()
                  << ", which no table gives\n";
        return 1;
    }
    if (!writeFile(arguments[2], text)) {
        std::cerr << "imgconv-documents: cannot write " << arguments[2] << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

}  // namespace imgconv

int main(int argc, char** argv) {
    return imgconv::run(std::vector<std::string>(argv + 1, argv + argc));
}

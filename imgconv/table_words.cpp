/*
 * Replaces @NAME@ marks in a text with words built from the image kind tables and the default
 * pixel limit, so the text follows the tables when they change. expandTableWords finds the marks
 * and copies everything else through; wordsFor turns one name into its words, using the small list
 * and number helpers. A name that wordsFor does not know stays in the text as it was written.
 */
#include "imgconv/table_words.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "host/messages/result_texts.h"
#include "imgconv/image_kinds.h"

namespace imgconv {

namespace {

// The families of the kinds other than IMG, each once, in table order.
std::vector<std::string> families() {
    std::vector<std::string> found;
    for (const ImageKindInfo& info : imageKinds()) {
        const std::string family(info.family);
        // IMG counts as already found, so its family enters the list only if another kind shares
        // it.
        const bool counted = info.kind == ImageKind::img ||
                             std::find(found.begin(), found.end(), family) != found.end();
        if (!counted) {
            found.push_back(family);
        }
    }
    return found;
}

// .BR png ", " pbm ... " or " pam: the names in bold, the commas in roman.
std::string boldList(const std::vector<std::string>& words) {
    // The roff macro .BR sets its arguments in bold and roman by turns, so each separator must be
    // exactly one argument; the quotes keep its blanks inside it. Two names give .BR png " or "
    // pbm.
    std::string text = ".BR";
    for (size_t i = 0; i < words.size(); ++i) {
        if (i != 0) {
            text += i + 1 == words.size() ? " \" or \"" : " \", \"";
        }
        text += " " + words[i];
    }
    return text;
}

std::string spaced(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// "16384 x 16384" for a limit that is a square, else the count again.
// The limit is an int, so the side stays below 46341 and the loop short.
std::string sidesOf(int64_t pixels) {
    // The largest side whose square fits: 10 pixels stop at side 3, and as 9 is not 10 the text is
    // "10 pixels".
    int64_t side = 0;
    while ((side + 1) * (side + 1) <= pixels) {
        ++side;
    }
    return side * side == pixels ? std::to_string(side) + " x " + std::to_string(side)
                                 : std::to_string(pixels) + " pixels";
}

// Sets `known` on every path: the empty string returned at the end means an unknown name only
// because `known` is false there. A new name may use only the characters isNameCharacter accepts,
// or expandTableWords never asks for it.
std::string wordsFor(std::string_view name, Markup markup, bool& known) {
    const std::vector<const ImageKindInfo*> outputs = decodeOutputKinds();
    known = true;
    if (name == "FAMILIES") {
        return proseList(families(), "and");
    }
    if (name == "DECODE_KIND_NAMES") {
        return markup == Markup::roff ? boldList(namesOf(outputs)) : proseList(namesOf(outputs));
    }
    if (name == "DECODE_KIND_LABELS") {
        return proseList(labelsOf(outputs));
    }
    if (name == "DECODE_EXTENSIONS") {
        return spaced(extensionsOf(outputs, "."));
    }
    if (name == "DECODE_EXTENSION_LIST") {
        return proseList(extensionsOf(outputs, "."));
    }
    if (name == "DECODE_DEFAULT_EXTENSION") {
        // front() needs the kind to have at least one extension in its table entry.
        return std::string(describe(defaultDecodeOutput).extensions.front());
    }
    if (name == "ENCODE_KIND_LABELS") {
        return proseList(labelsOf(encodeInputKinds()));
    }
    if (name == "IMG_EXTENSION") {
        return std::string(describe(ImageKind::img).extensions.front());
    }
    if (name == "DEFAULT_MAX_PIXELS") {
        return std::to_string(imgfilterDefaultMaxPixels);
    }
    if (name == "DEFAULT_MAX_PIXELS_SIDES") {
        return sidesOf(imgfilterDefaultMaxPixels);
    }
    known = false;
    return {};
}

bool isNameCharacter(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }

}  // namespace

std::string expandTableWords(std::string_view text, Markup markup) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t open = text.find('@', at);
        // Without an opening @ the second search is skipped, since npos + 1 would wrap to 0 and
        // search from the start. Either @ missing ends the loop, and the rest is copied after it.
        const size_t close = open == std::string_view::npos ? open : text.find('@', open + 1);
        if (close == std::string_view::npos) {
            break;
        }
        const std::string_view name = text.substr(open + 1, close - open - 1);
        bool known = !name.empty() && std::all_of(name.begin(), name.end(), isNameCharacter);
        // wordsFor may turn `known` false again, so the test below covers both a malformed name
        // and an unlisted one.
        const std::string words = known ? wordsFor(name, markup, known) : std::string();
        out += text.substr(at, open - at);
        if (known) {
            out += words;
            // Scanning resumes after the closing @, so the inserted words are not expanded
            // themselves.
            at = close + 1;
        } else {
            out += '@';  // not a name: the next @ may open one
            // Only the opening @ is passed over. In "a@b @FAMILIES@" the first try reads "b ",
            // which is no name; the next starts at the second @ and finds FAMILIES.
            at = open + 1;
        }
    }
    out += text.substr(at);
    return out;
}

}  // namespace imgconv

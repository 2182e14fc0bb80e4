/*
 * Holds the constant table of image kinds and answers lookups against it by file name, by name and
 * by first bytes. Callers first pick a list of rows with one of the functions built on kindsWhere,
 * then hand that list to the lookups and word-list functions, so one search serves both decode's
 * outputs and encode's inputs. A second table, of kinds that are only recognised in order to be
 * refused, is searched by foreignKindOf with the same comparison helpers. The lists hold pointers
 * into the first table, which is never changed, and makeImageSink goes through a row's function
 * pointer to build the writer.
 */
#include "imgconv/image_kinds.h"

#include <algorithm>
#include <cstring>

#include "imgconv/image_sinks.h"
#include "imgconv/image_sources.h"

namespace imgconv {

namespace {

constexpr std::string_view imgExtensions[] = {"img"};
constexpr std::string_view pngExtensions[] = {"png"};
constexpr std::string_view pbmExtensions[] = {"pbm"};
constexpr std::string_view pgmExtensions[] = {"pgm"};
constexpr std::string_view ppmExtensions[] = {"ppm"};
constexpr std::string_view pnmExtensions[] = {"pnm"};
constexpr std::string_view pamExtensions[] = {"pam"};

// The view's length is taken up to the literal's first zero byte, which is fine here because this
// signature contains none.
constexpr std::string_view pngSignatures[] = {"\x89PNG\r\n\x1a\n"};
// netpbm's magic numbers: plain (ASCII) and raw; PAM is raw only.
constexpr std::string_view pbmSignatures[] = {"P1", "P4"};
constexpr std::string_view pgmSignatures[] = {"P2", "P5"};
constexpr std::string_view ppmSignatures[] = {"P3", "P6"};
constexpr std::string_view pamSignatures[] = {"P7"};

// IMG files are read and written by the filter module (convert.h), so the
// row has neither a reader nor a writer of imgconv's own. A PNM file is one
// of PBM, PGM and PPM: encode tells which by their signatures, so that row
// has neither signatures nor a reader of its own, and decode writes the one
// that holds the picture (PnmSink).
constexpr ImageKindInfo kindTable[] = {
    {ImageKind::img, "img", "IMG", "IMG", imgExtensions, {}, nullptr, nullptr},
    {ImageKind::png, "png", "PNG", "PNG", pngExtensions, pngSignatures, openPngSource, makePngSink},
    {ImageKind::pbm, "pbm", "PBM", "PNM", pbmExtensions, pbmSignatures, openPnmSource, makePnmSink},
    {ImageKind::pgm, "pgm", "PGM", "PNM", pgmExtensions, pgmSignatures, openPnmSource, makePnmSink},
    {ImageKind::ppm, "ppm", "PPM", "PNM", ppmExtensions, ppmSignatures, openPnmSource, makePnmSink},
    {ImageKind::pnm, "pnm", "PNM", "PNM", pnmExtensions, {}, nullptr, makePnmSink},
    {ImageKind::pam, "pam", "PAM", "PNM", pamExtensions, pamSignatures, openPnmSource, makePnmSink},
};

constexpr std::string_view jpegExtensions[] = {"jpg", "jpeg", "jpe", "jfif"};
constexpr std::string_view gifExtensions[] = {"gif"};
constexpr std::string_view tiffExtensions[] = {"tif", "tiff"};
constexpr std::string_view bmpExtensions[] = {"bmp", "dib"};
constexpr std::string_view webpExtensions[] = {"webp"};

constexpr std::string_view jpegSignatures[] = {"\xFF\xD8\xFF"};
constexpr std::string_view gifSignatures[] = {"GIF87a", "GIF89a"};
// Both signatures contain a zero byte, so the length has to be given. Built from the bare literal,
// the second view would end after "MM" and match any file that starts with those two letters.
constexpr std::string_view tiffSignatures[] = {std::string_view("II*\0", 4),
                                               std::string_view("MM\0*", 4)};
// BMP's "BM" is too short to tell it from text, and WebP's "WEBP" stands
// at byte 8 of a RIFF file: their names tell them.
constexpr ForeignKindInfo foreignKindTable[] = {
    {"JPEG", jpegExtensions, jpegSignatures},
    {"GIF", gifExtensions, gifSignatures},
    {"TIFF", tiffExtensions, tiffSignatures},
    {"BMP", bmpExtensions, {}},
    {"WebP", webpExtensions, {}},
};

// Folds only the letters A to Z, so the result does not depend on the locale. The sizes are
// compared first because this form of std::equal reads as many characters from b as a has.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// The extension of the file name `path` ends in, without its dot; empty
// when the last part of the path has none.
std::string_view extensionOfPath(std::string_view path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a directory: in "v1.2/photo" the dot is at 2 and the
    // slash at 4, so there is no extension. A name that ends in its dot, such as "photo.", gives
    // an empty extension too, since substr may start at the very end.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return {};
    }
    return path.substr(dot + 1);
}

bool hasExtension(std::span<const std::string_view> extensions, std::string_view extension) {
    return std::any_of(extensions.begin(), extensions.end(),
                       [&](std::string_view own) { return equalIgnoringCase(own, extension); });
}

bool hasExtension(const ImageKindInfo& kind, std::string_view extension) {
    return hasExtension(kind.extensions, extension);
}

// The size test must come first: a file shorter than the signature is simply no match, and memcmp
// never reads past its bytes. An empty signature would match every file, so a kind without
// signatures has an empty list instead.
bool beginsWith(std::span<const unsigned char> bytes, std::string_view signature) {
    return bytes.size() >= signature.size() &&
           std::memcmp(bytes.data(), signature.data(), signature.size()) == 0;
}

// The rows `wanted` picks, in table order.
template <typename Wanted>
std::vector<const ImageKindInfo*> kindsWhere(Wanted wanted) {
    std::vector<const ImageKindInfo*> found;
    for (const ImageKindInfo& info : kindTable) {
        if (wanted(info)) {
            // The address is that of the table's own row, not of a copy, so it stays valid for as
            // long as the program runs.
            found.push_back(&info);
        }
    }
    return found;
}

}  // namespace

std::span<const ImageKindInfo> imageKinds() { return kindTable; }

// Searches by the kind field rather than indexing by the enum's value, so the order of the rows is
// free to differ from the order of the enum.
const ImageKindInfo& describe(ImageKind kind) {
    for (const ImageKindInfo& info : kindTable) {
        if (info.kind == kind) {
            return info;
        }
    }
    return kindTable[0];  // not reached: every kind has its row
}

std::vector<const ImageKindInfo*> decodeOutputKinds() {
    return kindsWhere([](const ImageKindInfo& info) { return info.makeSink != nullptr; });
}

std::vector<const ImageKindInfo*> encodeInputKinds() {
    return kindsWhere([](const ImageKindInfo& info) { return info.openSource != nullptr; });
}

std::vector<const ImageKindInfo*> encodeInputNameKinds() {
    return kindsWhere([](const ImageKindInfo& info) {
        // PNM has to be let in by kind, because its row has no reader and the first test alone
        // would drop it.
        return info.openSource != nullptr || info.kind == ImageKind::pnm;
    });
}

std::optional<ImageKind> kindOfExtension(std::string_view path,
                                         const std::vector<const ImageKindInfo*>& kinds) {
    const std::string_view extension = extensionOfPath(path);
    for (const ImageKindInfo* info : kinds) {
        // Without the test for empty, a path with no extension would rely on no row listing an
        // empty one. When two rows share an extension, the earlier one in the list wins.
        if (!extension.empty() && hasExtension(*info, extension)) {
            return info->kind;
        }
    }
    return std::nullopt;
}

bool hasExtensionOf(std::string_view path, ImageKind kind) {
    const std::string_view extension = extensionOfPath(path);
    return !extension.empty() && hasExtension(describe(kind), extension);
}

// A kind that has a row but is not in the list is not found: "img" looked up among
// decodeOutputKinds() gives nothing.
std::optional<ImageKind> kindNamed(std::string_view name,
                                   const std::vector<const ImageKindInfo*>& kinds) {
    for (const ImageKindInfo* info : kinds) {
        if (equalIgnoringCase(info->name, name)) {
            return info->kind;
        }
    }
    return std::nullopt;
}

const ImageKindInfo* kindOfFirstBytes(std::span<const unsigned char> firstBytes,
                                      const std::vector<const ImageKindInfo*>& kinds) {
    for (const ImageKindInfo* info : kinds) {
        // Rows without signatures, IMG and PNM, are passed over here, so this never returns them
        // even when they are in the list.
        for (std::string_view signature : info->signatures) {
            if (beginsWith(firstBytes, signature)) {
                return info;
            }
        }
    }
    return nullptr;
}

std::vector<std::string> labelsOf(const std::vector<const ImageKindInfo*>& kinds) {
    std::vector<std::string> words;
    for (const ImageKindInfo* info : kinds) {
        words.emplace_back(info->label);
    }
    return words;
}

std::vector<std::string> namesOf(const std::vector<const ImageKindInfo*>& kinds) {
    std::vector<std::string> words;
    for (const ImageKindInfo* info : kinds) {
        words.emplace_back(info->name);
    }
    return words;
}

std::vector<std::string> extensionsOf(const std::vector<const ImageKindInfo*>& kinds,
                                      std::string_view dot) {
    std::vector<std::string> words;
    for (const ImageKindInfo* info : kinds) {
        // Taking the front needs a list that is not empty, so each row of the table must name at
        // least one extension.
        words.push_back(std::string(dot) + std::string(info->extensions.front()));
    }
    return words;
}

std::string proseList(const std::vector<std::string>& words, std::string_view last) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        // The last word is joined by `last`, unless it is also the first. For "a", "b", "c" the
        // passes add "a", then ", b", then " or c"; a single word stands alone, and no words give
        // an empty text.
        if (i + 1 == words.size() && i != 0) {
            text.append(" ").append(last).append(" ");
        } else if (i != 0) {
            text.append(", ");
        }
        text += words[i];
    }
    return text;
}

const ForeignKindInfo* foreignKindOf(std::string_view path,
                                     std::span<const unsigned char> firstBytes) {
    const std::string_view extension = extensionOfPath(path);
    for (const ForeignKindInfo& kind : foreignKindTable) {
        const bool named = !extension.empty() && hasExtension(kind.extensions, extension);
        const bool begins =
            std::any_of(kind.signatures.begin(), kind.signatures.end(),
                        [&](std::string_view signature) { return beginsWith(firstBytes, signature); });
        // Either sign is enough, and the rows are tried in order, so a file named x.gif that
        // begins as a JPEG is reported as JPEG. With no first bytes given, only the name can
        // decide.
        if (named || begins) {
            return &kind;
        }
    }
    return nullptr;
}

std::string notSupportedText(const ForeignKindInfo& kind, const std::string& what) {
    return std::string(kind.label) + " is not supported; " + what;
}

std::unique_ptr<ImageSink> makeImageSink(ImageKind kind, const PngCompression& png) {
    const ImageKindInfo& info = describe(kind);
    // The kind is passed on because the netpbm rows share one maker, which needs it to know which
    // format to write. IMG has no maker, so the result for it is null.
    return info.makeSink != nullptr ? info.makeSink(kind, png) : nullptr;
}

}  // namespace imgconv

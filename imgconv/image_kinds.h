// The kinds of image imgconv reads and writes, each described once, in one
// table: its name, the extensions that name its files, how its files
// begin, and its reader and writer. The command line (--to, an output's
// extension), the readers and writers, the help, the manual page and the
// completion all take the kinds from here, so a new kind is one row.
#ifndef IMGFILTER_IMGCONV_IMAGE_KINDS_H
#define IMGFILTER_IMGCONV_IMAGE_KINDS_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace imgconv {

// pnm stands for whichever of PBM, PGM and PPM holds the decoded picture
// without loss, as netpbm's tools pick it: PBM for black and white, PGM for
// greys, else PPM (naturalKind, image_sinks.h).
enum class ImageKind { img, png, pbm, pgm, ppm, pnm, pam };

class ImageSink;
struct PngCompression;
class GreySource;
struct PictureFileCloser;
// A picture opened for reading, with the stream buffer it reads through.
using PictureFile = std::unique_ptr<std::FILE, PictureFileCloser>;

// Makes the writer `imgconv decode` writes a kind with.
using SinkMaker = std::unique_ptr<ImageSink> (*)(ImageKind kind, const PngCompression& png);
// Reads the header of a picture that `imgconv encode` takes, given its
// first bytes (the file is at its start again). Null, with a reason, when
// the header is damaged or the picture larger than an IMG file holds.
using SourceOpener = std::unique_ptr<GreySource> (*)(PictureFile file,
                                                     std::span<const unsigned char> firstBytes,
                                                     std::string& error);

struct ImageKindInfo {
    ImageKind kind;
    std::string_view name;    // "png": the word --to takes, in lower case
    std::string_view label;   // "PNG": as the help and the messages write it
    std::string_view family;  // "PNM" for the netpbm kinds: the one-line summary's word
    // Without the dot, in lower case (a name matches in any case); the
    // first is the one written.
    std::span<const std::string_view> extensions;
    // How the kind's files begin, each a choice; none for IMG, whose
    // header the filter module probes.
    std::span<const std::string_view> signatures;
    SourceOpener openSource;  // null: encode does not read it
    SinkMaker makeSink;       // null: decode does not write it
};

// Every kind, in the order the help and the manual list them: IMG, the
// kind the filter module reads and writes, first.
std::span<const ImageKindInfo> imageKinds();
const ImageKindInfo& describe(ImageKind kind);

// The kinds decode writes (the ones with a writer), and those encode
// reads (the ones with a reader).
std::vector<const ImageKindInfo*> decodeOutputKinds();
std::vector<const ImageKindInfo*> encodeInputKinds();
// The kinds whose names encode takes as inputs: those it reads, and PNM,
// whose files are PBM, PGM or PPM, told apart by their first bytes.
std::vector<const ImageKindInfo*> encodeInputNameKinds();
// What decode writes when nothing names a kind (-o without --to).
constexpr ImageKind defaultDecodeOutput = ImageKind::png;

// The kind whose extension `path` ends in (any case), among `kinds`.
std::optional<ImageKind> kindOfExtension(std::string_view path,
                                         const std::vector<const ImageKindInfo*>& kinds);
// True when `path` ends in an extension of `kind`.
bool hasExtensionOf(std::string_view path, ImageKind kind);
// The kind among `kinds` called `name` (--to's word, in any case).
std::optional<ImageKind> kindNamed(std::string_view name,
                                   const std::vector<const ImageKindInfo*>& kinds);
// The kind among `kinds` whose files begin as `firstBytes` do.
const ImageKindInfo* kindOfFirstBytes(std::span<const unsigned char> firstBytes,
                                      const std::vector<const ImageKindInfo*>& kinds);

// The kinds' labels ("PNG"), names ("png") and first extensions ("png").
std::vector<std::string> labelsOf(const std::vector<const ImageKindInfo*>& kinds);
std::vector<std::string> namesOf(const std::vector<const ImageKindInfo*>& kinds);
// `dot` is written before each extension.
std::vector<std::string> extensionsOf(const std::vector<const ImageKindInfo*>& kinds,
                                      std::string_view dot = "");
// The words as prose lists them: "a", "a or b", "a, b or c" (or with
// another last word: "a and b").
std::string proseList(const std::vector<std::string>& words, std::string_view last = "or");

// A well-known kind of image that imgconv neither reads nor writes (JPEG,
// GIF, TIFF, BMP, WebP), named so that a file of it is refused as that
// kind rather than as a file of no kind.
struct ForeignKindInfo {
    std::string_view label;  // "JPEG"
    std::span<const std::string_view> extensions;
    std::span<const std::string_view> signatures;
};

// The foreign kind whose extension `path` ends in, or whose files begin as
// `firstBytes` do (when given); null when it is none of them.
const ForeignKindInfo* foreignKindOf(std::string_view path,
                                     std::span<const unsigned char> firstBytes = {});
// "JPEG is not supported; decode writes .png, .pbm, ...": `what` says
// what is supported instead.
std::string notSupportedText(const ForeignKindInfo& kind, const std::string& what);

// The writer of `kind`, which decode writes (decodeOutputKinds()).
std::unique_ptr<ImageSink> makeImageSink(ImageKind kind, const PngCompression& png);

}  // namespace imgconv

#endif

/*
 * Writes an indexed-colour image line by line to an open stdio stream, as PNG through libpng or as
 * PBM, PGM, PPM or PAM directly. A caller gets a kind from a file name, has makeImageSink build
 * the sink, then calls begin once, writeLine for each line and finish last. begin settles the
 * output format from the colours and the depth, writes the header and sizes the buffers; writeLine
 * turns a packed line of colour indices into one output row. A step that fails returns false with
 * the reason in `error`. Neither sink closes the stream.
 */
#include "tools/imgconv/image_sinks.h"
#include "tools/imgconv/error_text.h"

#include <cerrno>
#include <csetjmp>
#include <cstring>

#include <png.h>

namespace imgconv {

namespace {

// Changes only A to Z, so the result does not depend on the locale, as std::tolower would.
std::string lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

bool isGrey(const Colour& c) { return c.red == c.green && c.green == c.blue; }
bool isBlackOrWhite(const Colour& c) { return isGrey(c) && (c.red == 0 || c.red == 255); }

// The weights add up to 1000 and the 500 rounds to nearest, so a grey keeps its level exactly and
// the result never passes 255. Pure red gives (76245 + 500) / 1000 = 76.
uint8_t luminance(const Colour& c) {
    return static_cast<uint8_t>((299 * c.red + 587 * c.green + 114 * c.blue + 500) / 1000);
}

// The index of every pixel of a packed line.
void unpackIndices(const uint8_t* line, int32_t width, int32_t depth, uint8_t* indices) {
    // Needs a depth that divides 8, with the leftmost pixel in the highest bits. At depth 4, pixel
    // 3 is in byte 3 / 2 = 1 with shift 8 - 4 * 2 = 0, the low half.
    const int32_t perByte = 8 / depth;
    const unsigned mask = (1u << depth) - 1;
    for (int32_t x = 0; x < width; ++x) {
        const int32_t shift = 8 - depth * (x % perByte + 1);
        indices[x] = static_cast<uint8_t>((line[x / perByte] >> shift) & mask);
    }
}

// Reads errno, so call it straight after the stdio call that failed.
std::string streamError(const char* what) {
    return std::string(what) + ": " + errorText(errno);
}

// ---- PNM family -----------------------------------------------------------

class PnmSink final : public ImageSink {
public:
    explicit PnmSink(ImageKind kind) : kind_(kind) {}

    bool begin(const ImageLayout& layout, std::FILE* stream, std::string& error) override {
        layout_ = layout;
        stream_ = stream;
        bool blackAndWhite = true;
        bool grey = true;
        // Both flags cover the whole colour table, whether or not a pixel uses the entry: a single
        // coloured entry makes a PAM an RGB one.
        for (const Colour& c : layout.colours) {
            blackAndWhite = blackAndWhite && isBlackOrWhite(c);
            grey = grey && isGrey(c);
        }
        const int32_t w = layout.width;
        const int32_t h = layout.height;
        int written = 0;
        switch (kind_) {
            case ImageKind::pbm:
                // Tested before the header is printed, so a refused image leaves nothing in the
                // stream.
                if (!blackAndWhite) {
                    error = "PBM holds only black and white, and this image has " +
                            std::to_string(layout.colours.size()) +
                            " colours (write .pgm, .ppm, .pam or .png)";
                    return false;
                }
                format_ = Format::bits;
                written = std::fprintf(stream, "P4\n%d %d\n", w, h);
                break;
            case ImageKind::pgm:
                format_ = Format::grey;
                written = std::fprintf(stream, "P5\n%d %d\n255\n", w, h);
                break;
            case ImageKind::ppm:
                format_ = Format::rgb;
                written = std::fprintf(stream, "P6\n%d %d\n255\n", w, h);
                break;
            case ImageKind::pam:
                // A black and white table at a greater depth falls through to GRAYSCALE, with
                // samples 0 and 255.
                if (blackAndWhite && layout.depth == 1) {
                    format_ = Format::pamBits;
                    written = std::fprintf(stream,
                                           "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 1\nMAXVAL 1\n"
                                           "TUPLTYPE BLACKANDWHITE\nENDHDR\n", w, h);
                } else if (grey) {
                    format_ = Format::grey;
                    written = std::fprintf(stream,
                                           "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 1\nMAXVAL 255\n"
                                           "TUPLTYPE GRAYSCALE\nENDHDR\n", w, h);
                } else {
                    format_ = Format::rgb;
                    written = std::fprintf(stream,
                                           "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 3\nMAXVAL 255\n"
                                           "TUPLTYPE RGB\nENDHDR\n", w, h);
                }
                break;
            // makeImageSink gives PNG to PngSink; the case only completes the switch.
            case ImageKind::png:
                break;
        }
        if (written < 0) {
            error = streamError("write failed");
            return false;
        }
        indices_.resize(static_cast<size_t>(w));
        // Only PBM packs its pixels, rounded up to whole bytes: 10 pixels take 2 bytes there, 30
        // as RGB and 10 in the other formats.
        const size_t rowBytes = format_ == Format::bits  ? static_cast<size_t>((w + 7) / 8)
                                : format_ == Format::rgb ? static_cast<size_t>(w) * 3
                                                         : static_cast<size_t>(w);
        row_.resize(rowBytes);
        return true;
    }

    bool writeLine(const uint8_t* line, std::string& error) override {
        const int32_t w = layout_.width;
        unpackIndices(line, w, layout_.depth, indices_.data());
        const std::vector<Colour>& colours = layout_.colours;
        switch (format_) {
            case Format::bits:  // PBM: 1 is black
                // The loop only sets bits, so those of the previous line must go first; this also
                // leaves the padding bits 0.
                std::memset(row_.data(), 0, row_.size());
                for (int32_t x = 0; x < w; ++x) {
                    // begin lets only black and white through to this format, so one channel tells
                    // them apart. Pixel 9 sets 0x80 >> 1 = 0x40 in byte 1.
                    if (colours[indices_[x]].red == 0) {
                        row_[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80u >> (x % 8));
                    }
                }
                break;
            case Format::pamBits:  // PAM BLACKANDWHITE: 1 is white
                for (int32_t x = 0; x < w; ++x) {
                    row_[static_cast<size_t>(x)] = colours[indices_[x]].red != 0 ? 1 : 0;
                }
                break;
            case Format::grey:
                for (int32_t x = 0; x < w; ++x) {
                    row_[static_cast<size_t>(x)] = luminance(colours[indices_[x]]);
                }
                break;
            case Format::rgb:
                for (int32_t x = 0; x < w; ++x) {
                    const Colour& c = colours[indices_[x]];
                    row_[static_cast<size_t>(3 * x)] = c.red;
                    row_[static_cast<size_t>(3 * x + 1)] = c.green;
                    row_[static_cast<size_t>(3 * x + 2)] = c.blue;
                }
                break;
        }
        if (!row_.empty() && std::fwrite(row_.data(), 1, row_.size(), stream_) != row_.size()) {
            error = streamError("write failed");
            return false;
        }
        return true;
    }

    bool finish(std::string& error) override {
        // stdio may still hold the last rows, so a full disk can show up only here.
        if (std::fflush(stream_) != 0) {
            error = streamError("write failed");
            return false;
        }
        return true;
    }

private:
    // How a row is laid out, kept apart from the kind because a PAM may use pamBits, grey or rgb.
    enum class Format { bits, pamBits, grey, rgb };
    ImageKind kind_;
    Format format_ = Format::grey;
    ImageLayout layout_;
    std::FILE* stream_ = nullptr;
    std::vector<uint8_t> indices_;
    std::vector<uint8_t> row_;
};

// ---- PNG ------------------------------------------------------------------

// libpng reports errors by longjmp; the message is kept here first. The
// functions that call libpng hold no objects with destructors, so the jump
// skips nothing that needs to run.
struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[200] = {};
    // Stays 0 when libpng fails for a reason of its own; message() then uses the text.
    int savedErrno = 0;
};

// libpng requires that its error handler does not return. errno is saved first, before snprintf
// can change it, and the jump lands in the setjmp of the pngBegin, pngRow or pngEnd call under
// way.
void pngError(png_structp png, png_const_charp text) {
    auto* writer = static_cast<PngWriter*>(png_get_error_ptr(png));
    writer->savedErrno = errno;
    std::snprintf(writer->message, sizeof writer->message, "%s", text);
    png_longjmp(png, 1);
}

// Drops warnings, which libpng would otherwise print to stderr.
void pngWarning(png_structp, png_const_charp) {}

// Plain values and a borrowed palette, so pngBegin needs no object with a destructor. The palette
// must stay valid until pngBegin returns.
struct PngHeader {
    int32_t width;
    int32_t height;
    int depth;
    bool grey;
    const png_color* palette;
    int paletteSize;
    int32_t xDpi;
    int32_t yDpi;
};

// An inch is 0.0254 m, hence dpi * 10000 / 254, with 127 added to round. 300 dpi gives 3000127 /
// 254 = 11811. The 64-bit product keeps a large dpi from overflowing.
png_uint_32 pixelsPerMetre(int32_t dpi) {
    return static_cast<png_uint_32>((static_cast<int64_t>(dpi) * 10000 + 127) / 254);
}

bool pngBegin(PngWriter& writer, std::FILE* stream, const PngHeader& header) {
    // libpng keeps the address of `writer` for pngError, so the writer must not move while the
    // write struct lives.
    writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, pngError, pngWarning);
    if (writer.png == nullptr) {
        std::snprintf(writer.message, sizeof writer.message, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(writer.png))) {
        return false;
    }
    writer.info = png_create_info_struct(writer.png);
    if (writer.info == nullptr) {
        png_error(writer.png, "out of memory");
    }
    // Cleared so that an errno left by earlier, unrelated work is not reported as the cause of a
    // PNG failure.
    errno = 0;
    png_init_io(writer.png, stream);
    png_set_IHDR(writer.png, writer.info, static_cast<png_uint_32>(header.width),
                 static_cast<png_uint_32>(header.height), header.depth,
                 header.grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!header.grey) {
        png_set_PLTE(writer.png, writer.info, header.palette, header.paletteSize);
    }
    // The resolution is written only when both directions are known; otherwise the file has no
    // pHYs chunk.
    if (header.xDpi > 0 && header.yDpi > 0) {
        png_set_pHYs(writer.png, writer.info, pixelsPerMetre(header.xDpi),
                     pixelsPerMetre(header.yDpi), PNG_RESOLUTION_METER);
    }
    png_write_info(writer.png, writer.info);
    return true;
}

bool pngRow(PngWriter& writer, png_bytep row) {
    // Each function sets its own jump target: the one from pngBegin is dead once that function has
    // returned, and jumping to it would be undefined.
    if (setjmp(png_jmpbuf(writer.png))) {
        return false;
    }
    errno = 0;
    png_write_row(writer.png, row);
    return true;
}

bool pngEnd(PngWriter& writer) {
    if (setjmp(png_jmpbuf(writer.png))) {
        return false;
    }
    errno = 0;
    png_write_end(writer.png, writer.info);
    return true;
}

class PngSink final : public ImageSink {
public:
    // Runs after success and failure alike, and frees the info struct along with the write struct.
    // A sink whose begin was never called has nothing to free.
    ~PngSink() override {
        if (writer_.png != nullptr) {
            png_destroy_write_struct(&writer_.png, &writer_.info);
        }
    }

    bool begin(const ImageLayout& layout, std::FILE* stream, std::string& error) override {
        layout_ = layout;
        stream_ = stream;
        const int depth = layout.depth;
        const unsigned levels = (1u << depth) - 1;
        // The distance between neighbouring grey levels: 255 at depth 1, 85 at 2, 17 at 4 and 1 at
        // 8. At depth 4 a grey of 34 becomes sample 2, while 35 forces a palette.
        const unsigned step = 255 / levels;
        // A grey PNG at the file's depth when every colour is a grey that
        // the depth can express exactly, else a palette PNG.
        bool grey = true;
        for (const Colour& c : layout.colours) {
            grey = grey && isGrey(c) && c.red % step == 0;
        }
        std::vector<png_color> palette;
        // In a grey PNG an index becomes its grey level; in a palette PNG it stays as it is, since
        // the palette keeps the order of the colours.
        samples_.resize(layout.colours.size());
        for (size_t i = 0; i < layout.colours.size(); ++i) {
            const Colour& c = layout.colours[i];
            palette.push_back(png_color{c.red, c.green, c.blue});
            samples_[i] = grey ? static_cast<uint8_t>(c.red / step) : static_cast<uint8_t>(i);
        }
        // Every packed byte of the line maps to one packed byte of the row:
        // below 8 bits a byte holds whole pixels, at 8 bits it is one pixel.
        const int perByte = 8 / depth;
        for (unsigned byte = 0; byte < 256; ++byte) {
            unsigned mapped = 0;
            for (int k = 0; k < perByte; ++k) {
                const int shift = 8 - depth * (k + 1);
                const unsigned index = (byte >> shift) & levels;
                // A byte value may hold an index past the end of the colour table; the remainder
                // keeps the lookup inside samples_. With samples 15 and 0 at depth 4, byte 0x01
                // maps to 0xF0.
                mapped |= static_cast<unsigned>(samples_[index % samples_.size()]) << shift;
            }
            byteMap_[byte] = static_cast<uint8_t>(mapped);
        }
        const PngHeader header{layout.width, layout.height, depth, grey, palette.data(),
                               static_cast<int>(palette.size()), layout.xDpi, layout.yDpi};
        // Rounds up to whole bytes: 10 pixels at depth 1 take 2 bytes, at depth 4 they take 5.
        row_.resize(static_cast<size_t>((static_cast<int64_t>(layout.width) * depth + 7) / 8));
        if (!pngBegin(writer_, stream, header)) {
            error = message("PNG");
            return false;
        }
        return true;
    }

    bool writeLine(const uint8_t* line, std::string& error) override {
        // The line has the same depth and pixel order as the PNG row, so whole bytes are
        // translated without unpacking a pixel.
        for (size_t i = 0; i < row_.size(); ++i) {
            row_[i] = byteMap_[line[i]];
        }
        if (!pngRow(writer_, row_.data())) {
            error = message("write failed");
            return false;
        }
        return true;
    }

    bool finish(std::string& error) override {
        // png_write_end may leave bytes in the stdio buffer; the flush brings their write errors
        // to light.
        if (!pngEnd(writer_) || std::fflush(stream_) != 0) {
            error = message("write failed");
            return false;
        }
        return true;
    }

private:
    // A system error says more than libpng's general text, so it goes first when there is one.
    std::string message(const char* what) const {
        if (writer_.savedErrno != 0) {
            return std::string(what) + ": " + errorText(writer_.savedErrno);
        }
        return std::string(what) + ": " + writer_.message;
    }

    ImageLayout layout_;
    std::FILE* stream_ = nullptr;
    PngWriter writer_;
    std::vector<uint8_t> samples_;  // PNG sample of each index
    uint8_t byteMap_[256] = {};
    std::vector<uint8_t> row_;
};

}  // namespace

// Leaves `kind` as it was when the extension is unknown.
bool imageKindFromName(const std::string& name, ImageKind& kind) {
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind('/');
    // A dot in a folder name does not count. Without a dot in the last part the whole name is
    // compared, so a bare "pgm" is accepted, but "out.d/pgm" is not.
    std::string extension =
        dot == std::string::npos || (slash != std::string::npos && dot < slash)
            ? name
            : name.substr(dot + 1);
    extension = lowered(extension);
    if (extension == "png") {
        kind = ImageKind::png;
    } else if (extension == "pbm") {
        kind = ImageKind::pbm;
    } else if (extension == "pgm") {
        kind = ImageKind::pgm;
    } else if (extension == "ppm") {
        kind = ImageKind::ppm;
    } else if (extension == "pam") {
        kind = ImageKind::pam;
    } else {
        return false;
    }
    return true;
}

const char* extensionOf(ImageKind kind) {
    switch (kind) {
        case ImageKind::png: return "png";
        case ImageKind::pbm: return "pbm";
        case ImageKind::pgm: return "pgm";
        case ImageKind::ppm: return "ppm";
        case ImageKind::pam: return "pam";
    }
    // Reached only by a value outside the enumerators.
    return "png";
}

// The sink still needs begin before any line.
std::unique_ptr<ImageSink> makeImageSink(ImageKind kind) {
    if (kind == ImageKind::png) {
        return std::make_unique<PngSink>();
    }
    return std::make_unique<PnmSink>(kind);
}

}  // namespace imgconv

#include "imgconv/image_sinks.h"
#include "imgconv/error_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "host/facts/line_bytes.h"
#include "imgconv/file_descriptors.h"
#include "imgconv/line_hand_off.h"
#include "imgconv/pixels.h"
#include "imgconv/png_io.h"

namespace imgconv {

namespace {

bool isGrey(const Colour& c) { return c.red == c.green && c.green == c.blue; }
bool isBlackOrWhite(const Colour& c) { return isGrey(c) && (c.red == 0 || c.red == 255); }

std::string streamError(const char* what) { return std::string(what) + ": " + errorText(errno); }

// The colours of the indices in use. A true-colour image has none, and is
// neither black and white nor grey.
std::vector<Colour> coloursInUse(const ImageLayout& layout) {
    const size_t count = std::min(layout.colours.size(), static_cast<size_t>(layout.colourCount));
    return {layout.colours.begin(), layout.colours.begin() + static_cast<std::ptrdiff_t>(count)};
}

bool isBlackAndWhite(const ImageLayout& layout) {
    const std::vector<Colour> used = coloursInUse(layout);
    return !used.empty() && std::all_of(used.begin(), used.end(), isBlackOrWhite);
}

bool isAllGrey(const ImageLayout& layout) {
    const std::vector<Colour> used = coloursInUse(layout);
    return !used.empty() && std::all_of(used.begin(), used.end(), isGrey);
}

// ---- PNM family -----------------------------------------------------------

// Standard output or a file, written in blocks of a megabyte with write(2)
// rather than a line at a time. room() hands out bytes for the caller to
// fill, with `slack` spare bytes past them for stores wider than the
// pixels. A pipe is widened to a block (F_SETPIPE_SZ, where the system
// allows) so that each write hands it a whole block: into a pipe of the
// default 64 KiB, a megabyte takes sixteen turns of writer and reader,
// which doubled the time of a large decode into a pipe. (A thread of its
// own for the writes, the next block filled meanwhile, measured no faster:
// handing blocks between threads costs what the overlap gains.)
class BlockWriter {
public:
    static constexpr size_t slack = 32;

    // Starts writing at `stream`'s place: what it holds (the header) is
    // flushed first.
    void start(std::FILE* stream, size_t lineBytes) {
        descriptor_ = ::fileno(stream);
        capacity_ = std::max(blockBytes, lineBytes);
        buffer_.assign(capacity_ + slack, 0);
        used_ = 0;
        failure_ = std::fflush(stream) != 0 ? errno : 0;
        (void)::fcntl(descriptor_, F_SETPIPE_SZ, static_cast<int>(blockBytes));
    }

    // Null when the block before had to be written and that failed.
    uint8_t* room(size_t size) {
        if (used_ + size > capacity_ && !flush()) {
            return nullptr;
        }
        uint8_t* at = buffer_.data() + used_;
        used_ += size;
        return at;
    }

    // Writes what is held. False, with errno set, when a write failed.
    bool flush() {
        if (failure_ != 0) {
            errno = failure_;
            return false;
        }
        const size_t size = used_;
        used_ = 0;
        if (!writeAll(descriptor_, buffer_.data(), size)) {
            failure_ = errno;
            return false;
        }
        return true;
    }

private:
    static constexpr size_t blockBytes = size_t{1} << 20;
    int descriptor_ = -1;
    std::vector<uint8_t> buffer_;
    size_t capacity_ = 0;
    size_t used_ = 0;
    int failure_ = 0;  // why the output cannot be written, once it cannot
};

// Every packed byte of a line turned into the output bytes of its pixels
// at once: `Stride` bytes of output a byte of input, copied as `Store`
// bytes (Store >= Stride; the spare bytes land on the next pixels, which
// are written after, or in the writer's slack).
constexpr size_t expandWidth = 32;  // the widest, 8 RGB pixels, is 24
using ExpandTable = uint8_t[256][expandWidth];

template <size_t Stride, size_t Store>
void expandBytes(const uint8_t* line, size_t bytes, const ExpandTable& table, uint8_t* out) {
    static_assert(Store >= Stride && Store <= expandWidth && Store - Stride <= BlockWriter::slack);
    for (size_t i = 0; i < bytes; ++i) {
        std::memcpy(out + i * Stride, table[line[i]], Store);
    }
}

class PnmSink final : public ImageSink {
public:
    explicit PnmSink(ImageKind kind) : kind_(kind) {}

    bool begin(const ImageLayout& layout, std::FILE* stream, std::string& error) override {
        layout_ = layout;
        stream_ = stream;
        if (kind_ == ImageKind::pnm) {
            kind_ = naturalKind(layout);  // the one of PBM, PGM and PPM that holds it
        }
        trueColour_ = layout.depth == 24;
        const bool blackAndWhite = isBlackAndWhite(layout);
        const bool grey = isAllGrey(layout);
        const int32_t w = layout.width;
        const int32_t h = layout.height;
        int written = 0;
        switch (kind_) {
            case ImageKind::pbm:
                if (!blackAndWhite) {
                    error =
                        "PBM holds only black and white, and this image " +
                        (trueColour_ ? std::string("is true colour")
                                     : "has " + std::to_string(layout.colourCount) + " colours") +
                        " (write .pgm, .ppm, .pam or .png)";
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
                if (blackAndWhite && layout.depth == 1) {
                    format_ = Format::pamBits;
                    written = std::fprintf(stream,
                                           "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 1\nMAXVAL 1\n"
                                           "TUPLTYPE BLACKANDWHITE\nENDHDR\n",
                                           w, h);
                } else if (grey) {
                    format_ = Format::grey;
                    written = std::fprintf(stream,
                                           "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 1\nMAXVAL 255\n"
                                           "TUPLTYPE GRAYSCALE\nENDHDR\n",
                                           w, h);
                } else {
                    format_ = Format::rgb;
                    written = std::fprintf(stream,
                                           "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 3\nMAXVAL 255\n"
                                           "TUPLTYPE RGB\nENDHDR\n",
                                           w, h);
                }
                break;
            case ImageKind::img:
            case ImageKind::png:
            case ImageKind::pnm: break;  // not reached: pnm is one of the three by now
        }
        if (written < 0) {
            error = streamError("write failed");
            return false;
        }
        rowBytes_ = format_ == Format::bits  ? static_cast<size_t>((w + 7) / 8)
                    : format_ == Format::rgb ? static_cast<size_t>(w) * 3
                                             : static_cast<size_t>(w);
        if (!trueColour_) {
            makeTables();
        }
        output_.start(stream, rowBytes_);
        return true;
    }

    bool writeLine(const uint8_t* line, std::string& error) override {
        uint8_t* row = output_.room(rowBytes_);
        if (row == nullptr) {
            error = streamError("write failed");
            return false;
        }
        if (format_ == Format::bits) {
            writeBits(line, row);
        } else {
            writeSamples(line, row);
        }
        return true;
    }

    bool finish(std::string& error) override {
        if (!output_.flush() || std::fflush(stream_) != 0) {
            error = streamError("write failed");
            return false;
        }
        return true;
    }

private:
    enum class Format { bits, pamBits, grey, rgb };

    // The output bytes of one pixel of every index.
    void pixelBytes(unsigned index, uint8_t* out) const {
        const Colour& c = layout_.colours[index];
        switch (format_) {
            case Format::bits: break;
            case Format::pamBits: out[0] = c.red != 0 ? 1 : 0; break;  // BLACKANDWHITE: 1 is white
            case Format::grey: out[0] = imgfilterGrey(c.red, c.green, c.blue); break;
            case Format::rgb:
                out[0] = c.red;
                out[1] = c.green;
                out[2] = c.blue;
                break;
        }
    }

    void makeTables() {
        const int32_t depth = layout_.depth;
        const unsigned mask = (1u << depth) - 1;
        perByte_ = static_cast<size_t>(8 / depth);
        pixelBytes_ = format_ == Format::rgb ? 3 : 1;
        for (unsigned index = 0; index <= mask; ++index) {
            ink_[index] = layout_.colours[index].red == 0;  // PBM: 1 is black
        }
        bitsAsIs_ = depth == 1 && !ink_[0] && ink_[1];
        for (unsigned byte = 0; byte < 256; ++byte) {
            unsigned bits = 0;
            for (size_t k = 0; k < perByte_; ++k) {
                const unsigned index = (byte >> (8 - depth * static_cast<int32_t>(k + 1))) & mask;
                pixelBytes(index, expand_[byte] + k * pixelBytes_);
                bits |= ink_[index] ? 0x80u >> k : 0;
            }
            bitMap_[byte] = static_cast<uint8_t>(bits);  // used at depth 1
        }
    }

    // PBM rows. At one plane a line's bytes are the row's bytes, as they
    // are or mapped, with the bits past the width cleared.
    void writeBits(const uint8_t* line, uint8_t* row) const {
        const int32_t w = layout_.width;
        if (layout_.depth == 1) {
            if (bitsAsIs_) {
                std::memcpy(row, line, rowBytes_);
            } else {
                for (size_t i = 0; i < rowBytes_; ++i) {
                    row[i] = bitMap_[line[i]];
                }
            }
            if (w % 8 != 0) {
                row[rowBytes_ - 1] =
                    static_cast<uint8_t>(row[rowBytes_ - 1] & (0xFF00u >> (w % 8)));
            }
            return;
        }
        // More planes in black and white only: rare, done pixel by pixel.
        const int32_t depth = layout_.depth;
        const unsigned mask = (1u << depth) - 1;
        std::memset(row, 0, rowBytes_);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t shift = 8 - depth * (x % static_cast<int32_t>(perByte_) + 1);
            if (ink_[(line[x / static_cast<int32_t>(perByte_)] >> shift) & mask]) {
                row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80u >> (x % 8));
            }
        }
    }

    // True-colour rows: the line's red, green and blue as they are, or the
    // grey of every pixel.
    void writeTrueColour(const uint8_t* line, uint8_t* row) const {
        const size_t w = static_cast<size_t>(layout_.width);
        if (format_ == Format::rgb) {
            std::memcpy(row, line, w * 3);
            return;
        }
        for (size_t x = 0; x < w; ++x) {
            row[x] = imgfilterGrey(line[3 * x], line[3 * x + 1], line[3 * x + 2]);
        }
    }

    // PGM, PPM and PAM rows: each whole byte of the line through the
    // table, then the pixels of a last, partly used byte.
    void writeSamples(const uint8_t* line, uint8_t* row) const {
        if (trueColour_) {
            writeTrueColour(line, row);
            return;
        }
        const size_t w = static_cast<size_t>(layout_.width);
        const size_t whole = w / perByte_;
        switch (perByte_ * pixelBytes_) {
            case 1: expandBytes<1, 1>(line, whole, expand_, row); break;
            case 2: expandBytes<2, 2>(line, whole, expand_, row); break;
            case 3: expandBytes<3, 4>(line, whole, expand_, row); break;
            case 6: expandBytes<6, 8>(line, whole, expand_, row); break;
            case 8: expandBytes<8, 8>(line, whole, expand_, row); break;
            case 24: expandBytes<24, 24>(line, whole, expand_, row); break;
            default: break;
        }
        const size_t rest = w - whole * perByte_;
        if (rest != 0) {
            std::memcpy(row + whole * perByte_ * pixelBytes_, expand_[line[whole]],
                        rest * pixelBytes_);
        }
    }

    ImageKind kind_;
    Format format_ = Format::grey;
    ImageLayout layout_;
    std::FILE* stream_ = nullptr;
    BlockWriter output_;
    size_t rowBytes_ = 0;
    size_t perByte_ = 1;       // pixels in a byte of the line
    size_t pixelBytes_ = 1;    // output bytes of a pixel (PGM, PPM, PAM)
    bool ink_[256] = {};       // the index is black
    bool bitsAsIs_ = false;    // one plane whose set bits are the black ones
    bool trueColour_ = false;  // the line is red, green and blue bytes
    uint8_t bitMap_[256] = {};
    ExpandTable expand_ = {};
};

// ---- PNG ------------------------------------------------------------------

class PngSink final : public ImageSink {
public:
    explicit PngSink(const PngCompression& compression) : compression_(compression) {}

    bool begin(const ImageLayout& layout, std::FILE* stream, std::string& error) override {
        layout_ = layout;
        stream_ = stream;
        if (layout.depth == 24) {
            return beginTrueColour(error);
        }
        const int depth = layout.depth;
        const unsigned levels = (1u << depth) - 1;
        const unsigned step = 255 / levels;
        // A grey PNG at the file's depth when every colour in use is a grey
        // that the depth can express exactly, else a palette PNG of the
        // colours in use.
        const std::vector<Colour> used = coloursInUse(layout);
        const bool grey =
            isAllGrey(layout) && std::all_of(used.begin(), used.end(),
                                             [step](const Colour& c) { return c.red % step == 0; });
        samples_.assign(layout.colours.size(), 0);
        for (size_t i = 0; i < used.size(); ++i) {
            samples_[i] = grey ? static_cast<uint8_t>(used[i].red / step) : static_cast<uint8_t>(i);
        }
        // Every packed byte of the line maps to one packed byte of the row:
        // below 8 bits a byte holds whole pixels, at 8 bits it is one pixel.
        const int perByte = 8 / depth;
        for (unsigned byte = 0; byte < 256; ++byte) {
            unsigned mapped = 0;
            for (int k = 0; k < perByte; ++k) {
                const int shift = 8 - depth * (k + 1);
                const unsigned index = (byte >> shift) & levels;
                mapped |= static_cast<unsigned>(samples_[index % samples_.size()]) << shift;
            }
            byteMap_[byte] = static_cast<uint8_t>(mapped);
        }
        const PngHeader header{layout.width, layout.height,
                               depth,        grey ? PngColourType::grey : PngColourType::palette,
                               used.data(),  static_cast<int>(used.size()),
                               layout.xDpi,  layout.yDpi};
        row_.resize(static_cast<size_t>(imgfilterLineBytes(depth, layout.width)));  // byte for byte
        if (!writer_.begin(stream_, header, compression_)) {
            error = message("PNG");
            return false;
        }
        return true;
    }

    bool writeLine(const uint8_t* line, std::string& error) override {
        // A true-colour line's red, green and blue bytes are the row.
        const uint8_t* row = line;
        if (layout_.depth != 24) {
            for (size_t i = 0; i < row_.size(); ++i) {
                row_[i] = byteMap_[line[i]];
            }
            row = row_.data();
        }
        if (!writer_.writeRow(row)) {
            error = message("write failed");
            return false;
        }
        return true;
    }

    bool finish(std::string& error) override {
        if (!writer_.end()) {
            error = message("write failed");
            return false;
        }
        // What libpng wrote may still be in the stream's buffer: a full
        // disk shows first here, with errno, and libpng never saw it.
        if (std::fflush(stream_) != 0) {
            error = streamError("write failed");
            return false;
        }
        return true;
    }

private:
    // An RGB PNG, 8 bits a sample, for a true-colour image.
    bool beginTrueColour(std::string& error) {
        const PngHeader header{layout_.width, layout_.height, 8, PngColourType::rgb, nullptr, 0,
                               layout_.xDpi,  layout_.yDpi};
        if (!writer_.begin(stream_, header, compression_)) {
            error = message("PNG");
            return false;
        }
        return true;
    }

    std::string message(const char* what) const {
        const PngFailure& failure = writer_.failure();
        if (failure.savedErrno != 0) {
            return std::string(what) + ": " + errorText(failure.savedErrno);
        }
        return std::string(what) + ": " + failure.message;
    }

    PngCompression compression_;
    ImageLayout layout_;
    std::FILE* stream_ = nullptr;
    PngWriter writer_;
    std::vector<uint8_t> samples_;  // PNG sample of each index
    uint8_t byteMap_[256] = {};
    std::vector<uint8_t> row_;
};

}  // namespace

ImageKind naturalKind(const ImageLayout& layout) {
    if (isBlackAndWhite(layout)) {
        return ImageKind::pbm;
    }
    return isAllGrey(layout) ? ImageKind::pgm : ImageKind::ppm;
}

std::unique_ptr<ImageSink> makePngSink(ImageKind kind, const PngCompression& png) {
    (void)kind;
    return std::make_unique<PngSink>(png);
}

std::unique_ptr<ImageSink> makePnmSink(ImageKind kind, const PngCompression& png) {
    // A conversion with cores to spare writes on a thread of its own.
    auto sink = std::make_unique<PnmSink>(kind);
    return png.threads > 1 ? handedOffSink(std::move(sink)) : std::move(sink);
}

}  // namespace imgconv

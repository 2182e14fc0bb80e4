// The QImage a load's lines make, as a DecodeSink of the run of the module
// over a file's bytes (host/stream_kernel.h): at the file's size in
// the format that fits it (Mono or Indexed8 with the file's palette,
// RGB888 for true colour), or shrunk to a smaller size as the lines
// arrive, for thumbnails, without the picture ever being held at its own
// size. Either refuses a header past the pixel limit every host applies
// (imghostDefaultMaxPixels) before any line is decoded.
#ifndef IMGFILTER_QT_IMAGE_BUILDER_H
#define IMGFILTER_QT_IMAGE_BUILDER_H

#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/stream_kernel.h"

namespace imgfilter::qt {

// The colours of the pixels of one delivered line, by the picture's depth
// and palette (values the palette lacks are black).
class LineColours {
public:
    explicit LineColours(const ImghostPicture& picture);
    QRgb at(const uint8_t* line, int32_t x) const;
    QRgb ofValue(uint8_t value) const { return palette_[value]; }

private:
    int32_t depth_;
    std::array<QRgb, 256> palette_{};
};

// Adds up the colours of a picture's lines into the pixels of a smaller
// picture that each covers, and writes each row of it, the mean of the
// pixels it covers, once its last line has come. Every line and every
// column of the picture falls in exactly one row and column of the
// smaller one.
class Shrinker {
public:
    Shrinker(QSize from, QImage& into);
    void addLine(const LineColours& colours, const uint8_t* line, int32_t index);

private:
    void writeRow();

    QSize from_;
    QImage& into_;
    std::vector<int32_t> columnOf_;     // each column of the picture
    std::vector<int64_t> columnWidth_;  // columns of the picture in each
    std::vector<uint64_t> sums_;        // red, green, blue of each pixel of a row
    int32_t row_ = 0;
    int64_t rowHeight_ = 0;  // lines added to row_ so far
};

class ImageBuilder final : public host::DecodeSink {
public:
    // `name` stands for the file in failure words. A valid `shrunkSize`
    // no larger than the file's picture either way, and not its size,
    // makes the smaller picture (RGB888).
    ImageBuilder(QString name, QSize shrunkSize);

    bool described(const FltFileInfo& info) override;
    bool line(const ImghostPicture& picture, const uint8_t* bytes, int32_t index) override;

    // The builder's own reason for stopping a load, in the words of a
    // failure naming the file; empty when it stopped none.
    const QString& failure() const { return failure_; }
    QImage takeImage();

private:
    bool fail(const QString& words);
    bool createImage(const ImghostPicture& picture);
    bool allocate(QSize size, QImage::Format format);
    void copyLine(const uint8_t* bytes, int32_t index);

    QString name_;
    QSize shrunkSize_;
    QImage image_;
    std::optional<LineColours> colours_;
    std::optional<Shrinker> shrinker_;
    int32_t lineDepth_ = 0;  // of the lines delivered: 1, 4, 8 or 24
    int32_t lineWidth_ = 0;
    QString failure_;
};

}  // namespace imgfilter::qt

#endif

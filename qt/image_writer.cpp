#include "qt/image_writer.h"

#include <QtCore/QVector>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "host/imgfilter_host.h"
#include "qt/header_probe.h"
#include "qt/host_words.h"

namespace imgfilter::qt {

namespace {

constexpr char writtenFileName[] = "written.img";
// SubType "auto", and a write without a SubType.
constexpr int32_t depthAuto = 0;
constexpr int32_t depthOfFormat = -1;

// Where a write's rows come from: an indexed picture's bits (Mono) or
// values as they are, or the samples of one of 1 (grey), 3 (red, green,
// blue) or 4 (with alpha) channels, through the census's palette or, at
// 1 bit, the ink rule.
enum class RowSource { bits, values, census, ink };

struct WritePlan {
    QImage image;  // Mono, Indexed8, Grayscale8, RGB888 or RGBA8888
    int32_t depth = 1;
    RowSource rows = RowSource::bits;
    int32_t channels = 0;
    std::array<PaletteEntry, imgfilterMostPaletteColours> palette{};
    int32_t colourCount = 0;
    ImgfilterCensus census{};
};

std::optional<int32_t> requestedDepth(const QByteArray& subType) {
    if (subType.isEmpty()) {
        return depthOfFormat;
    }
    if (subType == "auto") {
        return depthAuto;
    }
    bool whole = false;
    const int depth = subType.toInt(&whole);
    return whole && imgfilterIsSaveDepth(depth) ? std::optional<int32_t>(depth) : std::nullopt;
}

bool isIndexed(const QImage& image) {
    return image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB ||
           image.format() == QImage::Format_Indexed8;
}

bool isGrey(const QImage& image) {
    return image.format() == QImage::Format_Grayscale8 ||
           image.format() == QImage::Format_Grayscale16;
}

// The highest value an indexed picture (Mono or Indexed8) uses.
int32_t highestValue(const QImage& image) {
    const int32_t width = image.width();
    for (int32_t y = 0; image.format() == QImage::Format_Mono && y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        for (int32_t x = 0; x < width; x += 8) {
            const int32_t bits = std::min(8, width - x);
            if ((row[x / 8] >> (8 - bits)) != 0) {
                return 1;
            }
        }
    }
    uchar highest = 0;
    for (int32_t y = 0; image.format() == QImage::Format_Indexed8 && y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        highest = std::max(highest, *std::max_element(row, row + width));
    }
    return highest;
}

// An indexed picture's colours up to the highest value it uses, alpha
// laid over white paper: the values past them are black.
void takeColourTable(WritePlan& plan, int32_t highest) {
    const QVector<QRgb> table = plan.image.colorTable();
    plan.colourCount = std::min<int32_t>(static_cast<int32_t>(table.size()), highest + 1);
    for (int32_t value = 0; value < plan.colourCount; ++value) {
        const QRgb colour = table[value];
        const auto over = [&](int channel) {
            return static_cast<uint8_t>(
                imghostOverPaper(static_cast<uint8_t>(channel), static_cast<uint8_t>(qAlpha(colour))));
        };
        plan.palette[static_cast<size_t>(value)] =
            PaletteEntry{over(qBlue(colour)), over(qGreen(colour)), over(qRed(colour)), 0};
    }
}

// The picture as samples of 1, 3 or 4 channels.
void takeSamples(WritePlan& plan, const QImage& image) {
    if (isGrey(image)) {
        plan.image = image.convertToFormat(QImage::Format_Grayscale8);
        plan.channels = 1;
    } else if (image.hasAlphaChannel()) {
        plan.image = image.convertToFormat(QImage::Format_RGBA8888);
        plan.channels = 4;
    } else {
        plan.image = image.convertToFormat(QImage::Format_RGB888);
        plan.channels = 3;
    }
}

void countColours(WritePlan& plan) {
    imghostCensusStart(&plan.census);
    for (int32_t y = 0; y < plan.image.height(); ++y) {
        if (imghostCensusAddRow(&plan.census, plan.image.constScanLine(y), plan.channels,
                                plan.image.width()) == 0) {
            return;  // more than a palette holds
        }
    }
}

QString tooManyColoursWords(int32_t count, int32_t depth) {
    const char* const instead = "write it with SubType 24, or SubType 1 for black and white";
    return hostWords([&](char* text, size_t size) {
        return imghostTooManyColoursText(count, depth, "SubType ", instead, text, size);
    });
}

// The samples at `depth` (depthAuto: the fewest planes that hold them)
// through the census's palette; false with the words where the picture
// has more colours than the depth holds.
bool planCensus(WritePlan& plan, int32_t depth, QString& failure) {
    countColours(plan);
    plan.depth = depth == depthAuto ? imghostCensusDepth(&plan.census) : depth;
    plan.rows = RowSource::census;
    if (plan.depth == imgfilterTrueColourDepth) {
        return true;
    }
    plan.colourCount = imghostCensusPalette(&plan.census, plan.depth, plan.palette.data());
    if (plan.colourCount == 0) {
        failure = tooManyColoursWords(imghostCensusCount(&plan.census), plan.depth);
        return false;
    }
    return true;
}

// What a write of `image` at `depth` (a save depth, depthAuto or
// depthOfFormat) writes, and its rows' source.
bool planWrite(WritePlan& plan, const QImage& image, int32_t depth, QString& failure) {
    if (isIndexed(image)) {
        plan.image = image.format() == QImage::Format_MonoLSB
                         ? image.convertToFormat(QImage::Format_Mono)
                         : image;
        const int32_t highest = highestValue(plan.image);
        const int32_t held = imghostPaletteDepth(highest + 1);
        const bool keepsValues = depth == depthOfFormat || depth == depthAuto ||
                                 (depth != imgfilterTrueColourDepth && held <= depth);
        if (keepsValues) {
            plan.depth = depth > 0 ? depth : held;
            plan.rows = RowSource::bits;
            if (plan.depth > 1 || plan.image.format() != QImage::Format_Mono) {
                // One value a byte, as imghostPackValues takes them.
                plan.image = plan.image.convertToFormat(QImage::Format_Indexed8);
                plan.rows = RowSource::values;
            }
            takeColourTable(plan, highest);
            return true;
        }
    }
    takeSamples(plan, image);
    if (depth == depthOfFormat) {
        depth = plan.channels == 1 ? 8 : imgfilterTrueColourDepth;
    }
    if (depth == 1) {
        plan.depth = 1;
        plan.rows = RowSource::ink;
        return true;
    }
    return planCensus(plan, depth, failure);
}

int32_t fetchRow(void* user, uint8_t* row, int32_t index) {
    const auto& plan = *static_cast<const WritePlan*>(user);
    const uchar* line = plan.image.constScanLine(index);
    const int32_t width = plan.image.width();
    int filled = 1;
    switch (plan.rows) {
        case RowSource::bits:
            std::memcpy(row, line, (static_cast<size_t>(width) + 7) / 8);
            break;
        case RowSource::values:
            filled = imghostPackValues(line, width, plan.depth, row);
            break;
        case RowSource::census:
            filled = imghostCensusRow(&plan.census, line, plan.channels, width, plan.depth, row);
            break;
        case RowSource::ink:
            filled = imghostInkRow(line, plan.channels, width, imghostDefaultInkThreshold(), row);
            break;
    }
    return filled != 0 ? fltOk : fltBadDepth;
}

// The header records one resolution: the picture's horizontal one.
int32_t dotsPerInch(const QImage& image) {
    return std::clamp(qRound(image.dotsPerMeterX() * 0.0254), 0, int{imghostMaxSide});
}

// fltSave of the plan into a file in memory, whose bytes then go to the
// device.
bool saveThroughModule(ImghostModule* module, WritePlan& plan, int32_t resolution,
                       QIODevice* device, const QString& name, QString& failure) {
    ImghostMemoryKernel* files = imghostMemoryKernelCreate();
    if (files == nullptr) {
        failure = failureWords(imgfilterOperationSave, fltNoMemory, name);
        return false;
    }
    const ImghostSaveFormat format{plan.depth, plan.colourCount > 0 ? plan.palette.data() : nullptr,
                                   plan.colourCount};
    const int32_t result =
        imghostSaveFormatted(module, files, writtenFileName, plan.image.width(),
                             plan.image.height(), resolution, &format, &fetchRow, &plan);
    bool written = false;
    if (result != fltOk) {
        failure = failureWords(imgfilterOperationSave, result, name);
    } else {
        size_t size = 0;
        const uint8_t* bytes = imghostMemoryKernelFile(files, writtenFileName, &size);
        written = bytes != nullptr &&
                  device->write(reinterpret_cast<const char*>(bytes), static_cast<qint64>(size)) ==
                      static_cast<qint64>(size);
        if (!written) {
            failure = QStringLiteral("cannot write %1: %2").arg(name, device->errorString());
        }
    }
    imghostMemoryKernelDestroy(files);
    return written;
}

}  // namespace

QList<QByteArray> writeSubTypes() { return {"auto", "1", "2", "4", "8", "24"}; }

bool writeImage(const QImage& image, const QByteArray& subType, QIODevice* device,
                QString& failure) {
    const QString name = nameOf(device);
    const std::optional<int32_t> depth = requestedDepth(subType);
    if (!depth) {
        failure = QStringLiteral("%1: SubType must be auto, 1, 2, 4, 8 or 24, not %2")
                      .arg(name, QString::fromUtf8(subType));
        return false;
    }
    if (image.isNull()) {
        failure = QStringLiteral("%1: there is no picture to write").arg(name);
        return false;
    }
    if (image.width() > imghostMaxSide || image.height() > imghostMaxSide) {
        failure = QStringLiteral("%1: %2 x %3 pixels is too large for an IMG file (at most %4 x %4)")
                      .arg(name)
                      .arg(image.width())
                      .arg(image.height())
                      .arg(imghostMaxSide);
        return false;
    }
    WritePlan plan;  // some KiB, the census's table among them
    if (!planWrite(plan, image, *depth, failure)) {
        failure = QStringLiteral("%1: %2").arg(name, failure);
        return false;
    }
    const ModuleHandle module;
    if (module.get() == nullptr) {
        failure = module.failure();
        return false;
    }
    return saveThroughModule(module.get(), plan, dotsPerInch(image), device, name, failure);
}

}  // namespace imgfilter::qt

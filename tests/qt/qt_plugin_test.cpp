// The Qt image-format plugin through QImageReader and QImageWriter, as any
// Qt program uses it: the plugin is found in the build's plugin folder (the
// folder QT_PLUGIN_PATH would name, the only one this program looks in), pictures are
// compared with what imgconv decodes from the same files, written files
// with what imgconv encodes from the same pictures, and failures with
// imgconv's words. The build names the plugin's folder, imgconv and the
// folders of the samples, the variant fixtures, the fuzz regressions of
// the load and the real-file corpus (empty where it is absent).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMap>
#include <QtCore/QProcess>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// GoogleTest prints QStrings as text (found by argument-dependent lookup
// beside QString, in the global namespace).
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// ---- the work folder


QTemporaryDir& work() {
    static QTemporaryDir folder(QDir::tempPath() + "/qt-plugin-test-XXXXXX");
    return folder;
}

QString workPath(const QString& name) { return work().filePath(name); }

QString writeFile(const QString& name, const QByteArray& bytes) {
    QFile file(workPath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList filesIn(const QString& folder, const QStringList& patterns = {}) {
    QStringList paths;
    if (folder.isEmpty()) {
        return paths;
    }
    const QDir dir(folder);
    for (const QString& name : dir.entryList(patterns, QDir::Files, QDir::Name)) {
        paths << dir.filePath(name);
    }
    return paths;
}

QStringList samples() { return filesIn(IMGFILTER_SAMPLES, {"*.img"}); }
QStringList variants() { return filesIn(IMGFILTER_VARIANTS, {"*.img"}); }
// The files of the load fuzzer's saved inputs, each past the option bytes
// the fuzzer reads first (optionBytes in fuzz/load_fuzzer.cpp).
QStringList regressions() {
    constexpr int optionBytes = 10;
    QStringList files;
    for (const QString& input : filesIn(IMGFILTER_REGRESSIONS)) {
        files << writeFile("regression-" + QFileInfo(input).fileName() + ".img",
                           readBytes(input).mid(optionBytes));
    }
    return files;
}
QStringList corpus() { return filesIn(IMGFILTER_CORPUS, {"*.img"}); }

// ---- the plugin's words

// What the plugin logs (category imgfilter.gem), the words of its failures.
QStringList& pluginWords() {
    static QStringList words;
    return words;
}

void keepPluginWords(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (context.category != nullptr && std::strcmp(context.category, "imgfilter.gem") == 0) {
        pluginWords() << message;
    }
}

// The words of the failure of `run`, which must log exactly one.
template <typename Run>
QString wordsOf(Run run) {
    pluginWords().clear();
    run();
    EXPECT_EQ(pluginWords().size(), 1) << pluginWords().join(" | ").toStdString();
    return pluginWords().value(0);
}

// ---- imgconv

struct Ran {
    int exitCode = -1;
    QString errors;
};

Ran imgconv(const QStringList& arguments) {
    QProcess process;
    process.start(IMGFILTER_IMGCONV, QStringList{"-q", "--no-sync"} + arguments);
    const bool finished = process.waitForFinished(120000);
    if (!finished) {
        process.kill();
        process.waitForFinished();
    }
    EXPECT_TRUE(finished) << arguments.join(' ').toStdString();
    return {finished ? process.exitCode() : -1, QString::fromUtf8(process.readAllStandardError())};
}

// imgconv's words without what only imgconv adds: how its user raises the
// pixel limit, and that its outputs cannot hold a picture of no pixels.
QString withoutImgconvsOwnWords(QString words) {
    for (const char* own : {"; raise it with --max-pixels", ", which PNG and PNM cannot hold"}) {
        if (words.endsWith(own)) {
            words.chop(static_cast<int>(std::strlen(own)));
        }
    }
    return words;
}

// One imgconv batch over `inputs` into a folder of its own, each output
// named as imgconv names it: the input's name, the extension `extension`.
struct Batch {
    QString folder;
    QString extension;
    // imgconv's words for each input it wrote no output for, without
    // "imgconv: " and its own additions.
    QMap<QString, QString> failures;
    QString output(const QString& input) const {
        return folder + "/" + QFileInfo(input).completeBaseName() + "." + extension;
    }
};

Batch imgconvBatch(const QString& name, const QString& extension, const QStringList& options,
                   const QStringList& inputs) {
    Batch batch{workPath(name), extension, {}};
    const Ran ran = imgconv(options + QStringList{"-o", batch.folder} + inputs);
    EXPECT_TRUE(ran.exitCode == 0 || ran.exitCode == 1) << ran.errors.toStdString();
    const QStringList lines = ran.errors.split('\n', Qt::SkipEmptyParts);
    for (const QString& input : inputs) {
        if (QFile::exists(batch.output(input))) {
            continue;
        }
        for (const QString& line : lines) {
            if (line.startsWith("imgconv: " + input + ": ")) {
                batch.failures[input] = withoutImgconvsOwnWords(line.mid(9));
            }
        }
        EXPECT_TRUE(batch.failures.contains(input)) << input.toStdString();
    }
    return batch;
}

// A PPM as imgconv writes it: P6, width, height, 255, then the pixels.
std::optional<QImage> readPpm(const QString& path) {
    const QByteArray bytes = readBytes(path);
    int width = 0;
    int height = 0;
    int maxval = 0;
    int consumed = 0;
    if (std::sscanf(bytes.constData(), "P6 %d %d %d%n", &width, &height, &maxval, &consumed) != 3 ||
        maxval != 255) {
        return std::nullopt;
    }
    const qsizetype start = consumed + 1;
    if (bytes.size() - start != qsizetype{width} * height * 3) {
        return std::nullopt;
    }
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        std::memcpy(image.scanLine(y), bytes.constData() + start + qsizetype{y} * width * 3,
                    static_cast<size_t>(width) * 3);
    }
    return image;
}

// ---- pictures

bool samePixels(const QImage& left, const QImage& right) {
    const QImage a = left.convertToFormat(QImage::Format_RGB888);
    const QImage b = right.convertToFormat(QImage::Format_RGB888);
    if (a.size() != b.size()) {
        return false;
    }
    for (int y = 0; y < a.height(); ++y) {
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), static_cast<size_t>(a.width()) * 3) !=
            0) {
            return false;
        }
    }
    return true;
}

// Each pixel of `size` the rounded mean of the pixels of `image` it
// covers: the columns x and lines y with x * width / image's width the
// pixel's column, and likewise its line.
QImage meanOfCovered(const QImage& image, QSize size) {
    const QImage from = image.convertToFormat(QImage::Format_RGB888);
    std::vector<uint64_t> sums(static_cast<size_t>(size.width() * size.height()) * 3, 0);
    std::vector<uint64_t> counts(static_cast<size_t>(size.width() * size.height()), 0);
    for (int y = 0; y < from.height(); ++y) {
        const int64_t row = int64_t{y} * size.height() / from.height();
        for (int x = 0; x < from.width(); ++x) {
            const int64_t column = int64_t{x} * size.width() / from.width();
            const auto at = static_cast<size_t>(row * size.width() + column);
            const uchar* pixel = from.constScanLine(y) + x * 3;
            for (size_t channel = 0; channel < 3; ++channel) {
                sums[at * 3 + channel] += pixel[channel];
            }
            ++counts[at];
        }
    }
    QImage mean(size, QImage::Format_RGB888);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const auto at = static_cast<size_t>(y * size.width() + x);
            for (size_t channel = 0; channel < 3; ++channel) {
                mean.scanLine(y)[x * 3 + static_cast<int>(channel)] =
                    static_cast<uchar>((sums[at * 3 + channel] + counts[at] / 2) / counts[at]);
            }
        }
    }
    return mean;
}

int dotsPerMetre(int dotsPerInch) { return qRound(dotsPerInch * 10000.0 / 254.0); }

// ---- IMG files the tests make

QByteArray header(int width, int height, int planes, int words = 8) {
    QByteArray bytes;
    for (int word : {1, words, planes, 2, 85, 85, width, height}) {
        bytes.append(static_cast<char>(word >> 8)).append(static_cast<char>(word & 0xFF));
    }
    return bytes + QByteArray(2 * (words - 8), '\0');
}

// A true-colour file of one colour in few bytes: each line stands 255
// times (00 00 FF n), coded as pattern runs of one pixel.
QByteArray largeTrueColourFile(int side) {
    QByteArray bytes = header(side, side, 24);
    bytes[7] = 3;  // pattern length: one pixel
    QByteArray line;
    for (int left = side; left > 0; left -= 255) {
        line.append('\0').append(static_cast<char>(std::min(left, 255))).append("\x30\x60\x90", 3);
    }
    for (int left = side; left > 0; left -= 255) {
        bytes.append("\0\0\xFF", 3).append(static_cast<char>(std::min(left, 255))).append(line);
    }
    return bytes;
}

// A sequential device over bytes, as a pipe or a socket is: read once,
// front to back.
class SequentialBytes final : public QIODevice {
public:
    explicit SequentialBytes(QByteArray bytes) : bytes_(std::move(bytes)) {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        return bytes_.size() - taken_ + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char* data, qint64 size) override {
        const qint64 count = std::min<qint64>(size, bytes_.size() - taken_);
        std::memcpy(data, bytes_.constData() + taken_, static_cast<size_t>(count));
        taken_ += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray bytes_;
    qint64 taken_ = 0;
};

// ---- the plugin found by content

TEST(Plugin, IsFoundAndReadsByContentNotByName) {
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("img"));
    EXPECT_TRUE(QImageWriter::supportedImageFormats().contains("img"));
    EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-gem"));

    // An IMG file under another name is read as IMG.
    const QString sample = samples().value(0);
    const QString renamed = writeFile("picture.bin", readBytes(sample));
    QImageReader reader(renamed);
    EXPECT_TRUE(reader.canRead());
    EXPECT_EQ(reader.format(), "img");
    EXPECT_FALSE(reader.read().isNull());

    // A PNG named .img is the PNG handler's; a disk image named .img is
    // no one's.
    QImage picture(8, 8, QImage::Format_RGB888);
    picture.fill(Qt::red);
    const QString png = workPath("png-inside.img");
    ASSERT_TRUE(picture.save(png, "png"));
    QImageReader pngReader(png);
    EXPECT_EQ(pngReader.format(), "png");
    EXPECT_TRUE(samePixels(pngReader.read(), picture));

    QByteArray bootSector(512, '\0');
    std::memcpy(bootSector.data(), "\xEB\x3C\x90MSDOS5.0", 11);
    bootSector[510] = '\x55';
    bootSector[511] = '\xAA';
    QImageReader diskReader(writeFile("floppy.img", bootSector));
    EXPECT_FALSE(diskReader.canRead());
    EXPECT_TRUE(diskReader.read().isNull());
    EXPECT_EQ(diskReader.error(), QImageReader::UnsupportedFormatError);
}

// ---- every file read as imgconv decodes it

// Reads every file through Qt and holds it to imgconv decode: the same
// pixels, the format of its depth, its resolution, and Size and
// ImageFormat answered as the picture is; or the same failure.
void expectReadsAsImgconv(const QStringList& files) {
    ASSERT_FALSE(files.isEmpty());
    const Batch pictures = imgconvBatch("decoded", "ppm", {"decode", "--to", "ppm"}, files);
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        QImageReader reader(file);
        const QSize size = reader.size();
        const QImage::Format format = reader.imageFormat();
        pluginWords().clear();
        const QImage image = reader.read();
        if (pictures.failures.contains(file)) {
            const QString words = pictures.failures[file];
            EXPECT_TRUE(image.isNull());
            if (words.endsWith(": not an IMG file") || words.contains(": not an IMG file (")) {
                EXPECT_EQ(reader.error(), QImageReader::UnsupportedFormatError);
            } else {
                EXPECT_EQ(pluginWords(), QStringList{words});
            }
            continue;
        }
        const std::optional<QImage> expected = readPpm(pictures.output(file));
        ASSERT_TRUE(expected.has_value());
        ASSERT_FALSE(image.isNull()) << pluginWords().join(" | ").toStdString();
        EXPECT_TRUE(samePixels(image, *expected));
        EXPECT_EQ(image.format(), format);
        EXPECT_EQ(image.size(), size);
    }
}

TEST(Reading, SamplesVariantsAndRegressionsAsImgconvDecodes) {
    expectReadsAsImgconv(samples() + variants() + regressions());
}

TEST(Reading, CorpusAsImgconvDecodes) {
    if (corpus().isEmpty()) {
        GTEST_SKIP() << "no corpus (../shared/gem-corpus was not found at configure time)";
    }
    expectReadsAsImgconv(corpus());
}

TEST(Reading, PaletteResolutionAndHeaderOptions) {
    struct Case {
        const char* file;
        QImage::Format format;
        int colours;
        int dotsPerInch;
    };
    const QString folder = IMGFILTER_SAMPLES "/";
    for (const Case& c : {Case{"bullseye-1plane.img", QImage::Format_Mono, 2, 150},
                          Case{"colours-4plane-ximg.img", QImage::Format_Indexed8, 16, 96},
                          Case{"greys-8plane.img", QImage::Format_Indexed8, 256, 72}}) {
        SCOPED_TRACE(c.file);
        QImageReader reader(folder + c.file);
        EXPECT_EQ(reader.imageFormat(), c.format);
        EXPECT_EQ(reader.text("Resolution"), QStringLiteral("%1 x %1 dpi").arg(c.dotsPerInch));
        const QImage image = reader.read();
        EXPECT_EQ(image.format(), c.format);
        EXPECT_EQ(image.colorCount(), c.colours);
        EXPECT_EQ(image.dotsPerMeterX(), dotsPerMetre(c.dotsPerInch));
        EXPECT_EQ(image.dotsPerMeterY(), dotsPerMetre(c.dotsPerInch));
    }
    const QImage sample(folder + "bullseye-1plane.img");
    EXPECT_EQ(sample.color(0), qRgb(255, 255, 255));
    EXPECT_EQ(sample.color(1), qRgb(0, 0, 0));
}

TEST(Reading, HeaderOptionsNeedNoLines) {
    // A header of a picture whose lines are not there: Size and
    // ImageFormat come from it, the read fails.
    const QString path = writeFile("header-only.img", header(300, 200, 24));
    QImageReader reader(path);
    EXPECT_EQ(reader.size(), QSize(300, 200));
    EXPECT_EQ(reader.imageFormat(), QImage::Format_RGB888);
    EXPECT_TRUE(reader.read().isNull());
}

TEST(Reading, SequentialDeviceAsAFile) {
    const QString sample = variants().value(0);
    SequentialBytes device(readBytes(sample));
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    QImageReader reader(&device);
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(samePixels(image, QImage(sample)));
}

// ---- scaled reads

TEST(ScaledReading, SmallerIsTheMeanOfTheCoveredPixelsLargerIsScaled) {
    for (const QString& file : samples() + QStringList{variants().value(0)}) {
        SCOPED_TRACE(file.toStdString());
        const QImage whole(file);
        ASSERT_FALSE(whole.isNull());
        for (const QSize size : {QSize(1, 1), QSize(whole.width() / 3, whole.height() / 2),
                                 QSize(whole.width(), (whole.height() + 1) / 2)}) {
            QImageReader reader(file);
            reader.setScaledSize(size);
            const QImage scaled = reader.read();
            EXPECT_EQ(scaled.size(), size);
            EXPECT_TRUE(samePixels(scaled, meanOfCovered(whole, size)));
        }
        const QSize larger = whole.size() * 2;
        QImageReader reader(file);
        reader.setScaledSize(larger);
        EXPECT_TRUE(samePixels(reader.read(),
                               whole.scaled(larger, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    }
}

TEST(ScaledReading, LargePictureIsNeverHeldWhole) {
    // 8192 x 8192 true colour is 192 MiB at its size; a thumbnail of it
    // needs a few. This test runs in a process of its own (ctest runs
    // each test alone), so the peak is the read's.
    constexpr int side = 8192;
    const QString path = writeFile("large.img", largeTrueColourFile(side));
    QImageReader reader(path);
    reader.setScaledSize(QSize(256, 256));
    const QImage thumbnail = reader.read();
    ASSERT_FALSE(thumbnail.isNull()) << pluginWords().join(" | ").toStdString();
    EXPECT_EQ(thumbnail.pixel(17, 211), qRgb(0x30, 0x60, 0x90));
#ifdef IMGFILTER_SANITIZE
    GTEST_SKIP() << "the memory peak is not measured under the sanitizers, whose shadow memory "
                    "counts in it";
#else
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 96 * 1024) << "peak resident KiB";
#endif
}

// ---- bad input

struct Failing {
    QString file;
    QString words;  // imgconv's, without "imgconv: "
};

// Files of every depth cut in half, headers past the pixel limit, headers
// of no pixels, a tall header over few bytes.
std::vector<Failing> badFiles() {
    QStringList files;
    for (const QString& sample : samples()) {
        const QByteArray bytes = readBytes(sample);
        files << writeFile("cut-" + QFileInfo(sample).fileName(), bytes.left(bytes.size() / 2));
    }
    const QByteArray codes = QByteArray("\x80\x01", 2).repeated(8);
    for (const auto& [width, height, planes] :
         std::vector<std::tuple<int, int, int>>{{65535, 65535, 1}, {65535, 65535, 24},
                                                {16384, 16385, 8}, {16384, 16384, 1},
                                                {0, 5, 1}, {5, 0, 4}, {64, 30000, 1}}) {
        files << writeFile(QStringLiteral("sized-%1x%2x%3.img").arg(width).arg(height).arg(planes),
                           header(width, height, planes) + codes);
    }
    files << writeFile("cut-in-line-1.img", header(16, 4, 1) + QByteArray("\x80\x02\xff", 3));
    const Batch batch = imgconvBatch("bad", "ppm", {"decode", "--to", "ppm"}, files);
    std::vector<Failing> failing;
    for (const QString& file : files) {
        EXPECT_TRUE(batch.failures.contains(file)) << file.toStdString();
        failing.push_back({file, batch.failures.value(file)});
    }
    return failing;
}

TEST(BadInput, FailsWithImgconvsWordsWholeAndScaled) {
    const std::vector<Failing> files = badFiles();
    ASSERT_GT(files.size(), 10U);
    for (const Failing& bad : files) {
        SCOPED_TRACE(bad.file.toStdString());
        EXPECT_FALSE(bad.words.isEmpty());
        for (const QSize scaled : {QSize(), QSize(3, 2)}) {
            QImageReader reader(bad.file);
            reader.setScaledSize(scaled);
            QImage image;
            EXPECT_EQ(wordsOf([&] { image = reader.read(); }), bad.words);
            EXPECT_TRUE(image.isNull());
            EXPECT_EQ(reader.error(), QImageReader::InvalidDataError);
        }
    }
}

TEST(BadInput, PixelLimitIsCheckedBeforeAnyLine) {
    const QString path = writeFile("bomb.img", header(65535, 65535, 24));
    QImageReader reader(path);
    EXPECT_EQ(reader.size(), QSize(65535, 65535));
    EXPECT_EQ(wordsOf([&] { EXPECT_TRUE(reader.read().isNull()); }),
              path + ": 65535 x 65535 is 4294836225 pixels, more than the limit of 268435456");
}

// ---- writing as imgconv encodes

QString writeThroughQt(const QImage& image, const QString& path, const QByteArray& subType = {}) {
    QImageWriter writer(path, "img");
    if (!subType.isEmpty()) {
        writer.setSubType(subType);
    }
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString() << " "
                                     << pluginWords().join(" | ").toStdString();
    return path;
}

// Reads every file through Qt and writes it through Qt, and holds the file
// to what imgconv encodes from the same picture, which Qt writes as a PNG
// (a palette PNG for Mono and Indexed8): indexed pictures at the fewest
// planes with their palette, true colour at 24 bits.
void expectWritesAsImgconv(const QString& name, const QStringList& files) {
    QDir().mkpath(workPath(name + "-png"));
    QDir().mkpath(workPath(name + "-qt"));
    QStringList indexed;
    QStringList trueColour;
    QMap<QString, QImage> pictures;  // by the PNG of each
    for (const QString& file : files) {
        const QImage image(file);
        if (image.isNull()) {
            continue;
        }
        const QString png = workPath(name + "-png/" + QFileInfo(file).completeBaseName() + ".png");
        ASSERT_TRUE(image.save(png, "png"));
        pictures[png] = image;
        (image.format() == QImage::Format_RGB888 ? trueColour : indexed) << png;
    }
    ASSERT_FALSE(indexed.isEmpty());
    const Batch encoded = imgconvBatch(name + "-encoded", "img", {"encode"}, indexed);
    const Batch encoded24 =
        trueColour.isEmpty() ? Batch{}
                             : imgconvBatch(name + "-encoded24", "img", {"encode", "--depth", "24"}, trueColour);
    for (auto picture = pictures.cbegin(); picture != pictures.cend(); ++picture) {
        const QString& png = picture.key();
        SCOPED_TRACE(png.toStdString());
        const Batch& batch = picture.value().format() == QImage::Format_RGB888 ? encoded24 : encoded;
        ASSERT_FALSE(batch.failures.contains(png)) << batch.failures.value(png).toStdString();
        const QString written = writeThroughQt(
            picture.value(), workPath(name + "-qt/" + QFileInfo(png).completeBaseName() + ".img"));
        EXPECT_EQ(readBytes(written), readBytes(batch.output(png)));
    }
}

TEST(Writing, SamplesAndVariantsAsImgconvEncodes) {
    expectWritesAsImgconv("samples", samples() + variants());
}

TEST(Writing, CorpusAsImgconvEncodes) {
    if (corpus().isEmpty()) {
        GTEST_SKIP() << "no corpus (../shared/gem-corpus was not found at configure time)";
    }
    expectWritesAsImgconv("corpus", corpus());
}

// A picture of `colours` colours (1 to 512), of red, green and blue that
// differ, with pixels half transparent where `alpha` is set.
QImage colourfulPicture(int colours, bool alpha = false) {
    QImage image(37, 23, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int colour = (x + y * image.width()) % colours;
            image.setPixel(x, y, qRgba((colour * 37) % 256, (colour * 11) % 256, colour / 2,
                                       alpha && x % 2 == 0 ? 128 : 255));
        }
    }
    image.setDotsPerMeterX(dotsPerMetre(200));
    image.setDotsPerMeterY(dotsPerMetre(200));
    return image;
}

TEST(Writing, SubTypesAsImgconvsDepths) {
    struct Case {
        const char* name;
        QImage picture;
        QByteArray subType;
        QStringList imgconvOptions;
    };
    QImage greys(40, 9, QImage::Format_Grayscale8);
    for (int y = 0; y < greys.height(); ++y) {
        for (int x = 0; x < greys.width(); ++x) {
            greys.scanLine(y)[x] = static_cast<uchar>(x * 6 + y);
        }
    }
    const std::vector<Case> cases = {
        {"rgb-default", colourfulPicture(300), {}, {"--depth", "24"}},
        {"rgb-auto-few", colourfulPicture(5), "auto", {}},
        {"rgb-auto-many", colourfulPicture(300), "auto", {}},
        {"rgb-8", colourfulPicture(200), "8", {"--depth", "8"}},
        {"rgb-4", colourfulPicture(9), "4", {"--depth", "4"}},
        {"rgb-1", colourfulPicture(300), "1", {"--depth", "1"}},
        {"alpha-24", colourfulPicture(300, true), "24", {"--depth", "24"}},
        {"alpha-auto", colourfulPicture(6, true), "auto", {}},
        {"grey-default", greys, {}, {"--depth", "8"}},
        {"grey-1", greys, "1", {"--depth", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString png = workPath(QString(c.name) + ".png");
        ASSERT_TRUE(c.picture.save(png, "png"));
        const QString expected = workPath(QString(c.name) + "-imgconv.img");
        const Ran ran = imgconv(QStringList{"encode"} + c.imgconvOptions + QStringList{png, expected});
        ASSERT_EQ(ran.exitCode, 0) << ran.errors.toStdString();
        const QString written = writeThroughQt(c.picture, workPath(QString(c.name) + "-qt.img"), c.subType);
        EXPECT_EQ(readBytes(written), readBytes(expected));
    }
}

TEST(Writing, IndexedPicturesKeepTheirPaletteAtTheFewestPlanes) {
    // Indexed8 of values 0 to 5: 4 planes, the colour table in its order;
    // Quality changes nothing.
    QImage indexed(19, 7, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(200, 10, 10), qRgb(0, 0, 0), qRgb(10, 200, 10), qRgb(255, 255, 255),
                           qRgb(10, 10, 200), qRgb(90, 90, 90), qRgb(1, 2, 3)});
    for (int y = 0; y < indexed.height(); ++y) {
        for (int x = 0; x < indexed.width(); ++x) {
            indexed.scanLine(y)[x] = static_cast<uchar>((x + y) % 6);
        }
    }
    const QString written = writeThroughQt(indexed, workPath("indexed.img"));
    QImageWriter lowQuality(workPath("indexed-quality.img"), "img");
    lowQuality.setQuality(5);
    ASSERT_TRUE(lowQuality.write(indexed));
    EXPECT_EQ(readBytes(workPath("indexed-quality.img")), readBytes(written));
    const QByteArray bytes = readBytes(written);
    EXPECT_EQ(static_cast<int>(bytes[5]), 4) << "planes";
    QImageReader reader(written);
    const QImage back = reader.read();
    ASSERT_EQ(back.format(), QImage::Format_Indexed8);
    EXPECT_EQ(back.colorTable().mid(0, 6), indexed.colorTable().mid(0, 6));
    EXPECT_TRUE(samePixels(back, indexed));

    // Mono, either bit order: 1 plane, the plain header for white and black.
    QImage mono(21, 5, QImage::Format_MonoLSB);
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    mono.fill(0);
    mono.setPixel(3, 2, 1);
    const QByteArray monoBytes = readBytes(writeThroughQt(mono, workPath("mono.img")));
    EXPECT_EQ(monoBytes.mid(0, 6), header(21, 5, 1).mid(0, 6));
    EXPECT_TRUE(samePixels(QImage(workPath("mono.img")), mono));
}

TEST(Writing, RefusalsHaveWords) {
    const QString path = workPath("refused.img");
    const QString tooFew = wordsOf([&] {
        QImageWriter writer(path, "img");
        writer.setSubType("4");
        EXPECT_FALSE(writer.write(colourfulPicture(300)));
    });
    EXPECT_TRUE(tooFew.startsWith(path + ": the picture has more than 256 colours, more than SubType 4"))
        << tooFew.toStdString();
    const QString badSubType = wordsOf([&] {
        QImageWriter writer(path, "img");
        writer.setSubType("3");
        EXPECT_FALSE(writer.write(colourfulPicture(3)));
    });
    EXPECT_EQ(badSubType, path + ": SubType must be auto, 1, 2, 4, 8 or 24, not 3");
    QImageWriter writer(path, "img");
    EXPECT_TRUE(writer.supportedSubTypes().contains("24"));
}

}  // namespace

int main(int argc, char** argv) {
    // The build's plugin folder is the only one looked in, so that an
    // installed copy cannot stand in for the built one.
    QCoreApplication::setLibraryPaths({IMGFILTER_QT_PLUGIN_PATH});
    QCoreApplication application(argc, argv);
    qInstallMessageHandler(keepPluginWords);
    ::testing::InitGoogleTest(&argc, argv);
    if (!work().isValid()) {
        return 1;
    }
    return RUN_ALL_TESTS();
}

// Writes the seed corpus of the fuzz targets into a folder:
//
//   load/  the sample files of 1, 4 and 8 planes under option bytes that
//          split their codes across read loads of many sizes, give the
//          loader a FltFileInfo of its own, inject faults and stop the
//          load; and a few odd files (overrun, truncated, width 0,
//          height 0); and the files only the complete profile reads
//          (header variants, 2 to 8 planes, true colour, vertical
//          replication, overlong runs) under read buffer sizes, faults
//          and stops of their own
//   save/  save requests of many widths, heights, row orders, polarities
//          and resolutions, with and without faults
//
// Usage: imgfilter_seed_corpus FOLDER
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/sample_images.h"
#include "fuzz/variant_images.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
        std::exit(1);
    }
}

Bytes withOptions(const Bytes& options, const Bytes& file) {
    Bytes all = options;
    all.insert(all.end(), file.begin(), file.end());
    return all;
}

// The complete profile's files. Returns the number of seeds written.
int variantSeeds(const fs::path& folder) {
    const uint8_t bufferChoices[] = {8, 9, 17, 23, 64, 0x70, 0xE0};
    int made = 0;
    for (const imgfilter::fuzzing::VariantImage& image : imgfilter::fuzzing::variantImages()) {
        for (uint8_t choice : bufferChoices) {
            writeFile(folder / (image.name + "-buffer" + std::to_string(choice)),
                      withOptions({choice, 0, 0, 0, 0, 0, 0, 0, 0, 0}, image.file));
            ++made;
        }
        const struct {
            const char* what;
            Bytes options;
        } variants[] = {
            {"stop-line2", {19, 0x10, 0, 0, 0, 0x20, 0x02, 0x10, 0, 0}},
            {"short-read3", {16, 0x08, 0, 0, 0, 0x00, 0x20, 0x0B, 0, 0}},
            {"fail-alloc3", {40, 0x04, 0, 0, 0, 0x18, 0, 0x02, 0, 0}},
            {"info-depth24", {40, 0x01, 0, 7, 4, 0x03, 0, 0, 0, 0}},
            {"wide-bitmap", {12, 0x02, 0, 0, 0, 0x28, 0, 0, 0x01, 0x00}},
        };
        for (const auto& variant : variants) {
            writeFile(folder / (image.name + "-" + variant.what), withOptions(variant.options, image.file));
            ++made;
        }
    }
    // A TIMG file's codes run on as one stream and have records of their
    // own, which the variant images leave out: runs across plane rows and
    // lines, literal and replication counts of 0, `00 00 m` records.
    Bytes timg15 = {0,    1,    0,    11,   0,    15,   0,    1,    0,    85,   0,    85,   0,    10,
                    0,    4,    'T',  'I',  'M',  'G',  0,    0,    0x9E, 0x80, 0x02, 0x12, 0x34, 0x00,
                    0x03, 0xAB, 0x00, 0x00, 0x05, 0x07, 0x85, 0x00, 0x00, 0xFF, 0x03, 0x00, 0x00, 0xFF,
                    0x00, 0xC0, 0x80, 0x04, 1,    2,    3,    4,    0x90, 0x80, 0x00};
    timg15.insert(timg15.end(), 256, 0x5A);
    timg15.insert(timg15.end(), {0xFF, 0x7F, 0x00, 0x00, 0x10, 0x81});
    const uint8_t fewChoices[] = {8, 23, 64};
    for (uint8_t choice : fewChoices) {
        writeFile(folder / ("timg15-stream-buffer" + std::to_string(choice)),
                  withOptions({choice, 0, 0, 0, 0, 0, 0, 0, 0, 0}, timg15));
        ++made;
    }
    return made;
}

void loadSeeds(const fs::path& folder) {
    using imgfilter::fuzzing::SampleImage;
    // Byte 0 of the options picks readBufferSize: 0 to 95 as they stand.
    const uint8_t bufferChoices[] = {7, 8, 16, 17, 18, 19, 20, 23, 31, 64, 0x70, 0xE0, 0xFF};
    int made = 0;
    for (const SampleImage& image : imgfilter::fuzzing::sampleImages()) {
        for (uint8_t choice : bufferChoices) {
            writeFile(folder / (image.name + "-buffer" + std::to_string(choice)),
                      withOptions({choice, 0, 0, 0, 0, 0, 0, 0, 0, 0}, image.file));
            ++made;
        }
        const uint8_t w = static_cast<uint8_t>(image.width);
        const struct {
            const char* what;
            Bytes options;
        } variants[] = {
            {"wider-info", {23, 0x01, 0, static_cast<uint8_t>(w + 9), 3, 0x01, 0, 0, 0, 0}},
            {"narrow-info-depth8", {23, 0x01, 0, 3, 2, 0x02, 0, 0, 0, 0}},
            {"negative-width", {40, 0x03, 0xFF, 0xF0, 4, 0x00, 0, 0, 0xFF, 0xF8}},
            {"bad-info-depth", {40, 0x01, 0, w, 2, 0x06, 0, 0, 0, 0}},
            {"wide-bitmap", {40, 0x02, 0, 0, 0, 0x10, 0, 0, 0x04, 0x00}},
            {"fail-alloc2", {40, 0x04, 0, 0, 0, 0, 0, 0x01, 0, 0}},
            {"short-read2", {20, 0x08, 0, 0, 0, 0, 0x10, 0x13, 0, 0}},
            {"failed-read1", {20, 0x08, 0, 0, 0, 0, 0x00, 0x00, 0, 0}},
            {"stop-line1", {64, 0x10, 0, 0, 0, 0, 0x01, 0x20, 0, 0}},
            {"bad-host-depth", {64, 0x20, 0, 0, 0, 0x08, 0, 0, 0, 0}},
            {"format51", {64, 0x40, 0, 0, 0, 0, 0, 0, 0, 0}},
            {"widest-info", {64, 0x81, 0x7F, 0xFF, 2, 0x01, 0, 0, 0xFF, 0xFF}},
            {"most-negative-info", {64, 0x83, 0x80, 0x00, 2, 0x02, 0, 0, 0x00, 0x00}},
            {"quarter-million-pixels", {64, 0x81, 0x00, 0x03, 1, 0x00, 0, 0, 0xD0, 0x90}},
        };
        for (const auto& variant : variants) {
            writeFile(folder / (image.name + "-" + variant.what), withOptions(variant.options, image.file));
            ++made;
        }
    }
    const Bytes plain = {64, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const SampleImage first = imgfilter::fuzzing::sampleImages().front();
    Bytes truncated(first.file.begin(), first.file.begin() + static_cast<long>(first.file.size() / 2));
    writeFile(folder / "truncated", withOptions(plain, truncated));
    // One plane, 16 pixels, 2 lines; line 1 overruns with a run of 3.
    writeFile(folder / "overrun",
              withOptions(plain, {0, 1, 0, 8, 0, 1, 0, 1, 0, 85, 0, 85, 0, 16, 0, 2, 0x82, 0x03, 0, 0}));
    // Width 0, 3 lines: no input is taken for any line.
    writeFile(folder / "width0", withOptions(plain, {0, 1, 0, 8, 0, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0}));
    writeFile(folder / "height0", withOptions(plain, {0, 1, 0, 9, 0, 8, 0, 1, 0, 1, 0, 1, 0, 9, 0, 0, 0, 0, 0, 0}));
    // One plane, 16 pixels, 3 lines, no line-repeat record: read alike by
    // both profiles.
    writeFile(folder / "plane1-plain",
              withOptions(plain, {0,  1, 0, 8,    0,    1,    0,    1,    0,    85,   0,    85,  0,
                                  16, 0, 3, 0x82, 0x80, 0x02, 0x12, 0x34, 0x00, 0x01, 0xA5, 0x81}));
    made += 5;
    made += variantSeeds(folder);
    std::printf("%d load seeds\n", made);
}

void saveSeeds(const fs::path& folder) {
    // Options: width (2 bytes), height, rowOrder, polarity, resolution
    // (2 bytes), fault kind, fault detail, prepareRows result; then rows.
    // The top bits of the last option choose the complete module's depth
    // (0x20 2, 0x40 4, 0x60 8, 0x80 24), the polarity and resolution bytes
    // its colour count.
    Bytes rows;
    for (int i = 0; i < 64; ++i) {
        rows.push_back(static_cast<uint8_t>(i % 5 == 0 ? 0x00 : i % 7 == 0 ? 0xFF : (i * 37) & 0xFF));
    }
    rows.insert(rows.end(), 40, 0xAA);
    rows.insert(rows.end(), 200, 0x00);
    const struct {
        const char* what;
        Bytes options;
    } seeds[] = {
        {"16x2", {0, 16, 2, 0, 0, 0, 0, 0, 0, 0}},
        {"16x2-bottom-up-300dpi", {0, 16, 2, 2, 0, 0x01, 0x2C, 0, 0, 0}},
        {"complemented", {0, 77, 9, 0, 0x80, 0, 96, 0, 0, 0}},
        {"width0", {0, 0, 3, 0, 0, 0, 0, 0, 0, 0}},
        {"height0", {0, 40, 0, 2, 0, 0, 0, 0, 0, 0}},
        {"wide", {0x07, 0xFF, 40, 1, 0, 0xFE, 0xD4, 0x40, 0, 0}},
        {"widest", {0xFF, 0xFF, 23, 2, 1, 0x75, 0x30, 0xC0, 0, 0x18}},
        {"wide-write-fails", {0x7F, 0xFF, 20, 0, 0, 0, 150, 0x41, 0x22, 0x08}},
        {"too-wide", {0x00, 0x10, 2, 0, 0, 0, 0, 0x20, 0, 0}},
        {"negative-height", {0x00, 0x10, 3, 0, 0, 0, 0, 0x20, 0, 0}},
        {"create-fails", {0, 90, 4, 0, 0, 0, 0, 0x10, 0, 0}},
        {"write-short", {0, 200, 30, 0, 0, 0, 72, 1, 0x21, 0}},
        {"alloc-fails", {0, 200, 30, 0, 0, 0, 72, 2, 0, 0}},
        {"fetch-fails", {0, 200, 30, 0, 0, 0, 72, 3, 0x05, 0}},
        {"prepare-fails", {0, 200, 30, 0, 0, 0, 72, 0, 0, 6}},
        {"prepare-gives-2", {0, 200, 30, 0, 0, 0, 72, 0, 0, 4}},
        {"complete-2-planes-4-colours", {0, 37, 9, 0, 0, 4, 0, 0, 0, 0x20}},
        {"complete-4-planes-bottom-up", {0, 70, 20, 2, 0, 11, 0, 0, 0, 0x40}},
        {"complete-8-planes-256-colours", {0, 160, 12, 0, 1, 0, 0, 0, 0, 0x60}},
        {"complete-8-planes-too-many", {0, 16, 2, 0, 1, 1, 0, 0, 0, 0x60}},
        {"complete-24-bits", {0, 33, 17, 0, 0, 0, 0, 0, 0, 0x80}},
        {"complete-24-bits-wide-write-fails", {0x3F, 0xFF, 6, 0, 0, 0, 0, 0x41, 0x22, 0x88}},
        {"complete-1-plane-colours", {0, 99, 5, 0, 1, 1, 0, 0, 0, 0}},
        {"complete-fetch-fails", {0, 120, 40, 0, 0, 7, 0, 3, 0x11, 0x40}},
    };
    int made = 0;
    for (const auto& seed : seeds) {
        writeFile(folder / seed.what, withOptions(seed.options, rows));
        ++made;
    }
    // Stretches of more than 126 bytes without two equal neighbours, which
    // the encoder must cut into literal runs of 126.
    Bytes counting;
    for (int i = 0; i < 300; ++i) {
        counting.push_back(static_cast<uint8_t>(i * 7));
    }
    writeFile(folder / "long-literals", withOptions({0x0A, 0x00, 5, 0, 0, 0, 0, 0x40, 0, 0}, counting));
    writeFile(folder / "long-literals-complemented", withOptions({0x04, 0x08, 3, 2, 1, 0, 0, 0x40, 0, 0}, counting));
    made += 2;
    std::printf("%d save seeds\n", made);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const fs::path root(argv[1]);
    fs::create_directories(root / "load");
    fs::create_directories(root / "save");
    loadSeeds(root / "load");
    saveSeeds(root / "save");
    writeFile(root / "stamp", {});
    return 0;
}

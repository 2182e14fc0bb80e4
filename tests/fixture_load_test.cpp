// Every fixture of tests/fixtures/variants loaded through the complete
// profile: the lines show the picture drawn beside it, with any size of
// read buffer, and the bitmap gets the palette (or, for true colour, none).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/profile_support.h"

#ifndef IMGFILTER_FIXTURE_DIR
#error "IMGFILTER_FIXTURE_DIR names the folder of the fixtures (set by tests/CMakeLists.txt)"
#endif

namespace imgfilter::testing {
namespace {

// Loads the .img files found in this folder and compares the delivered lines with the .ppm of the
// same name. fixtureNames scans the folder and supplies the parameter of the Fixture tests, so a
// new pair of files is picked up without touching the code. readPicture turns the expected picture
// into rows of Rgb, and CompleteLoad probes and loads the file while recording lines, kernel calls
// and the bitmap for the tests to inspect.
const std::filesystem::path fixtureDir{IMGFILTER_FIXTURE_DIR};

// A file that cannot be opened comes back empty; the callers notice through their own checks.
Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> fixtureNames() {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a missing folder gives an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(fixtureDir, error)) {
        if (entry.path().extension() == ".img") {
            names.push_back(entry.path().stem().string());
        }
    }
    // Directory order is unspecified; sorting keeps the order of the tests stable.
    std::sort(names.begin(), names.end());
    return names;
}

// The -1 defaults match no real picture. When the PPM header cannot be read, at least the height
// stays -1 and the size check in DeliversItsPicture stops the test.
struct Picture {
    int32_t width = -1;
    int32_t height = -1;
    std::vector<std::vector<Rgb>> rows;
};

// A binary PPM as draw_variants.py writes it: "P6\n<w> <h>\n255\n" and the
// pixels.
Picture readPicture(const std::filesystem::path& path) {
    const Bytes bytes = readFile(path);
    Picture picture;
    // The three header lines end at the first three line feeds.
    size_t at = 0;
    std::string lines[3];
    for (std::string& line : lines) {
        const auto end = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), '\n');
        if (end == bytes.end()) {
            ADD_FAILURE() << path << " is not a binary PPM";
            return picture;
        }
        line.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), end);
        // Steps past the line feed. For "P6\n2 1\n255\n" the position goes 3, 7, 11, and 11 is the
        // first pixel byte; later bytes of value 10 are not taken for line ends.
        at = static_cast<size_t>(end - bytes.begin()) + 1;
    }
    if (lines[0] != "P6" || lines[2] != "255" ||
        std::sscanf(lines[1].c_str(), "%d %d", &picture.width, &picture.height) != 2) {
        ADD_FAILURE() << path << " is not a binary PPM";
        return picture;
    }
    for (int32_t y = 0; y < picture.height; ++y) {
        std::vector<Rgb> row;
        for (int32_t x = 0; x < picture.width; ++x, at += 3) {
            // at() throws when the file has too few pixels, so a short picture fails the test.
            row.push_back(Rgb{bytes.at(at), bytes.at(at + 1), bytes.at(at + 2)});
        }
        picture.rows.push_back(row);
    }
    // The opposite case: bytes left over after the last pixel.
    EXPECT_EQ(at, bytes.size()) << path;
    return picture;
}

// The plane count is the big-endian word at offset 4.
int planesOf(const Bytes& file) { return (file.at(4) << 8) | file.at(5); }

TEST(Fixtures, TheFolderHoldsAPictureForEveryFile) {
    const std::vector<std::string> names = fixtureNames();
    // Without this check an empty folder would go unnoticed, as there would be no Fixture tests
    // left to fail.
    ASSERT_FALSE(names.empty()) << "no fixtures in " << fixtureDir;
    for (const std::string& name : names) {
        EXPECT_TRUE(std::filesystem::exists(fixtureDir / (name + ".ppm"))) << name;
    }
}

class Fixture : public ::testing::TestWithParam<std::string> {
protected:
    [[nodiscard]] Bytes file() const { return readFile(fixtureDir / (GetParam() + ".img")); }
    [[nodiscard]] Picture picture() const { return readPicture(fixtureDir / (GetParam() + ".ppm")); }
};

TEST_P(Fixture, DeliversItsPicture) {
    const Bytes bytes = file();
    CompleteLoad load(bytes);
    ASSERT_EQ(load.probeResult, fltOk);
    ASSERT_EQ(load.load(), fltOk);
    const Picture expected = picture();
    // The sizes are compared first, so a mismatch is reported as such and not as a difference
    // between rows.
    ASSERT_EQ(load.info.width, expected.width);
    ASSERT_EQ(load.info.height, expected.height);
    EXPECT_EQ(load.picture(), expected.rows);
    load.expectEverythingReleased();
}

TEST_P(Fixture, HandsOverEveryLineOnceInOrder) {
    CompleteLoad load(file());
    ASSERT_EQ(load.load(), fltOk);
    const int32_t height = load.info.height;
    ASSERT_EQ(load.lines.size(), static_cast<size_t>(height));
    for (int32_t i = 0; i < height; ++i) {
        const DeliveredLine& line = load.lines[static_cast<size_t>(i)];
        EXPECT_EQ(line.index, i);
        EXPECT_EQ(line.count, 1);
        // 3 is set on all lines, 4 marks the first and 8 the last. Three lines carry 7, 3 and 11;
        // a single line carries 15.
        EXPECT_EQ(line.flags, 3 | (i == 0 ? 4 : 0) | (i == height - 1 ? 8 : 0)) << "line " << i;
        // Two pixels share a byte at depth 4, so an odd width leaves the low half of the last byte
        // unused, and it must be 0. With 5 pixels that is the low half of the third byte.
        if (load.info.bitsPerPixel == 4 && load.info.width % 2 != 0) {
            EXPECT_EQ(line.bytes.back() & 0x0F, 0) << "the half byte past the width, line " << i;
        }
    }
}

TEST_P(Fixture, DescribesTheBitmapWithThePaletteOfItsPlanes) {
    const Bytes bytes = file();
    CompleteLoad load(bytes);
    ASSERT_EQ(load.load(), fltOk);
    const int planes = planesOf(bytes);
    const auto palettes = load.kernel.callsOf(CallKind::palette);
    // Decided by depth, not by planes, because a header with few planes can still describe true
    // colour.
    if (load.info.bitsPerPixel == 24) {
        EXPECT_EQ(load.bitmap.colorCount, 0);
        EXPECT_EQ(load.bitmap.palette, uintptr_t{0});
        EXPECT_TRUE(palettes.empty()) << "no palette is made for true colour";
        EXPECT_EQ(load.kernel.callWords().find("palette"), std::string::npos);
    } else {
        // Keeps the shifts below in range and stops a file whose plane count cannot have a palette
        // here.
        ASSERT_LE(planes, 8);
        // The palette follows the planes and not the delivered depth: 2 planes arrive at 4 bits
        // per pixel but have 4 colours, not 16.
        EXPECT_EQ(load.bitmap.colorCount, 1 << planes);
        ASSERT_EQ(palettes.size(), 1u);
        EXPECT_EQ(palettes[0].size, 1u << planes);
        EXPECT_EQ(load.kernel.palette(load.bitmap.palette).size(), size_t{1} << planes);
    }
    EXPECT_EQ(load.bitmap.rowOrder, 0);
    EXPECT_EQ(load.bitmap.modeFlag, 0);
}

TEST_P(Fixture, DeliversTheSameLinesWithEveryReadBufferSize) {
    CompleteLoad load(file());
    ASSERT_EQ(load.load(), fltOk);
    // The load with the request's initial buffer size is the reference for the others.
    const std::vector<Bytes> expected = load.lineContents();
    // Sizes from 8, half of a 16-byte header, up to 40 move the buffer's end through the data, so
    // that codes get split at different places.
    for (uint32_t size = 8; size <= 40; ++size) {
        load.request.readBufferSize = size;
        ASSERT_EQ(load.load(), fltOk) << "read buffer of " << size;
        EXPECT_EQ(load.lineContents(), expected) << "read buffer of " << size;
        for (const auto& read : load.kernel.callsOf(CallKind::read)) {
            // Reads must ask for the full buffer size. The loop relies on the recorded calls being
            // those of the latest load, since earlier ones used another size.
            EXPECT_EQ(read.size, size);
        }
        load.expectEverythingReleased();
    }
}

// GoogleTest wants letters, digits and underscores in parameter names, so hyphens are replaced.
// Names must stay unique: a-b and a_b would collide.
std::string fixtureTestName(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Variants, Fixture, ::testing::ValuesIn(fixtureNames()), fixtureTestName);

}  // namespace
}  // namespace imgfilter::testing

// The complete module's save: every depth, width and kind of content saved
// through a host's session and loaded back through the complete reader to
// the fetched pixels and palette; the codes walked by an independent
// decoder (units, replication records, the pad pixels); the palette's
// rounding; the refusals; the release order on every way out.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "filter/records.h"
#include "host/session.h"
#include "imgformat/extended_header.h"
#include "tests/support/img_files.h"
#include "tests/support/instrumented_kernel.h"
#include "tests/support/recorded_load.h"
#include "writer/complete_save_driver.h"

namespace imgfilter::testing {
namespace {

// The session saves under this name and Save::file() reads it back by the same name. The refusal
// test stores a file under it beforehand, to show that a refused save leaves it alone.
constexpr const char* savedName = "saved.img";

// Wraps saveCompleteFile in the calling convention an entry point has. The other two entries of
// the module stay null because the tests here call on it to save; loading back goes through
// RecordedLoad.
int32_t IMGFILTER_CDECL completeSave(FltSaveRequest* request) { return saveCompleteFile(request); }
const host::EntryPoints completeModule{nullptr, nullptr, &completeSave};

using Palette = std::vector<PaletteEntry>;
using Rows = std::vector<Bytes>;  // by row index, as fetched

// Takes the channels as red, green, blue and puts them in the record's own order, blue first:
// colour(255, 0, 0) is PaletteEntry{0, 0, 255, 0}.
PaletteEntry colour(uint8_t red, uint8_t green, uint8_t blue) { return PaletteEntry{blue, green, red, 0}; }
const PaletteEntry white = colour(255, 255, 255);
const PaletteEntry black = colour(0, 0, 0);

// Compares the three channels and leaves the fourth member out, so two entries that differ only
// there count as the same colour.
bool operator==(const PaletteEntry& a, const PaletteEntry& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// Reads pixel x of a packed row, leftmost pixel in the highest bits. The depth must be 1, 2, 4 or
// 8, so that a pixel stays inside one byte. For {0x12, 0x9F} at depth 4, pixel 2 starts at bit 8,
// so byte 1 is shifted right by 4 and gives 9.
uint32_t valueAt(const Bytes& row, int32_t depth, int32_t x) {
    const int32_t bit = x * depth;
    return (row[static_cast<size_t>(bit / 8)] >> (8 - depth - bit % 8)) & ((1u << depth) - 1u);
}

// A save through host::SaveSession over an instrumented kernel, with the
// host routines and kernel calls in one sequence: "P open alloc F:0 ...".
struct Save {
    explicit Save(int32_t w, int32_t h, int32_t d, Rows r, Palette p = {})
            : width(w), height(h), depth(d), rows(std::move(r)), palette(std::move(p)) {}

    // The settings below (rowOrder, polarity, failingRow, fetchFailure) are read here, so a test
    // sets them first. The session ends with this call, while the kernel, sequence and fetched
    // rows stay for the checks. Nothing resets those, so a Save is meant for one run.
    int32_t run() {
        host::SaveSession session(completeModule, savedName, width, height, depth, palette);
        session.setRowOrder(rowOrder);
        session.setPolarity(polarity);
        if (palette.empty()) {
            // No colours at all, whatever the session would give.
            session.bitmap().colorCount = 0;
            session.bitmap().palette = 0;
        }
        // Kernel calls made since the last routine are noted before the routine's own letter,
        // which keeps the two kinds in their true order. For 'F' no letter is added, since fetch
        // appends "F:" with the row index itself.
        auto watch = [this](char routine) {
            noteKernelCalls();
            if (routine != 'F') {
                sequence += std::string(sequence.empty() ? "" : " ") + routine;
            }
        };
        session.watchRoutines(watch);
        auto fetch = [this](uint8_t* row, int32_t index) -> int32_t {
            // The row is recorded before the failure test, so a failing fetch appears in both the
            // sequence and the list: failing at row 2 leaves three entries.
            sequence += " F:" + std::to_string(index);
            fetched.push_back(index);
            if (index == failingRow) {
                return fetchFailure;
            }
            // A row index outside the rows given makes at() throw. The whole row is copied,
            // whatever its size, so a test has to give rows of rowBytesOf() bytes; at width 0
            // nothing is copied.
            const Bytes& bytes = rows.at(static_cast<size_t>(index));
            std::copy(bytes.begin(), bytes.end(), row);
            return fltOk;
        };
        const int32_t result = session.run(fetch);
        // Picks up kernel calls made after the last host routine. Without it, a call that came
        // after "R" would go unnoticed by the tests that compare the end of the sequence.
        noteKernelCalls();
        return result;
    }

    // Appends the kernel calls not yet noted and moves `seen` past them, so it can be called as
    // often as wanted without doubling one. A kind without a case of its own shows as "other",
    // which makes an exact sequence comparison fail instead of hiding the call.
    void noteKernelCalls() {
        const auto& calls = kernel.calls();
        for (; seen < calls.size(); ++seen) {
            switch (calls[seen].kind) {
                case CallKind::open: sequence += " open"; break;
                case CallKind::close: sequence += " close"; break;
                case CallKind::alloc: sequence += " alloc"; break;
                case CallKind::free: sequence += " free"; break;
                case CallKind::write: sequence += " write"; break;
                default: sequence += " other"; break;
            }
        }
    }

    [[nodiscard]] const Bytes& file() const { return kernel.file(savedName); }

    InstrumentedKernel kernel{InstrumentPolicy{.guardBlocks = true}};
    int32_t width;
    int32_t height;
    int32_t depth;
    Rows rows;
    Palette palette;
    // With 0 the rows are fetched from row 0 upwards; fltRowOrderBottomUp starts at the last row.
    int32_t rowOrder = 0;
    // Nonzero asks for a complemented save. The checks expect it to change pixels at 1 bit a pixel
    // and nowhere else.
    uint8_t polarity = 0;
    // The default -1 matches no row index, so no fetch fails unless a test asks for it.
    int32_t failingRow = -1;
    int32_t fetchFailure = 0;
    std::string sequence;
    std::vector<int32_t> fetched;
    size_t seen = 0;
};

// A saved file as an independent decoder reads it: the header's words and
// palette, and every line decoded unit by unit, each replication record
// `00 00 FF n` at the start of a line noted with the line it stands for.
struct Decoded {
    uint16_t headerWords = 0, planes = 0, patternLength = 0, width = 0, height = 0;
    bool ximg = false;
    Palette palette;               // the XIMG colours, as read back
    std::vector<Bytes> lines;      // coded lines, replicated ones once
    std::vector<int> repeats;      // how many lines each coded line stands for
    // The 4 bytes of a replication record are not counted, so expectRecordsPay can weigh them
    // separately.
    std::vector<int64_t> lengths;  // bytes of each coded line's codes
};

// Words are stored high byte first: 0x03 0x0B is 779. Reading past the end throws, so a truncated
// file fails the test.
uint16_t word(const Bytes& file, size_t at) { return static_cast<uint16_t>(file.at(at) << 8 | file.at(at + 1)); }

// Decodes one unit of `length` bytes from file[at], which it moves on;
// fails the test when a code reaches past the unit.
Bytes decodeUnit(const Bytes& file, size_t& at, int32_t length, int32_t patternLength) {
    Bytes unit;
    // A unit of length 0 reads no code at all, which is how lines of width 0 take no bytes in the
    // file.
    while (static_cast<int32_t>(unit.size()) < length) {
        const uint8_t code = file.at(at++);
        // A pattern run: 00, a count, then patternLength bytes that are repeated count times. With
        // pattern length 2, 00 04 12 34 gives 8 bytes. A count of 0 is the mark of a replication
        // record, which decode() has already taken off the start of the line.
        if (code == 0x00) {
            const uint8_t k = file.at(at++);
            EXPECT_NE(k, 0) << "a replication record inside a line";
            for (int i = 0; i < k; ++i) {
                unit.insert(unit.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                            file.begin() + static_cast<std::ptrdiff_t>(at) + patternLength);
            }
            // The pattern is stored once however often it was repeated, so the position moves on
            // by a single pattern length.
            at += static_cast<size_t>(patternLength);
        } else if (code == 0x80) {
            const uint8_t k = file.at(at++);
            EXPECT_NE(k, 0) << "an empty literal run";
            unit.insert(unit.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                        file.begin() + static_cast<std::ptrdiff_t>(at) + k);
            at += k;
        } else {
            // A solid run: the top bit picks 0xFF or 0x00 and the low seven bits are the count, so
            // 0x05 is five zero bytes and 0x85 five 0xFF bytes. 0x00 and 0x80 were handled above,
            // so the count here is 1 to 127.
            unit.insert(unit.end(), code & 0x7Fu, (code & 0x80) != 0 ? 0xFF : 0x00);
        }
        EXPECT_LE(static_cast<int32_t>(unit.size()), length) << "a code reaches past its unit";
    }
    return unit;
}

// Walks the file with no help from the reader under test, so an error shared by the writer and
// that reader can still show. It uses the header words it needs and passes over the others, such
// as the pixel size at bytes 8 to 11.
Decoded decode(const Bytes& file) {
    Decoded d;
    d.headerWords = word(file, 2);
    d.planes = word(file, 4);
    d.patternLength = word(file, 6);
    d.width = word(file, 12);
    d.height = word(file, 14);
    // An XIMG header has at least 11 words: the 8 plain ones, two for the letters and one for the
    // colour model. The length is tested first, so that bytes 16 to 19 are not taken from the
    // codes after a plain header.
    d.ximg = d.headerWords >= 11 && std::equal(file.begin() + 16, file.begin() + 20, "XIMG");
    if (d.ximg) {
        EXPECT_EQ(word(file, 20), 0) << "colour model RGB";
        // Three words a colour follow the first 11: 17 header words mean 2 colours, 59 mean 16 and
        // 779 mean 256.
        const size_t colours = (d.headerWords - 11u) / 3u;
        for (size_t i = 0; i < colours; ++i) {
            // Colours start at byte 22 and take 6 bytes each, so the green of colour 1 is the word
            // at 22 + 6 + 2 = 30.
            auto level = [&](size_t k) { return levelFromVdiUnits(word(file, 22 + 6 * i + 2 * k)); };
            d.palette.push_back(colour(level(0), level(1), level(2)));
        }
    }
    const bool chunky = d.planes == 24;
    // At 24 planes a line is one unit of whole 16-pixel groups: width 17 takes 3 * 16 * 2 = 96
    // bytes. Otherwise each plane has its own unit of whole bytes, 3 at width 17, and decoding
    // them one at a time shows a code that runs from one plane into the next.
    const int32_t unitBytes = chunky ? 3 * 16 * ((d.width + 15) / 16) : (d.width + 7) / 8;
    const int32_t units = chunky ? 1 : d.planes;
    size_t at = 2u * d.headerWords;
    int lines = 0;
    while (lines < d.height) {
        int repeats = 1;
        const size_t start = at;
        // 00 00 cannot begin a line's codes, because a pattern run has a nonzero count, so it
        // marks a record without ambiguity. The size test keeps the four bytes inside the file,
        // and matters at width 0, where the position is already at the end.
        if (at + 3 < file.size() && file[at] == 0 && file[at + 1] == 0) {
            EXPECT_EQ(file[at + 2], 0xFF) << "a line-repeat record other than vertical replication";
            repeats = file[at + 3];
            at += 4;
        }
        Bytes line;
        for (int32_t u = 0; u < units; ++u) {
            const Bytes unit = decodeUnit(file, at, unitBytes, d.patternLength);
            line.insert(line.end(), unit.begin(), unit.end());
        }
        d.lines.push_back(line);
        d.repeats.push_back(repeats);
        d.lengths.push_back(static_cast<int64_t>(at - start) - (repeats > 1 ? 4 : 0));
        // Counts picture lines and not coded ones: a record for 255 lines moves this on by 255
        // while d.lines grows by one.
        lines += repeats;
    }
    EXPECT_EQ(at, file.size()) << "bytes after the last line";
    return d;
}

// The palette a host's save means: its entries, the missing ones black; at
// 1 bit a pixel without entries, 0 white and 1 black.
Palette meantPalette(const Palette& given, int32_t depth) {
    if (depth == 24) {
        return {};
    }
    Palette meant(size_t{1} << depth, black);
    if (depth == 1 && given.empty()) {
        meant[0] = white;
    }
    // The given palette must not have more than 2^depth entries, or the copy would run past the
    // end. White alone at 1 bit becomes white, black.
    std::copy(given.begin(), given.end(), meant.begin());
    return meant;
}

// The complete reader delivers 2-bit pictures at 4 bits a pixel, so a loaded line and its fetched
// row have to be unpacked at different depths.
int32_t deliveredDepth(int32_t depth) { return depth == 2 ? 4 : depth; }

// Loads the saved file through the complete reader and checks the lines
// against the fetched rows (in fetch order) and the palette against the
// host's, colour for colour.
void expectLoadsBack(const Save& save) {
    // Needs a save that has run with success, since it follows save.fetched. The ASSERT macros
    // leave this function but not the test that called it, so a caller that loops has to look at
    // HasFatalFailure() itself.
    RecordedLoad load(LoadProfile::complete, save.file(), deliveredDepth(save.depth));
    ASSERT_EQ(load.probeResult, fltOk);
    ASSERT_EQ(load.load(), fltOk);
    ASSERT_EQ(load.info.width, save.width);
    ASSERT_EQ(load.info.bitsPerPixel, deliveredDepth(save.depth));
    ASSERT_EQ(static_cast<int32_t>(load.lines.size()), save.height);
    const Palette meant = meantPalette(save.palette, save.depth);
    if (save.depth != 24) {
        const auto& loaded = load.kernel.palette(load.bitmap.palette);
        // The loaded palette may be longer than the one meant, as when 4 colours at 2 bits come
        // back in a 4-bit bitmap; the extra entries are not checked.
        ASSERT_GE(loaded.size(), meant.size());
        for (size_t v = 0; v < meant.size(); ++v) {
            // At 1 bit a complemented save writes the other value; without
            // colours the plain header's white and black are the written
            // values'.
            const bool swapped = save.depth == 1 && save.polarity != 0 && !save.palette.empty();
            // For black, white saved complemented, a pixel of value 0 is written as 1, so black,
            // meant[0], has to be found at loaded[1].
            const size_t written = swapped ? v ^ 1u : v;
            ASSERT_TRUE(loaded[written] == meant[v]) << "colour " << v;
        }
    }
    const int32_t delivered = deliveredDepth(save.depth);
    for (size_t n = 0; n < save.fetched.size(); ++n) {
        // Line n of the file is the n-th row fetched, not row n, so the same loop serves both row
        // orders.
        const Bytes& row = save.rows.at(static_cast<size_t>(save.fetched[n]));
        const Bytes& line = load.lines[n].bytes;
        if (save.depth == 24) {
            ASSERT_EQ(line, row) << "line " << n;
            continue;
        }
        // Compares pixel by pixel instead of byte by byte, because the bits past the width are
        // random in the fetched row, and at 2 bits the two sides are packed differently.
        for (int32_t x = 0; x < save.width; ++x) {
            uint32_t want = valueAt(row, save.depth, x);
            if (save.depth == 1 && save.polarity != 0) {
                want ^= 1u;
            }
            ASSERT_EQ(valueAt(line, delivered, x), want) << "line " << n << " pixel " << x;
        }
    }
}

// Every record stands for 2 to 255 lines and makes the file smaller.
void expectRecordsPay(const Decoded& d) {
    for (size_t i = 0; i < d.repeats.size(); ++i) {
        if (d.repeats[i] != 1) {
            EXPECT_GE(d.repeats[i], 2);
            // A record costs 4 bytes and saves all but one copy of the codes. With 1-byte lines, 5
            // lines give 4 + 1 against 5, which does not pay, and 6 give 5 against 6, which does.
            EXPECT_LT(4 + d.lengths[i], d.repeats[i] * d.lengths[i]) << "a record that does not pay";
        }
    }
}

// ---- the table: depth x width x content ----------------------------------

// 32-bit draws from a seeded engine.
struct Random {
    // The C++ standard fixes what mt19937 returns for a seed, so the seed in a failure's trace
    // brings back the same rows.
    explicit Random(uint32_t seed) : engine(seed) {}
    uint32_t operator()() { return static_cast<uint32_t>(engine()); }
    std::mt19937 engine;
};

enum class Kind { solid, random, stripes, repeatedLines, fewColours };
// The big test raises its seed once for each kind, so adding or moving a kind, or a depth below,
// changes the seeds of the cases that follow.
constexpr Kind kinds[] = {Kind::solid, Kind::random, Kind::stripes, Kind::repeatedLines, Kind::fewColours};
constexpr int32_t depths[] = {1, 2, 4, 8, 24};

// Rows are packed to whole bytes with no further alignment: 3 pixels at 4 bits take (12 + 7) / 8 =
// 2 bytes, and a 24-bit row takes exactly 3 * width.
int32_t rowBytesOf(int32_t depth, int32_t width) { return depth == 24 ? 3 * width : (width * depth + 7) / 8; }

// Rows of pixel values (or red, green, blue) of a kind; the bits past the
// width are random, as a host may leave them.
Rows makeRows(Kind kind, int32_t depth, int32_t width, int32_t height, uint32_t seed) {
    Random random(seed);
    const uint32_t values = depth == 24 ? 256u : 1u << depth;
    const int32_t samples = depth == 24 ? 3 : 1;
    // The three draws may coincide; at 1 bit at least two of them must, as there are only two
    // values.
    const uint32_t few[3] = {random() % values, random() % values, random() % values};
    Rows rows;
    for (int32_t y = 0; y < height; ++y) {
        Bytes row(static_cast<size_t>(rowBytesOf(depth, width)));
        for (auto& b : row) {
            b = static_cast<uint8_t>(random());
        }
        if (depth != 24) {
            // Clear the pixels' bits, keep the random ones past the width.
            for (int32_t x = 0; x < width; ++x) {
                const int32_t bit = x * depth;
                // The pixel is written with an OR further down, so its bits have to be zero first.
                // Pixel 1 at 4 bits has shift 0, and the mask 0xF0 keeps its left neighbour.
                row[static_cast<size_t>(bit / 8)] &=
                    static_cast<uint8_t>(~(((1u << depth) - 1u) << (8 - depth - bit % 8)));
            }
        }
        for (int32_t x = 0; x < width; ++x) {
            for (int32_t s = 0; s < samples; ++s) {
                uint32_t v = 0;
                // Solid and striped rows do not depend on y, so a whole picture can be replicated.
                // For repeatedLines, y / 5 * 3 holds for five rows and then grows by 3, giving
                // groups of five equal lines; even with two values, 3 is odd, so neighbouring
                // groups differ. In fewColours about one pixel in eight breaks the regular
                // pattern.
                switch (kind) {
                    case Kind::solid: v = few[s % 3]; break;
                    case Kind::random: v = random() % values; break;
                    case Kind::stripes: v = few[(x / 3 + s) % 3]; break;
                    case Kind::repeatedLines: v = (static_cast<uint32_t>(x * 7 + s + y / 5 * 3)) % values; break;
                    case Kind::fewColours: v = few[(random() % 8 == 0 ? random() : x / 4 + s) % 3]; break;
                }
                if (depth == 24) {
                    row[static_cast<size_t>(3 * x + s)] = static_cast<uint8_t>(v);
                } else {
                    const int32_t bit = x * depth;
                    row[static_cast<size_t>(bit / 8)] |= static_cast<uint8_t>(v << (8 - depth - bit % 8));
                }
            }
        }
        rows.push_back(row);
    }
    return rows;
}

// The seed picks the shape of the palette as well as its colours. At 4 bits, seed 6 is a multiple
// of 3 and leaves out 6 of 16 colours, so 10 are given. The number left out is a remainder by the
// colour count, so at least one colour stays.
Palette randomPalette(int32_t depth, uint32_t seed) {
    if (depth == 24 || (depth == 1 && seed % 3 == 1)) {
        return {};
    }
    Random random(seed);
    // Some palettes fall short of the depth's colours: the rest are black.
    const size_t count = (size_t{1} << depth) - (seed % 3 == 0 ? seed % (size_t{1} << depth) : 0);
    Palette palette;
    for (size_t i = 0; i < count; ++i) {
        // C++ does not fix the order in which these three draws are made, so a seed may give the
        // channels differently on another compiler. The checks compare with this palette itself,
        // not with stored colours.
        palette.push_back(colour(static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                                 static_cast<uint8_t>(random())));
    }
    return palette;
}

// Runs 5 depths, 70 widths and 5 kinds, 1750 saves. The widths cross byte borders and 16-pixel
// groups, and the seed also varies height, row order, polarity and palette length, so these mix
// without loops of their own.
TEST(CompleteSave, EveryDepthWidthAndContentLoadsBackAsFetched) {
    uint32_t seed = 1;
    for (const int32_t depth : depths) {
        for (int32_t width = 1; width <= 70; ++width) {
            for (const Kind kind : kinds) {
                ++seed;
                const int32_t height = 1 + static_cast<int32_t>(seed % 13);
                Save save(width, height, depth, makeRows(kind, depth, width, height, seed),
                          randomPalette(depth, seed));
                // Multiples of 4 are even too, so at 1 bit a bottom-up save is also a complemented
                // one.
                save.rowOrder = seed % 4 == 0 ? fltRowOrderBottomUp : 0;
                save.polarity = depth == 1 && seed % 2 == 0 ? 1 : 0;
                SCOPED_TRACE(::testing::Message() << "depth " << depth << " width " << width << " kind "
                                                  << static_cast<int>(kind) << " seed " << seed);
                ASSERT_EQ(save.run(), fltOk);
                EXPECT_EQ(save.kernel.unreleased(), "");
                const Decoded d = decode(save.file());
                EXPECT_EQ(d.planes, depth);
                // Random colours at 1 plane are not white and black.
                EXPECT_EQ(d.ximg, depth != 1 || !save.palette.empty());
                expectRecordsPay(d);
                expectLoadsBack(save);
                // Stops at the first case that fails in a helper; otherwise the remaining cases
                // would run on and bury its trace.
                if (::testing::Test::HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

// ---- headers and palettes --------------------------------------------------

TEST(CompleteSave, HeaderWordsByDepth) {
    struct Case {
        int32_t depth;
        uint16_t headerWords;
    };
    // The lengths are 11 words plus 3 for each colour: 11 + 3 * 4 = 23 at 2 bits, 59 at 4 and 779
    // at 8, while 24 bits has no colours. Seed 5 is not a multiple of 3, so randomPalette gives
    // the full count.
    for (const Case c : {Case{2, 23}, Case{4, 59}, Case{8, 779}, Case{24, 11}}) {
        Save save(16, 1, c.depth, {Bytes(static_cast<size_t>(rowBytesOf(c.depth, 16)), 0)}, randomPalette(c.depth, 5));
        ASSERT_EQ(save.run(), fltOk);
        const Decoded d = decode(save.file());
        EXPECT_EQ(d.headerWords, c.headerWords) << c.depth;
        EXPECT_TRUE(d.ximg);
        EXPECT_EQ(d.palette.size(), c.depth == 24 ? 0u : size_t{1} << c.depth);
    }
}

TEST(CompleteSave, OnePlaneKeepsThePlainHeaderForWhiteAndBlackInWrittenOrder) {
    struct Case {
        const char* what;
        Palette palette;
        uint8_t polarity;
        bool plain;
    };
    // What counts is the colour of the written values. Black, white complemented is written as 0
    // white and 1 black and keeps the 8-word header; without the complement the same palette needs
    // XIMG, with 11 + 2 * 3 = 17 words. White must match exactly: a red of 254 is enough to need
    // the palette.
    const Case cases[] = {
        {"no colours", {}, 0, true},
        {"no colours, complemented", {}, 1, true},
        {"white black", {white, black}, 0, true},
        {"white alone (1 is black)", {white}, 0, true},
        {"black white, complemented", {black, white}, 1, true},
        {"black white", {black, white}, 0, false},
        {"white black, complemented", {white, black}, 1, false},
        {"red blue", {colour(255, 0, 0), colour(0, 0, 255)}, 0, false},
        {"near white", {colour(254, 255, 255), black}, 0, false},
    };
    for (const Case& c : cases) {
        Save save(12, 2, 1, {{0x5A, 0x30}, {0xFF, 0xF0}}, c.palette);
        save.polarity = c.polarity;
        ASSERT_EQ(save.run(), fltOk);
        const Decoded d = decode(save.file());
        EXPECT_EQ(!d.ximg, c.plain) << c.what;
        EXPECT_EQ(d.headerWords, c.plain ? 8 : 17) << c.what;
        expectLoadsBack(save);
    }
}

TEST(CompleteSave, EveryLevelReadsBackAsWritten) {
    for (int level = 0; level < 256; ++level) {
        const uint16_t units = vdiUnitsFromLevel(static_cast<uint8_t>(level));
        EXPECT_LE(units, 1000);
        // The complete reader's rounding, which is FFmpeg's too.
        EXPECT_EQ(levelFromVdiUnits(units), level);
        // Works the rounding out by hand, apart from the shared helper: 502 units give (128010 +
        // 500) / 1000 = 128, and 1000 give 255.
        EXPECT_EQ((units * 255u + 500u) / 1000u, static_cast<uint32_t>(level));
    }
    Palette palette;
    for (int v = 0; v < 256; ++v) {
        // The cast keeps the low 8 bits of v * 7, so blue wraps: v = 37 gives 259 - 256 = 3. The
        // three channels thus follow different courses, and a swap of two would show.
        palette.push_back(colour(static_cast<uint8_t>(v), static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v * 7)));
    }
    Bytes row(256);
    for (int x = 0; x < 256; ++x) {
        row[static_cast<size_t>(x)] = static_cast<uint8_t>(x);
    }
    Save save(256, 1, 8, {row}, palette);
    ASSERT_EQ(save.run(), fltOk);
    const Decoded d = decode(save.file());
    ASSERT_EQ(d.palette.size(), 256u);
    for (size_t v = 0; v < 256; ++v) {
        EXPECT_TRUE(d.palette[v] == palette[v]) << v;
    }
    expectLoadsBack(save);
}

// ---- vertical replication --------------------------------------------------

// A 1-plane row of 8 bytes with no equal neighbours and no repeated
// pattern: its shortest coding is 10 bytes.
const Bytes literalRow = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF1};

TEST(CompleteSave, IdenticalLinesAreReplicatedInRunsOf255) {
    struct Case {
        int32_t lines;
        std::vector<int> repeats;
    };
    // The count of a record is one byte, so 255 lines is the most it can stand for. 256 lines
    // leave a single line over, coded without a record, and 600 split into 255 + 255 + 90.
    for (const Case& c : {Case{1, {1}}, Case{2, {2}}, Case{255, {255}}, Case{256, {255, 1}}, Case{257, {255, 2}},
                          Case{600, {255, 255, 90}}}) {
        Save save(64, c.lines, 1, Rows(static_cast<size_t>(c.lines), literalRow));
        ASSERT_EQ(save.run(), fltOk);
        const Decoded d = decode(save.file());
        EXPECT_EQ(d.repeats, c.repeats) << c.lines;
        for (const int64_t length : d.lengths) {
            // A literal run has 2 bytes before its data, so the 8 bytes of the row take 10.
            EXPECT_EQ(length, 10);
        }
        expectLoadsBack(save);
    }
}

TEST(CompleteSave, ReplicatesOnlyWhereTheFileGetsSmaller) {
    // A zero row of 8 pixels codes in 1 byte: 5 lines take 5 bytes plainly
    // and 5 with a record, 6 take 6 against 5.
    for (const int32_t lines : {5, 6}) {
        Save save(8, lines, 1, Rows(static_cast<size_t>(lines), Bytes{0x00}));
        ASSERT_EQ(save.run(), fltOk);
        const Decoded d = decode(save.file());
        // The parentheses make five entries of 1, five lines each coded on its own; the braces
        // make one entry of 6.
        EXPECT_EQ(d.repeats, lines == 5 ? std::vector<int>(5, 1) : std::vector<int>{6}) << lines;
        expectLoadsBack(save);
    }
    // Lines that only look alike once complemented or padded are the same
    // lines: the pad bits past width 4 differ as delivered.
    Save padded(4, 8, 1, {{0xA0}, {0xA7}, {0xA3}, {0xAF}, {0xA1}, {0xA2}, {0xA4}, {0xA8}});
    ASSERT_EQ(padded.run(), fltOk);
    // At width 4 the pixels are the high half of the byte, 0xA in all eight rows, so once the pad
    // bits are replaced the lines are equal and one record covers them.
    EXPECT_EQ(decode(padded.file()).lines.size(), 1u);
    expectLoadsBack(padded);
}

// ---- pad pixels and 24-bit groups -------------------------------------------

TEST(CompleteSave, PadPixelsRepeatTheLastPixel) {
    // Width 3 at 4 planes: pixel values 1, 2, 9; bits 4 to 0 of each plane
    // row repeat pixel 2's bit.
    Save planes(3, 1, 4, {{0x12, 0x9F}});
    ASSERT_EQ(planes.run(), fltOk);
    // The lowest plane comes first. Bit 0 of 1, 2, 9 is 1, 0, 1, and repeating the last 1 gives
    // 10111111, 0xBF; bit 1 is 0, 1, 0 and gives 0x40; bit 2 is 0 throughout; bit 3 is 0, 0, 1 and
    // gives 0x3F. The low half of 0x9F lies past the width and must not reach the file.
    EXPECT_EQ(decode(planes.file()).lines.at(0), (Bytes{0xBF, 0x40, 0x00, 0x3F}));
    // Widths 1, 15, 16, 17 at 24 bits: whole groups of 16 pixels, the pad
    // pixels the last one.
    for (const int32_t width : {1, 15, 16, 17}) {
        Bytes row;
        for (int32_t x = 0; x < width; ++x) {
            row.insert(row.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(2 * x), 0x77});
        }
        Save chunky(width, 2, 24, {row, row});
        ASSERT_EQ(chunky.run(), fltOk);
        const Decoded d = decode(chunky.file());
        EXPECT_EQ(d.headerWords, 11);
        const Bytes& line = d.lines.at(0);
        ASSERT_EQ(line.size(), static_cast<size_t>(3 * 16 * ((width + 15) / 16))) << width;
        EXPECT_TRUE(std::equal(row.begin(), row.end(), line.begin()));
        // Steps through the pad pixels. Width 17 has 51 bytes of pixels in a 96-byte line, so 15
        // pixels are compared with the last one; at width 16 there are none.
        for (size_t at = row.size(); at < line.size(); at += 3) {
            EXPECT_TRUE(std::equal(line.begin() + static_cast<std::ptrdiff_t>(at),
                                   line.begin() + static_cast<std::ptrdiff_t>(at) + 3, row.end() - 3))
                << width;
        }
        expectLoadsBack(chunky);
    }
}

// ---- the way through a save: order, refusals, failures ----------------------

TEST(CompleteSave, FetchesEveryRowOnceInTheBitmapsOrder) {
    const Rows rows = makeRows(Kind::random, 8, 20, 40, 7);
    Save bottomUp(20, 40, 8, rows);
    bottomUp.rowOrder = fltRowOrderBottomUp;
    ASSERT_EQ(bottomUp.run(), fltOk);
    std::vector<int32_t> expected;
    // Row 39 comes first and row 0 last; comparing the whole list shows a row that is skipped,
    // fetched twice or out of turn.
    for (int32_t row = 39; row >= 0; --row) {
        expected.push_back(row);
    }
    EXPECT_EQ(bottomUp.fetched, expected);
    expectLoadsBack(bottomUp);
    EXPECT_EQ(bottomUp.sequence.substr(0, 17), "P open alloc F:39");
    EXPECT_EQ(bottomUp.sequence.substr(bottomUp.sequence.size() - 22), "F:0 write free close R");
}

TEST(CompleteSave, WidthOrHeightZero) {
    Save empty(40, 0, 8, {});
    ASSERT_EQ(empty.run(), fltOk);
    EXPECT_EQ(empty.sequence, "P open alloc write free close R");
    // With no lines the file is the header alone, 779 words of 2 bytes, its palette included.
    EXPECT_EQ(empty.file().size(), 2u * 779);
    expectLoadsBack(empty);

    // Rows(3) is three empty rows. They are still fetched, though they add nothing to the 22 bytes
    // of an 11-word header.
    Save narrow(0, 3, 24, Rows(3));
    ASSERT_EQ(narrow.run(), fltOk);
    EXPECT_EQ(narrow.sequence, "P open alloc F:0 F:1 F:2 write free close R");
    EXPECT_EQ(narrow.file().size(), 22u) << "the header, and lines without codes";
    expectLoadsBack(narrow);
}

struct Refusal {
    const char* what;
    int32_t depth;
    int32_t width;
    int32_t height;
    int32_t colours;  // -1: none given
    bool nullPalette;
    int32_t result;
};

TEST(CompleteSave, RefusesBeforeAnyHostRoutine) {
    // A wrong colour count is reported as a bad depth, while a missing palette address or a size
    // outside 0 to 65535 is a bad format. Where both depth and width are wrong, the depth decides
    // the result.
    const Refusal refusals[] = {
        {"depth 0", 0, 8, 1, -1, false, fltBadDepth},
        {"depth 3", 3, 8, 1, -1, false, fltBadDepth},
        {"depth 16", 16, 8, 1, -1, false, fltBadDepth},
        {"depth 32", 32, 8, 1, -1, false, fltBadDepth},
        {"depth 3 before a bad width", 3, -1, 1, -1, false, fltBadDepth},
        {"3 colours at 1 bit", 1, 8, 1, 3, false, fltBadDepth},
        {"5 colours at 2 bits", 2, 8, 1, 5, false, fltBadDepth},
        {"257 colours at 8 bits", 8, 8, 1, 257, false, fltBadDepth},
        {"a negative colour count", 4, 8, 1, -2, false, fltBadDepth},
        {"colours without an address", 4, 8, 1, 3, true, fltBadFormat},
        {"width -1", 8, -1, 1, -1, false, fltBadFormat},
        {"width 65536", 24, 65536, 1, -1, false, fltBadFormat},
        {"height -1", 2, 8, -1, -1, false, fltBadFormat},
        {"height 65536", 1, 8, 65536, -1, false, fltBadFormat},
    };
    for (const Refusal& r : refusals) {
        InstrumentedKernel kernel;
        // An earlier file of the same name shows that a refused save neither empties nor replaces
        // it.
        kernel.addFile(savedName, {1, 2, 3});
        host::SaveSession session(completeModule, savedName, r.width, r.height, r.depth);
        int routines = 0;
        auto watch = [&routines](char) { ++routines; };
        session.watchRoutines(watch);
        // The bitmap gets just the address of these colours, so they have to live until the
        // session has run. A negative count makes an empty vector, as the count itself is set
        // apart from it below.
        const Palette colours(r.colours > 0 ? static_cast<size_t>(r.colours) : 0, white);
        if (r.colours != -1) {
            session.bitmap().colorCount = r.colours;
            session.bitmap().palette = r.nullPalette ? 0 : reinterpret_cast<uintptr_t>(colours.data());
        }
        // The fetch would succeed, so a request that was wrongly accepted would show in the result
        // instead of being stopped by its rows.
        EXPECT_EQ(session.run([](uint8_t*, int32_t) { return fltOk; }), r.result) << r.what;
        EXPECT_EQ(routines, 0) << r.what;
        EXPECT_TRUE(kernel.calls().empty()) << r.what;
        EXPECT_EQ(kernel.file(savedName), (Bytes{1, 2, 3})) << r.what;
    }
}

TEST(CompleteSave, AFailedFetchEndsTheSaveWithItsResultAndReleasesInOrder) {
    // Row 2 fails while the first lines are held (nothing written), row 30
    // after they are.
    for (const int32_t failing : {2, 30}) {
        Save save(24, 40, 4, makeRows(Kind::random, 4, 24, 40, 3));
        save.failingRow = failing;
        save.fetchFailure = -3;
        EXPECT_EQ(save.run(), -3);
        // The failing row counts as fetched, hence the + 1; no row after it is asked for.
        EXPECT_EQ(save.fetched.size(), static_cast<size_t>(failing) + 1);
        const std::string tail = "F:" + std::to_string(failing) + " free close R";
        EXPECT_EQ(save.sequence.substr(save.sequence.size() - tail.size()), tail);
        // The file was opened, so it exists, but the rows taken before the failure never reach it,
        // even with 30 of them fetched.
        EXPECT_TRUE(save.file().empty()) << "what the buffer held is dropped";
        EXPECT_EQ(save.kernel.unreleased(), "");
    }
}

TEST(CompleteSave, AFailedWriteEndsTheSave) {
    // 64 random lines of 8 planes, 2000 pixels wide: more than a buffer.
    Save save(2000, 64, 8, makeRows(Kind::random, 8, 2000, 64, 11));
    save.kernel.writeResult(1, 100);
    EXPECT_EQ(save.run(), fltWriteFailed);
    // The picture is 2000 * 64 = 128000 random bytes, which hardly shrink, so writing has to start
    // while rows are still to come.
    EXPECT_LT(save.fetched.size(), 64u) << "no row is fetched after the failed write";
    EXPECT_EQ(save.sequence.substr(save.sequence.size() - 18), "write free close R");
    EXPECT_EQ(save.kernel.unreleased(), "");

    // The file is opened before the buffer is allocated, so when that allocation fails there is a
    // file to close but no block to free, and an empty file remains.
    Save noMemory(8, 2, 2, {{0x1B, 0}, {0xE4, 0}});
    noMemory.kernel.failAllocation(1);
    EXPECT_EQ(noMemory.run(), fltNoMemory);
    EXPECT_EQ(noMemory.sequence, "P open alloc close R");
    EXPECT_TRUE(noMemory.file().empty());
}

TEST(CompleteSave, ChoosesThePatternLengthThatCodesShortest) {
    struct Case {
        const char* what;
        int32_t depth;
        Bytes pattern;  // repeated across the row
        uint16_t patternLength;
    };
    // A longer pattern would also cover these rows but costs more bytes. The 64 bytes of 0x55 take
    // 3 as 00 40 55, against 4 with a 2-byte pattern; the 288 bytes of one colour take 5 with
    // length 3, against 8 with length 6.
    const Case cases[] = {
        {"one byte", 1, {0x55}, 1},
        {"two bytes", 1, {0x12, 0x34}, 2},
        {"eight bytes", 1, {1, 2, 3, 4, 5, 6, 7, 8}, 8},
        {"one colour", 24, {0x10, 0x20, 0x30}, 3},
        {"two pixels", 24, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}, 6},
    };
    for (const Case& c : cases) {
        // Both widths fill whole units, 64 and 288 bytes, so no pad pixels disturb the pattern; 96
        // is a multiple of 16 pixels.
        const int32_t width = c.depth == 24 ? 96 : 512;
        Bytes row;
        while (static_cast<int32_t>(row.size()) < rowBytesOf(c.depth, width)) {
            row.insert(row.end(), c.pattern.begin(), c.pattern.end());
        }
        // Whole patterns are appended, so a length that does not divide the row would overshoot,
        // and this cuts it back. The patterns above divide their rows evenly.
        row.resize(static_cast<size_t>(rowBytesOf(c.depth, width)));
        Save save(width, 4, c.depth, Rows(4, row));
        ASSERT_EQ(save.run(), fltOk);
        EXPECT_EQ(decode(save.file()).patternLength, c.patternLength) << c.what;
        expectLoadsBack(save);
    }
}

}  // namespace
}  // namespace imgfilter::testing

/*
 * Builds small image files in many storage variants, each together with the lines a reader should
 * deliver from it. build() turns a Recipe into a VariantImage through a Builder: header() must
 * come first, on an empty file, then lines() appends the coded rows. row() writes codes and
 * returns the bytes they stand for, and deliveredLine() converts those bytes to the host's pixel
 * layout. Header values, codes and pixels draw on one generator seeded by the recipe, so an added
 * or moved draw changes what follows it in that image.
 */
#include "fuzz/variant_images.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tests/support/references.h"

namespace imgfilter::fuzzing {

namespace {

using Bytes = std::vector<uint8_t>;

using references::Random;

enum class Header { plain, nineWord, ximg, sttt, hyperPaint, timg, extended };

// How a picture is stored: the plane count and header, and which of the
// complete profile's code rules its codes exercise.
struct Recipe {
    const char* name;
    int planes;
    int width;
    int height;
    Header header;
    int version;
    int ninthWord;  // the 9-word header's last word; 3 makes it true colour
    // Bytes in the repeated unit of a pattern run. It is also written into the header, so a reader
    // knows how many bytes follow the repeat count.
    int patternLength;
    bool replicates;  // vertical replication records
    bool overlong;    // runs that reach past the end of their row
    uint32_t seed;
    // Only codes that every way of reading the variant takes alike: no
    // empty literal runs and no records (TIMG files, whose coding differs
    // in those).
    bool commonCodesOnly = false;
};

bool isTrueColour(const Recipe& r) { return r.planes > 8 || (r.header == Header::nineWord && r.ninthWord == 3); }

// 1 to 8 planes and 15 are stored as bit planes, the rest pixel by pixel.
bool isChunky(const Recipe& r) { return isTrueColour(r) && r.planes != 15; }

// Bytes of a pixel stored chunky.
int pixelBytes(const Recipe& r) {
    // Tested before the plane count, because this header decides the pixel size by itself.
    // Otherwise 16 planes take 2 bytes, 24 take 3 and 32 take 4.
    if (r.header == Header::nineWord && r.ninthWord == 3) {
        return 3;
    }
    return r.planes == 16 ? 2 : r.planes / 8;
}

// 5 or 6 bits widened to 8 by repeating the top bits below them.
uint8_t widen5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
// The value must fit 6 bits. Full scale stays full scale: 63 gives 252 | 3 = 255, and 32 gives 128
// | 2 = 130.
uint8_t widen6(uint32_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

// The leftmost pixel is the top bit of its byte: x = 10 tests byte 1 with the mask 0x20.
bool bitAt(const Bytes& row, int x) { return (row[static_cast<size_t>(x / 8)] & (0x80 >> (x % 8))) != 0; }

// Writes one file and records what it stands for. build() initialises the first three members by
// position, so their order matters.
struct Builder {
    Recipe recipe;
    VariantImage image;
    Random random;
    // Bytes that one count in a code stands for. It is 3 where counts are in whole three-byte
    // pixels, and build() sets it before any row is coded.
    int countUnit = 1;
    // This flag and the next tell build() whether the seed really produced the codes the recipe
    // asks for.
    bool usedReplication = false;
    bool usedOverlong = false;

    void put(uint8_t byte) { image.file.push_back(byte); }
    // High byte first: 0x1234 is stored as 0x12, 0x34.
    void putWord(int value) {
        put(static_cast<uint8_t>((value >> 8) & 0xFF));
        put(static_cast<uint8_t>(value & 0xFF));
    }
    void putText(const char* text) {
        for (int i = 0; i < 4; ++i) {
            put(static_cast<uint8_t>(text[i]));
        }
    }
    // A hardware colour word 0x0RGB; some palettes use the fourth bit.
    int hardwareColour() { return random.below(0x1000); }

    // 0 above 8 planes, where there is no palette, so loops over the colours write nothing.
    int colours() const { return recipe.planes <= 8 ? 1 << recipe.planes : 0; }

    // Must agree with what header() writes for each kind. For ximg that is 8 common words, 2 of
    // text, 1 more and 3 for each colour: 59 words at 4 planes. sttt stores at most 16 colours, so
    // 5 planes take 27 words, not 43.
    int headerWords() const {
        switch (recipe.header) {
            case Header::plain: return 8;
            case Header::nineWord: return 9;
            case Header::ximg: return 11 + 3 * colours();
            case Header::sttt: return 11 + std::min(colours(), 16);
            case Header::hyperPaint: return 9 + colours();
            case Header::timg: return 13;
            case Header::extended: return 12;
        }
        return 8;
    }

    void header() {
        const int words = headerWords();
        putWord(recipe.version);
        putWord(words);
        putWord(recipe.planes);
        putWord(recipe.patternLength);
        putWord(85);
        putWord(169);
        putWord(recipe.width);
        putWord(recipe.height);
        switch (recipe.header) {
            case Header::plain: break;
            case Header::nineWord: putWord(recipe.ninthWord); break;
            case Header::ximg:
                putText("XIMG");
                putWord(0);  // RGB
                for (int i = 0; i < 3 * colours(); ++i) {
                    putWord(random.below(1101));  // some above 1000, which count as 1000
                }
                break;
            case Header::sttt:
                putText("STTT");
                putWord(std::min(colours(), 16));
                for (int i = 0; i < std::min(colours(), 16); ++i) {
                    putWord(hardwareColour());
                }
                break;
            case Header::hyperPaint:
                putWord(0);
                for (int i = 0; i < colours(); ++i) {
                    putWord(hardwareColour());
                }
                break;
            case Header::timg:
                putText("TIMG");
                putWord(0);
                putWord(0x1234);
                putWord(0x5678);
                break;
            case Header::extended:
                for (int i = 0; i < 4; ++i) {
                    putWord(0x4321 + i);
                }
                break;
        }
        image.headerWords = words;
        // The length word near the front was written before the rest, so the bytes that followed
        // have to bear it out. A change to either switch without the other ends here.
        if (image.file.size() != static_cast<size_t>(2 * words)) {
            std::fprintf(stderr, "variant %s: header of the wrong length\n", recipe.name);
            std::abort();
        }
    }

    // A run that reaches past the `remaining` bytes left in the row: its
    // codes and input whole, the bytes that fit appended to the row.
    void overlongRun(Bytes& row, int remaining) {
        const int u = countUnit;
        const int p = recipe.patternLength;
        // Whole units that still fit. Each case below takes a count above this, so that the run
        // passes the end of the row. row() calls with at most 6 units left, which keeps the ranges
        // below positive.
        const int fitUnits = remaining / u;
        switch (random.below(3)) {
            case 0: {
                // From fitUnits + 1 to 127, the most that seven bits hold; the eighth bit chooses
                // ones. With 5 single-byte units left, n is 6 to 127.
                const int n = fitUnits + 1 + random.below(127 - fitUnits);
                const bool ones = random.below(2) == 0;
                put(static_cast<uint8_t>(ones ? 0x80 | n : n));
                row.insert(row.end(), static_cast<size_t>(remaining), ones ? 0xFF : 0x00);
                break;
            }
            case 1: {
                const int k = fitUnits + 1 + random.below(8);
                put(0x80);
                put(static_cast<uint8_t>(k));
                // All k * u bytes go into the file, or the next code would start in the middle of
                // this run's data; only those that fit count for the row.
                for (int i = 0; i < k * u; ++i) {
                    const uint8_t byte = random.byte();
                    put(byte);
                    if (i < remaining) {
                        row.push_back(byte);
                    }
                }
                break;
            }
            default: {
                // One unit of the count covers u * p bytes. With 6 bytes left, u = 1 and p = 3, k
                // is 3 to 5, which makes 9 to 15 bytes.
                const int k = remaining / (u * p) + 1 + random.below(3);
                put(0x00);
                put(static_cast<uint8_t>(k));
                Bytes unit;
                for (int i = 0; i < p; ++i) {
                    unit.push_back(random.byte());
                    put(unit.back());
                }
                // The pattern may be cut partway: 5 bytes of a 3-byte pattern take its bytes 0, 1,
                // 2, 0, 1.
                for (int i = 0; i < remaining; ++i) {
                    row.push_back(unit[static_cast<size_t>(i % p)]);
                }
                break;
            }
        }
        usedOverlong = true;
    }

    // A count of 1 to `most` units, mostly short, as in real files.
    int runCount(int most) { return 1 + random.below(random.below(4) == 0 ? most : std::min(most, 8)); }

    // Codes for a row of `length` bytes; gives the bytes they stand for.
    Bytes row(int length, bool endOverlong) {
        const int u = countUnit;
        const int p = recipe.patternLength;
        Bytes bytes;
        // Each run adds whole units and the row length is a multiple of the unit, so at least one
        // unit is left on every pass. Empty literal runs and records add nothing and just go round
        // again.
        while (static_cast<int>(bytes.size()) < length) {
            const int remaining = length - static_cast<int>(bytes.size());
            // Only tried close to the end. An ordinary run from further back may fill the row
            // exactly, and then the row has no overlong run.
            if (endOverlong && remaining <= 6 * u) {
                overlongRun(bytes, remaining);
                break;
            }
            const int pick = random.below(12);
            if (pick < 3) {
                // At least 1, because a count of 0 would turn the byte into 0x00 or 0x80, which
                // start other codes. A run of 5 is 0x05 for zeros and 0x85 for ones.
                const int n = runCount(std::min(127, remaining / u));
                const bool ones = pick == 0;
                put(static_cast<uint8_t>(ones ? 0x80 | n : n));
                bytes.insert(bytes.end(), static_cast<size_t>(n * u), ones ? 0xFF : 0x00);
            } else if (pick < 6 && remaining >= u * p) {
                // When not even one repeat fits, picks 3 to 5 fall through to the literal run
                // below.
                const int k = runCount(std::min(255, remaining / (u * p)));
                put(0x00);
                put(static_cast<uint8_t>(k));
                Bytes unit;
                for (int i = 0; i < p; ++i) {
                    unit.push_back(random.byte());
                    put(unit.back());
                }
                // The count is scaled by the unit: k = 2 with u = 3 and p = 3 gives 6 copies, 18
                // bytes.
                for (int i = 0; i < k * u; ++i) {
                    bytes.insert(bytes.end(), unit.begin(), unit.end());
                }
            } else if (pick < 11 || recipe.commonCodesOnly) {
                const int most = std::min(255, remaining / u);
                // Asking for most + 1 and taking 1 off gives 0 to most, so the count still fits a
                // byte when most is 255.
                const int k = recipe.commonCodesOnly ? runCount(most) : runCount(most + 1) - 1;  // 0 only if allowed
                put(0x80);
                put(static_cast<uint8_t>(k));
                for (int i = 0; i < k * u; ++i) {
                    bytes.push_back(random.byte());
                    put(bytes.back());
                }
            } else {
                // A record other than vertical replication: 4 bytes, nothing more.
                put(0x00);
                // A zero where a pattern run has its repeat count marks a record; pattern runs
                // above never use a count of 0.
                put(0x00);
                // Stops at 0xFE, since 0xFF would make this a replication record and change how
                // often the line stands.
                put(static_cast<uint8_t>(random.below(0xFF)));
                put(random.byte());
            }
        }
        return bytes;
    }

    // The count goes into a single byte. Callers pass at most 9.
    void replicationRecord(int count) {
        put(0x00);
        put(0x00);
        put(0xFF);
        put(static_cast<uint8_t>(count));
        usedReplication = true;
    }

    // The line the host receives from the rows of one stored line.
    Bytes deliveredLine(const std::vector<Bytes>& rows) const {
        const int w = recipe.width;
        if (isChunky(recipe)) {
            return trueColourLine(rows[0]);
        }
        if (recipe.planes == 1) {
            // One plane is already in the host's layout, eight pixels to a byte, so the row passes
            // unchanged, with whatever bits lie beyond the width.
            return rows[0];
        }
        // Collects a pixel's bits across the planes, the first plane lowest: bits 1, 0, 1 in
        // planes 0 to 2 give 5.
        auto value = [&rows](int x) {
            uint32_t v = 0;
            for (size_t p = 0; p < rows.size(); ++p) {
                v |= static_cast<uint32_t>(bitAt(rows[p], x)) << p;
            }
            return v;
        };
        if (recipe.planes == 15) {
            // Red in bits 0-4 of the value, green 5-9, blue 10-14.
            Bytes line;
            for (int x = 0; x < w; ++x) {
                const uint32_t v = value(x);
                const uint8_t rgb[3] = {widen5(v & 31), widen5((v >> 5) & 31), widen5((v >> 10) & 31)};
                line.insert(line.end(), rgb, rgb + 3);
            }
            return line;
        }
        if (recipe.planes <= 4) {
            // Two pixels to a byte, the left one in the high half: values 3 and 5 give 0x35. An
            // odd width leaves the last low half 0, so 37 pixels take 19 bytes.
            Bytes line(static_cast<size_t>((w + 1) / 2), 0);
            for (int x = 0; x < w; ++x) {
                line[static_cast<size_t>(x / 2)] |= static_cast<uint8_t>(x % 2 == 0 ? value(x) << 4 : value(x));
            }
            return line;
        }
        // 5 to 8 planes give one byte for each pixel.
        Bytes line(static_cast<size_t>(w));
        for (int x = 0; x < w; ++x) {
            line[static_cast<size_t>(x)] = static_cast<uint8_t>(value(x));
        }
        return line;
    }

    // Gives three bytes for each pixel, red first, whatever the stored order. It stops at the
    // width, so the padding pixels of the stored row are left out.
    Bytes trueColourLine(const Bytes& stored) const {
        Bytes line;
        const bool bgr = recipe.header == Header::nineWord && recipe.ninthWord == 3;
        for (int x = 0; x < recipe.width; ++x) {
            const uint8_t* s = stored.data() + static_cast<size_t>(x * pixelBytes(recipe));
            Bytes rgb;
            if (bgr) {
                rgb = {s[2], s[1], s[0]};
            } else if (recipe.planes == 16) {
                // The high byte comes first, with 5 bits of red, 6 of green and 5 of blue: 0xF8,
                // 0x00 is full red and gives 255, 0, 0.
                const uint32_t word = (uint32_t{s[0]} << 8) | s[1];
                rgb = {widen5(word >> 11), widen6((word >> 5) & 63), widen5(word & 31)};
            } else if (recipe.planes == 24) {
                rgb = {s[0], s[1], s[2]};
            } else {
                // With 32 planes the first byte of each pixel is skipped.
                rgb = {s[1], s[2], s[3]};
            }
            line.insert(line.end(), rgb.begin(), rgb.end());
        }
        return line;
    }

    // Stored lines until the picture's height is delivered. With
    // replication, some lines stand more than once, some carry a record
    // that a later one overrides, and the last stored line asks for more
    // lines than remain.
    void lines() {
        const bool chunky = isChunky(recipe);
        const int w = recipe.width;
        // Chunky rows are padded to a multiple of 16 pixels, so 21 pixels of 3 bytes take 96
        // bytes. Plane rows are padded only to a whole byte, so 37 pixels take 5.
        const int rowLength = chunky ? pixelBytes(recipe) * ((w + 15) / 16 * 16) : (w + 7) / 8;
        const int rowCount = chunky ? 1 : recipe.planes;
        int delivered = 0;
        while (delivered < recipe.height) {
            const int remaining = recipe.height - delivered;
            int stands = 1;
            int count = -1;           // the record that decides, if any
            bool overridden = false;  // a record before it that it overrides
            if (recipe.replicates) {
                // With more than 3 lines left, a count of at most 3 cannot finish the picture, so
                // a replicating recipe always ends with pick 0.
                const int pick = remaining <= 3 ? 0 : 1 + random.below(8);
                if (pick == 0) {
                    count = remaining + 2;  // cut at the last row
                } else if (pick == 1 || pick == 2) {
                    count = 2 + random.below(2);
                    overridden = pick == 2;
                } else if (pick == 3) {
                    // The record is written all the same, unlike with -1, which writes none.
                    count = 0;  // stands once
                }
                stands = count > 1 ? count : 1;
            }
            if (overridden) {
                // The count of 9 must have no effect, as another record follows before the line is
                // complete.
                replicationRecord(9);
            }
            // With a single row there is no gap between rows, so both records stand before it.
            // With several, the deciding one waits until after the first row.
            if (count >= 0 && (!overridden || rowCount == 1)) {
                replicationRecord(count);
            }
            std::vector<Bytes> rows;
            for (int r = 0; r < rowCount; ++r) {
                // Each row of the first stored line tries for an overlong end, later rows one time
                // in three.
                const bool endOverlong = recipe.overlong && (delivered == 0 || random.below(3) == 0);
                rows.push_back(row(rowLength, endOverlong));
                if (r == 0 && overridden && rowCount > 1) {
                    replicationRecord(count);  // between the rows, the last of the line
                }
            }
            const Bytes line = deliveredLine(rows);
            // Capped at the lines left, so deliveredLines ends with exactly as many entries as the
            // picture is high.
            for (int i = 0; i < std::min(stands, remaining); ++i) {
                image.deliveredLines.push_back(line);
            }
            delivered += std::min(stands, remaining);
        }
    }
};

VariantImage build(const Recipe& recipe) {
    Builder builder{recipe, VariantImage{}, Random(recipe.seed)};
    // Has to precede lines(), whose run lengths depend on it.
    builder.countUnit = recipe.header == Header::nineWord && recipe.ninthWord == 3 ? 3 : 1;
    VariantImage& image = builder.image;
    image.name = recipe.name;
    image.planes = recipe.planes;
    image.width = recipe.width;
    image.height = recipe.height;
    const bool trueColour = isTrueColour(recipe);
    // The host's depth, not the stored one: 2 planes are delivered at depth 4 and 6 planes at
    // depth 8, while colorCount keeps the true 4 and 64.
    image.depth = trueColour ? 24 : recipe.planes == 1 ? 1 : recipe.planes <= 4 ? 4 : 8;
    image.colorCount = trueColour ? 0 : 1 << recipe.planes;
    builder.header();
    builder.lines();
    // Codes are drawn at random, so a new seed or size might miss the case the recipe is named
    // for; this stops such an image from being used.
    if ((recipe.replicates && !builder.usedReplication) || (recipe.overlong && !builder.usedOverlong)) {
        std::fprintf(stderr, "variant %s lacks the codes it is made for\n", recipe.name);
        std::abort();
    }
    return image;
}

}  // namespace

// Builds all the images afresh on each call and returns them in the order of the table.
std::vector<VariantImage> variantImages() {
    // name, planes, width, height, header, version, ninth word, pattern
    // length, replicates, overlong, seed
    const Recipe recipes[] = {
        {"ximg4-replicated", 4, 37, 16, Header::ximg, 1, 0, 2, true, true, 0x51A7E1u},
        {"rgb24", 24, 21, 5, Header::plain, 1, 0, 3, false, true, 0x24C0101u},
        {"plane2", 2, 90, 20, Header::plain, 1, 0, 1, true, true, 0x2B1A9Eu},
        {"ximg1-replicated", 1, 150, 20, Header::ximg, 1, 0, 1, true, true, 0x1A1A1Au},
        {"hyperpaint3", 3, 19, 4, Header::hyperPaint, 1, 0, 1, false, true, 0x3D3D3Du},
        {"sttt5", 5, 12, 4, Header::sttt, 1, 0, 2, true, false, 0x5757u},
        {"extended6-version2", 6, 10, 3, Header::extended, 2, 0, 1, false, true, 0x6E6Eu},
        {"nineword7-version3", 7, 9, 3, Header::nineWord, 3, 7, 1, true, false, 0x7979u},
        {"ximg8", 8, 9, 3, Header::ximg, 1, 0, 1, false, true, 0x8A8Au},
        {"timg15", 15, 13, 3, Header::timg, 1, 0, 2, false, false, 0x15151u, true},
        {"planes15-replicated", 15, 20, 5, Header::plain, 1, 0, 1, true, true, 0x15152u},
        {"rgb16", 16, 17, 3, Header::plain, 1, 0, 1, true, true, 0x16161u},
        {"xrgb32", 32, 5, 3, Header::plain, 1, 0, 4, false, true, 0x32323u},
        {"bgr24-nineword-replicated", 24, 40, 6, Header::nineWord, 1, 3, 3, true, true, 0xB6E24u},
    };
    std::vector<VariantImage> images;
    for (const Recipe& recipe : recipes) {
        images.push_back(build(recipe));
    }
    return images;
}

// Builds the whole set to find one image, so a caller that needs several does better to call
// variantImages() once. An unknown name aborts, so no empty image is ever returned.
VariantImage variantImage(const std::string& name) {
    for (VariantImage& image : variantImages()) {
        if (image.name == name) {
            return image;
        }
    }
    std::fprintf(stderr, "no variant image named %s\n", name.c_str());
    std::abort();
}

}  // namespace imgfilter::fuzzing

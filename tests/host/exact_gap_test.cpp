// Why the exact module fails on a file: the C API's imghostExactGaps,
// imghostExactFailureGap and imghostExactGapText over small files made
// here, one a case, and the shared scan (host/facts/exact_gap.h) fed in
// pieces of every size.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/imgfilter_host.h"

namespace imgfilter::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// An IMG file: the 8 standard words (a pattern length of 1, 72 dpi), the
// header's further words, then the codes.
struct Header {
    // These defaults give two lines of one byte each (8 pixels, 1 plane), so the codes 0x81, 0x81,
    // two solid runs of one byte, make a whole file. The cases name only what differs, and
    // designated initializers must follow the order the fields are declared in.
    uint16_t version = 1, words = 8, planes = 1, width = 8, height = 2;
};

// Nothing derives header.words from moreWords: the caller sets both. With words = 11 and a
// two-word signature, 16 + 4 bytes are written and 2 zeros fill the header up to 22, where the
// codes begin.
Bytes file(const Header& header, std::initializer_list<uint16_t> moreWords,
           std::initializer_list<uint8_t> codes) {
    Bytes bytes;
    const auto word = [&](uint16_t value) {
        // IMG words are big-endian: 353 (0x0161) goes out as 0x01, 0x61.
        bytes.push_back(static_cast<uint8_t>(value >> 8));
        bytes.push_back(static_cast<uint8_t>(value));
    };
    // The order is the format's: version, header length in words, planes, pattern length, pixel
    // width and height in microns (25400 / 72 is about 353), then the image's width and height.
    for (const uint16_t value :
         {header.version, header.words, header.planes, uint16_t{1}, uint16_t{353}, uint16_t{353},
          header.width, header.height}) {
        word(value);
    }
    for (const uint16_t value : moreWords) {
        word(value);
    }
    // Words the header has past those given stand as zeros.
    bytes.resize(std::max<size_t>(bytes.size(), size_t{2} * header.words), 0);
    // The codes go in only after the padding, as a reader finds them at byte 2 * words. The max
    // above keeps a header length smaller than what was written from cutting words off.
    bytes.insert(bytes.end(), codes);
    return bytes;
}

// Given as the first of moreWords, these land right behind the 8 standard words, at bytes 16 to
// 19.
constexpr uint16_t ximg[] = {0x5849, 0x4D47};  // "XIMG"

// Asks twice, as a caller of the C API would: once with no buffer to learn the length, then with
// one that fits exactly. Both calls must report the same length.
std::string gapText(const Bytes& bytes, int32_t gap) {
    const size_t length = imghostExactGapText(bytes.data(), bytes.size(), gap, nullptr, 0);
    // The reported length leaves out the terminator, hence the byte more. It is cut off again
    // below, so that the result compares equal to a plain literal.
    std::string text(length + 1, '?');
    EXPECT_EQ(imghostExactGapText(bytes.data(), bytes.size(), gap, text.data(), text.size()), length);
    text.resize(length);
    return text;
}

// The call returns how many gaps there are, even when the array holds fewer, so the count is
// checked against the 8 slots before it sets the size.
std::vector<int32_t> gapsOf(const Bytes& bytes) {
    std::vector<int32_t> gaps(8, -1);
    const size_t count = imghostExactGaps(bytes.data(), bytes.size(), gaps.data(), gaps.size());
    EXPECT_LE(count, gaps.size());
    // Growing past 8 would add zeros that no call wrote; the check above reports that case first.
    gaps.resize(count);
    return gaps;
}

// The rows fill this by position, so a new or moved field means changing each row of gapCases.
struct GapCase {
    const char* what;
    Bytes bytes;
    std::vector<int32_t> gaps;
    // What explains the exact module's failure in fltInfo (fltBadFormat),
    // and in fltLoad with fltReadFailed and with fltLineOverrun.
    int32_t infoGap;
    // The two load results are kept apart because one file can answer them differently: with
    // replication and then a run past its line, a failed read is put down to the replication and
    // an overrun to the run.
    int32_t readFailedGap;
    int32_t overrunGap;
    // Empty where the case has no gaps.
    const char* firstText;  // the words for gaps[0]
};

// The codes are as short as the case allows. In the default file 0x82 is a run of 2 bytes in a
// line of 1, so it passes the line's end; 0x00 0x00 0xFF 0x02 followed by 0x81 makes one line that
// stands for both. With 4 planes and a height of 1, four codes of 0x81 fill one plane row each.
std::vector<GapCase> gapCases() {
    using H = Header;
    constexpr int32_t none = imgfilterExactGapNone;
    // Gaps that the header alone shows to fltInfo (planes, version, header words) have an infoGap
    // and none for the load results. The gaps that come up in loading have it the other way round.
    return {
        {"a plain 1-plane file", file(H{}, {}, {0x81, 0x81}), {}, none, none, none, ""},
        {"2 planes", file(H{.planes = 2}, {}, {0x81, 0x81, 0x81, 0x81}),
         {imgfilterExactGapPlanes}, imgfilterExactGapPlanes, none, none,
         "has 2 planes; the exact module reads 1, 4 or 8"},
        {"version 2", file(H{.version = 2}, {}, {0x81, 0x81}), {imgfilterExactGapVersion},
         imgfilterExactGapVersion, none, none, "has version 2; the exact module reads version 1"},
        {"an 11-word XIMG header", file(H{.words = 11}, {ximg[0], ximg[1]}, {0x81, 0x81}),
         {imgfilterExactGapHeaderWords}, imgfilterExactGapHeaderWords, none, none,
         "has an 11-word XIMG header, which the exact module does not read"},
        {"a 59-word XIMG header, 4 planes",
         file(H{.words = 59, .planes = 4}, {ximg[0], ximg[1]}, {0x81, 0x81, 0x81, 0x81}),
         {imgfilterExactGapHeaderWords}, imgfilterExactGapHeaderWords, none, none,
         "has a 59-word XIMG header, which the exact module does not read"},
        {"a HyperPaint header", file(H{.words = 25, .planes = 4, .height = 1}, {}, {0x81, 0x81, 0x81, 0x81}),
         {imgfilterExactGapHeaderWords}, imgfilterExactGapHeaderWords, none, none,
         "has a 25-word HyperPaint header, which the exact module does not read"},
        {"an 18-word header of no variant", file(H{.words = 18}, {}, {0x81, 0x81}),
         {imgfilterExactGapHeaderWords}, imgfilterExactGapHeaderWords, none, none,
         "has an 18-word extended header, which the exact module does not read"},
        {"9-word true colour: 16 pixels of 3 bytes in one count of 16",
         file(H{.words = 9, .width = 1, .height = 1}, {3}, {0x90}),
         {imgfilterExactGapNineWordTrueColour}, none, imgfilterExactGapNineWordTrueColour,
         imgfilterExactGapNineWordTrueColour,
         "has a 9-word header that makes it true colour, which the exact module does not read"},
        {"4 planes 5 pixels wide", file(H{.planes = 4, .width = 5, .height = 1}, {}, {0x81, 0x81, 0x81, 0x81}),
         {imgfilterExactGapPackedPlanes}, none, imgfilterExactGapPackedPlanes,
         imgfilterExactGapPackedPlanes,
         "has 4 planes with a width that is not a multiple of 8; the exact module packs their bits"},
        {"a line that stands twice", file(H{}, {}, {0x00, 0x00, 0xFF, 0x02, 0x81}),
         {imgfilterExactGapVerticalReplication}, none, imgfilterExactGapVerticalReplication,
         imgfilterExactGapVerticalReplication,
         "uses vertical replication, which the exact module does not expand"},
        {"a run past its line", file(H{}, {}, {0x82, 0x81}), {imgfilterExactGapRunPastLine}, none,
         imgfilterExactGapRunPastLine, imgfilterExactGapRunPastLine,
         "has a run that reaches past its line, which the exact module refuses"},
        {"a run past its plane row", file(H{.planes = 4, .height = 1}, {}, {0x82, 0x81, 0x81, 0x81}),
         {imgfilterExactGapRunPastPlaneRow}, none, imgfilterExactGapRunPastPlaneRow,
         imgfilterExactGapRunPastPlaneRow,
         "has a run that reaches past its plane row, which the exact module carries into the next "
         "row"},
        // The overrun is the run's doing, though replication is listed first.
        {"replication, then a run past its line", file(H{}, {}, {0x00, 0x00, 0xFF, 0x02, 0x82}),
         {imgfilterExactGapVerticalReplication, imgfilterExactGapRunPastLine}, none,
         imgfilterExactGapVerticalReplication, imgfilterExactGapRunPastLine,
         "uses vertical replication, which the exact module does not expand"},
        // A layout read otherwise spoils every line: a run past the
        // complete module's row says nothing of the exact module's.
        {"packed planes and a run past the row",
         file(H{.planes = 4, .width = 5, .height = 1}, {}, {0x82, 0x81, 0x81, 0x81}),
         {imgfilterExactGapPackedPlanes}, none, imgfilterExactGapPackedPlanes,
         imgfilterExactGapPackedPlanes,
         "has 4 planes with a width that is not a multiple of 8; the exact module packs their bits"},
        // Ends early whatever reads it: truncated, not a gap.
        {"replication in a file that ends in line 2", file(H{.height = 3}, {}, {0x00, 0x00, 0xFF, 0x01, 0x81}),
         {imgfilterExactGapVerticalReplication}, none, none, imgfilterExactGapVerticalReplication,
         "uses vertical replication, which the exact module does not expand"},
        {"a header the complete module does not read either: version 4",
         file(H{.version = 4, .planes = 2}, {}, {0x81}), {}, none, none, none, ""},
        {"fewer than 16 bytes", Bytes{0, 1, 0, 8, 0, 2}, {}, none, none, none, ""},
    };
}

// Each file is checked for its list of gaps, for the gap blamed for each pair of operation and
// result, and for the words of its first gap. The blame depends on the pair, not just on the file.
TEST(CApiExactGaps, EachFeatureIsNamedAndExplainsTheFailureItCauses) {
    // The range-for keeps the returned vector alive for the whole loop, so the pointers taken from
    // c.bytes below stay valid.
    for (const GapCase& c : gapCases()) {
        // Adds the case's name to any failure below, those inside gapsOf and gapText included.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(gapsOf(c.bytes), c.gaps);
        const uint8_t* bytes = c.bytes.data();
        const size_t size = c.bytes.size();
        EXPECT_EQ(imghostExactFailureGap(bytes, size, imgfilterOperationInfo, fltBadFormat), c.infoGap);
        EXPECT_EQ(imghostExactFailureGap(bytes, size, imgfilterOperationLoad, fltReadFailed),
                  c.readFailedGap);
        EXPECT_EQ(imghostExactFailureGap(bytes, size, imgfilterOperationLoad, fltLineOverrun),
                  c.overrunGap);
        // Results no gap makes.
        EXPECT_EQ(imghostExactFailureGap(bytes, size, imgfilterOperationLoad, fltNoMemory),
                  imgfilterExactGapNone);
        // fltReadFailed is explained by a gap only for a load; the same result from fltInfo must
        // give none, whatever the file holds.
        EXPECT_EQ(imghostExactFailureGap(bytes, size, imgfilterOperationInfo, fltReadFailed),
                  imgfilterExactGapNone);
        EXPECT_EQ(imghostExactFailureGap(bytes, size, imgfilterOperationSave, fltBadFormat),
                  imgfilterExactGapNone);
        // A file without gaps asks for the text of no gap, which must be empty.
        EXPECT_EQ(gapText(c.bytes, c.gaps.empty() ? imgfilterExactGapNone : c.gaps[0]), c.firstText);
    }
}

TEST(CApiExactGaps, ListsAreCutToTheirCapacityAndTextsToTheirBuffer) {
    // A replication record, then a run of 2 bytes in a line of 1: two gaps, so a capacity of 1 is
    // too small by one.
    const Bytes bytes = file(Header{}, {}, {0x00, 0x00, 0xFF, 0x02, 0x82});
    int32_t one[2] = {-1, -1};
    // The count returned is the full 2, not the 1 that fitted, which is how a caller learns that
    // the list was cut.
    EXPECT_EQ(imghostExactGaps(bytes.data(), bytes.size(), one, 1), 2u);
    EXPECT_EQ(one[0], imgfilterExactGapVerticalReplication);
    EXPECT_EQ(one[1], -1) << "nothing written past the capacity";
    // Null with a capacity of 0 is the way to ask for the count alone.
    EXPECT_EQ(imghostExactGaps(bytes.data(), bytes.size(), nullptr, 0), 2u);

    const std::string whole = gapText(bytes, imgfilterExactGapRunPastLine);
    // One byte more than the capacity passed below, so that the ninth shows whether anything is
    // written past it.
    char cut[9];
    std::memset(cut, '#', sizeof cut);
    // A capacity of 8 leaves 7 characters and the terminator, while the result is still the length
    // of the whole text.
    EXPECT_EQ(imghostExactGapText(bytes.data(), bytes.size(), imgfilterExactGapRunPastLine, cut, 8),
              whole.size());
    // Reading cut as a C string also checks the terminator: without it, the comparison with 7
    // characters would fail.
    EXPECT_EQ(std::string(cut), whole.substr(0, 7));
    EXPECT_EQ(cut[8], '#');
    // No gap, a negative number and one past the known gaps all give an empty text. The casts give
    // the list a single element type.
    for (const int32_t noGap : {int32_t{imgfilterExactGapNone}, int32_t{-3}, int32_t{99}}) {
        EXPECT_EQ(gapText(bytes, noGap), "") << noGap;
    }
    EXPECT_EQ(imghostExactGaps(nullptr, 0, one, 2), 0u) << "no bytes: no header";
}

// The facts of a file scanned in pieces of `piece` bytes.
ImgfilterFileFacts scanned(const Bytes& bytes, size_t piece) {
    // The order is begin, any number of feeds, then end; the facts are read only after the end.
    ImgfilterFileScan scan;
    imgfilterScanBegin(&scan);
    // A piece of 0 would never advance, so callers pass at least 1. One larger than the file feeds
    // it whole, since the min below cuts the last piece to what is left.
    for (size_t at = 0; at < bytes.size(); at += piece) {
        imgfilterScanFeed(&scan, bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    // Copied out by value, so the result does not depend on the local scan.
    return *imgfilterScanEnd(&scan);
}

// One line of text lets whole sets of facts be compared at once and shows them readably on
// failure. Variant and layout appear as their numbers, so renumbering those values changes the
// expected strings below. Facts not listed here are not compared.
std::string factsLine(const ImgfilterFileFacts& facts) {
    return std::to_string(facts.readable) + " variant " + std::to_string(facts.variant) +
           " layout " + std::to_string(facts.layout) + " replication " +
           std::to_string(facts.replicationRecords) + " past " +
           std::to_string(facts.runsPastTheirRow) + " ends in " + std::to_string(facts.endsInLine) +
           (facts.ungroupedLines != 0 ? " ungrouped" : "");
}

// A 24-plane XIMG file of 5-pixel lines (15 bytes; 48 grouped), its codes
// literals of the given lengths, bytes counted up.
Bytes trueColourFile(uint16_t height, std::initializer_list<int> literals, std::initializer_list<uint8_t> more = {}) {
    Bytes codes;
    for (const int count : literals) {
        // 0x80 and a count start a literal. The count has to fit one byte.
        codes.push_back(0x80);
        codes.push_back(static_cast<uint8_t>(count));
        for (int i = 0; i < count; ++i) {
            // The value is the byte's own position in the codes: for {15, 15} the first literal
            // holds 2 to 16 and the second 19 to 33.
            codes.push_back(static_cast<uint8_t>(codes.size()));
        }
    }
    codes.insert(codes.end(), more);
    // file() takes its codes as an initializer list, which cannot be made from a vector, so it
    // builds the header alone and the codes are appended.
    Bytes bytes = file(Header{.words = 11, .planes = 24, .width = 5, .height = height}, {ximg[0], ximg[1]}, {});
    bytes.insert(bytes.end(), codes.begin(), codes.end());
    return bytes;
}

// A TIMG file: its runs go on across lines, a literal count of 0 stands
// for 256, `00 00 m` keeps m + 1 bytes of the line above.
Bytes timgFile(uint16_t height, std::initializer_list<uint8_t> codes) {
    // At 16 pixels and 1 plane a line is 2 bytes, so the single run 0x86, 6 bytes, fills three
    // lines.
    return file(Header{.words = 11, .width = 16, .height = height}, {0x5449, 0x4D47}, codes);
}

// A feed may stop anywhere: inside a header word, between 0x80 and its count, or within a
// replication record. The scan has to carry its state across each such cut, so each size from 1
// byte to the whole file must give the same facts.
TEST(FileScan, PiecesOfEverySizeFindWhatOnePieceFinds) {
    std::vector<Bytes> files;
    for (const GapCase& c : gapCases()) {
        files.push_back(c.bytes);
    }
    files.push_back(timgFile(3, {0x86}));
    files.push_back(timgFile(4, {0x80, 0x03, 1, 2, 3, 0x00, 0x00, 0x02, 0x00, 0x00, 0xFF, 0x02, 0x81}));
    files.push_back(timgFile(2, {0x80, 0x03, 1, 2}));
    // 300 words make a header of 600 bytes, so small pieces end many times before the codes begin.
    files.push_back(file(Header{.words = 300, .height = 1}, {}, {0x81}));  // a header past 22 bytes
    files.push_back(trueColourFile(2, {15, 15}));
    files.push_back(trueColourFile(3, {15, 15}, {0x00, 0x00, 0xFF, 0x02, 0x80, 0x03, 1, 2, 3, 0x8C}));
    for (const Bytes& bytes : files) {
        // One more than the size makes a single feed; this is what the other sizes are measured
        // against.
        const std::string whole = factsLine(scanned(bytes, bytes.size() + 1));
        for (size_t piece = 1; piece <= bytes.size(); ++piece) {
            EXPECT_EQ(factsLine(scanned(bytes, piece)), whole) << "pieces of " << piece;
        }
    }
}

// The count must not exceed the file's size; nothing here checks it.
Bytes firstBytes(const Bytes& bytes, size_t count) { return Bytes(bytes.begin(), bytes.begin() + count); }

// "ends in" gives the line, counted from 1, in which the file stops short, and 0 where all lines
// are there. One code for two lines therefore ends in 2.
TEST(FileScan, FindsWhereAFileEndsAndWhatItsStreamHolds) {
    // The true-colour cases turn on byte counts. Two lines need 2 * 48 bytes grouped but 2 * 15 =
    // 30 ungrouped, so literals of {15, 15} fit. {15, 14} is one short, another 0x81 makes 31, and
    // {10, 10, 10} adds up to 30 but its second literal crosses byte 15. With replication, the
    // literal of 3 and the run 0x8C of 12 make the 15 bytes of the line that stands twice.
    const struct {
        const char* what;
        Bytes bytes;
        const char* facts;
    } cases[] = {
        {"whole", file(Header{}, {}, {0x81, 0x81}), "1 variant 0 layout 0 replication 0 past 0 ends in 0"},
        {"no codes", file(Header{}, {}, {}), "1 variant 0 layout 0 replication 0 past 0 ends in 1"},
        {"one line of two", file(Header{}, {}, {0x81}), "1 variant 0 layout 0 replication 0 past 0 ends in 2"},
        // Without its signature, an 11-word header of 1 plane is HyperPaint's.
        {"inside its header", firstBytes(file(Header{.words = 11}, {ximg[0], ximg[1]}, {}), 18),
         "1 variant 4 layout 0 replication 0 past 0 ends in 1"},
        {"no lines", file(Header{.height = 0}, {}, {}), "1 variant 0 layout 0 replication 0 past 0 ends in 0"},
        {"a literal's bytes missing", file(Header{}, {}, {0x81, 0x80, 0x01}),
         "1 variant 0 layout 0 replication 0 past 0 ends in 2"},
        {"a 9-word true-colour line", file(Header{.words = 9, .width = 1, .height = 1}, {3}, {0x8F}),
         "1 variant 1 layout 4 replication 0 past 0 ends in 1"},
        {"a stream run over three lines", timgFile(3, {0x86}),
         "1 variant 5 layout 0 replication 0 past 0 ends in 0"},
        // 3 literal bytes (line 1, and 1 of line 2), 3 kept from above (the
        // rest of line 2, and line 3), a record that makes line 4 stand
        // twice, then the 2 bytes of a solid run that make line 4.
        {"a stream's literal, kept bytes and replication",
         timgFile(5, {0x80, 0x03, 1, 2, 3, 0x00, 0x00, 0x02, 0x00, 0x00, 0xFF, 0x02, 0x82}),
         "1 variant 5 layout 0 replication 1 past 0 ends in 0"},
        {"a stream that ends inside a literal", timgFile(2, {0x80, 0x03, 1, 2}),
         "1 variant 5 layout 0 replication 0 past 0 ends in 2"},
        {"runs past two rows", file(Header{.planes = 4, .height = 1}, {}, {0x82, 0x83, 0x81, 0x81}),
         "1 variant 0 layout 0 replication 0 past 2 ends in 0"},
        // True colour whose grouped lines run out: read ungrouped only
        // where those lines end with the file and no run crosses them.
        {"ungrouped true-colour lines", trueColourFile(2, {15, 15}),
         "1 variant 2 layout 3 replication 0 past 0 ends in 0 ungrouped"},
        {"ungrouped lines, one standing twice", trueColourFile(3, {15}, {0x00, 0x00, 0xFF, 0x02, 0x80, 0x03, 1, 2, 3, 0x8C}),
         "1 variant 2 layout 3 replication 1 past 0 ends in 0 ungrouped"},
        {"ungrouped lines and a code more", trueColourFile(2, {15, 15}, {0x81}),
         "1 variant 2 layout 3 replication 0 past 0 ends in 1"},
        {"runs across the ungrouped lines' ends", trueColourFile(2, {10, 10, 10}),
         "1 variant 2 layout 3 replication 0 past 0 ends in 1"},
        {"the last ungrouped line short", trueColourFile(2, {15, 14}),
         "1 variant 2 layout 3 replication 0 past 0 ends in 1"},
    };
    for (const auto& c : cases) {
        // Scanned in one piece; the test above covers the splitting.
        EXPECT_EQ(factsLine(scanned(c.bytes, c.bytes.size() + 1)), c.facts) << c.what;
    }
}

// None of these files has codes: the text comes from the header alone. Of the two 9-word headers,
// only the one whose ninth word is 3 is called true colour.
TEST(FileScan, DescribesTheHeaderAsInfoDoes) {
    const struct {
        Bytes bytes;
        const char* text;
    } cases[] = {
        {file(Header{}, {}, {}), "plain 8-word header"},
        {file(Header{.words = 9}, {0}, {}), "9-word header"},
        {file(Header{.words = 9}, {3}, {}), "9-word true-colour header"},
        {file(Header{.words = 59, .planes = 4}, {ximg[0], ximg[1]}, {}), "59-word XIMG header"},
        {file(Header{.words = 12}, {0x5354, 0x5454}, {}), "12-word STTT header"},
        {timgFile(1, {}), "11-word TIMG header"},
    };
    for (const auto& c : cases) {
        // Pieces of 5 bytes split header words between two feeds, the third word (bytes 4 and 5)
        // being the first.
        const ImgfilterFileFacts facts = scanned(c.bytes, 5);
        char text[64];
        // The result is the length without the terminator, as strlen counts it.
        EXPECT_EQ(imgfilterHeaderText(&facts, text, sizeof text), std::strlen(c.text));
        EXPECT_STREQ(text, c.text);
    }
}

}  // namespace
}  // namespace imgfilter::testing

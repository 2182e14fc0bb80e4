// The scan-line encoder: a table of rows and the codes they must give under
// both polarities, a comparison with a plain byte-at-a-time encoder over
// many mixed rows (the word-at-a-time scans and the bulk stores must give
// the same bytes), and encoding across the point where the output buffer
// fills.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/support/case_name.h"
#include "tests/support/img_files.h"
#include "tests/support/instrumented_kernel.h"
#include "tests/support/references.h"
#include "writer/output_buffer.h"
#include "writer/row_encoder.h"

namespace imgfilter::testing {
namespace {

constexpr const char* codesFile = "codes";
constexpr int32_t createFlags = kernelOpenBinary | kernelOpenTruncate | kernelOpenCreate | kernelOpenReadWrite;

// Everything that reaches the file when `rows` are encoded one after the
// other into an output buffer that already holds `prefill` bytes (0xEE).
// Each row is handed over in a block of exactly its length, so a read past
// it is caught under the address sanitizer.
Bytes encodeToFile(const std::vector<Bytes>& rows, Polarity polarity, int32_t prefill = 0) {
    InstrumentedKernel kernel;
    const int32_t file = kernelOpenFile(codesFile, createFlags, kernelPermissionWrite);
    Bytes block(outputBufferSize, 0xEE);
    OutputBuffer output(file, block.data(), prefill);
    for (const Bytes& row : rows) {
        const Bytes exact(row);
        EXPECT_EQ(encodeRow(exact.data(), static_cast<int32_t>(exact.size()), polarity, output), WriteOutcome::done);
        EXPECT_LT(output.count(), outputBufferSize);
    }
    EXPECT_EQ(output.writeRest(), WriteOutcome::done);
    (void)kernelCloseFile(file);
    return kernel.file(codesFile);
}

Bytes encodeRows(const std::vector<Bytes>& rows, Polarity polarity) { return encodeToFile(rows, polarity); }

Bytes repeated(size_t count, uint8_t value) { return Bytes(count, value); }

Bytes sequence(int from, int to) {
    Bytes bytes;
    for (int value = from; value <= to; ++value) {
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

Bytes inverted(Bytes bytes) {
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(~b);
    }
    return bytes;
}

Bytes times(int count, const Bytes& part) {
    Bytes all;
    for (int i = 0; i < count; ++i) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

struct RowCase {
    const char* what;
    Bytes row;
    Bytes unchanged;     // the codes as delivered
    Bytes complemented;  // the codes with every row byte complemented
    friend void PrintTo(const RowCase& c, std::ostream* out) { *out << c.what; }
};

class EncodesRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(EncodesRow, InBothPolarities) {
    const RowCase& c = GetParam();
    EXPECT_EQ(encodeRows({c.row}, Polarity::unchanged), c.unchanged);
    EXPECT_EQ(encodeRows({c.row}, Polarity::complemented), c.complemented);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EncodesRow,
    ::testing::Values(
        RowCase{"empty", {}, {}, {}}, RowCase{"zeros8", repeated(8, 0x00), {0x08}, {0x88}},
        RowCase{"ones8", repeated(8, 0xFF), {0x88}, {0x08}},
        RowCase{"pattern8", repeated(8, 0xAA), {0x00, 0x08, 0xAA}, {0x00, 0x08, 0x55}},
        RowCase{"zeros2", {0x00, 0x00}, {0x02}, {0x82}},
        RowCase{"literal4",
                {0x12, 0x34, 0x12, 0x34},
                {0x80, 0x04, 0x12, 0x34, 0x12, 0x34},
                {0x80, 0x04, 0xED, 0xCB, 0xED, 0xCB}},
        RowCase{"pairInsideLiterals",
                {0x01, 0x02, 0x02, 0x03},
                {0x80, 0x01, 0x01, 0x00, 0x02, 0x02, 0x80, 0x01, 0x03},
                {0x80, 0x01, 0xFE, 0x00, 0x02, 0xFD, 0x80, 0x01, 0xFC}},
        RowCase{"pairAtTheEnd",
                {0x01, 0x02, 0x03, 0x03},
                {0x80, 0x02, 0x01, 0x02, 0x00, 0x02, 0x03},
                {0x80, 0x02, 0xFE, 0xFD, 0x00, 0x02, 0xFC}},
        RowCase{"pairsRepeated", times(4, {0x01, 0x02, 0x02}), times(4, {0x80, 0x01, 0x01, 0x00, 0x02, 0x02}),
                times(4, {0x80, 0x01, 0xFE, 0x00, 0x02, 0xFD})},
        RowCase{"lone55", {0x55}, {0x80, 0x01, 0x55}, {0x80, 0x01, 0xAA}},
        RowCase{"loneZeroIsLiteral", {0x00}, {0x80, 0x01, 0x00}, {0x80, 0x01, 0xFF}},
        RowCase{"loneOnesIsLiteral", {0xFF}, {0x80, 0x01, 0xFF}, {0x80, 0x01, 0x00}},
        RowCase{"mixedRuns",
                {0x00, 0x00, 0x00, 0xFF, 0xFF, 0x12, 0x34, 0x34},
                {0x03, 0x82, 0x80, 0x01, 0x12, 0x00, 0x02, 0x34},
                {0x83, 0x02, 0x80, 0x01, 0xED, 0x00, 0x02, 0xCB}},
        RowCase{"onesThenLoneByte", {0xFF, 0xFF, 0xFF, 0x01}, {0x83, 0x80, 0x01, 0x01}, {0x03, 0x80, 0x01, 0xFE}},
        RowCase{"run127", repeated(127, 0xAA), {0x00, 0x7F, 0xAA}, {0x00, 0x7F, 0x55}},
        RowCase{"run128LeavesALoneByte",
                repeated(128, 0xAA),
                {0x00, 0x7F, 0xAA, 0x80, 0x01, 0xAA},
                {0x00, 0x7F, 0x55, 0x80, 0x01, 0x55}},
        RowCase{"run129LeavesAPair",
                repeated(129, 0xAA),
                {0x00, 0x7F, 0xAA, 0x00, 0x02, 0xAA},
                {0x00, 0x7F, 0x55, 0x00, 0x02, 0x55}},
        RowCase{"zeros200", repeated(200, 0x00), {0x7F, 0x49}, {0xFF, 0xC9}},
        RowCase{"ones381", repeated(381, 0xFF), {0xFF, 0xFF, 0xFF}, {0x7F, 0x7F, 0x7F}},
        RowCase{"literal126", sequence(1, 126), concat({{0x80, 0x7E}, sequence(1, 126)}),
                concat({{0x80, 0x7E}, inverted(sequence(1, 126))})},
        RowCase{"literal127", sequence(1, 127), concat({{0x80, 0x7E}, sequence(1, 126), {0x80, 0x01, 0x7F}}),
                concat({{0x80, 0x7E}, inverted(sequence(1, 126)), {0x80, 0x01, 0x80}})},
        RowCase{"literal130", sequence(1, 130),
                concat({{0x80, 0x7E}, sequence(1, 126), {0x80, 0x04, 0x7F, 0x80, 0x81, 0x82}}),
                concat({{0x80, 0x7E}, inverted(sequence(1, 126)), {0x80, 0x04, 0x80, 0x7F, 0x7E, 0x7D}})},
        RowCase{"literal252", concat({sequence(1, 126), sequence(1, 126)}),
                concat({{0x80, 0x7E}, sequence(1, 126), {0x80, 0x7E}, sequence(1, 126)}),
                concat({{0x80, 0x7E}, inverted(sequence(1, 126)), {0x80, 0x7E}, inverted(sequence(1, 126))})},
        RowCase{"fullLiteralsThenRun", concat({sequence(1, 126), {0x07, 0x07}}),
                concat({{0x80, 0x7E}, sequence(1, 126), {0x00, 0x02, 0x07}}),
                concat({{0x80, 0x7E}, inverted(sequence(1, 126)), {0x00, 0x02, 0xF8}})},
        // A run found by the word scan just behind a word boundary, and
        // one whose end the last, overlapping word finds.
        RowCase{"runAfterNineLiterals", concat({sequence(1, 9), repeated(20, 0x33)}),
                concat({{0x80, 0x09}, sequence(1, 9), {0x00, 0x14, 0x33}}),
                concat({{0x80, 0x09}, inverted(sequence(1, 9)), {0x00, 0x14, 0xCC}})},
        RowCase{"runEndingInTheLastWord",
                concat({repeated(122, 0x00), {0x01}}),
                {0x7A, 0x80, 0x01, 0x01},
                {0xFA, 0x80, 0x01, 0xFE}}),
    NameByWhat());

TEST(EncodeRow, LooksAtNoBytePastTheRowAndNothingWithoutBytes) {
    const Bytes buffer = {0x12, 0x34, 0x34, 0x34};
    for (const Polarity polarity : {Polarity::unchanged, Polarity::complemented}) {
        InstrumentedKernel kernel;
        const int32_t file = kernelOpenFile(codesFile, createFlags, kernelPermissionWrite);
        Bytes block(outputBufferSize, 0xEE);
        OutputBuffer output(file, block.data(), 0);
        EXPECT_EQ(encodeRow(buffer.data(), 2, polarity, output), WriteOutcome::done);
        EXPECT_EQ(encodeRow(buffer.data(), 0, polarity, output), WriteOutcome::done);
        EXPECT_EQ(encodeRow(buffer.data(), -5, polarity, output), WriteOutcome::done);
        EXPECT_EQ(output.writeRest(), WriteOutcome::done);
        (void)kernelCloseFile(file);
        EXPECT_EQ(kernel.file(codesFile),
                  polarity == Polarity::unchanged ? Bytes({0x80, 0x02, 0x12, 0x34}) : Bytes({0x80, 0x02, 0xED, 0xCB}));
    }
}

TEST(EncodeRow, NothingCarriesOverFromOneRowToTheNext) {
    EXPECT_EQ(encodeRows({{0x12, 0x34}, {0x56, 0x78}}, Polarity::unchanged),
              Bytes({0x80, 0x02, 0x12, 0x34, 0x80, 0x02, 0x56, 0x78}));
    EXPECT_EQ(encodeRows({{0x12, 0x34}, {0x34, 0x34}}, Polarity::unchanged),
              Bytes({0x80, 0x02, 0x12, 0x34, 0x00, 0x02, 0x34}));
}

// The encoder as the format's rules state it, one byte at a time.
Bytes plainEncode(const Bytes& row, Polarity polarity) {
    Bytes codes;
    references::appendRowCodes(row.data(), static_cast<int32_t>(row.size()), polarity == Polarity::complemented, codes);
    return codes;
}

// Rows made of stretches of every kind: runs of 0x00, 0xFF and other
// values of every length around the limits, lone bytes, equal pairs, and
// literal stretches of random bytes.
Bytes mixedRow(std::mt19937& random, size_t length) {
    static constexpr uint8_t runValues[] = {0x00, 0xFF, 0xAA, 0x01, 0x80};
    Bytes row;
    while (row.size() < length) {
        const uint32_t kind = random() % 4;
        if (kind == 0) {
            const size_t runLength = 1 + random() % 300;
            row.insert(row.end(), runLength, runValues[random() % 5]);
        } else if (kind == 1) {
            const size_t runLength = 120 + random() % 16;
            row.insert(row.end(), runLength, static_cast<uint8_t>(random()));
        } else {
            const size_t literalLength = 1 + random() % (kind == 2 ? 20 : 400);
            for (size_t i = 0; i < literalLength; ++i) {
                row.push_back(static_cast<uint8_t>(random() % (kind == 2 ? 3 : 256)));
            }
        }
    }
    row.resize(length);
    return row;
}

TEST(EncodeRow, GivesTheSameCodesAsThePlainByteAtATimeRules) {
    std::mt19937 random(20261222);
    for (int i = 0; i < 600; ++i) {
        const size_t length = i < 200 ? static_cast<size_t>(i) : 200 + random() % 9000;
        const Bytes row = mixedRow(random, length);
        for (const Polarity polarity : {Polarity::unchanged, Polarity::complemented}) {
            ASSERT_EQ(encodeRows({row}, polarity), plainEncode(row, polarity))
                << "row " << i << " of " << length << " bytes, polarity " << static_cast<int>(polarity);
        }
    }
}

TEST(EncodeRow, GivesTheSameBytesWhereverTheBufferFills) {
    // With the buffer nearly full, codes go byte by byte through emitByte
    // and the buffer is written in the middle of a code; the bytes that
    // reach the file do not change.
    std::mt19937 random(7);
    const Bytes row = concat({mixedRow(random, 700), sequence(1, 130), repeated(140, 0x00), {0x42}});
    for (const Polarity polarity : {Polarity::unchanged, Polarity::complemented}) {
        const Bytes codes = plainEncode(row, polarity);
        for (int32_t free = 1; free <= 140; ++free) {
            const int32_t prefill = outputBufferSize - free;
            const Bytes file = encodeToFile({row}, polarity, prefill);
            ASSERT_EQ(file.size(), static_cast<size_t>(prefill) + codes.size()) << free << " bytes free";
            EXPECT_TRUE(std::equal(codes.begin(), codes.end(), file.begin() + prefill)) << free << " bytes free";
        }
    }
}

}  // namespace
}  // namespace imgfilter::testing

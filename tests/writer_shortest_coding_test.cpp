// The shortest coding of a unit. Its length is checked against two
// references written here the plain way: every cut of a short unit into
// codes, and a dynamic programme that tries every code at every position
// of long units (so that the 127 and 255 limits and long chains of
// repeated patterns are reached). Every coding emitted is decoded by a
// decoder of its own that also checks each code against its limits, and
// must give the unit back in exactly the announced number of bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "tests/support/img_files.h"
#include "tests/support/instrumented_kernel.h"
#include "writer/output_buffer.h"
#include "writer/shortest_coding.h"

namespace imgfilter::testing {
namespace {

constexpr const char* codesFile = "codes";
constexpr int32_t createFlags =
    kernelOpenBinary | kernelOpenTruncate | kernelOpenCreate | kernelOpenReadWrite;

bool isSolidValue(uint8_t b) { return b == 0x00 || b == 0xFF; }

bool allEqual(const Bytes& unit, size_t from, size_t to) {
    return std::all_of(unit.begin() + static_cast<ptrdiff_t>(from),
                       unit.begin() + static_cast<ptrdiff_t>(to),
                       [&](uint8_t b) { return b == unit[from]; });
}

// True when unit[from, to) is the pattern unit[from, from + patternLength)
// repeated; to - from is a multiple of patternLength.
bool repeatsPattern(const Bytes& unit, size_t from, size_t to, size_t patternLength) {
    for (size_t k = from + patternLength; k < to; ++k) {
        if (unit[k] != unit[k - patternLength]) {
            return false;
        }
    }
    return true;
}

// The cheapest single code for unit[from, to), or none.
std::optional<int64_t> cheapestCode(const Bytes& unit, size_t from, size_t to,
                                    size_t patternLength) {
    const size_t span = to - from;
    std::optional<int64_t> cheapest;
    auto offer = [&](int64_t cost) {
        if (!cheapest || cost < *cheapest) {
            cheapest = cost;
        }
    };
    if (span <= 127 && isSolidValue(unit[from]) && allEqual(unit, from, to)) {
        offer(1);
    }
    if (span % patternLength == 0 && span / patternLength <= 255 &&
        repeatsPattern(unit, from, to, patternLength)) {
        offer(2 + static_cast<int64_t>(patternLength));
    }
    if (span <= 255) {
        offer(2 + static_cast<int64_t>(span));
    }
    return cheapest;
}

// Every coding of a short unit: every way of cutting it into pieces (a
// bit per gap between two bytes), each piece coded by the cheapest code
// that can give it; the minimum over all of them.
int64_t shortestByEveryCut(const Bytes& unit, size_t patternLength) {
    if (unit.empty()) {
        return 0;
    }
    const uint32_t gaps = static_cast<uint32_t>(unit.size() - 1);
    int64_t shortest = std::numeric_limits<int64_t>::max();
    for (uint32_t cuts = 0; cuts < (1u << gaps); ++cuts) {
        int64_t total = 0;
        size_t from = 0;
        for (size_t to = 1; to <= unit.size() && total < shortest; ++to) {
            if (to < unit.size() && (cuts & (1u << (to - 1))) == 0) {
                continue;
            }
            const std::optional<int64_t> code = cheapestCode(unit, from, to, patternLength);
            total = code ? total + *code : shortest;
            from = to;
        }
        shortest = std::min(shortest, total);
    }
    return shortest;
}

// Every code at every position, one position after the other from the end.
int64_t shortestByEveryCode(const Bytes& unit, size_t patternLength) {
    const size_t n = unit.size();
    std::vector<int64_t> cost(n + 1, 0);
    for (size_t i = n; i-- > 0;) {
        int64_t best = std::numeric_limits<int64_t>::max();
        for (size_t k = 1; k <= 255 && i + k <= n; ++k) {
            best = std::min(best, 2 + static_cast<int64_t>(k) + cost[i + k]);
        }
        for (size_t k = 1; k <= 127 && i + k <= n && isSolidValue(unit[i]) && unit[i + k - 1] == unit[i];
             ++k) {
            best = std::min(best, 1 + cost[i + k]);
        }
        for (size_t k = 1; k <= 255 && i + k * patternLength <= n; ++k) {
            const size_t end = i + k * patternLength;
            if (k > 1 && !repeatsPattern(unit, end - 2 * patternLength, end, patternLength)) {
                break;
            }
            best = std::min(best, 2 + static_cast<int64_t>(patternLength) + cost[end]);
        }
        cost[i] = best;
    }
    return cost[0];
}

// Decodes `codes` as one unit of `length` bytes, accepting only the codes
// and limits of the shortest coding; none when a code breaks them, reaches
// past the unit, or the codes do not end with it.
std::optional<Bytes> decodeUnit(const Bytes& codes, size_t length, size_t patternLength) {
    Bytes unit;
    size_t at = 0;
    while (at < codes.size()) {
        const uint8_t code = codes[at++];
        if (code == 0x00 || code == 0x80) {
            if (at == codes.size() || codes[at] == 0) {
                return std::nullopt;  // no count, or a line-repeat record or empty literal
            }
            const size_t count = codes[at++];
            const size_t carried = code == 0x00 ? patternLength : count;
            if (codes.size() - at < carried) {
                return std::nullopt;
            }
            for (size_t k = 0; k < (code == 0x00 ? count : 1); ++k) {
                unit.insert(unit.end(), codes.begin() + static_cast<ptrdiff_t>(at),
                            codes.begin() + static_cast<ptrdiff_t>(at + carried));
            }
            at += carried;
        } else {
            unit.insert(unit.end(), code & 0x7F, (code & 0x80) != 0 ? 0xFF : 0x00);
        }
        if (unit.size() > length) {
            return std::nullopt;
        }
    }
    if (unit.size() != length) {
        return std::nullopt;
    }
    return unit;
}

// A coder for units of up to `longestUnit` bytes in a block of exactly
// the size asked for, so that a stray access shows under the sanitizer.
class Coder {
public:
    Coder(int32_t longestUnit, int32_t patternLength)
            : block_(CodingScratch::blockBytes(longestUnit, patternLength), 0xCD),
              scratch_(block_.data(), longestUnit, patternLength) {}

    // Each unit is handed over in a block of exactly its length.
    int64_t shortestLength(const Bytes& unit) {
        const Bytes exact(unit);
        return scratch_.shortestLength(exact.data(), static_cast<int32_t>(exact.size()));
    }

    // The codes of `unit` as they reach the file, with the output buffer
    // holding `prefill` bytes before the unit.
    Bytes emit(const Bytes& unit, int32_t prefill = 0) {
        InstrumentedKernel kernel;
        const int32_t file = kernelOpenFile(codesFile, createFlags, kernelPermissionWrite);
        Bytes buffer(outputBufferSize, 0xEE);
        OutputBuffer output(file, buffer.data(), prefill);
        const Bytes exact(unit);
        EXPECT_EQ(scratch_.emitShortest(exact.data(), static_cast<int32_t>(exact.size()), output),
                  WriteOutcome::done);
        EXPECT_EQ(output.writeRest(), WriteOutcome::done);
        (void)kernelCloseFile(file);
        const Bytes written = kernel.file(codesFile);
        return Bytes(written.begin() + prefill, written.end());
    }

    CodingScratch& scratch() { return scratch_; }

private:
    Bytes block_;
    CodingScratch scratch_;
};

// Checks one unit: the length against `reference`, and the emitted codes.
void expectShortestCoding(Coder& coder, const Bytes& unit, int32_t patternLength,
                          int64_t reference, const std::string& what) {
    SCOPED_TRACE(what + ", " + std::to_string(unit.size()) + " bytes, pattern length " +
                 std::to_string(patternLength));
    const int64_t length = coder.shortestLength(unit);
    ASSERT_EQ(length, reference) << "have " << length << ", want " << reference;
    const Bytes codes = coder.emit(unit);
    EXPECT_EQ(static_cast<int64_t>(codes.size()), length);
    const std::optional<Bytes> decoded = decodeUnit(codes, unit.size(), static_cast<size_t>(patternLength));
    ASSERT_TRUE(decoded.has_value()) << "the codes break a limit or miss the unit's end";
    EXPECT_EQ(*decoded, unit);
}

// Units of the structures that make codings differ: few-valued bytes,
// stretches of 0x00 and 0xFF, repeated patterns of a given period, and
// mixtures of those.
Bytes structuredUnit(std::mt19937& random, size_t length) {
    static constexpr uint8_t values[] = {0x00, 0xFF, 0x42, 0x01};
    Bytes unit;
    const auto style = static_cast<uint32_t>(random() % 4);
    while (unit.size() < length) {
        const auto kind = style == 3 ? static_cast<uint32_t>(random() % 3) : style;
        if (kind == 0) {
            unit.push_back(values[random() % 3]);
        } else if (kind == 1) {
            unit.insert(unit.end(), 1 + random() % 6, values[random() % 4]);
        } else {
            const size_t period = 1 + random() % 4;
            Bytes pattern;
            for (size_t k = 0; k < period; ++k) {
                pattern.push_back(values[random() % 4]);
            }
            for (size_t repeats = 1 + random() % 4; repeats > 0; --repeats) {
                unit.insert(unit.end(), pattern.begin(), pattern.end());
            }
        }
    }
    unit.resize(length);
    return unit;
}

TEST(ShortestCoding, ShortUnitsCodeAsShortAsTheirBestCut) {
    std::mt19937 random(20260101);
    for (int32_t patternLength = 1; patternLength <= 4; ++patternLength) {
        Coder coder(12, patternLength);
        for (int unitIndex = 0; unitIndex < 1500; ++unitIndex) {
            const Bytes unit = structuredUnit(random, random() % 13);
            expectShortestCoding(coder, unit, patternLength,
                                 shortestByEveryCut(unit, static_cast<size_t>(patternLength)),
                                 "unit " + std::to_string(unitIndex));
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

// A run length: short, or just around a limit of the codes.
size_t runLength(std::mt19937& random) {
    static constexpr size_t nearLimits[] = {1, 126, 253, 381, 509};
    const size_t base = nearLimits[random() % 5];
    return random() % 2 == 0 ? 1 + random() % 5 : base + random() % 8;
}

// Long units of long stretches and chains, around the limits, between
// literal stretches of random length.
Bytes longUnit(std::mt19937& random, size_t length, size_t patternLength) {
    static constexpr uint8_t values[] = {0x00, 0xFF, 0x42};
    Bytes unit;
    while (unit.size() < length) {
        const auto kind = static_cast<uint32_t>(random() % 4);
        if (kind == 0) {
            unit.insert(unit.end(), runLength(random), values[random() % 3]);
        } else if (kind == 1) {
            Bytes pattern;
            for (size_t k = 0; k < patternLength; ++k) {
                pattern.push_back(values[random() % 3]);
            }
            for (size_t repeats = 1 + random() % 300; repeats > 0; --repeats) {
                unit.insert(unit.end(), pattern.begin(), pattern.end());
            }
        } else {
            for (size_t count = 1 + random() % 600; count > 0; --count) {
                unit.push_back(static_cast<uint8_t>(kind == 2 ? random() % 3 : 1 + random() % 254));
            }
        }
    }
    unit.resize(length);
    return unit;
}

TEST(ShortestCoding, LongUnitsCodeAsShortAsEveryCodeAtEveryPositionAllows) {
    std::mt19937 random(77);
    for (const int32_t patternLength : {1, 2, 3, 5, 16, 255}) {
        Coder coder(4000, patternLength);
        for (int unitIndex = 0; unitIndex < 60; ++unitIndex) {
            const Bytes unit =
                longUnit(random, 200 + random() % 3800, static_cast<size_t>(patternLength));
            expectShortestCoding(coder, unit, patternLength,
                                 shortestByEveryCode(unit, static_cast<size_t>(patternLength)),
                                 "unit " + std::to_string(unitIndex));
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

Bytes repeated(size_t count, uint8_t value) { return Bytes(count, value); }

Bytes times(size_t count, const Bytes& part) {
    Bytes all;
    for (size_t k = 0; k < count; ++k) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// `count` bytes cycling through 0x01 to 0xFE.
Bytes noRepeats(size_t count) {
    Bytes bytes;
    for (size_t k = 0; k < count; ++k) {
        bytes.push_back(static_cast<uint8_t>(1 + k % 254));
    }
    return bytes;
}

struct EdgeCase {
    const char* what;
    int32_t patternLength;
    Bytes unit;
    int64_t length;  // worked out by hand
};

// Printed by its name (gtest would print the record's bytes, padding and
// all).
void PrintTo(const EdgeCase& c, std::ostream* out) { *out << c.what; }

class CodesEdgeCase : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(CodesEdgeCase, InTheLengthWorkedOutByHand) {
    const EdgeCase& c = GetParam();
    Coder coder(static_cast<int32_t>(c.unit.size()), c.patternLength);
    expectShortestCoding(coder, c.unit, c.patternLength, c.length, c.what);
    EXPECT_EQ(shortestByEveryCode(c.unit, static_cast<size_t>(c.patternLength)), c.length);
}

INSTANTIATE_TEST_SUITE_P(
    Units, CodesEdgeCase,
    ::testing::Values(
        EdgeCase{"empty", 1, {}, 0}, EdgeCase{"lone42", 1, {0x42}, 3},
        EdgeCase{"loneZero", 1, {0x00}, 1}, EdgeCase{"loneOnes", 3, {0xFF}, 1},
        EdgeCase{"zeros127", 1, repeated(127, 0x00), 1},
        EdgeCase{"zeros128", 1, repeated(128, 0x00), 2},
        EdgeCase{"ones255", 1, repeated(255, 0xFF), 3},
        EdgeCase{"ones256", 1, repeated(256, 0xFF), 3},
        EdgeCase{"zeros381", 2, repeated(381, 0x00), 3},
        EdgeCase{"value127", 1, repeated(127, 0x42), 3},
        EdgeCase{"value255", 1, repeated(255, 0x42), 3},
        EdgeCase{"value256", 1, repeated(256, 0x42), 6},
        EdgeCase{"value256InPairs", 2, repeated(256, 0x42), 4},
        // Pattern runs of three bytes: 255 repeats in one code, 256 in two.
        EdgeCase{"chain255", 3, times(255, {0x12, 0x34, 0x56}), 5},
        EdgeCase{"chain256", 3, times(256, {0x12, 0x34, 0x56}), 10},
        // A literal byte, then a chain that ends where the unit does.
        EdgeCase{"chainToTheEnd", 2, concat({{0x01}, times(3, {0xAB, 0xCD})}), 7},
        // A chain cut one byte short of its last repeat.
        EdgeCase{"chainCutShort", 2, concat({times(3, {0xAB, 0xCD}), {0xAB}}), 7},
        EdgeCase{"patternLongerThanUnit", 5, repeated(4, 0x42), 6},
        EdgeCase{"patternLongerThanZeros", 5, repeated(4, 0x00), 1},
        // 256 bytes, neither 0x00 nor 0xFF, no two neighbours equal: a
        // literal of 255 bytes and one of 1.
        EdgeCase{"literal256", 1, noRepeats(256), 260},
        // A lone zero inside literals costs less inside the literal.
        EdgeCase{"zeroInsideLiterals", 1, {0x12, 0x00, 0x34}, 5}),
    [](const ::testing::TestParamInfo<EdgeCase>& tested) { return std::string(tested.param.what); });

TEST(ShortestCoding, BlockSizeCoversTheRangeAndShorterPatterns) {
    EXPECT_EQ(CodingScratch::blockBytes(-1, 1), 0u);
    EXPECT_EQ(CodingScratch::blockBytes(3 * 65536 + 1, 1), 0u);
    EXPECT_EQ(CodingScratch::blockBytes(100, 0), 0u);
    EXPECT_EQ(CodingScratch::blockBytes(100, 256), 0u);
    EXPECT_EQ(CodingScratch::blockBytes(100, std::numeric_limits<int32_t>::min()), 0u);
    for (const int32_t longestUnit : {0, 1, 2, 100, 253, 254, 255, 1000, 3 * 65536}) {
        uint32_t previous = 0;
        for (int32_t patternLength = 1; patternLength <= 255; ++patternLength) {
            const uint32_t bytes = CodingScratch::blockBytes(longestUnit, patternLength);
            EXPECT_GE(bytes, previous) << longestUnit << " bytes, pattern length " << patternLength;
            previous = bytes;
        }
    }
}

TEST(ShortestCoding, TheWidestUnitCodesInItsBlock) {
    constexpr int32_t widest = 3 * 65536;
    std::mt19937 random(5);
    for (const int32_t patternLength : {1, 3, 255}) {
        Coder coder(widest, patternLength);
        const Bytes unit = longUnit(random, widest, static_cast<size_t>(patternLength));
        expectShortestCoding(coder, unit, patternLength,
                             shortestByEveryCode(unit, static_cast<size_t>(patternLength)), "widest");
    }
}

TEST(ShortestCoding, ASmallerPatternLengthCodesInTheBlockOfALargerOne) {
    std::mt19937 random(9);
    Bytes block(CodingScratch::blockBytes(600, 255), 0xCD);
    for (const int32_t patternLength : {1, 2, 7, 254}) {
        CodingScratch scratch(block.data(), 600, patternLength);
        const Bytes unit = longUnit(random, 600, static_cast<size_t>(patternLength));
        EXPECT_EQ(scratch.shortestLength(unit.data(), 600),
                  shortestByEveryCode(unit, static_cast<size_t>(patternLength)));
    }
}

TEST(ShortestCoding, TheCodingDependsOnTheUnitAloneNotOnWhatCameBefore) {
    std::mt19937 random(11);
    const Bytes first = longUnit(random, 900, 2);
    const Bytes second = longUnit(random, 700, 2);
    Coder fresh(900, 2);
    const Bytes firstCodes = fresh.emit(first);
    Coder reused(900, 2);
    (void)reused.emit(second);
    (void)reused.emit(repeated(900, 0x00));
    EXPECT_EQ(reused.emit(first), firstCodes);
}

TEST(ShortestCoding, ALengthPastTheLongestUnitIsRefused) {
    Coder coder(4, 1);
    const Bytes unit = repeated(5, 0x00);
    EXPECT_EQ(coder.scratch().shortestLength(unit.data(), 5), -1);
    Bytes buffer(outputBufferSize);
    OutputBuffer output(-1, buffer.data(), 0);
    EXPECT_EQ(coder.scratch().emitShortest(unit.data(), 5, output), WriteOutcome::failed);
    EXPECT_EQ(output.count(), 0);
    EXPECT_EQ(coder.scratch().emitShortest(unit.data(), 0, output), WriteOutcome::done);
    EXPECT_EQ(coder.scratch().shortestLength(unit.data(), -3), 0);
}

// A unit whose codes are of every kind and length class.
Bytes unitOfEveryCode() {
    std::mt19937 random(3);
    Bytes literals;
    for (int k = 0; k < 300; ++k) {
        literals.push_back(static_cast<uint8_t>(random()));
    }
    return concat({literals, repeated(140, 0x00), times(20, {0x12, 0x34}), repeated(3, 0xFF),
                   {0x42}, times(300, {0x56, 0x78})});
}

TEST(ShortestCoding, GivesTheSameBytesWhereverTheBufferFills) {
    const Bytes unit = unitOfEveryCode();
    Coder coder(static_cast<int32_t>(unit.size()), 2);
    const Bytes codes = coder.emit(unit);
    for (int32_t free = 1; free <= 320; ++free) {
        ASSERT_EQ(coder.emit(unit, outputBufferSize - free), codes) << free << " bytes free";
    }
}

TEST(ShortestCoding, StopsAtTheFirstFailedWrite) {
    const Bytes unit = unitOfEveryCode();
    Coder coder(static_cast<int32_t>(unit.size()), 2);
    const auto codeBytes = static_cast<int32_t>(coder.emit(unit).size());
    for (int32_t free = 1; free <= codeBytes; ++free) {
        InstrumentedKernel kernel;
        kernel.writeResult(1, 100);
        const int32_t file = kernelOpenFile(codesFile, createFlags, kernelPermissionWrite);
        Bytes buffer(outputBufferSize, 0xEE);
        OutputBuffer output(file, buffer.data(), outputBufferSize - free);
        EXPECT_EQ(coder.scratch().emitShortest(unit.data(), static_cast<int32_t>(unit.size()), output),
                  WriteOutcome::failed)
            << free << " bytes free";
        EXPECT_EQ(kernel.callsOf(CallKind::write).size(), 1u) << free << " bytes free";
        (void)kernelCloseFile(file);
    }
}

}  // namespace
}  // namespace imgfilter::testing

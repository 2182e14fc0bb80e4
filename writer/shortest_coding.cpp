#include "writer/shortest_coding.h"

#include <bit>
#include <cstring>

#include "imgformat/checked_size.h"
#include "imgformat/scanline_codes.h"

namespace imgfilter {

namespace {

// The coding is a backward dynamic programme: cost[i] is the length of a
// shortest coding of unit[i, length), and cost[length] is 0. A code that
// starts at i and ends at j costs its own length plus cost[j], so
//   - a solid run ends at j in [i + 1, i + min(127, equal bytes from i)],
//     at 1 + cost[j], where unit[i] is 0x00 or 0xFF;
//   - a pattern run ends at j = i + k * patternLength, k in [1, min(255,
//     repeats from i)], at 2 + patternLength + cost[j];
//   - a literal run ends at j in [i + 1, min(i + 255, length)], at
//     2 + (j - i) + cost[j].
// Each of the three is the minimum over a window of ends that slides one
// position to the left with i (for the pattern runs, one window per
// residue of i modulo patternLength, which moves when i reaches that
// residue again), so each is kept in a monotone deque and read in O(1):
// the whole unit takes O(length) time. A window starts afresh where a
// stretch of equal bytes or a chain of repeated patterns begins.
//
// The choice at each position is kept in the block, and a forward walk
// from position 0 emits the chosen codes. Every tie is broken by a fixed
// rule (here: a solid run before a pattern run before a literal run, and
// within one kind the longest code, a deque keeping the farthest of equal
// values in front), so the coding depends on the unit and the pattern
// length alone. One-byte patterns, the common case, have a planner of
// their own that plans most of a unit in bulk (SingleBytePlanner).

// A choice: the kind in the high byte, the count (bytes of a solid or
// literal run, repeats of a pattern run) in the low byte.
enum class CodeKind : uint8_t { solid, pattern, literal };

constexpr uint16_t makeChoice(CodeKind kind, int32_t count) {
    return static_cast<uint16_t>((static_cast<uint32_t>(kind) << 8) | static_cast<uint32_t>(count));
}
constexpr CodeKind choiceKind(uint16_t choice) { return static_cast<CodeKind>(choice >> 8); }
constexpr int32_t choiceCount(uint16_t choice) { return choice & 0xFF; }

constexpr int32_t longestUnitAccepted = 3 * 65536;
constexpr int32_t longestPatternAccepted = 255;
// A deque never holds more ends than its window: 255 at most.
constexpr uint32_t ringCapacity = 256;

bool isSolidByte(uint8_t b) { return b == 0x00 || b == 0xFF; }

// One monotone deque of ends j, kept in a ring of `mask + 1` entries
// (a power of two) and ordered from the farthest end (front) to the
// nearest (back) with values rising from front to back. Values are read
// through the caller's function of j, so nothing but the ends is stored.
struct EndsDeque {
    int32_t* ring;
    uint32_t mask;
    uint32_t front = 0;
    uint32_t back = 0;  // one past the nearest end

    void clear() { front = back = 0; }
    [[nodiscard]] int32_t farthest() const { return ring[front & mask]; }
    [[nodiscard]] int32_t nearest() const { return ring[(back - 1) & mask]; }
    [[nodiscard]] bool empty() const { return front == back; }

    // Adds end j (nearer than every end held) whose value is `value`: ends
    // whose value is larger can no longer be a minimum and go; an equal
    // one stays in front of j, so the farther end wins a tie.
    template <typename ValueOf>
    void push(int32_t j, int32_t value, ValueOf valueOf) {
        while (!empty() && valueOf(nearest()) > value) {
            --back;
        }
        ring[back & mask] = j;
        ++back;
    }
    // Drops the ends past `last`, the farthest end the window still holds.
    void dropPast(int32_t last) {
        while (ring[front & mask] > last) {
            ++front;
        }
    }
};

// Where the parts of the block lie, in bytes from its aligned start. All
// sizes are computed in 64 bits from limits checked first.
struct BlockLayout {
    uint64_t cost = 0;          // int32_t[longestUnit + 1]
    uint64_t choice = 0;        // uint16_t[longestUnit]
    uint64_t literalRing = 0;   // int32_t[ringCapacity]
    uint64_t solidRing = 0;     // int32_t[ringCapacity]
    uint64_t patternRings = 0;  // int32_t[classes * patternRingCapacity]
    uint64_t patternEnds = 0;   // uint32_t[2 * classes]: front and back
    uint64_t total = 0;
    uint32_t patternRingCapacity = 0;
    int32_t classes = 0;
};

// The pattern deques of a short unit are kept short: a residue class of
// a unit of up to longestUnit bytes never holds more than longestUnit + 1
// ends. The capacity depends on the unit length alone, and the classes
// are min(patternLength, longestUnit), so a layout for a pattern length
// is never larger than one for a longer pattern.
BlockLayout layoutFor(int32_t longestUnit, int32_t patternLength) {
    BlockLayout layout;
    const auto units = static_cast<uint64_t>(longestUnit);
    layout.classes = patternLength < longestUnit ? patternLength : longestUnit;
    const uint32_t needed = static_cast<uint32_t>(longestUnit) + 2;
    layout.patternRingCapacity = needed >= ringCapacity ? ringCapacity : std::bit_ceil(needed);
    layout.cost = 0;
    layout.literalRing = layout.cost + 4 * (units + 1);
    layout.solidRing = layout.literalRing + 4 * ringCapacity;
    layout.patternRings = layout.solidRing + 4 * ringCapacity;
    layout.patternEnds = layout.patternRings +
                         4 * static_cast<uint64_t>(layout.classes) * layout.patternRingCapacity;
    layout.choice = layout.patternEnds + 8 * static_cast<uint64_t>(layout.classes);
    layout.total = layout.choice + 2 * units;
    return layout;
}

// The block as handed over may start anywhere; its parts are aligned for
// int32_t from a start rounded up by at most this much.
constexpr uint64_t alignmentSlack = alignof(int32_t) - 1;

void* alignedStart(void* block) {
    const auto address = reinterpret_cast<uintptr_t>(block);
    const uintptr_t rounded = (address + alignmentSlack) & ~static_cast<uintptr_t>(alignmentSlack);
    return static_cast<uint8_t*>(block) + (rounded - address);
}

// The parts of the block for one unit.
struct Workspace {
    int32_t* cost;
    uint16_t* choice;
    int32_t* literalRing;
    int32_t* solidRing;
    int32_t* patternRings;
    uint32_t* patternEnds;
    uint32_t patternRingMask;
};

Workspace workspaceIn(void* block, int32_t longestUnit, int32_t patternLength) {
    const BlockLayout layout = layoutFor(longestUnit, patternLength);
    auto* start = static_cast<uint8_t*>(alignedStart(block));
    return Workspace{reinterpret_cast<int32_t*>(start + layout.cost),
                     reinterpret_cast<uint16_t*>(start + layout.choice),
                     reinterpret_cast<int32_t*>(start + layout.literalRing),
                     reinterpret_cast<int32_t*>(start + layout.solidRing),
                     reinterpret_cast<int32_t*>(start + layout.patternRings),
                     reinterpret_cast<uint32_t*>(start + layout.patternEnds),
                     layout.patternRingCapacity - 1};
}

// The shortest code found so far at one position; a later offer replaces
// it only when it costs no more, which puts literal, pattern and solid
// runs in rising order of preference on a tie.
struct BestCode {
    int32_t cost;
    uint16_t choice;

    void offer(int32_t offeredCost, CodeKind kind, int32_t count) {
        if (offeredCost <= cost) {
            cost = offeredCost;
            choice = makeChoice(kind, count);
        }
    }
};

// The programme as it stands, for any pattern length.
class AnyLengthPlanner {
public:
    AnyLengthPlanner(const Workspace& space, const uint8_t* unit, int32_t length,
                     int32_t patternLength)
            : space_(space),
              unit_(unit),
              length_(length),
              patternLength_(patternLength),
              literals_{space.literalRing, ringCapacity - 1},
              solids_{space.solidRing, ringCapacity - 1} {}

    // Fills cost[0, length] and choice[0, length) and returns cost[0].
    int64_t plan() {
        int32_t* const cost = space_.cost;
        cost[length_] = 0;
        int32_t residue = (length_ - 1) % patternLength_;
        for (int32_t i = length_ - 1; i >= 0; --i) {
            BestCode best = literalAt(i);
            offerPatternAt(i, residue, best);
            offerSolidAt(i, best);
            cost[i] = best.cost;
            space_.choice[i] = best.choice;
            residue = residue == 0 ? patternLength_ - 1 : residue - 1;
        }
        return cost[0];
    }

private:
    [[nodiscard]] int32_t costAt(int32_t j) const { return space_.cost[j]; }
    [[nodiscard]] int32_t literalValue(int32_t j) const { return j + space_.cost[j]; }

    BestCode literalAt(int32_t i) {
        literals_.push(i + 1, literalValue(i + 1), [this](int32_t j) { return literalValue(j); });
        literals_.dropPast(i + longestLiteralRun);
        const int32_t end = literals_.farthest();
        return BestCode{2 - i + literalValue(end), makeChoice(CodeKind::literal, end - i)};
    }

    // The pattern runs from i end at i + patternLength, and, while the
    // pattern at i repeats, at the ends of the window of its residue class
    // one pattern further on.
    void offerPatternAt(int32_t i, int32_t residue, BestCode& best) {
        const int32_t shifted = i + patternLength_;
        if (shifted < length_ && unit_[i] == unit_[shifted]) {
            equalShifted_ = equalShifted_ < patternLength_ ? equalShifted_ + 1 : patternLength_;
        } else {
            equalShifted_ = 0;
        }
        if (shifted > length_) {
            return;
        }
        uint32_t* const ends = space_.patternEnds + 2 * residue;
        EndsDeque repeats{
            space_.patternRings + static_cast<uint32_t>(residue) * (space_.patternRingMask + 1),
            space_.patternRingMask, ends[0], ends[1]};
        if (equalShifted_ < patternLength_) {
            repeats.clear();  // the chain of repeats from i ends at i + patternLength
        }
        repeats.push(shifted, costAt(shifted), [this](int32_t j) { return costAt(j); });
        repeats.dropPast(i + mostPatternRepeats * patternLength_);
        ends[0] = repeats.front;
        ends[1] = repeats.back;
        const int32_t end = repeats.farthest();
        best.offer(2 + patternLength_ + costAt(end), CodeKind::pattern, (end - i) / patternLength_);
    }

    // The solid runs from i end inside its stretch of equal bytes.
    void offerSolidAt(int32_t i, BestCode& best) {
        if (!isSolidByte(unit_[i])) {
            return;
        }
        if (i + 1 == length_ || unit_[i + 1] != unit_[i]) {
            solids_.clear();  // the stretch of equal bytes ends at i + 1
        }
        solids_.push(i + 1, costAt(i + 1), [this](int32_t j) { return costAt(j); });
        solids_.dropPast(i + longestSolidRun);
        const int32_t end = solids_.farthest();
        best.offer(1 + costAt(end), CodeKind::solid, end - i);
    }

    const Workspace& space_;
    const uint8_t* unit_;
    int32_t length_;
    int32_t patternLength_;
    EndsDeque literals_;
    EndsDeque solids_;
    // How many bytes from i on equal the byte patternLength further on,
    // counted up to patternLength: a full pattern's worth means the
    // pattern at i repeats at i + patternLength.
    int32_t equalShifted_ = 0;
};

// The run scans of the one-byte planner go eight bytes at a time, words
// loaded with memcpy (no alignment assumed) and only from bytes inside the
// unit. The byte marks are exact (no borrow crosses a byte), so the last
// marked byte of a word can be trusted, which a backward scan needs.
constexpr uint64_t lowSevenBits = 0x7F7F7F7F7F7F7F7Fu;
constexpr uint64_t highBits = 0x8080808080808080u;
constexpr uint64_t everyByte = 0x0101010101010101u;
constexpr int32_t wordBytes = 8;

uint64_t loadWord(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// The high bit of every byte of `word` that is not 0.
uint64_t nonZeroBytes(uint64_t word) { return (((word & lowSevenBits) + lowSevenBits) | word) & highBits; }

// The high bit of every byte of `word` that is 0.
uint64_t zeroBytes(uint64_t word) { return nonZeroBytes(word) ^ highBits; }

// Index, in memory order, of the last byte of `marks` with its high bit
// set; `marks` is not 0.
int32_t lastMarkedByte(uint64_t marks) {
    if constexpr (std::endian::native == std::endian::little) {
        return wordBytes - 1 - std::countl_zero(marks) / 8;
    } else {
        return wordBytes - 1 - std::countr_zero(marks) / 8;
    }
}

// With one-byte patterns the coding is planned run by run, from the right,
// a run being a longest stretch of equal bytes, [a, b). A literal from i
// to j costs 2 - i + g[j], with g[j] = j + cost[j]. Facts that make most
// of a unit plannable in bulk:
//   - cost[i] >= cost[i + 1]: dropping the first byte of a coding's first
//     code never lengthens it. A solid or pattern run is therefore best
//     taken as long as it may be, and needs no deque.
//   - In a run of 0x00 or 0xFF no literal does better than solid runs, so
//     cost[i] = ceil((b - i) / 127) + cost[b] throughout.
//   - In a run of another value, at i <= b - 3, no literal does better
//     than pattern runs: one ending inside the run costs at least the
//     pattern run to the same end, and one ending at j > b costs b - i - 3
//     more than the pattern run to b followed by a literal to j. There
//     cost[i] is a closed form of b - i and of cost[b - 2, b].
//   - A literal from before a run that ends inside it costs no less than
//     the literal to a followed by the run's codes: always in a solid run,
//     and from a + 3 on in a pattern run of 3 bytes or more. Such ends need
//     not enter the literal deque, and the walk from position 0 can reach
//     a run only at a, a + 1 or a + 2.
// What is left are literal stretches, runs of one byte or pairs of a
// value other than 0x00 and 0xFF, planned chunk by chunk (see
// planLiteralStretch).
class SingleBytePlanner {
public:
    SingleBytePlanner(const Workspace& space, const uint8_t* unit, int32_t length)
            : cost_(space.cost),
              choice_(space.choice),
              unit_(unit),
              length_(length),
              literals_{space.literalRing, ringCapacity - 1} {}

    int64_t plan() {
        cost_[length_] = 0;
        int32_t end = length_;
        while (end > 0) {
            const int32_t start = runStart(end);
            const bool solid = isSolidByte(unit_[start]);
            if (end - start == 1 || (end - start == 2 && !solid)) {
                const int32_t stretchStart = literalStretchStart(start);
                planLiteralStretch(stretchStart, end);
                end = stretchStart;
            } else if (solid) {
                planSolidRun(start, end);
                end = start;
            } else {
                planPatternRun(start, end);
                end = start;
            }
        }
        return cost_[0];
    }

private:
    [[nodiscard]] int32_t literalValue(int32_t j) const { return j + cost_[j]; }

    // Adds end j to the literal deque. The next position planned lies
    // before j, so ends past j + 254 are out of every window from then on
    // and go; the deque never holds more than 255 ends.
    void pushEnd(int32_t j) {
        literals_.push(j, literalValue(j), [this](int32_t k) { return literalValue(k); });
        literals_.dropPast(j - 1 + longestLiteralRun);
    }

    // The front of the literal deque for position i.
    int32_t literalFront(int32_t i) {
        literals_.dropPast(i + longestLiteralRun);
        return literals_.farthest();
    }

    // The first byte of the run that ends at unit[end - 1].
    [[nodiscard]] int32_t runStart(int32_t end) const {
        const uint8_t value = unit_[end - 1];
        const uint64_t repeated = value * everyByte;
        int32_t start = end - 1;
        while (start >= wordBytes) {
            const uint64_t differ = nonZeroBytes(loadWord(unit_ + start - wordBytes) ^ repeated);
            if (differ != 0) {
                return start - wordBytes + lastMarkedByte(differ) + 1;
            }
            start -= wordBytes;
        }
        while (start > 0 && unit_[start - 1] == value) {
            --start;
        }
        return start;
    }

    // unit[start] begins a run of a literal stretch; the first byte of
    // that stretch. It ends, going left, after the last run that is not a
    // lone byte or a pair of a value other than 0x00 and 0xFF: one that
    // has, at some x, unit[x] = unit[x + 1] with unit[x] 0x00 or 0xFF or
    // equal to unit[x + 2] as well. Such an x lies before start - 1.
    [[nodiscard]] int32_t literalStretchStart(int32_t start) const {
        int32_t y = start - 1 - wordBytes;  // positions y to y + 7, bytes y to y + 9
        while (y >= 0) {
            const uint64_t word = loadWord(unit_ + y);
            const uint64_t next = loadWord(unit_ + y + 1);
            const uint64_t equal = zeroBytes(word ^ next);
            const uint64_t solid = zeroBytes(word) | zeroBytes(~word);
            const uint64_t marks = equal & (solid | zeroBytes(next ^ loadWord(unit_ + y + 2)));
            if (marks != 0) {
                return stretchStartAfter(y + lastMarkedByte(marks));
            }
            y -= wordBytes;
        }
        for (int32_t x = y + wordBytes - 1; x >= 0; --x) {
            if (unit_[x] == unit_[x + 1] && (isSolidByte(unit_[x]) || unit_[x + 1] == unit_[x + 2])) {
                return stretchStartAfter(x);
            }
        }
        return 0;
    }

    // The end of the run that holds unit[x] = unit[x + 1], x being the last
    // position of the kind literalStretchStart looks for.
    [[nodiscard]] int32_t stretchStartAfter(int32_t x) const {
        return isSolidByte(unit_[x]) ? x + 2 : x + 3;
    }

    // The solid run unit[a, b): codes of 127 bytes from a, the rest in a
    // last one. No end of it enters the deque: g[a] <= g[j] for every end
    // j in (a, b], and b stands for the ends after it that it represents.
    void planSolidRun(int32_t a, int32_t b) { writeChain(a, b, CodeKind::solid, longestSolidRun, 1); }

    // The codes from `entry` to b, of the one kind of the run, each of
    // `step` bytes but the last (or the last one or two bytes of a pattern
    // run, when they are planned already): their cost and their choices.
    void writeChain(int32_t entry, int32_t b, CodeKind kind, int32_t step, int32_t codeCost) {
        const int32_t d = b - entry;
        // step is 127 or 255; constant divisors keep this a multiplication.
        const int32_t fullCodes = step == longestSolidRun ? (d - 1) / longestSolidRun
                                                          : (d - 1) / mostPatternRepeats;
        const int32_t left = d - fullCodes * step;
        const bool lastCodeToEnd = kind == CodeKind::solid || left >= 3;
        cost_[entry] = fullCodes * codeCost + (lastCodeToEnd ? codeCost + cost_[b] : cost_[b - left]);
        for (int32_t k = 0; k < fullCodes; ++k) {
            choice_[entry + k * step] = makeChoice(kind, step);
        }
        if (lastCodeToEnd) {
            choice_[b - left] = makeChoice(kind, left);
        }
    }

    // Position i, one of the last two of a pattern run ending at b: the
    // literal from the deque (after end i + 1 enters it when `pushNext`),
    // or the pattern run of 2 to the end.
    void planRunTail(int32_t i, int32_t b, bool pushNext) {
        if (pushNext) {
            pushEnd(i + 1);
        }
        const int32_t front = literalFront(i);
        int32_t best = 2 - i + literalValue(front);
        uint16_t chosen = makeChoice(CodeKind::literal, front - i);
        if (b - i == 2 && 3 + cost_[b] <= best) {
            best = 3 + cost_[b];
            chosen = makeChoice(CodeKind::pattern, 2);
        }
        cost_[i] = best;
        choice_[i] = chosen;
    }

    // The pattern run unit[a, b), 3 bytes or more: its last two bytes one
    // by one, the rest by the closed form from a, a + 1 and a + 2, of which
    // a + 1 and a + 2 enter the deque (a enters it with what comes before).
    void planPatternRun(int32_t a, int32_t b) {
        planRunTail(b - 1, b, true);
        // End b - 1 matters to b - 2 only as a literal of one byte, which
        // the pattern run of 2 beats, and before the run not at all: the
        // last byte costs at least 1 more than cost[b], so the literal to
        // a and the pattern run to b cost no more.
        planRunTail(b - 2, b, false);
        const int32_t lastEntry = a + 2 < b - 3 ? a + 2 : b - 3;
        for (int32_t entry = lastEntry; entry >= a; --entry) {
            writeChain(entry, b, CodeKind::pattern, mostPatternRepeats, 3);
        }
        for (int32_t j = (a + 2 < b - 2 ? a + 2 : b - 2); j > a; --j) {
            pushEnd(j);
        }
    }

    // The literal stretch unit[s, b), chunk by chunk. A chunk is the
    // positions from i down that have the deque's front in their window:
    // a literal to it costs them all the same, g = front value + 2. Inside
    // a chunk no other code does better: a lone 0x00 or 0xFF byte as a
    // solid run costs 1 + cost[x + 1], the same when x + 1 is in the chunk,
    // and a pair as a pattern run costs 3 + cost[x + 2], more when x + 2 is
    // in it. So only the first position of a chunk weighs those codes; a
    // pair whose second byte starts a chunk ends that chunk there, so that
    // its first byte starts the next one. Only the chunk's last position
    // is an end the deque takes (the others leave the window first with
    // the same value), so no code but such a pattern run ends at the
    // others, and nothing of theirs is kept.
    void planLiteralStretch(int32_t s, int32_t b) {
        int32_t i = b - 1;
        while (i >= s) {
            pushEnd(i + 1);
            const int32_t front = literalFront(i);
            const int32_t value = 2 + literalValue(front);
            if (planOtherCode(i, value - i)) {
                --i;
                continue;
            }
            int32_t last = front - longestLiteralRun > s ? front - longestLiteralRun : s;
            if (i > s && unit_[i - 1] == unit_[i]) {
                last = i;
            }
            // The next chunk may start with a pair whose pattern run ends
            // at last + 1, so that position is kept as well.
            for (int32_t kept = last; kept <= last + 1 && kept <= i; ++kept) {
                choice_[kept] = makeChoice(CodeKind::literal, front - kept);
                cost_[kept] = value - kept;
            }
            i = last - 1;
        }
    }

    // Plans position i of a literal stretch as a solid run of its lone
    // 0x00 or 0xFF byte, or a pattern run of its pair, when that costs
    // less than `literalCost`; false when it does not.
    bool planOtherCode(int32_t i, int32_t literalCost) {
        int32_t otherCost;
        uint16_t chosen;
        if (isSolidByte(unit_[i])) {
            otherCost = 1 + cost_[i + 1];
            chosen = makeChoice(CodeKind::solid, 1);
        } else if (i + 1 < length_ && unit_[i + 1] == unit_[i]) {
            otherCost = 3 + cost_[i + 2];
            chosen = makeChoice(CodeKind::pattern, 2);
        } else {
            return false;
        }
        if (otherCost >= literalCost) {
            return false;
        }
        cost_[i] = otherCost;
        choice_[i] = chosen;
        return true;
    }

    int32_t* cost_;
    uint16_t* choice_;
    const uint8_t* unit_;
    int32_t length_;
    EndsDeque literals_;
};

// Plans unit[0, length), length at least 1, and returns its shortest length.
int64_t planUnit(const Workspace& space, const uint8_t* unit, int32_t length,
                 int32_t patternLength) {
    if (patternLength == 1) {
        return SingleBytePlanner(space, unit, length).plan();
    }
    return AnyLengthPlanner(space, unit, length, patternLength).plan();
}

// Stores `count` bytes through the buffer: in one copy when they leave it
// short of full, else byte by byte so that the buffer is written exactly
// when its last byte is stored.
WriteOutcome emitBytes(const uint8_t* bytes, int32_t count, OutputBuffer& output) {
    if (count <= output.roomBeforeFull()) {
        std::memcpy(output.cursor(), bytes, static_cast<size_t>(count));
        output.advance(count);
        return WriteOutcome::done;
    }
    for (int32_t k = 0; k < count; ++k) {
        if (output.emitByte(bytes[k]) == WriteOutcome::failed) {
            return WriteOutcome::failed;
        }
    }
    return WriteOutcome::done;
}

// A code of two header bytes followed by `count` bytes of the unit.
WriteOutcome emitEscaped(uint8_t escape, uint8_t countByte, const uint8_t* bytes, int32_t count,
                         OutputBuffer& output) {
    const uint8_t head[2] = {escape, countByte};
    if (emitBytes(head, 2, output) == WriteOutcome::failed) {
        return WriteOutcome::failed;
    }
    return emitBytes(bytes, count, output);
}

// The code of `choice` at unit[at].
WriteOutcome emitChoice(uint16_t choice, const uint8_t* at, int32_t patternLength,
                        OutputBuffer& output) {
    const int32_t count = choiceCount(choice);
    const auto countByte = static_cast<uint8_t>(count);
    switch (choiceKind(choice)) {
        case CodeKind::solid:
            return output.emitByte(*at == 0xFF ? static_cast<uint8_t>(codeSolidOnesFlag | countByte)
                                               : countByte);
        case CodeKind::pattern:
            return emitEscaped(codePatternEscape, countByte, at, patternLength, output);
        case CodeKind::literal: break;
    }
    return emitEscaped(codeLiteralEscape, countByte, at, count, output);
}

// Bytes of unit covered by `choice`.
int32_t choiceSpan(uint16_t choice, int32_t patternLength) {
    const int32_t count = choiceCount(choice);
    return choiceKind(choice) == CodeKind::pattern ? count * patternLength : count;
}

}  // namespace

uint32_t CodingScratch::blockBytes(int32_t longestUnit, int32_t patternLength) {
    if (longestUnit < 0 || longestUnit > longestUnitAccepted || patternLength < 1 ||
        patternLength > longestPatternAccepted) {
        return 0;
    }
    const uint64_t total = layoutFor(longestUnit, patternLength).total + alignmentSlack;
    return fitsKernelSize(static_cast<int64_t>(total)) ? static_cast<uint32_t>(total) : 0;
}

CodingScratch::CodingScratch(void* block, int32_t longestUnit, int32_t patternLength)
        : block_(block), longestUnit_(longestUnit), patternLength_(patternLength) {}

int64_t CodingScratch::shortestLength(const uint8_t* unit, int32_t length) {
    if (length > longestUnit_) {
        return -1;
    }
    if (length <= 0) {
        return 0;
    }
    return planUnit(workspaceIn(block_, longestUnit_, patternLength_), unit, length,
                    patternLength_);
}

WriteOutcome CodingScratch::emitShortest(const uint8_t* unit, int32_t length,
                                         OutputBuffer& output) {
    if (length > longestUnit_) {
        return WriteOutcome::failed;
    }
    if (length <= 0) {
        return WriteOutcome::done;
    }
    const Workspace space = workspaceIn(block_, longestUnit_, patternLength_);
    (void)planUnit(space, unit, length, patternLength_);
    for (int32_t i = 0; i < length; i += choiceSpan(space.choice[i], patternLength_)) {
        if (emitChoice(space.choice[i], unit + i, patternLength_, output) == WriteOutcome::failed) {
            return WriteOutcome::failed;
        }
    }
    return WriteOutcome::done;
}

}  // namespace imgfilter

// The header is read with the module's own header code, so that the
// variants are described in one place. The codes are scanned here rather
// than the file loaded a second time through the complete module: a load
// gives lines, not the codes that made them, so it could tell that the
// complete module reads a file but neither that the file holds replication
// records or runs past their rows, nor how many. The scan only measures
// codes (the bytes each stands for and takes up) and decodes no pixel,
// which stays the module's job.
#include "imgconv/code_scan.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imgformat/scanline_codes.h"

namespace imgconv {

namespace {

using imgfilter::HeaderFacts;
using imgfilter::HeaderVariant;

// The file's bytes in blocks, taken one at a time or passed over; after
// its end, those of `rest` when there is one.
class CodeReader {
public:
    CodeReader(std::FILE* file, std::FILE* rest) : file_(file), rest_(rest), buffer_(blockBytes) {}

    bool next(uint8_t& byte) {
        if (at_ == end_ && !refill()) {
            return false;
        }
        byte = buffer_[at_++];
        return true;
    }

    bool skip(uint64_t count) {
        while (count > 0) {
            if (at_ == end_ && !refill()) {
                return false;
            }
            const size_t step = static_cast<size_t>(std::min<uint64_t>(count, end_ - at_));
            at_ += step;
            count -= step;
        }
        return true;
    }

private:
    static constexpr size_t blockBytes = size_t{64} << 10;

    bool refill() {
        at_ = 0;
        end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
        if (end_ == 0 && rest_ != nullptr) {
            file_ = std::exchange(rest_, nullptr);
            return refill();
        }
        return end_ != 0;
    }

    std::FILE* file_;
    std::FILE* rest_;
    std::vector<uint8_t> buffer_;
    size_t at_ = 0;
    size_t end_ = 0;
};

// How the codes of a file cover its lines.
struct LineShape {
    bool oneStream;          // the lines are coded as one stream (TIMG)
    int64_t rowLength;       // bytes of a plane row, or of a chunky or stream-coded line
    uint32_t rows;           // rows a line
    uint32_t countUnit;      // bytes one unit of a run's count stands for
    uint32_t patternLength;  // bytes of the pattern of a pattern run
};

LineShape lineShapeOf(const HeaderFacts& header) {
    const int32_t width = header.lineWidth;
    const int64_t lineLength = imgfilter::paddedLineLength(header, width);
    if (imgfilter::codesOneStream(header)) {
        return LineShape{true, lineLength, 1, 1, header.patternLength};
    }
    const bool chunky = imgfilter::isChunky(header.layout);
    return LineShape{false, chunky ? lineLength : (width + 7) / 8,
                     chunky ? 1u : imgfilter::bitPlaneCount(header),
                     imgfilter::runCountUnit(header.layout), header.patternLength};
}

// A count byte of a stream-coded file: 0 stands for 256.
uint32_t streamCount(uint8_t count) { return count == 0 ? 256u : count; }

// One code, measured: the bytes it stands for, and whether they follow it
// in the file (a literal run).
struct Run {
    int64_t bytes = 0;
    bool literal = false;
};

// Reads the next code, taking a pattern run's pattern but not a literal
// run's bytes; false at the end of the file. A replication record counts,
// sets `repeats` and stands for no bytes.
bool nextRun(CodeReader& in, const LineShape& shape, CodeScan& scan, uint32_t& repeats, Run& run) {
    uint8_t code = 0;
    uint8_t count = 0;
    if (!in.next(code)) {
        return false;
    }
    run = Run{};
    if (code == imgfilter::codeLiteralEscape) {
        if (!in.next(count)) {
            return false;
        }
        run.bytes = int64_t{shape.oneStream ? streamCount(count) : count} * shape.countUnit;
        run.literal = true;
        return true;
    }
    if (code != imgfilter::codePatternEscape) {
        run.bytes = int64_t{code & imgfilter::codeRunLengthMask} * shape.countUnit;
        return true;
    }
    if (!in.next(count)) {
        return false;
    }
    if (count != imgfilter::codeLineRepeatMarker) {
        run.bytes = int64_t{count} * shape.countUnit * shape.patternLength;
        return in.skip(shape.patternLength);
    }
    uint8_t marker = 0;
    if (!in.next(marker)) {
        return false;
    }
    if (shape.oneStream && marker != imgfilter::codeVerticalReplicationMarker) {
        run.bytes = marker + 1;  // bytes kept as the line above has them
        return true;
    }
    uint8_t times = 0;
    if (!in.next(times)) {
        return false;
    }
    if (marker == imgfilter::codeVerticalReplicationMarker) {
        ++scan.replicationRecords;
        repeats = shape.oneStream ? streamCount(times) : times == 0 ? 1u : times;
    }
    return true;
}

// The codes of one plane row (or chunky line), measured, not decoded: how
// many bytes each code stands for and takes up is all that is looked at,
// so that a run past the row's end and a line-repeat record show. A run
// that reaches past the row is counted and taken as ending it, which is
// where the complete module cuts it. False when the file ends first.
bool scanRow(CodeReader& in, const LineShape& shape, CodeScan& scan, uint32_t& repeats) {
    int64_t filled = 0;
    while (filled < shape.rowLength) {
        Run run;
        if (!nextRun(in, shape, scan, repeats, run) ||
            (run.literal && !in.skip(static_cast<uint64_t>(run.bytes)))) {
            return false;
        }
        if (filled + run.bytes > shape.rowLength) {
            ++scan.runsPastTheirRow;
            run.bytes = shape.rowLength - filled;
        }
        filled += run.bytes;
    }
    return true;
}

// A line of a stream-coded file: a run goes on into the next line, and a
// literal's bytes are taken as the lines need them, so that a file that
// ends inside one ends in the line that lacks them.
bool scanStreamLine(CodeReader& in, const LineShape& shape, CodeScan& scan, uint32_t& repeats,
                    Run& carried) {
    int64_t filled = 0;
    while (filled < shape.rowLength) {
        if (carried.bytes == 0 && !nextRun(in, shape, scan, repeats, carried)) {
            return false;
        }
        const int64_t placed = std::min(carried.bytes, shape.rowLength - filled);
        if (carried.literal && !in.skip(static_cast<uint64_t>(placed))) {
            return false;
        }
        carried.bytes -= placed;
        filled += placed;
    }
    return true;
}

// Scans one line's codes; false when the file ends first.
bool scanLine(CodeReader& in, const LineShape& shape, CodeScan& scan, uint32_t& repeats,
              Run& carried) {
    if (shape.oneStream) {
        return scanStreamLine(in, shape, scan, repeats, carried);
    }
    for (uint32_t row = 0; row < shape.rows; ++row) {
        if (!scanRow(in, shape, scan, repeats)) {
            return false;
        }
    }
    return true;
}

// The lines as the complete module takes them, each standing as often as
// its last replication record says, never past the image's height.
CodeScan scanLines(CodeReader& in, const HeaderFacts& header) {
    const LineShape shape = lineShapeOf(header);
    const int64_t height = header.lineCount;
    CodeScan scan;
    Run carried;
    int64_t lines = 0;
    while (lines < height) {
        uint32_t repeats = 1;
        if (!scanLine(in, shape, scan, repeats, carried)) {
            scan.endsInLine = lines + 1;
            break;
        }
        lines += std::min<int64_t>(repeats, height - lines);
    }
    return scan;
}

// The header's facts from its first bytes, as the complete module takes
// them: the 8 words, then the bytes that tell the variant.
bool readHeader(CodeReader& in, HeaderFacts& header, bool& endsInHeader) {
    uint8_t head[imgfilter::variantBytes];
    uint32_t taken = 0;
    while (taken < 16 && in.next(head[taken])) {
        ++taken;
    }
    if (taken < 16 || !imgfilter::readHeaderFacts(head, taken, header)) {
        return false;
    }
    const uint32_t variantLength = std::min(header.headerLength, imgfilter::variantBytes);
    while (taken < variantLength && in.next(head[taken])) {
        ++taken;
    }
    if (taken > 16) {
        (void)imgfilter::readHeaderFacts(head, taken, header);
    }
    endsInHeader = taken < variantLength || !in.skip(header.headerLength - taken);
    return true;
}

// "a" or "an" before a phrase that begins with a number said in words:
// "an 8-word", "an 11-word", "an 18000-word", "a 59-word".
const char* articleFor(uint32_t number) {
    const std::string digits = std::to_string(number);
    const bool saidWithEleven = (digits.size() == 2 || digits.size() == 5) &&
                                (digits.rfind("11", 0) == 0 || digits.rfind("18", 0) == 0);
    return digits[0] == '8' || saidWithEleven ? "an" : "a";
}

std::string planesText(uint32_t planes) {
    return std::to_string(planes) + (planes == 1 ? " plane" : " planes");
}

}  // namespace

std::optional<FileFacts> inspectFile(const std::string& path, std::FILE* rest) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         std::fclose);
    if (!file) {
        return std::nullopt;
    }
    CodeReader in(file.get(), rest);
    FileFacts facts{};
    bool endsInHeader = false;
    if (!readHeader(in, facts.header, endsInHeader)) {
        return std::nullopt;
    }
    if (endsInHeader) {
        facts.scan.endsInLine = facts.header.lineCount != 0 ? 1 : 0;
    } else {
        facts.scan = scanLines(in, facts.header);
    }
    return facts;
}

const char* headerVariantName(HeaderVariant variant) {
    switch (variant) {
        case HeaderVariant::plain: return "plain";
        case HeaderVariant::nineWord: return "9-word";
        case HeaderVariant::ximg: return "XIMG";
        case HeaderVariant::sttt: return "STTT";
        case HeaderVariant::hyperPaint: return "HyperPaint";
        case HeaderVariant::timg: return "TIMG";
        case HeaderVariant::extended: return "extended";
    }
    return "extended";
}

std::string headerDescription(const HeaderFacts& header) {
    switch (header.variant) {
        case HeaderVariant::plain: return "plain 8-word header";
        case HeaderVariant::nineWord:
            return imgfilter::isTrueColour(header.layout) ? "9-word true-colour header"
                                                          : "9-word header";
        default:
            return std::to_string(header.headerWords) + "-word " +
                   headerVariantName(header.variant) + " header";
    }
}

std::string exactHeaderGap(const HeaderFacts& header) {
    if (header.headerWords != 8 && header.headerWords != 9) {
        return std::string("has ") + articleFor(header.headerWords) + " " +
               headerDescription(header) + ", which the exact module does not read";
    }
    if (header.planes != 1 && header.planes != 4 && header.planes != 8) {
        return "has " + planesText(header.planes) + "; the exact module reads 1, 4 or 8";
    }
    if (header.version != 1) {
        return "has version " + std::to_string(header.version) +
               "; the exact module reads version 1";
    }
    return {};
}

std::vector<ExactGapNote> exactLoadGaps(const FileFacts& facts) {
    const HeaderFacts& header = facts.header;
    const bool nineWordTrueColour =
        header.variant == HeaderVariant::nineWord && imgfilter::isTrueColour(header.layout);
    const bool packedPlanes = header.planes == 4 && header.lineWidth % 8 != 0;
    std::vector<ExactGapNote> gaps;
    if (nineWordTrueColour) {
        gaps.push_back({ExactGap::nineWordTrueColour,
                        "has a 9-word header that makes it true colour, which the exact module "
                        "does not read"});
    }
    if (packedPlanes) {
        gaps.push_back({ExactGap::packedPlanes,
                        "has 4 planes with a width that is not a multiple of 8; the exact module "
                        "packs their bits"});
    }
    if (facts.scan.replicationRecords != 0) {
        gaps.push_back({ExactGap::verticalReplication,
                        "uses vertical replication, which the exact module does not expand"});
    }
    // The rows the scan measured are the complete module's; where the
    // exact module lays a line out otherwise, they are not its rows.
    if (facts.scan.runsPastTheirRow != 0 && !nineWordTrueColour && !packedPlanes) {
        // One plane row is the whole line; of several, the exact module
        // takes the line's rows as one stretch of bytes.
        const bool rowIsLine = header.planes == 1 || imgfilter::isTrueColour(header.layout);
        gaps.push_back({ExactGap::runPastRow,
                        rowIsLine ? "has a run that reaches past its line, which the exact module "
                                    "refuses"
                                  : "has a run that reaches past its plane row, which the exact "
                                    "module carries into the next row"});
    }
    return gaps;
}

}  // namespace imgconv

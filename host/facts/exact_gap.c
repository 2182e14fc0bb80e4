/*
 * The scan of host/facts/exact_gap.h: a state machine over the file's
 * bytes, stepped as far as the bytes at hand take it, so that a file may
 * come in pieces of any size. The header's first bytes are kept; past
 * them, only where the codes stand is: the code being read (4 bytes at
 * most), the bytes still to pass over (a pattern, a literal's bytes, the
 * rest of a long header), and the row and line they fill.
 *
 * The codes (imgformat/scanline_codes.h has the table):
 *
 *   0x80 k, k bytes      the k bytes (TIMG: k = 0 stands for 256)
 *   0x00 k, pattern      the pattern k times (k 1-255)
 *   0x00 0x00 0xFF n     vertical replication: the line stands n times
 *                        (0 counts as 1; TIMG: as 256)
 *   0x00 0x00 m n        4 bytes that stand for nothing; TIMG: 0x00 0x00 m
 *                        keeps m + 1 bytes as the line above has them
 *   other c              (c & 0x7F) solid bytes
 *
 * A run that reaches past its row is counted and taken as ending it, which
 * is where the complete module cuts it; in a stream, a run goes on into
 * the next line, and a literal's bytes are taken as the lines need them,
 * so that a file that ends inside one ends in the line that lacks them.
 */
#include "host/facts/exact_gap.h"

#include <string.h>

#include "host/messages/exact_gap_texts.h"

enum { phaseHeader, phaseCodes, phaseDone };
enum { afterNothing, afterHeader, afterRun, afterLiteralPlaced };

/* The ninth word's value that makes a 9-word picture true colour. */
enum { nineWordTrueColour = 3 };

enum {
    codePatternEscape = 0x00,
    codeLiteralEscape = 0x80,
    codeRunLengthMask = 0x7F,
    codeVerticalReplication = 0xFF
};

static uint16_t wordAt(const uint8_t* bytes, uint32_t at) {
    return (uint16_t)(bytes[at] << 8 | bytes[at + 1]);
}

static int isReadablePlaneCount(uint32_t planes) {
    return (planes >= 1 && planes <= 8) || planes == 15 || planes == 16 || planes == 24 ||
           planes == 32;
}

int imgfilterIsTrueColourLayout(ImgfilterPixelLayout layout) {
    return layout != imgfilterLayoutBitPlanes;
}

static int isChunky(ImgfilterPixelLayout layout) {
    return imgfilterIsTrueColourLayout(layout) && layout != imgfilterLayoutBgr15Planes;
}

static int64_t chunkyPixelBytes(ImgfilterPixelLayout layout) {
    switch (layout) {
        case imgfilterLayoutRgb16Big: return 2;
        case imgfilterLayoutRgb24:
        case imgfilterLayoutBgr24: return 3;
        case imgfilterLayoutXrgb32: return 4;
        default: return 0;
    }
}

static ImgfilterPixelLayout layoutOfPlanes(uint32_t planes) {
    switch (planes) {
        case 15: return imgfilterLayoutBgr15Planes;
        case 16: return imgfilterLayoutRgb16Big;
        case 24: return imgfilterLayoutRgb24;
        case 32: return imgfilterLayoutXrgb32;
        default: return imgfilterLayoutBitPlanes;
    }
}

/* The 8 words every header has; 0 when the complete module does not read
 * the file. */
static int readStandardWords(ImgfilterFileFacts* facts) {
    const uint8_t* head = facts->head;
    facts->version = wordAt(head, 0);
    facts->headerWords = wordAt(head, 2);
    facts->planes = wordAt(head, 4);
    facts->patternLength = wordAt(head, 6);
    facts->lineWidth = wordAt(head, 12);
    facts->lineCount = wordAt(head, 14);
    facts->layout = layoutOfPlanes(facts->planes);
    return facts->version >= 1 && facts->version <= 3 && facts->headerWords >= 8 &&
           isReadablePlaneCount(facts->planes);
}

static int hasSignature(const ImgfilterFileFacts* facts, const char* signature) {
    return facts->headBytes >= imgfilterVariantBytes && memcmp(facts->head + 16, signature, 4) == 0;
}

/* Which variant the words after the eighth make, from the header's first
 * bytes (all 22 of them, or all of a shorter header, or as many as the
 * file has). */
static void classify(ImgfilterFileFacts* facts) {
    const uint32_t words = facts->headerWords;
    const uint32_t colours = facts->planes <= 8 ? 1u << facts->planes : 0;
    ImgfilterHeaderVariant variant = words == 9 ? imgfilterHeaderNineWord : imgfilterHeaderExtended;
    if (words == 8) {
        variant = imgfilterHeaderPlain;
    } else if (words == 9 && facts->headBytes >= 18) {
        if (wordAt(facts->head, 16) == nineWordTrueColour) {
            facts->layout = imgfilterLayoutBgr24;
        }
    } else if (words >= 11 && hasSignature(facts, "XIMG")) {
        variant = imgfilterHeaderXimg;
    } else if (words >= 11 && hasSignature(facts, "STTT")) {
        variant = imgfilterHeaderSttt;
    } else if (words >= 11 && hasSignature(facts, "TIMG")) {
        variant = imgfilterHeaderTimg;
    } else if (colours != 0 && colours <= 16 && words == 9 + colours) {
        variant = imgfilterHeaderHyperPaint;
    }
    facts->variant = variant;
}

/* How the codes cover the lines, as the complete module lays them out. */
static void setLineShape(ImgfilterFileScan* scan) {
    const ImgfilterFileFacts* facts = &scan->facts;
    const int64_t width = facts->lineWidth;
    const int64_t rowBytes = (width + 7) / 8;
    const uint32_t bitPlanes = facts->layout == imgfilterLayoutBgr15Planes ? 15u : facts->planes;
    const int chunky = isChunky(facts->layout);
    const int64_t lineLength =
        chunky ? chunkyPixelBytes(facts->layout) * ((width + 15) / 16 * 16) : bitPlanes * rowBytes;
    scan->oneStream = facts->variant == imgfilterHeaderTimg;
    scan->rowLength = scan->oneStream || chunky ? lineLength : rowBytes;
    scan->rows = scan->oneStream || chunky ? 1u : bitPlanes;
    scan->countUnit = facts->layout == imgfilterLayoutBgr24 ? 3u : 1u;
    scan->ungroupedLength = chunky && !scan->oneStream && width % 16 != 0
                                ? chunkyPixelBytes(facts->layout) * width
                                : 0;
    scan->ungroupedRepeats = 1;
}

/* The run just taken, laid out in ungrouped lines: it must end inside the
 * line under way, and no code may follow the last line. */
static void placeUngrouped(ImgfilterFileScan* scan, int64_t bytes) {
    if (scan->ungroupedLength == 0 || scan->ungroupedBroken) {
        return;
    }
    if (scan->ungroupedDone >= scan->facts.lineCount ||
        scan->ungroupedFilled + bytes > scan->ungroupedLength) {
        scan->ungroupedBroken = 1;
        return;
    }
    scan->ungroupedFilled += bytes;
    if (scan->ungroupedFilled == scan->ungroupedLength) {
        const int64_t left = scan->facts.lineCount - scan->ungroupedDone;
        scan->ungroupedDone += scan->ungroupedRepeats < left ? scan->ungroupedRepeats : left;
        scan->ungroupedRepeats = 1;
        scan->ungroupedFilled = 0;
    }
}

/* True when the file, whose grouped lines ran out, is read in ungrouped
 * lines: every one of them done, and the file ending with the last. */
static int readsUngrouped(const ImgfilterFileScan* scan) {
    return scan->ungroupedLength != 0 && !scan->ungroupedBroken &&
           scan->ungroupedDone == scan->facts.lineCount && scan->ungroupedFilled == 0 &&
           scan->codeBytes == 0 && scan->skip == 0;
}

static void finishScan(ImgfilterFileScan* scan) { scan->phase = phaseDone; }

static void endSkip(ImgfilterFileScan* scan);

static void startCodes(ImgfilterFileScan* scan) {
    setLineShape(scan);
    scan->phase = phaseCodes;
    scan->repeats = 1;
    /* Lines of no bytes need no codes: every one stands as it is. */
    if (scan->facts.lineCount == 0 || scan->rowLength == 0) {
        scan->lines = scan->facts.lineCount;
        finishScan(scan);
    }
}

/* The header's first bytes are in: the rest of it is passed over. */
static void headerTaken(ImgfilterFileScan* scan) {
    classify(&scan->facts);
    scan->skip = 2u * (uint64_t)scan->facts.headerWords - scan->facts.headBytes;
    scan->afterSkip = afterHeader;
    if (scan->skip == 0) {
        endSkip(scan);
    }
}

static uint32_t variantLength(const ImgfilterFileFacts* facts) {
    const uint32_t length = 2u * facts->headerWords;
    return length < imgfilterVariantBytes ? length : imgfilterVariantBytes;
}

static void takeHeaderByte(ImgfilterFileScan* scan, uint8_t byte) {
    ImgfilterFileFacts* facts = &scan->facts;
    facts->head[facts->headBytes++] = byte;
    if (facts->headBytes == 16) {
        facts->readable = readStandardWords(facts);
        if (!facts->readable) {
            finishScan(scan);
            return;
        }
    }
    if (facts->headBytes >= 16 && facts->headBytes == variantLength(facts)) {
        headerTaken(scan);
    }
}

/* The line under way is done: it stands as often as its last replication
 * record says, never past the picture's height. */
static void endLine(ImgfilterFileScan* scan) {
    const int64_t left = scan->facts.lineCount - scan->lines;
    scan->lines += scan->repeats < left ? scan->repeats : left;
    scan->repeats = 1;
    scan->row = 0;
    scan->filled = 0;
    if (scan->lines >= scan->facts.lineCount) {
        finishScan(scan);
    }
}

/* A whole code's run placed in its row: cut at the row's end, and the
 * row, and with the last row the line, done when it is full. */
static void placeRun(ImgfilterFileScan* scan) {
    int64_t bytes = scan->runBytes;
    placeUngrouped(scan, bytes);
    if (scan->filled + bytes > scan->rowLength) {
        ++scan->facts.runsPastTheirRow;
        bytes = scan->rowLength - scan->filled;
    }
    scan->filled += bytes;
    if (scan->filled == scan->rowLength) {
        scan->filled = 0;
        if (++scan->row == scan->rows) {
            endLine(scan);
        }
    }
}

/* The bytes of the code read so far that make it whole. */
static uint32_t codeLength(const ImgfilterFileScan* scan) {
    const uint8_t* code = scan->code;
    if (code[0] == codeLiteralEscape) {
        return 2;
    }
    if (code[0] != codePatternEscape) {
        return 1;
    }
    if (scan->codeBytes < 2 || code[1] != 0) {
        return 2;
    }
    if (scan->codeBytes < 3) {
        return 3;
    }
    return scan->oneStream && code[2] != codeVerticalReplication ? 3 : 4;
}

/* A count byte of a stream-coded file: 0 stands for 256. */
static uint32_t streamCount(uint8_t count) { return count == 0 ? 256u : count; }

/* A whole code: the bytes its run stands for, and the bytes to pass over
 * before they count (a pattern; outside a stream, a literal's bytes). */
static void takeCode(ImgfilterFileScan* scan) {
    const uint8_t* code = scan->code;
    const int64_t unit = scan->countUnit;
    scan->codeBytes = 0;
    scan->runLiteral = 0;
    scan->runBytes = 0;
    if (code[0] == codeLiteralEscape) {
        scan->runBytes = (scan->oneStream ? streamCount(code[1]) : code[1]) * unit;
        scan->runLiteral = 1;
        scan->skip = scan->oneStream ? 0 : (uint64_t)scan->runBytes;
    } else if (code[0] != codePatternEscape) {
        scan->runBytes = (code[0] & codeRunLengthMask) * unit;
    } else if (code[1] != 0) {
        scan->runBytes = code[1] * unit * scan->facts.patternLength;
        scan->skip = scan->facts.patternLength;
    } else if (scan->oneStream && code[2] != codeVerticalReplication) {
        scan->runBytes = code[2] + 1;  // bytes kept as the line above has them
    } else if (code[2] == codeVerticalReplication) {
        ++scan->facts.replicationRecords;
        scan->repeats = scan->oneStream ? streamCount(code[3]) : code[3] == 0 ? 1u : code[3];
        scan->ungroupedRepeats = scan->repeats;
    }
    scan->afterSkip = scan->oneStream ? afterNothing : afterRun;
    if (scan->skip == 0 && !scan->oneStream) {
        placeRun(scan);
    }
}

/* A stream's carried run placed in the line under way, as much of it as
 * the line holds; a literal's bytes are passed over first. */
static void placeCarried(ImgfilterFileScan* scan) {
    const int64_t room = scan->rowLength - scan->filled;
    const int64_t placed = scan->runBytes < room ? scan->runBytes : room;
    if (scan->runLiteral) {
        scan->placing = placed;
        scan->skip = (uint64_t)placed;
        scan->afterSkip = afterLiteralPlaced;
        return;
    }
    scan->runBytes -= placed;
    scan->filled += placed;
}

static void endSkip(ImgfilterFileScan* scan) {
    const int after = scan->afterSkip;
    scan->afterSkip = afterNothing;
    if (after == afterHeader) {
        startCodes(scan);
    } else if (after == afterRun) {
        placeRun(scan);
    } else if (after == afterLiteralPlaced) {
        scan->runBytes -= scan->placing;
        scan->filled += scan->placing;
    }
}

/* True when the next step needs a byte of the file: the header's, or a
 * code's (outside a stream every step is one; in a stream, when no run
 * is carried into the line). */
static int needsByte(const ImgfilterFileScan* scan) {
    return scan->phase == phaseHeader || !scan->oneStream || scan->runBytes == 0;
}

void imgfilterScanBegin(ImgfilterFileScan* scan) {
    memset(scan, 0, sizeof *scan);
    scan->phase = phaseHeader;
    scan->repeats = 1;
}

void imgfilterScanFeed(ImgfilterFileScan* scan, const uint8_t* bytes, size_t count) {
    size_t at = 0;
    while (scan->phase != phaseDone) {
        if (scan->skip > 0) {
            const uint64_t left = count - at;
            const uint64_t step = scan->skip < left ? scan->skip : left;
            at += (size_t)step;
            scan->skip -= step;
            if (scan->skip > 0) {
                return;
            }
            endSkip(scan);
        } else if (scan->phase == phaseCodes && scan->oneStream &&
                   scan->filled == scan->rowLength) {
            endLine(scan);
        } else if (!needsByte(scan)) {
            placeCarried(scan);
        } else if (at == count) {
            return;
        } else if (scan->phase == phaseHeader) {
            takeHeaderByte(scan, bytes[at++]);
        } else {
            scan->code[scan->codeBytes++] = bytes[at++];
            if (scan->codeBytes == codeLength(scan)) {
                takeCode(scan);
            }
        }
    }
}

const ImgfilterFileFacts* imgfilterScanEnd(ImgfilterFileScan* scan) {
    ImgfilterFileFacts* facts = &scan->facts;
    if (scan->phase == phaseHeader && facts->headBytes >= 16) {
        /* The file ends inside the header: its variant is what the bytes
         * there are show, and it ends in the first line, if any. */
        if (scan->afterSkip != afterHeader) {
            classify(facts);
        }
        facts->endsInLine = facts->lineCount != 0 ? 1 : 0;
    } else if (scan->phase == phaseCodes && readsUngrouped(scan)) {
        facts->ungroupedLines = 1;
        facts->runsPastTheirRow = 0;
    } else if (scan->phase == phaseCodes) {
        facts->endsInLine = scan->lines + 1;
    }
    finishScan(scan);
    return facts;
}

ImgfilterExactGap imgfilterExactHeaderGap(const ImgfilterFileFacts* facts) {
    if (!facts->readable) {
        return imgfilterExactGapNone;
    }
    if (facts->headerWords != 8 && facts->headerWords != 9) {
        return imgfilterExactGapHeaderWords;
    }
    if (facts->planes != 1 && facts->planes != 4 && facts->planes != 8) {
        return imgfilterExactGapPlanes;
    }
    return facts->version != 1 ? imgfilterExactGapVersion : imgfilterExactGapNone;
}

size_t imgfilterExactLoadGaps(const ImgfilterFileFacts* facts,
                              ImgfilterExactGap gaps[imgfilterExactLoadGapsMost]) {
    if (!facts->readable) {
        return 0;
    }
    const int trueColour = imgfilterIsTrueColourLayout(facts->layout);
    const int nineWord = facts->variant == imgfilterHeaderNineWord && trueColour;
    const int packedPlanes = facts->planes == 4 && facts->lineWidth % 8 != 0;
    size_t count = 0;
    if (nineWord) {
        gaps[count++] = imgfilterExactGapNineWordTrueColour;
    }
    if (packedPlanes) {
        gaps[count++] = imgfilterExactGapPackedPlanes;
    }
    if (facts->replicationRecords != 0) {
        gaps[count++] = imgfilterExactGapVerticalReplication;
    }
    /* The rows the scan measured are the complete module's; where the
     * exact module lays a line out otherwise, they are not its rows. Of
     * one row, the row is the whole line; of several, the exact module
     * takes the line's rows as one stretch of bytes. */
    if (facts->runsPastTheirRow != 0 && !nineWord && !packedPlanes) {
        gaps[count++] = facts->planes == 1 || trueColour ? imgfilterExactGapRunPastLine
                                                         : imgfilterExactGapRunPastPlaneRow;
    }
    return count;
}

static int isRunGap(ImgfilterExactGap gap) {
    return gap == imgfilterExactGapRunPastLine || gap == imgfilterExactGapRunPastPlaneRow;
}

ImgfilterExactGap imgfilterExactInfoFailureGap(const ImgfilterFileFacts* facts, int32_t result) {
    return result == fltBadFormat ? imgfilterExactHeaderGap(facts) : imgfilterExactGapNone;
}

/* A run past its line stops the exact module at once, with an overrun;
 * replication and the layouts it reads otherwise make it take the wrong
 * bytes for a line, so that it runs out of codes, or overruns later. */
ImgfilterExactGap imgfilterExactLoadFailureGap(const ImgfilterFileFacts* facts, int32_t result) {
    if ((result != fltReadFailed && result != fltLineOverrun) ||
        (result == fltReadFailed && facts->endsInLine != 0)) {
        return imgfilterExactGapNone;
    }
    ImgfilterExactGap gaps[imgfilterExactLoadGapsMost];
    const size_t count = imgfilterExactLoadGaps(facts, gaps);
    if (count == 0) {
        return imgfilterExactGapNone;
    }
    const int layoutGap = gaps[0] == imgfilterExactGapNineWordTrueColour ||
                          gaps[0] == imgfilterExactGapPackedPlanes;
    if (result == fltLineOverrun && !layoutGap) {
        for (size_t i = 0; i < count; ++i) {
            if (isRunGap(gaps[i])) {
                return gaps[i];
            }
        }
    }
    return gaps[0];
}

/* ---- the words ----------------------------------------------------------- */

/* Text written into a buffer of `size` bytes, cut to fit with its zero,
 * and the length of the whole of it counted. */
typedef struct TextOut {
    char* text;
    size_t size;
    size_t length;
} TextOut;

static void putBytes(TextOut* out, const char* bytes, size_t count) {
    if (out->size > 0 && out->length + 1 < out->size) {
        const size_t room = out->size - 1 - out->length;
        memcpy(out->text + out->length, bytes, count < room ? count : room);
    }
    out->length += count;
}

static void putString(TextOut* out, const char* text) { putBytes(out, text, strlen(text)); }

/* A number in decimal digits. */
static void digitsOf(uint32_t number, char digits[11]) {
    char reversed[10];
    size_t count = 0;
    do {
        reversed[count++] = (char)('0' + number % 10);
        number /= 10;
    } while (number != 0);
    for (size_t i = 0; i < count; ++i) {
        digits[i] = reversed[count - 1 - i];
    }
    digits[count] = '\0';
}

static void putNumber(TextOut* out, uint32_t number) {
    char digits[11];
    digitsOf(number, digits);
    putString(out, digits);
}

/* "a" or "an" before a phrase that begins with a number said in words:
 * "an 8-word", "an 11-word", "an 18000-word", "a 59-word". */
static const char* articleFor(uint32_t number) {
    char digits[11];
    digitsOf(number, digits);
    const size_t count = strlen(digits);
    const int saidWithEleven = (count == 2 || count == 5) && digits[0] == '1' &&
                               (digits[1] == '1' || digits[1] == '8');
    return digits[0] == '8' || saidWithEleven ? "an" : "a";
}

const char* imgfilterHeaderVariantName(ImgfilterHeaderVariant variant) {
    const size_t count = sizeof imgfilterHeaderVariantNames / sizeof imgfilterHeaderVariantNames[0];
    return (size_t)variant < count ? imgfilterHeaderVariantNames[variant]
                                   : imgfilterHeaderVariantNames[imgfilterHeaderExtended];
}

static const char* headerTemplate(const ImgfilterFileFacts* facts) {
    switch (facts->variant) {
        case imgfilterHeaderPlain: return imgfilterPlainHeaderText;
        case imgfilterHeaderNineWord:
            return imgfilterIsTrueColourLayout(facts->layout) ? imgfilterNineWordTrueColourHeaderText
                                                              : imgfilterNineWordHeaderText;
        default: return imgfilterLongerHeaderText;
    }
}

static void putTemplate(TextOut* out, const ImgfilterFileFacts* facts, const char* text);

/* The value of the field `name` (`count` bytes, without its braces). */
static void putField(TextOut* out, const ImgfilterFileFacts* facts, const char* name,
                     size_t count) {
#define FIELD_IS(field) (count == sizeof(field) - 1 && memcmp(name, field, count) == 0)
    if (FIELD_IS("article")) {
        putString(out, articleFor(facts->headerWords));
    } else if (FIELD_IS("header")) {
        putTemplate(out, facts, headerTemplate(facts));
    } else if (FIELD_IS("headerWords")) {
        putNumber(out, facts->headerWords);
    } else if (FIELD_IS("variant")) {
        putString(out, imgfilterHeaderVariantName(facts->variant));
    } else if (FIELD_IS("planes")) {
        putNumber(out, facts->planes);
    } else if (FIELD_IS("version")) {
        putNumber(out, facts->version);
    } else {
        putBytes(out, name - 1, count + 2);  // not a field: as it stands
    }
#undef FIELD_IS
}

static void putTemplate(TextOut* out, const ImgfilterFileFacts* facts, const char* text) {
    const char* at = text;
    for (const char* open = strchr(at, '{'); open != NULL; open = strchr(at, '{')) {
        const char* close = strchr(open, '}');
        if (close == NULL) {
            break;
        }
        putBytes(out, at, (size_t)(open - at));
        putField(out, facts, open + 1, (size_t)(close - open - 1));
        at = close + 1;
    }
    putString(out, at);
}

static size_t endText(TextOut* out) {
    if (out->size > 0) {
        out->text[out->length < out->size ? out->length : out->size - 1] = '\0';
    }
    return out->length;
}

static const char* gapTemplate(ImgfilterExactGap gap) {
    const size_t count = sizeof imgfilterExactGapTexts / sizeof imgfilterExactGapTexts[0];
    for (size_t i = 0; i < count; ++i) {
        if (imgfilterExactGapTexts[i].gap == gap) {
            return imgfilterExactGapTexts[i].text;
        }
    }
    return "";
}

size_t imgfilterExactGapText(const ImgfilterFileFacts* facts, ImgfilterExactGap gap, char* text,
                             size_t size) {
    TextOut out = {text, size, 0};
    putTemplate(&out, facts, gapTemplate(gap));
    return endText(&out);
}

size_t imgfilterHeaderText(const ImgfilterFileFacts* facts, char* text, size_t size) {
    TextOut out = {text, size, 0};
    putTemplate(&out, facts, headerTemplate(facts));
    return endText(&out);
}

// Fuzz target for fltSave of both modules, read back through fltInfo and
// fltLoad: the exact module's one-plane save, then the complete module's
// save of the same request at the depth and with the colours the input
// chooses.
//
// Input: ten option bytes, then the row bytes (used in a cycle).
//
//   bytes 0-1  HostBitmap.width: up to 256, or the full 16 bits (byte 7)
//   byte 2     HostBitmap.height (below 24 for widths above 256)
//   byte 3     HostBitmap.rowOrder (0 to 3; 2 fetches the last row first)
//   byte 4     the byte at offset 10 of the row record: 0 writes rows as
//              delivered, anything else complemented
//   bytes 5-6  HostBitmap.resolution, signed 16 bits, doubled by byte 7
//   byte 7     low 2 bits: 0 no fault, 1 a write returns a wrong count,
//              2 kernelAlloc fails, 3 fetchRow fails; 0x10 creating the
//              file fails; 0x20 a width or height the header cannot hold;
//              0x40 widths up to 65535; 0x80 doubles the resolution
//   byte 8     which write fails and with what count, or which fetch fails
//              and with what result
//   byte 9     what prepareRows returns, and the read buffer of the read-back;
//              bits 5-7 the complete save's depth: 1, 2, 4, 8, 24, 1, 2, 4
//   bytes 4-5  also the complete save's colour count, modulo 2^depth + 2
//              (one more than the depth has values is refused)
//
// The exact module's output is checked byte for byte against an encoding made by
// the format's rules, for the limits of every code, for the writes and the
// file left on every way out, for the order of the host routines (releaseRows
// exactly once, last), and a saved file must load back to the fetched rows.
// The complete module's save is checked for its refusals, its result and
// release order on every way out, and its file loaded back through the
// complete reader to the fetched pixels and the host's colours.
//
// The save keeps its own host routines rather than a host::SaveSession: it
// checks every argument the module passes them (the hostBlock it re-reads
// before each fetch, the row state, the host parameters, the counts). The
// read-back is a plain host's probe and load session.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "filter/records.h"
#include "fuzz/strict_kernel.h"
#include "host/session.h"
#include "reader/load_driver.h"
#include "reader/probe.h"
#include "reader/reading_profile.h"
#include "tests/support/references.h"
#include "writer/complete_save_driver.h"

namespace imgfilter::fuzzing {
namespace {

constexpr size_t optionBytes = 10;
constexpr size_t blockSize = 32768;

enum class Fault { none, write, allocation, fetch };

struct SaveOptions {
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowOrder = 0;
    uint8_t polarityByte = 0;
    int32_t resolution = 0;
    Fault fault = Fault::none;
    bool failCreate = false;
    bool outOfRange = false;
    int failingWrite = 0;  // 1-based
    int wrongCountKind = 0;
    int failingFetch = 0;  // 0-based, in fetch order
    int32_t fetchFailure = 0;
    int32_t prepareResult = 1;
    uint32_t readBackBufferSize = 4096;
};

SaveOptions parseOptions(const uint8_t* o) {
    static constexpr int32_t prepareResults[8] = {1, 1, 1, 1, 2, 5, 0, -3};
    static constexpr int32_t fetchFailures[4] = {0, 2, -3, -5};
    static constexpr uint32_t readBackSizes[4] = {17, 29, 509, 4096};
    SaveOptions options;
    const int32_t wide = (o[0] << 8) | o[1];
    // Wide bitmaps get few rows, which still fill several output buffers,
    // so that a run stays fast.
    options.width = (o[7] & 0x40) != 0 ? wide : wide % 257;
    options.height = options.width > 256 ? o[2] % 24 : o[2];
    options.rowOrder = o[3] % 4;
    options.polarityByte = o[4];
    options.resolution = static_cast<int16_t>(static_cast<uint16_t>((o[5] << 8) | o[6])) * ((o[7] & 0x80) != 0 ? 2 : 1);
    options.fault = static_cast<Fault>(o[7] & 3);
    options.failCreate = (o[7] & 0x10) != 0;
    options.outOfRange = (o[7] & 0x20) != 0;
    options.failingWrite = 1 + (o[8] >> 5);
    options.wrongCountKind = o[8] & 7;
    options.failingFetch = o[8] & 0x3F;
    options.fetchFailure = fetchFailures[o[8] >> 6];
    options.prepareResult = prepareResults[o[9] % 8];
    options.readBackBufferSize = readBackSizes[(o[9] >> 3) % 4];
    if (options.outOfRange) {
        // One side the header cannot describe.
        if ((o[2] & 1) != 0) {
            options.height = -1 - o[2];
        } else {
            options.width = 65536 + wide;
        }
    }
    return options;
}

int32_t wrongCount(int kind, uint32_t count) {
    const int32_t c = static_cast<int32_t>(count);
    switch (kind) {
        case 0: return c == 0 ? 1 : 0;
        case 1: return -1;
        case 2: return c - 1;
        case 3: return c + 1;
        case 4: return c == 0 ? -7 : c / 2;
        case 5: return c == 1 ? 2 : 1;
        case 6: return c == 100 ? 99 : 100;
        default: return c == 32767 ? 32766 : 32767;
    }
}

// Checks that codes obey the limits of the encoder and decode to exactly
// `lines` lines of `length` bytes each.
void checkLimits(const uint8_t* codes, size_t size, int32_t lines, int32_t length) {
    size_t at = 0;
    for (int32_t y = 0; y < lines; ++y) {
        int32_t n = 0;
        while (n < length) {
            require(at < size, "the codes end before the last row");
            const uint8_t code = codes[at++];
            if (code == 0x00) {
                require(at + 1 < size, "a pattern run cut short");
                const uint8_t k = codes[at];
                const uint8_t value = codes[at + 1];
                require(k != 0, "a line-repeat record was written");
                require(k >= 2 && k <= 127, "a pattern run outside 2 to 127");
                require(value != 0x00 && value != 0xFF, "a pattern run of 0x00 or 0xFF");
                at += 2;
                n += k;
            } else if (code == 0x80) {
                require(at < size, "a literal run cut short");
                const uint8_t k = codes[at++];
                require(k >= 1 && k <= 126, "a literal run outside 1 to 126");
                at += k;
                n += k;
            } else {
                const int k = code & 0x7F;
                require(k >= 2, "a solid run of one byte");
                n += k;
            }
            require(n <= length, "a code crosses the end of its row");
        }
    }
    require(at == size, "bytes after the last row");
}

const host::EntryPoints module{&fltInfo, &fltLoad, &fltSave};

// The host's side of a save.
struct Host {
    const InstrumentedKernel* kernel = nullptr;
    const SaveOptions* options = nullptr;
    const uint8_t* rowBytes = nullptr;
    size_t rowByteCount = 0;
    HostBitmap* bitmap = nullptr;
    FltSaveRequest* request = nullptr;
    std::vector<uint8_t> rowBuffer;  // exactly one row, so a read past it shows
    uint8_t record[16] = {};
    uintptr_t state = 0x57A7Eu;
    int32_t depth = 1;  // of the save under way
    int32_t rowLength = 0;
    int fetches = 0;
    int releases = 0;
    std::vector<int32_t> fetchedRows;
    std::vector<std::vector<uint8_t>> rows;  // as delivered, in fetch order
    std::vector<size_t> emittedBeforeFetch;  // codes emitted before each fetch, by the reference
    // One letter per kernel call (strict_kernel.h) and per host routine in
    // upper case (P prepare, F fetch, R release), in order.
    std::string events;
    size_t callsSeen = 0;

    void note(char routine) {
        catchUp();
        events += routine;
    }
    void catchUp() {
        events += callLetters(*kernel, callsSeen);
        callsSeen = kernel->calls().size();
    }
};

Host* currentHost = nullptr;

void rowBytesOf(const Host& host, int32_t row, uint8_t* into) {
    for (int32_t i = 0; i < host.rowLength; ++i) {
        const size_t at = static_cast<size_t>(row) * static_cast<size_t>(host.rowLength) + static_cast<size_t>(i);
        into[i] = host.rowByteCount == 0 ? static_cast<uint8_t>(row) : host.rowBytes[at % host.rowByteCount];
    }
}

int32_t IMGFILTER_CDECL prepareRows(HostBitmap* bitmap, uintptr_t* rowState, int32_t depth, uintptr_t* hostBlock,
                                    uint8_t** rowBuffer, int32_t count, uintptr_t hostParam1, uintptr_t hostParam2,
                                    uint8_t** rowRecord) {
    Host& host = *currentHost;
    host.note('P');
    require(bitmap == host.bitmap && depth == host.depth && count == 1, "prepareRows' arguments");
    require(hostBlock == &host.request->hostBlock, "prepareRows got another hostBlock address");
    require(hostParam1 == host.request->hostParam1 && hostParam2 == host.request->hostParam2,
            "prepareRows' parameters");
    *rowState = host.state;
    *rowBuffer = host.rowBuffer.empty() ? nullptr : host.rowBuffer.data();
    *rowRecord = host.record;
    *hostBlock = 0xB10C0000u;  // fetchRow must see the value as it now is
    return host.options->prepareResult;
}

int32_t IMGFILTER_CDECL fetchRow(HostBitmap* bitmap, uintptr_t rowState, uint8_t* rowBuffer, int32_t rowIndex,
                                 int32_t count, uintptr_t hostBlock, uintptr_t hostParam1, uintptr_t hostParam2,
                                 uint8_t* rowRecord) {
    Host& host = *currentHost;
    host.note('F');
    require(bitmap == host.bitmap && rowState == host.state && count == 1, "fetchRow's arguments");
    require(rowBuffer == (host.rowBuffer.empty() ? nullptr : host.rowBuffer.data()) && rowRecord == host.record,
            "fetchRow got other buffers");
    require(hostBlock == 0xB10C0000u + static_cast<uintptr_t>(host.fetches), "fetchRow got a stale hostBlock");
    require(hostParam1 == host.request->hostParam1 && hostParam2 == host.request->hostParam2, "fetchRow's parameters");
    const bool bottomUp = host.options->rowOrder == fltRowOrderBottomUp;
    const int32_t want = bottomUp ? host.options->height - 1 - host.fetches : host.fetches;
    require(rowIndex == want, "rows fetched out of order");
    const int nth = host.fetches++;
    host.request->hostBlock = 0xB10C0000u + static_cast<uintptr_t>(host.fetches);
    if (host.options->fault == Fault::fetch && nth == host.options->failingFetch &&
        host.options->fetchFailure != fltOk) {
        return host.options->fetchFailure;
    }
    rowBytesOf(host, rowIndex, host.rowBuffer.data());
    host.fetchedRows.push_back(rowIndex);
    return fltOk;
}

int32_t IMGFILTER_CDECL releaseRows(HostBitmap* bitmap, uintptr_t* rowState, uintptr_t* hostBlock, uint8_t** rowBuffer,
                                    uint8_t** rowRecord) {
    Host& host = *currentHost;
    host.note('R');
    ++host.releases;
    require(bitmap == host.bitmap && hostBlock == &host.request->hostBlock, "releaseRows' arguments");
    require(rowState != nullptr && rowBuffer != nullptr && rowRecord != nullptr, "releaseRows got null addresses");
    return 77;  // ignored
}

// The lines a load of the saved file delivers, in the read-back's buffer
// size; aborts unless it loads one line for each row fetched.
std::vector<std::vector<uint8_t>> loadedLines(host::LoadSession& load, const SaveOptions& o, const Host& host) {
    load.setReadBufferSize(o.readBackBufferSize);
    std::vector<std::vector<uint8_t>> lines;
    const int32_t loaded = load.run([&lines](const host::DeliveredLine& line) {
        lines.emplace_back(line.bytes, line.bytes + line.size);
        return fltOk;
    });
    require(loaded == fltOk, "a saved file does not load");
    require(lines.size() == host.rows.size(), "a saved file loads a different number of lines");
    return lines;
}

// Read-back: the lines of a saved file, through the module's own reader.
void checkReadBack(const SaveOptions& o, const Host& host, size_t size) {
    FltFileInfo info{};
    const int32_t probed = host::probeFile(module, outputName, info);
    if (size < 20) {
        require(probed == fltReadFailed, "fltInfo on a saved file of fewer than 20 bytes");
        return;  // the loader would need fltInfo's record
    }
    require(probed == fltOk, "fltInfo rejects a saved file");
    require(info.width == o.width && info.height == o.height && info.bitsPerPixel == 1, "saved size or depth");
    const int32_t r = o.resolution == 0 ? 150 : o.resolution;
    const uint32_t pixelSize = static_cast<uint16_t>((r / 2 + 25400) / r);
    const int32_t dpi = pixelSize == 0 ? 150 : static_cast<int32_t>((pixelSize / 2 + 25400) / pixelSize);
    require(info.xResolution == dpi && info.yResolution == dpi, "saved resolution");

    host::LoadSession load(module, outputName, info, 1);
    const std::vector<std::vector<uint8_t>> lines = loadedLines(load, o, host);
    for (const auto& line : lines) {
        require(line.size() == static_cast<size_t>(host.rowLength), "a saved row loads back at another length");
    }
    const std::vector<std::vector<uint8_t>>& back = lines;
    const bool complemented = o.polarityByte != 0;
    for (size_t y = 0; y < back.size(); ++y) {
        for (int32_t i = 0; i < host.rowLength; ++i) {
            const uint8_t delivered = host.rows[y][static_cast<size_t>(i)];
            const uint8_t want = complemented ? static_cast<uint8_t>(0xFF - delivered) : delivered;
            require(back[y][static_cast<size_t>(i)] == want, "a saved row loads back differently");
        }
    }
}

// True when `part` is the first part.size() bytes of `whole`.
bool startsWith(const std::vector<uint8_t>& whole, const std::vector<uint8_t>& part) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

size_t countOf(const std::string& events, char letter) {
    size_t n = 0;
    for (char c : events) {
        n += c == letter ? 1 : 0;
    }
    return n;
}

// The records and the host of one save of the options' picture at
// `depth`, rows of `rowLength` bytes, with `colourCount` of `colours` as
// the bitmap's palette when given (else the junk of the rest of the
// bitmap). Made in place: the host and the records point at each other.
struct SaveRun {
    SaveRun(const uint8_t* data, size_t size, const SaveOptions& o, const InstrumentedKernel& k, int32_t depth,
            int32_t rowLength, const std::vector<PaletteEntry>* colours = nullptr, int32_t colourCount = 0) {
        std::memset(&bitmap, 0x3C, sizeof bitmap);
        bitmap.width = o.width;
        bitmap.height = o.height;
        bitmap.rowOrder = o.rowOrder;
        bitmap.resolution = o.resolution;
        if (colours != nullptr) {
            bitmap.colorCount = colourCount;
            bitmap.palette = colourCount > 0 ? reinterpret_cast<uintptr_t>(colours->data()) : 0;
        }
        std::memcpy(&bitmapBefore, &bitmap, sizeof bitmap);

        std::memset(&request, 0x6B, sizeof request);
        request.fileName = outputName;
        request.bitmap = &bitmap;
        request.bitsPerPixel = depth;
        request.hostBlock = 0x1111u;
        request.hostParam1 = 0xAAAA0001u;
        request.hostParam2 = 0xAAAA0002u;
        request.prepareRows = &prepareRows;
        request.releaseRows = &releaseRows;
        request.fetchRow = &fetchRow;

        host.kernel = &k;
        host.options = &o;
        host.rowBytes = data + optionBytes;
        host.rowByteCount = size - optionBytes;
        host.bitmap = &bitmap;
        host.request = &request;
        host.depth = depth;
        host.rowLength = rowLength;
        host.rowBuffer.resize(static_cast<size_t>(rowLength));
        host.rowBuffer.shrink_to_fit();
        host.record[fltRowRecordPolarityOffset] = o.polarityByte;
        currentHost = &host;
    }
    SaveRun(const SaveRun&) = delete;
    SaveRun& operator=(const SaveRun&) = delete;

    HostBitmap bitmap;
    HostBitmap bitmapBefore;
    FltSaveRequest request;
    Host host;
};

// The exact module's save (fltSave of the tests' entry points), checked
// byte for byte against the encoding by the format's rules.
void checkExactSave(const uint8_t* data, size_t size, const SaveOptions& o) {
    InstrumentedKernel k(strictPolicy());
    if (o.failCreate) {
        k.failCall(CallKind::open, 1);  // the save's one open creates the file
    }

    SaveRun run(data, size, o, k, 1, o.width > 0 ? (o.width + 7) / 8 : 0);
    const HostBitmap& bitmap = run.bitmap;
    const FltSaveRequest& request = run.request;
    Host& host = run.host;

    // The file the rules give, and how many code bytes precede each fetch.
    std::vector<uint8_t> reference;
    std::vector<size_t> beforeFetch;
    const bool complemented = o.polarityByte != 0;
    if (!o.outOfRange) {
        reference.assign(16, 0);
        const int32_t r = o.resolution == 0 ? 150 : o.resolution;
        const auto pixelSize = static_cast<uint16_t>((r / 2 + 25400) / r);
        // clang-format off
        const uint8_t head[16] = {0, 1, 0, 8, 0, 1, 0, 1,
                                  static_cast<uint8_t>(pixelSize >> 8), static_cast<uint8_t>(pixelSize),
                                  static_cast<uint8_t>(pixelSize >> 8), static_cast<uint8_t>(pixelSize),
                                  static_cast<uint8_t>(o.width >> 8), static_cast<uint8_t>(o.width),
                                  static_cast<uint8_t>(o.height >> 8), static_cast<uint8_t>(o.height)};
        // clang-format on
        std::memcpy(reference.data(), head, 16);
        std::vector<uint8_t> row(static_cast<size_t>(host.rowLength));
        for (int32_t i = 0; i < o.height; ++i) {
            beforeFetch.push_back(reference.size());
            const int32_t index = o.rowOrder == fltRowOrderBottomUp ? o.height - 1 - i : i;
            rowBytesOf(host, index, row.data());
            imgfilter::references::appendRowCodes(row.data(), host.rowLength, complemented, reference);
        }
    }
    const size_t fullWrites = reference.size() / blockSize;
    if (o.fault == Fault::allocation) {
        k.failAllocation(1);
    }
    int32_t faultCount = 0;
    int injectedWrite = 0;
    if (o.fault == Fault::write) {
        injectedWrite = o.failingWrite;
        const uint32_t asked = static_cast<size_t>(o.failingWrite) <= fullWrites
                                   ? static_cast<uint32_t>(blockSize)
                                   : static_cast<uint32_t>(reference.size() % blockSize);
        faultCount = wrongCount(o.wrongCountKind, asked);
        k.writeResult(o.failingWrite, faultCount);
    }

    const int32_t result = fltSave(&run.request);

    host.catchUp();
    checkCalls(k, 0, injectedWrite);
    checkReleased(k);
    const auto& output = k.file(outputName);
    require(std::memcmp(&bitmap, &run.bitmapBefore, sizeof bitmap) == 0, "fltSave wrote into HostBitmap");
    require(request.fileName == outputName && request.bitsPerPixel == 1 && request.prepareRows == &prepareRows &&
                request.fetchRow == &fetchRow,
            "fltSave wrote into its request");
    const std::string& events = host.events;
    if (o.outOfRange) {
        require(result != fltOk, "a size the header cannot hold was saved");
        require(output.empty(), "a refused save wrote a file");
        require(events.find('P') == std::string::npos || (host.releases == 1 && events.back() == 'R'),
                "a refused save left the row conversion open");
        return;
    }
    require(host.releases == 1 && !events.empty() && events.back() == 'R', "releaseRows not called once, last");
    require(countOf(events, 'P') == 1 && events.front() == 'P', "prepareRows not called once, first");
    if (o.prepareResult < 1) {
        require(result == o.prepareResult && events == "PR", "a failed prepareRows");
        return;
    }
    if (o.failCreate) {
        require(result == fltCreateFailed && events == "PoR", "a failed create");
        return;
    }
    if (o.fault == Fault::allocation) {
        require(result == fltNoMemory && events == "PoacR" && output.empty(), "a failed allocation");
        return;
    }
    require(events.size() >= 3 && events.compare(events.size() - 3, 3, "fcR") == 0,
            "the buffer, the file and the rows released out of order");

    const bool fetchFails = o.fault == Fault::fetch && o.failingFetch < o.height && o.fetchFailure != fltOk;
    if (fetchFails) {
        require(result == o.fetchFailure, "fetchRow's failure not passed on");
        const size_t blocks = beforeFetch[static_cast<size_t>(o.failingFetch)] / blockSize;
        require(output.size() == blocks * blockSize && startsWith(reference, output),
                "the file after a failed fetch holds other than the whole blocks before it");
        require(host.fetches == o.failingFetch + 1 && callCount(k, CallKind::write) == static_cast<int>(blocks),
                "fetches or writes after a failed fetch");
        return;
    }
    const bool writeFails = o.fault == Fault::write && static_cast<size_t>(o.failingWrite) <= fullWrites + 1;
    if (writeFails) {
        require(result == fltWriteFailed, "a wrong write count not reported");
        const size_t asked =
            static_cast<size_t>(o.failingWrite) <= fullWrites ? blockSize : reference.size() % blockSize;
        const size_t stored =
            faultCount > 0 ? (static_cast<size_t>(faultCount) < asked ? static_cast<size_t>(faultCount) : asked) : 0;
        const size_t expectedSize = static_cast<size_t>(o.failingWrite - 1) * blockSize + stored;
        require(output.size() == expectedSize && startsWith(reference, output), "the file after a failed write");
        require(callCount(k, CallKind::write) == o.failingWrite, "writes after a failed write");
        // No row is fetched after the write that failed.
        const size_t lastWrite = events.rfind('w');
        require(events.find('F', lastWrite) == std::string::npos, "a row fetched after a failed write");
        return;
    }
    require(result == fltOk, "a save without faults failed");
    require(host.fetches == o.height, "not every row fetched");
    require(output == reference, "the saved file differs from the encoding by the rules");
    require(callCount(k, CallKind::write) == static_cast<int>(fullWrites) + 1, "the number of writes");
    checkLimits(output.data() + 16, output.size() - 16, o.height, host.rowLength);
    for (int32_t index : host.fetchedRows) {
        std::vector<uint8_t> row(static_cast<size_t>(host.rowLength));
        rowBytesOf(host, index, row.data());
        host.rows.push_back(row);
    }
    checkReadBack(o, host, output.size());
    checkReleased(k);
}

// ---- the complete module's save ---------------------------------------------

// Byte 9's top three bits choose the depth of the complete module's save;
// bytes 4 and 5 (as one number) its colour count, up to one more than the
// depth has values (a refusal).
constexpr int32_t completeDepths[8] = {1, 2, 4, 8, 24, 1, 2, 4};

int32_t IMGFILTER_CDECL completeInfo(FltInfoRequest* request) { return probeFile<completeProfile>(request); }
int32_t IMGFILTER_CDECL completeLoad(FltLoadRequest* request) { return loadFile<completeProfile>(request); }
const host::EntryPoints completeModule{&completeInfo, &completeLoad, nullptr};

uint32_t pixelValue(const std::vector<uint8_t>& row, int32_t depth, int32_t x) {
    const int32_t bit = x * depth;
    return (row[static_cast<size_t>(bit / 8)] >> (8 - depth - bit % 8)) & ((1u << depth) - 1u);
}

bool sameColour(const PaletteEntry& a, const PaletteEntry& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// A saved file loads back through the complete reader to the fetched rows'
// pixels, and its palette to the host's colours (the missing ones black; a
// 1-bit save without colours white and black as written).
void checkCompleteReadBack(const SaveOptions& o, const Host& host, const std::vector<PaletteEntry>& colours) {
    const int32_t depth = host.depth;
    const int32_t delivered = depth == 2 ? 4 : depth;
    FltFileInfo info{};
    require(host::probeFile(completeModule, outputName, info) == fltOk, "the complete probe rejects a saved file");
    require(info.width == o.width && info.height == o.height && info.bitsPerPixel == delivered,
            "saved size or depth, read back");
    host::LoadSession load(completeModule, outputName, info, delivered);
    const std::vector<std::vector<uint8_t>> lines = loadedLines(load, o, host);
    const bool complemented = depth == 1 && o.polarityByte != 0;
    if (depth != 24) {
        const std::vector<PaletteEntry>& back = load.palette();
        const uint32_t values = 1u << depth;
        require(back.size() >= values, "a saved palette loads back short");
        for (uint32_t v = 0; v < values; ++v) {
            PaletteEntry want{0, 0, 0, 0};
            uint32_t written = v;
            if (colours.empty() && depth == 1) {
                want = v == 0 ? PaletteEntry{255, 255, 255, 0} : want;
            } else {
                want = v < colours.size() ? colours[v] : want;
                written = complemented ? v ^ 1u : v;
            }
            require(sameColour(back[written], want), "a saved colour loads back otherwise");
        }
    }
    for (size_t y = 0; y < lines.size(); ++y) {
        if (depth == 24) {
            require(lines[y] == host.rows[y], "a saved true-colour row loads back differently");
            continue;
        }
        for (int32_t x = 0; x < o.width; ++x) {
            const uint32_t want = pixelValue(host.rows[y], depth, x) ^ (complemented ? 1u : 0u);
            require(pixelValue(lines[y], delivered, x) == want, "a saved pixel loads back differently");
        }
    }
}

// The complete module's save of the same picture at another depth, with
// the host's colours: every refusal and way out, then the file read back.
void checkCompleteSave(const uint8_t* data, size_t size, const SaveOptions& o) {
    const int32_t depth = completeDepths[data[9] >> 5];
    const int32_t values = depth == 24 ? 0 : 1 << depth;
    const int32_t colourCount = depth == 24 ? 0 : ((data[4] << 8) | data[5]) % (values + 2);
    std::vector<PaletteEntry> colours;
    for (int32_t i = 0; i < colourCount && i < values; ++i) {
        const size_t at = static_cast<size_t>(3 * i);
        auto byteAt = [&](size_t k) { return size > optionBytes ? data[optionBytes + (at + k) % (size - optionBytes)] : static_cast<uint8_t>(at + k); };
        colours.push_back(PaletteEntry{byteAt(0), byteAt(1), byteAt(2), 0});
    }
    InstrumentedKernel k(strictPolicy());
    if (o.failCreate) {
        k.failCall(CallKind::open, 1);
    }
    if (o.fault == Fault::allocation) {
        k.failAllocation(1);
    }
    int injectedWrite = 0;
    if (o.fault == Fault::write) {
        // A wrong count for a full buffer; the final write may happen to be
        // given what it asks.
        injectedWrite = o.failingWrite;
        k.writeResult(o.failingWrite, wrongCount(o.wrongCountKind, static_cast<uint32_t>(blockSize)));
    }

    const int32_t rowLength = o.outOfRange ? 0 : static_cast<int32_t>(host::savedRowBytes(depth, o.width));
    SaveRun run(data, size, o, k, depth, rowLength, &colours, colourCount);
    Host& host = run.host;

    const int32_t result = saveCompleteFile(&run.request);

    host.catchUp();
    checkCalls(k, 0, injectedWrite);
    checkReleased(k);
    require(std::memcmp(&run.bitmap, &run.bitmapBefore, sizeof run.bitmap) == 0,
            "the complete save wrote into HostBitmap");
    const std::string& events = host.events;
    const bool refused = o.outOfRange || colourCount > values;
    if (refused) {
        require(result == (o.outOfRange ? fltBadFormat : fltBadDepth) && events.empty() && !k.hasFile(outputName),
                "a refused complete save touched something");
        return;
    }
    require(host.releases == 1 && events.front() == 'P' && events.back() == 'R',
            "prepareRows first and releaseRows last, once each");
    if (o.prepareResult < 1 || o.failCreate) {
        require(result == (o.prepareResult < 1 ? o.prepareResult : fltCreateFailed) &&
                    events == (o.prepareResult < 1 ? "PR" : "PoR"),
                "a failed prepareRows or create in the complete save");
        return;
    }
    if (result == fltNoMemory) {
        // Injected, or more than the kernel's cap (the widest true colour).
        const auto allocs = k.callsOf(CallKind::alloc);
        require(events == "PoacR" && allocs.size() == 1 &&
                    (o.fault == Fault::allocation || allocs[0].size > allocationCap),
                "a failed allocation in the complete save");
        return;
    }
    require(events.compare(events.size() - 3, 3, "fcR") == 0, "the complete save released out of order");
    if (o.fault == Fault::fetch && o.failingFetch < o.height && o.fetchFailure != fltOk) {
        require(result == o.fetchFailure && host.fetches == o.failingFetch + 1,
                "a failed fetch in the complete save");
        return;
    }
    if (result == fltWriteFailed) {
        require(o.fault == Fault::write && callCount(k, CallKind::write) == o.failingWrite &&
                    events.find('F', events.rfind('w')) == std::string::npos,
                "a failed write in the complete save");
        return;
    }
    require(result == fltOk && host.fetches == o.height, "a complete save without faults failed");
    for (int32_t index : host.fetchedRows) {
        std::vector<uint8_t> row(static_cast<size_t>(host.rowLength));
        rowBytesOf(host, index, row.data());
        host.rows.push_back(row);
    }
    checkCompleteReadBack(o, host, colours);
    checkReleased(k);
}
}  // namespace
}  // namespace imgfilter::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace imgfilter::fuzzing;
    if (size < optionBytes) {
        return 0;
    }
    const SaveOptions o = parseOptions(data);
    checkExactSave(data, size, o);
    checkCompleteSave(data, size, o);
    return 0;
}

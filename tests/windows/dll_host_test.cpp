// A Windows host for imgfilter.dll, run under wine: it loads the DLL with
// LoadLibrary as the imaging kernel does, binds the entry points by ordinal
// and by name, and probes, loads and saves real files through the stand-in
// OSMIDE.dll that the DLL imports. The records and routines whose layout
// and calling convention are the point are built here by hand; the other
// loads and saves go through the host library's sessions, some with an
// in-memory kernel that OSMIDE.dll serves the DLL's kernel calls by. With
// --complete it loads imgfilter-complete.dll instead, checks the same
// exports and calling conventions, decodes files only the complete
// reading profile reads and saves the sample pictures at every depth
// (tests/support/save_samples.h) to the bytes the Linux library writes.
// Self-contained: it prints one line per failed check and closes with
// "N passed, M failed"; the exit status is 0 only when every case passed.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "filter/records.h"
#include "host/kernel/imgkernel.h"
#include "host/session.h"
#include "tests/support/instrumented_kernel.h"
#include "tests/support/save_samples.h"

namespace {

HMODULE filterModule = nullptr;
int caseFailures = 0;

void fail(const char* file, int line, const char* text) {
    std::printf("  %s:%d: check failed: %s\n", file, line, text);
    ++caseFailures;
}

void failEqual(const char* file, int line, const char* text, long long actual, long long expected) {
    std::printf("  %s:%d: check failed: %s (got %lld, expected %lld)\n", file, line, text, actual, expected);
    ++caseFailures;
}

#define CHECK(condition)                          \
    do {                                          \
        if (!(condition)) {                       \
            fail(__FILE__, __LINE__, #condition); \
        }                                         \
    } while (0)

#define CHECK_EQ(actual, expected)                                                               \
    do {                                                                                         \
        const long long checkActual = static_cast<long long>(actual);                            \
        const long long checkExpected = static_cast<long long>(expected);                        \
        if (checkActual != checkExpected) {                                                      \
            failEqual(__FILE__, __LINE__, #actual " == " #expected, checkActual, checkExpected); \
        }                                                                                        \
    } while (0)

#define CHECK_BYTES(actual, expected, count)                                            \
    do {                                                                                \
        if (std::memcmp((actual), (expected), (count)) != 0) {                          \
            fail(__FILE__, __LINE__, "bytes of " #actual " equal " #expected);          \
            dumpBytes("got     ", reinterpret_cast<const uint8_t*>(actual), (count));   \
            dumpBytes("expected", reinterpret_cast<const uint8_t*>(expected), (count)); \
        }                                                                               \
    } while (0)

void dumpBytes(const char* label, const uint8_t* bytes, size_t count) {
    std::printf("    %s:", label);
    for (size_t i = 0; i < count && i < 64; ++i) {
        std::printf(" %02X", bytes[i]);
    }
    std::printf("%s\n", count > 64 ? " ..." : "");
}

// GetProcAddress gives a FARPROC; going through void (*)() keeps the cast
// between function types explicit.
template <typename Function>
Function entryAt(const char* nameOrOrdinal) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(filterModule, nameOrOrdinal)));
}

using InfoEntry = int32_t(IMGFILTER_CDECL*)(FltInfoRequest*);
using LoadEntry = int32_t(IMGFILTER_CDECL*)(FltLoadRequest*);
using SaveEntry = int32_t(IMGFILTER_CDECL*)(FltSaveRequest*);
// DllMain is not declared by the public header; the loader calls it with
// __stdcall (WINAPI).
using LibraryEntry = int32_t(WINAPI*)(void*, uint32_t, void*);

InfoEntry infoEntry() { return entryAt<InfoEntry>(MAKEINTRESOURCEA(100)); }
LoadEntry loadEntry() { return entryAt<LoadEntry>(MAKEINTRESOURCEA(101)); }
SaveEntry saveEntry() { return entryAt<SaveEntry>(MAKEINTRESOURCEA(102)); }
// The three entry points, bound by ordinal, for the host library's sessions.
imgfilter::host::EntryPoints moduleEntries() { return {infoEntry(), loadEntry(), saveEntry()}; }

// Pushes the three arguments (first, second, 0) and calls the routine, then
// reports how far the stack pointer moved across the call: 0 when the
// routine removed its arguments (__stdcall), -12 when it left them to the
// caller (__cdecl).
int32_t callMeasuringStack(void* routine, uint32_t first, uint32_t second, int32_t* stackMoved) {
    int32_t result;
    int32_t moved;
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "pushl $0\n\t"
        "pushl %%edi\n\t"
        "pushl %%eax\n\t"
        "call *%%ebx\n\t"
        "movl %%esp, %%edi\n\t"
        "subl %%esi, %%edi\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(result), "=D"(moved)
        : "0"(first), "1"(second), "b"(routine)
        : "esi", "ecx", "edx", "memory", "cc");
    *stackMoved = moved;
    return result;
}

void* entryAddress(const char* nameOrOrdinal) {
    return reinterpret_cast<void*>(GetProcAddress(filterModule, nameOrOrdinal));
}

bool writeWholeFile(const char* name, const uint8_t* bytes, size_t count) {
    FILE* file = std::fopen(name, "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes, 1, count, file) == count;
    return std::fclose(file) == 0 && written;
}

// Reads up to capacity bytes; returns the file's length, or -1.
long readWholeFile(const char* name, uint8_t* bytes, size_t capacity) {
    FILE* file = std::fopen(name, "rb");
    if (file == nullptr) {
        return -1;
    }
    const size_t got = std::fread(bytes, 1, capacity, file);
    const bool atEnd = std::fgetc(file) == EOF;
    std::fclose(file);
    return atEnd ? static_cast<long>(got) : -1;
}

// An IMG header of 8 words (16 bytes) or 9 words (18 bytes).
size_t putHeader(uint8_t* out, int headerWords, int planes, int patternLength, int pixelWidth, int pixelHeight,
                 int width, int height) {
    const int words[9] = {1, headerWords, planes, patternLength, pixelWidth, pixelHeight, width, height, 0xFFFF};
    for (int i = 0; i < headerWords; ++i) {
        out[2 * i] = static_cast<uint8_t>(words[i] >> 8);
        out[2 * i + 1] = static_cast<uint8_t>(words[i]);
    }
    return static_cast<size_t>(2 * headerWords);
}

// fltInfo on a file opened through the stand-in kernel, as the host does.
int32_t probeFile(const char* name, FltFileInfo* info) {
    return imgfilter::host::probeFile(moduleEntries(), name, *info);
}

// ---- exports -------------------------------------------------------------

void testExportsByOrdinalAndName() {
    struct Export {
        int ordinal;
        const char* name;
    };
    const Export exports[] = {{1, "DllMain"}, {100, "fltInfo"}, {101, "fltLoad"}, {102, "fltSave"}};
    for (const Export& entry : exports) {
        void* byOrdinal = entryAddress(MAKEINTRESOURCEA(entry.ordinal));
        CHECK(byOrdinal != nullptr);
        CHECK(byOrdinal == entryAddress(entry.name));
    }
    CHECK(entryAddress("fltInfo") != entryAddress("fltLoad"));
    for (const int empty : {2, 3, 50, 98, 99, 103}) {
        CHECK(entryAddress(MAKEINTRESOURCEA(empty)) == nullptr);
    }
    // DllMain appears under its plain name only, not as the decorated symbol.
    CHECK(entryAddress("DllMain@12") == nullptr);
    CHECK(entryAddress("_DllMain@12") == nullptr);
}

// ---- probe ---------------------------------------------------------------

void testProbe() {
    struct Case {
        const char* what;
        int headerWords, planes, pixelWidth, pixelHeight, width, height;
        size_t fileLength;
        int32_t result;
        uint32_t sizeInBytes;
        int32_t xResolution, yResolution;
    };
    const Case cases[] = {
        {"1 plane 64 x 48", 8, 1, 85, 169, 64, 48, 20, fltOk, 384, 299, 150},
        {"9-word header, 4 planes 17 x 3", 9, 4, 0, 1, 17, 3, 40, fltOk, 36, 150, 25400},
        {"8 planes 65535 x 65535", 8, 8, 50800, 50801, 65535, 65535, 20, fltOk, 65536u * 65535u, 1, 0},
        {"2 planes", 8, 2, 85, 85, 8, 8, 20, fltBadFormat, 0, 0, 0},
        {"header alone, 16 bytes", 8, 1, 85, 85, 8, 0, 16, fltReadFailed, 0, 0, 0},
    };
    for (const Case& c : cases) {
        uint8_t file[40] = {};
        putHeader(file, c.headerWords, c.planes, 1, c.pixelWidth, c.pixelHeight, c.width, c.height);
        CHECK(writeWholeFile("probe.img", file, c.fileLength));

        FltFileInfo info;
        std::memset(&info, 0xA5, sizeof info);
        FltFileInfo untouched;
        std::memcpy(&untouched, &info, sizeof info);
        const int32_t result = probeFile("probe.img", &info);
        std::printf("  probe: %s\n", c.what);
        CHECK_EQ(result, c.result);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
        const auto* before = reinterpret_cast<const uint8_t*>(&untouched);
        if (c.result != fltOk) {
            CHECK_BYTES(bytes, before, sizeof info);
            continue;
        }
        CHECK_EQ(info.format, fltFormatImg);
        CHECK_EQ(info.width, c.width);
        CHECK_EQ(info.height, c.height);
        CHECK_EQ(info.bitsPerPixel, c.planes);
        CHECK_EQ(info.sizeInBytes, c.sizeInBytes);
        CHECK_EQ(info.xResolution, c.xResolution);
        CHECK_EQ(info.yResolution, c.yResolution);
        CHECK_BYTES(info.compression, "Run Length", 11);
        // Only the named fields are written.
        CHECK_BYTES(bytes + 4, before + 4, 16);
        CHECK_BYTES(bytes + 32, before + 32, 4);
        CHECK_BYTES(bytes + 51, before + 51, 25);
    }
    CHECK(DeleteFileA("probe.img"));
}

// ---- load ----------------------------------------------------------------

struct LoadedLines {
    uint8_t lines[4][16];
    int32_t flags[4];
    int32_t indices[4];
    int32_t lineCounts[4];
    uintptr_t userData[4];
    FltFileInfo* fileInfo;
    HostBitmap* bitmap;
    int calls;
};

int32_t IMGFILTER_CDECL keepLine(FltFileInfo* fileInfo, HostBitmap* bitmap, uint8_t* line, int32_t flags,
                                 int32_t lineIndex, int32_t lineCount, uintptr_t userData) {
    auto* loaded = reinterpret_cast<LoadedLines*>(userData);
    const int call = loaded->calls++;
    if (call >= 4) {
        return -100;
    }
    const int32_t bytes =
        fileInfo->bitsPerPixel == 8 ? fileInfo->width : (fileInfo->width * fileInfo->bitsPerPixel + 7) / 8;
    std::memcpy(loaded->lines[call], line, static_cast<size_t>(bytes));
    loaded->flags[call] = flags;
    loaded->indices[call] = lineIndex;
    loaded->lineCounts[call] = lineCount;
    loaded->userData[call] = userData;
    loaded->fileInfo = fileInfo;
    loaded->bitmap = bitmap;
    return 1;
}

// Probes and loads a file written from the given bytes, with the load's
// records built here; the first colour of the palette that the load made
// is copied to firstEntry, and the palette is released here.
int32_t probeAndLoad(const uint8_t* file, size_t length, HostBitmap* bitmap, LoadedLines* loaded, FltFileInfo* info,
                     PaletteEntry* firstEntry, int32_t* paletteCount) {
    CHECK(writeWholeFile("load.img", file, length));
    std::memset(info, 0, sizeof *info);
    CHECK_EQ(probeFile("load.img", info), fltOk);
    FltLoadRequest request;
    std::memset(&request, 0, sizeof request);
    request.fileName = "load.img";
    request.bitmap = bitmap;
    request.lineCallback = keepLine;
    request.userData = reinterpret_cast<uintptr_t>(loaded);
    request.readBufferSize = 64;
    request.fileInfo = info;
    const int32_t result = loadEntry()(&request);
    *paletteCount = imgkernelPaletteCount(bitmap->palette);
    if (*paletteCount >= 1) {
        *firstEntry = imgkernelPaletteEntries(bitmap->palette)[0];
    }
    imgkernelReleasePalette(bitmap->palette);
    // The module closed its handle: the file can be deleted.
    CHECK(DeleteFileA("load.img"));
    return result;
}

void testLoadFourPlanes() {
    // 3 x 2 pixels, 4 planes: line 0 a literal run, line 1 a line-repeat
    // record (which repeats nothing) followed by solid runs.
    uint8_t file[40];
    size_t length = putHeader(file, 8, 4, 1, 85, 85, 3, 2);
    const uint8_t codes[] = {0x80, 0x02, 0x88, 0xF0, 0x00, 0x00, 0xFF, 0x05, 0x81, 0x01};
    std::memcpy(file + length, codes, sizeof codes);
    length += sizeof codes;

    HostBitmap bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    bitmap.width = 3;
    bitmap.bitsPerPixel = 4;
    bitmap.rowOrder = 5;
    bitmap.modeFlag = 2;
    LoadedLines loaded = {};
    FltFileInfo info;
    PaletteEntry first = {};
    int32_t paletteCount = 0;
    CHECK_EQ(probeAndLoad(file, length, &bitmap, &loaded, &info, &first, &paletteCount), fltOk);
    CHECK_EQ(loaded.calls, 2);
    const uint8_t line0[2] = {0x95, 0x30};
    const uint8_t line1[2] = {0xEE, 0xC0};
    CHECK_BYTES(loaded.lines[0], line0, 2);
    CHECK_BYTES(loaded.lines[1], line1, 2);
    CHECK_EQ(loaded.flags[0], fltLineFlagsEvery | fltLineFlagFirst);
    CHECK_EQ(loaded.flags[1], fltLineFlagsEvery | fltLineFlagLast);
    CHECK_EQ(loaded.indices[0], 0);
    CHECK_EQ(loaded.indices[1], 1);
    CHECK_EQ(loaded.lineCounts[1], 1);
    CHECK(loaded.userData[1] == reinterpret_cast<uintptr_t>(&loaded));
    CHECK(loaded.fileInfo == &info);
    CHECK(loaded.bitmap == &bitmap);
    CHECK_EQ(bitmap.colorCount, 16);
    CHECK_EQ(paletteCount, 16);
    CHECK_EQ(first.blue, 0x00);
    CHECK_EQ(first.green, 0xAA);
    CHECK_EQ(first.red, 0x55);
    CHECK_EQ(first.reserved, 0);
    CHECK_EQ(bitmap.rowOrder, 0);
    CHECK_EQ(bitmap.modeFlag, 1);
}

// What a load through the host library delivered.
struct SessionLoad {
    int32_t result = 0;
    FltFileInfo info{};
    HostBitmap bitmap{};  // as the module left it
    std::vector<std::vector<uint8_t>> lines;
    std::vector<int32_t> flags;
    std::vector<PaletteEntry> palette;
};

// Probes and loads the bytes as a file of an in-memory kernel, which
// OSMIDE.dll serves the DLL's kernel calls by while it lives, into a host
// bitmap of bitmapDepth whose modeFlag and palette start as given. The DLL
// must have taken its file from that kernel and released everything.
SessionLoad loadFromMemory(const uint8_t* file, size_t length, int32_t bitmapDepth, int32_t modeFlag = 2,
                           uintptr_t palette = 0) {
    namespace host = imgfilter::host;
    SessionLoad load;
    imgfilter::testing::InstrumentedKernel kernel({.logCalls = true, .guardBlocks = true});
    kernel.addFile("load.img", host::Bytes(file, file + length));
    CHECK_EQ(host::probeFile(moduleEntries(), "load.img", load.info), fltOk);
    {
        host::LoadSession session(moduleEntries(), "load.img", load.info, bitmapDepth);
        session.setReadBufferSize(64);
        session.bitmap().modeFlag = modeFlag;
        session.bitmap().palette = palette;
        load.result = session.run([&](const host::DeliveredLine& line) {
            CHECK_EQ(line.index, static_cast<int32_t>(load.lines.size()));
            load.lines.emplace_back(line.bytes, line.bytes + line.size);
            load.flags.push_back(line.flags);
            return fltOk;
        });
        load.bitmap = session.bitmap();
        load.palette = session.palette();
    }
    CHECK_EQ(kernel.callsOf(host::CallKind::open).size(), 1);
    CHECK_EQ(kernel.openHandles(), 0);
    const std::string unreleased = kernel.unreleased();
    if (!unreleased.empty()) {
        fail(__FILE__, __LINE__, unreleased.c_str());
    }
    return load;
}

void testLoadEightPlanes() {
    // One pixel with only plane 0 set: index 1, grey 127.
    uint8_t file[40];
    size_t length = putHeader(file, 9, 8, 1, 85, 85, 1, 1);
    const uint8_t codes[] = {0x80, 0x01, 0x80, 0x07};
    std::memcpy(file + length, codes, sizeof codes);
    length += sizeof codes;

    const SessionLoad load = loadFromMemory(file, length, 8);
    CHECK_EQ(load.result, fltOk);
    CHECK_EQ(load.lines.size(), 1);
    if (load.lines.size() != 1 || load.palette.size() != 256) {
        return;
    }
    CHECK_EQ(load.lines[0].size(), 1);
    CHECK_EQ(load.lines[0][0], 1);
    CHECK_EQ(load.flags[0], fltLineFlagsEvery | fltLineFlagFirst | fltLineFlagLast);
    CHECK_EQ(load.bitmap.colorCount, 256);
    CHECK_EQ(load.palette[1].red, 127);
    CHECK_EQ(load.palette[1].green, 127);
    CHECK_EQ(load.palette[1].blue, 127);
}

// ---- load, complete profile --------------------------------------------

// Writes a big-endian word at `at`; gives the offset after it.
size_t putWord(uint8_t* out, size_t at, int value) {
    out[at] = static_cast<uint8_t>(value >> 8);
    out[at + 1] = static_cast<uint8_t>(value);
    return at + 2;
}

void testLoadXimgTwoPlanesReplicated() {
    // 5 x 3 pixels, 2 planes, an XIMG header with 4 colours in VDI units
    // (1200 counts as 1000). Each plane row is 1 byte. Stored line 0 stands
    // twice (`00 00 FF 02`): plane 0 10101000, plane 1 01011000, so the
    // pixels are 1 2 1 2 3. Stored line 1: a run of 3 zero bytes, cut at
    // the end of plane 0's row, and a row of ones: every pixel 2.
    uint8_t file[80];
    size_t length = putHeader(file, 8, 2, 1, 85, 85, 5, 3);
    (void)putWord(file, 2, 23);  // header words: 11 + 3 x 4
    std::memcpy(file + length, "XIMG", 4);
    length = putWord(file, length + 4, 0);  // RGB
    const int vdi[4][3] = {{1000, 1000, 1000}, {1000, 0, 0}, {0, 500, 0}, {0, 0, 1200}};
    for (const auto& colour : vdi) {
        for (const int component : colour) {
            length = putWord(file, length, component);
        }
    }
    CHECK_EQ(length, 46u);
    const uint8_t codes[] = {0x00, 0x00, 0xFF, 0x02, 0x80, 0x01, 0xA8, 0x80, 0x01, 0x58, 0x03, 0x81};
    std::memcpy(file + length, codes, sizeof codes);
    length += sizeof codes;

    const SessionLoad load = loadFromMemory(file, length, 4, 0);
    CHECK_EQ(load.result, fltOk);
    CHECK_EQ(load.info.bitsPerPixel, 4);
    CHECK_EQ(load.info.sizeInBytes, 12u);
    CHECK_EQ(load.lines.size(), 3);
    CHECK_EQ(load.palette.size(), 4);
    if (load.lines.size() != 3 || load.palette.size() != 4) {
        return;
    }
    const uint8_t replicated[3] = {0x12, 0x12, 0x30};
    const uint8_t twos[3] = {0x22, 0x22, 0x20};
    for (const auto& line : load.lines) {
        CHECK_EQ(line.size(), 3);
    }
    CHECK_BYTES(load.lines[0].data(), replicated, 3);
    CHECK_BYTES(load.lines[1].data(), replicated, 3);
    CHECK_BYTES(load.lines[2].data(), twos, 3);
    CHECK_EQ(load.flags[0], fltLineFlagsEvery | fltLineFlagFirst);
    CHECK_EQ(load.flags[1], fltLineFlagsEvery);
    CHECK_EQ(load.flags[2], fltLineFlagsEvery | fltLineFlagLast);
    CHECK_EQ(load.bitmap.colorCount, 4);
    const uint8_t rgb[4][3] = {{255, 255, 255}, {255, 0, 0}, {0, 128, 0}, {0, 0, 255}};
    for (size_t i = 0; i < 4; ++i) {
        CHECK_EQ(load.palette[i].red, rgb[i][0]);
        CHECK_EQ(load.palette[i].green, rgb[i][1]);
        CHECK_EQ(load.palette[i].blue, rgb[i][2]);
        CHECK_EQ(load.palette[i].reserved, 0);
    }
    CHECK_EQ(load.bitmap.rowOrder, 0);
    CHECK_EQ(load.bitmap.modeFlag, 0);
}

void testLoadTrueColour() {
    // 2 x 2 pixels of 24 planes (red, green, blue), each line coded for
    // 16 pixels: line 0 a literal of two pixels and a run of ones over the
    // 14 pixels never shown; line 1 a 3-byte pattern repeated 16 times.
    uint8_t file[48];
    size_t length = putHeader(file, 8, 24, 3, 85, 85, 2, 2);
    const uint8_t codes[] = {0x80, 0x06, 0xFF, 0x00, 0x00, 0x00, 0x80, 0x40, 0xAA, 0x00, 0x10, 0x12, 0x34, 0x56};
    std::memcpy(file + length, codes, sizeof codes);
    length += sizeof codes;

    const SessionLoad load = loadFromMemory(file, length, 24, 2, 0x77);
    CHECK_EQ(load.result, fltOk);
    CHECK_EQ(load.info.bitsPerPixel, 24);
    CHECK_EQ(load.info.sizeInBytes, 16u);
    CHECK_EQ(load.lines.size(), 2);
    if (load.lines.size() != 2) {
        return;
    }
    const uint8_t line0[6] = {0xFF, 0x00, 0x00, 0x00, 0x80, 0x40};
    const uint8_t line1[6] = {0x12, 0x34, 0x56, 0x12, 0x34, 0x56};
    CHECK_EQ(load.lines[0].size(), 6);
    CHECK_BYTES(load.lines[0].data(), line0, 6);
    CHECK_BYTES(load.lines[1].data(), line1, 6);
    CHECK_EQ(load.flags[1], fltLineFlagsEvery | fltLineFlagLast);
    CHECK_EQ(load.bitmap.colorCount, 0);
    CHECK(load.bitmap.palette == 0);  // no palette for true colour
    CHECK(load.palette.empty());
}

// ---- save ----------------------------------------------------------------

// What the host routines of a save see and deliver.
struct SaveHost {
    const uint8_t* rows;  // rowLength bytes per row
    int32_t rowLength;
    uint8_t rowRecord[16];
    uint8_t rowBuffer[8192];
    int fetched[8];
    uintptr_t hostBlockSeen[8];
    int fetchCount;
    int prepareCalls;
    int releaseCalls;
    int callsAfterRelease;
    int32_t preparedDepth;
    int32_t preparedCount;
    uintptr_t preparedParams[2];
    bool hostBlockAddressed;
};

SaveHost* saveHostOf(uintptr_t hostParam1) { return reinterpret_cast<SaveHost*>(hostParam1); }

int32_t IMGFILTER_CDECL prepareRows(HostBitmap*, uintptr_t* rowState, int32_t depth, uintptr_t* hostBlock,
                                    uint8_t** rowBuffer, int32_t count, uintptr_t hostParam1, uintptr_t hostParam2,
                                    uint8_t** rowRecord) {
    SaveHost* host = saveHostOf(hostParam1);
    ++host->prepareCalls;
    host->preparedDepth = depth;
    host->preparedCount = count;
    host->preparedParams[0] = hostParam1;
    host->preparedParams[1] = hostParam2;
    *rowState = hostParam1;
    *rowBuffer = host->rowBuffer;
    *rowRecord = host->rowRecord;
    *hostBlock = 0x5000;  // reaches fetchRow as the new value
    return 2;             // 1 or more is success
}

int32_t IMGFILTER_CDECL fetchRow(HostBitmap*, uintptr_t rowState, uint8_t* rowBuffer, int32_t rowIndex, int32_t,
                                 uintptr_t hostBlock, uintptr_t, uintptr_t, uint8_t*) {
    SaveHost* host = reinterpret_cast<SaveHost*>(rowState);
    if (host->releaseCalls > 0) {
        ++host->callsAfterRelease;
    }
    if (host->fetchCount < 8) {
        host->fetched[host->fetchCount] = rowIndex;
        host->hostBlockSeen[host->fetchCount] = hostBlock;
    }
    ++host->fetchCount;
    std::memcpy(rowBuffer, host->rows + rowIndex * host->rowLength, static_cast<size_t>(host->rowLength));
    return 1;
}

int32_t IMGFILTER_CDECL releaseRows(HostBitmap*, uintptr_t* rowState, uintptr_t* hostBlock, uint8_t**, uint8_t**) {
    ++saveHostOf(*rowState)->releaseCalls;
    saveHostOf(*rowState)->hostBlockAddressed = *hostBlock == 0x5000;
    return 0;
}

int32_t saveImage(const char* name, SaveHost* host, int32_t width, int32_t height, int32_t rowOrder, int32_t resolution,
                  uint8_t polarityByte) {
    HostBitmap bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    bitmap.width = width;
    bitmap.height = height;
    bitmap.rowOrder = rowOrder;
    bitmap.resolution = resolution;
    host->rowLength = (width + 7) / 8;
    host->rowRecord[10] = polarityByte;

    FltSaveRequest request;
    std::memset(&request, 0, sizeof request);
    request.fileName = name;
    request.bitmap = &bitmap;
    request.bitsPerPixel = 1;
    request.hostBlock = 0x1234;
    request.hostParam1 = reinterpret_cast<uintptr_t>(host);
    request.hostParam2 = 0xCAFE;
    request.prepareRows = prepareRows;
    request.releaseRows = releaseRows;
    request.fetchRow = fetchRow;
    return saveEntry()(&request);
}

void testSaveWritesExactBytes() {
    const uint8_t rows[4] = {0x00, 0x00, 0xFF, 0x12};
    struct Case {
        const char* what;
        int32_t rowOrder, resolution;
        uint8_t polarityByte;
        int firstRow;
        uint8_t expected[21];
    };
    const Case cases[] = {
        {"rows ascending, resolution 0", 0, 0, 0, 0, {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x00, 0x01, 0x00, 0xA9, 0x00,
                                                      0xA9, 0x00, 0x10, 0x00, 0x02, 0x02, 0x80, 0x02, 0xFF, 0x12}},
        {"rows descending, resolution 300", fltRowOrderBottomUp, 300, 0, 1, {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x00,
                                                                             0x01, 0x00, 0x55, 0x00, 0x55, 0x00, 0x10,
                                                                             0x00, 0x02, 0x80, 0x02, 0xFF, 0x12, 0x02}},
        {"complemented", 0, 0, 0x80, 0, {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x00, 0x01, 0x00, 0xA9, 0x00,
                                         0xA9, 0x00, 0x10, 0x00, 0x02, 0x82, 0x80, 0x02, 0x00, 0xED}},
    };
    for (const Case& c : cases) {
        std::printf("  save: %s\n", c.what);
        SaveHost host = {};
        host.rows = rows;
        CHECK_EQ(saveImage("save.img", &host, 16, 2, c.rowOrder, c.resolution, c.polarityByte), fltOk);
        CHECK_EQ(host.prepareCalls, 1);
        CHECK_EQ(host.preparedDepth, 1);
        CHECK_EQ(host.preparedCount, 1);
        CHECK(host.preparedParams[0] == reinterpret_cast<uintptr_t>(&host));
        CHECK(host.preparedParams[1] == 0xCAFE);
        CHECK_EQ(host.fetchCount, 2);
        CHECK_EQ(host.fetched[0], c.firstRow);
        CHECK_EQ(host.fetched[1], 1 - c.firstRow);
        CHECK(host.hostBlockSeen[0] == 0x5000);
        CHECK_EQ(host.releaseCalls, 1);
        CHECK_EQ(host.callsAfterRelease, 0);
        CHECK(host.hostBlockAddressed);
        uint8_t written[64];
        CHECK_EQ(readWholeFile("save.img", written, sizeof written), 21);
        CHECK_BYTES(written, c.expected, 21);
        CHECK(DeleteFileA("save.img"));
    }

    SaveHost host = {};
    host.rows = rows;
    CHECK_EQ(saveImage("no such folder\\save.img", &host, 16, 2, 0, 0, 0), fltCreateFailed);
    CHECK_EQ(host.fetchCount, 0);
    CHECK_EQ(host.releaseCalls, 1);
}

// A 1-bit image whose codes fill the 32768-byte output buffer several
// times, saved and read back. Its bytes include 0x0A, 0x0D and 0x1A, which
// a file opened in the runtime's text mode would alter.
void testSaveThenLoadRoundTrip() {
    constexpr int32_t width = 8 * 1000;
    constexpr int32_t height = 120;
    constexpr int32_t rowLength = width / 8;
    static uint8_t rows[rowLength * height];
    uint32_t seed = 12345;
    for (int32_t i = 0; i < rowLength * height; ++i) {
        seed = seed * 1103515245u + 12345u;
        const uint8_t textModeBytes[4] = {0x0A, 0x0D, 0x1A, 0x00};
        rows[i] = (i % 7 == 0) ? textModeBytes[(i / 7) % 4] : static_cast<uint8_t>(seed >> 16);
    }
    namespace host = imgfilter::host;
    host::SaveSession save(moduleEntries(), "round.img", width, height);
    save.setResolution(96);
    CHECK_EQ(save.run([&](uint8_t* row, int32_t index) {
        std::memcpy(row, rows + index * rowLength, rowLength);
        return fltOk;
    }),
             fltOk);
    CHECK_EQ(save.rowsFetched(), height);
    static uint8_t written[2 * rowLength * height];
    const long length = readWholeFile("round.img", written, sizeof written);
    CHECK(length > 3 * 32768);

    FltFileInfo info;
    std::memset(&info, 0, sizeof info);
    CHECK_EQ(probeFile("round.img", &info), fltOk);
    CHECK_EQ(info.width, width);
    CHECK_EQ(info.height, height);
    CHECK_EQ(info.bitsPerPixel, 1);
    CHECK_EQ(info.xResolution, 96);

    {
        host::LoadSession load(moduleEntries(), "round.img", info, 1);
        load.setReadBufferSize(1000);  // many refills, none aligned to a line
        int32_t matched = 0;
        CHECK_EQ(load.run([&](const host::DeliveredLine& line) -> int32_t {
            if (line.index != load.linesDelivered()) {
                return -200;
            }
            if (std::memcmp(line.bytes, rows + line.index * rowLength, rowLength) == 0) {
                ++matched;
            }
            return fltOk;
        }),
                 fltOk);
        CHECK_EQ(matched, height);
        CHECK_EQ(load.bitmap().colorCount, 2);
    }
    CHECK(DeleteFileA("round.img"));
}

// The sample saves at every depth through imgfilter-complete.dll, each into
// an in-memory kernel that OSMIDE.dll serves the DLL's calls by: the files
// must be the bytes the Linux library writes, whose digest the writer tests
// hold to the same constant.
void testSampleSavesMatchTheLinuxLibrary() {
    namespace testing = imgfilter::testing;
    const testing::SampleDigests got = testing::digestSampleSaves(moduleEntries());
    for (const std::string& fault : got.faults) {
        fail(__FILE__, __LINE__, fault.c_str());
    }
    std::printf("  sample saves digest %s\n", testing::digestText(got.digest).c_str());
    if (got.digest != testing::expectedSampleDigest) {
        fail(__FILE__, __LINE__, "the sample saves' digest is expectedSampleDigest");
        std::printf("    expected %s; each sample:\n%s", testing::digestText(testing::expectedSampleDigest).c_str(),
                    got.listing.c_str());
    }
}

// ---- calling conventions -------------------------------------------------

void testCallingConventions() {
    void* libraryEntry = entryAddress(MAKEINTRESOURCEA(1));
    CHECK(libraryEntry != nullptr);
    if (libraryEntry == nullptr) {
        return;
    }
    for (const uint32_t reason : {0u, 1u, 2u, 3u, 7u, 0xFFFFFFFFu}) {
        int32_t moved = 99;
        CHECK_EQ(callMeasuringStack(libraryEntry, reinterpret_cast<uintptr_t>(filterModule), reason, &moved), 1);
        CHECK_EQ(moved, 0);
    }
    CHECK_EQ(entryAt<LibraryEntry>("DllMain")(filterModule, DLL_THREAD_ATTACH, nullptr), 1);

    // The three filter entry points leave their argument to the caller.
    const uint8_t shortFile[10] = {0, 1, 0, 8, 0, 1};
    CHECK(writeWholeFile("short.img", shortFile, sizeof shortFile));
    const int32_t handle = kernelOpenFile("short.img", kernelOpenBinary, kernelPermissionRead);
    CHECK(handle >= 0);
    FltFileInfo info;
    std::memset(&info, 0, sizeof info);
    FltInfoRequest infoRequest;
    std::memset(&infoRequest, 0, sizeof infoRequest);
    infoRequest.fileHandle = handle;
    infoRequest.fileInfo = &info;
    int32_t moved = 99;
    CHECK_EQ(callMeasuringStack(entryAddress("fltInfo"), reinterpret_cast<uintptr_t>(&infoRequest), 0, &moved),
             fltReadFailed);
    CHECK_EQ(moved, -12);
    kernelCloseFile(handle);

    info.format = fltFormatImg - 1;
    HostBitmap bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    bitmap.bitsPerPixel = 1;
    FltLoadRequest loadRequest;
    std::memset(&loadRequest, 0, sizeof loadRequest);
    loadRequest.fileName = "short.img";
    loadRequest.bitmap = &bitmap;
    loadRequest.fileInfo = &info;
    loadRequest.readBufferSize = 64;
    loadRequest.lineCallback = [](FltFileInfo*, HostBitmap*, uint8_t*, int32_t, int32_t, int32_t,
                                  uintptr_t) -> int32_t { return 1; };
    moved = 99;
    CHECK_EQ(callMeasuringStack(entryAddress("fltLoad"), reinterpret_cast<uintptr_t>(&loadRequest), 0, &moved),
             fltBadFormat);
    CHECK_EQ(moved, -12);

    FltSaveRequest saveRequest;
    std::memset(&saveRequest, 0, sizeof saveRequest);
    saveRequest.fileName = "never.img";
    saveRequest.bitmap = &bitmap;
    saveRequest.bitsPerPixel = 3;  // a depth neither module writes
    saveRequest.prepareRows = prepareRows;
    saveRequest.releaseRows = releaseRows;
    saveRequest.fetchRow = fetchRow;
    moved = 99;
    CHECK_EQ(callMeasuringStack(entryAddress("fltSave"), reinterpret_cast<uintptr_t>(&saveRequest), 0, &moved),
             fltBadDepth);
    CHECK_EQ(moved, -12);
    CHECK(DeleteFileA("short.img"));
    CHECK(GetFileAttributesA("never.img") == INVALID_FILE_ATTRIBUTES);
}

struct TestCase {
    const char* name;
    void (*run)();
};

const TestCase exactCases[] = {
    {"exports by ordinal and by name", testExportsByOrdinalAndName},
    {"calling conventions", testCallingConventions},
    {"probe", testProbe},
    {"load 4 planes", testLoadFourPlanes},
    {"load 8 planes", testLoadEightPlanes},
    {"save writes exact bytes", testSaveWritesExactBytes},
    {"save then load round trip", testSaveThenLoadRoundTrip},
};

const TestCase completeCases[] = {
    {"exports by ordinal and by name", testExportsByOrdinalAndName},
    {"calling conventions", testCallingConventions},
    {"load XIMG 2 planes, replicated lines", testLoadXimgTwoPlanesReplicated},
    {"load 24-bit true colour", testLoadTrueColour},
    {"save writes exact bytes", testSaveWritesExactBytes},
    {"sample saves match the Linux library", testSampleSavesMatchTheLinuxLibrary},
};

}  // namespace

int main(int argc, char** argv) {
    const bool complete = argc > 1 && std::strcmp(argv[1], "--complete") == 0;
    const char* dllName = complete ? "imgfilter-complete.dll" : "imgfilter.dll";
    filterModule = LoadLibraryA(dllName);
    if (filterModule == nullptr) {
        std::printf("LoadLibrary(\"%s\") failed: error %lu\n", dllName, GetLastError());
        std::printf("0 passed, 1 failed\n");
        return 1;
    }
    std::printf("%s\n", dllName);
    int passed = 0;
    int failed = 0;
    const TestCase* cases = complete ? completeCases : exactCases;
    const size_t caseCount = complete ? std::size(completeCases) : std::size(exactCases);
    for (size_t i = 0; i < caseCount; ++i) {
        const TestCase& test = cases[i];
        caseFailures = 0;
        std::printf("[ RUN  ] %s\n", test.name);
        test.run();
        std::printf("[ %s ] %s\n", caseFailures == 0 ? " OK " : "FAIL", test.name);
        (caseFailures == 0 ? passed : failed) += 1;
    }
    FreeLibrary(filterModule);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

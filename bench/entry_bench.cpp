// Whole loads through fltLoad and saves through fltSave, served by the
// in-memory kernel: every cost of the module from opening the file to the
// last line callback or row. Figures are bytes of pixel rows per second;
// the counter peak_kernel_bytes is the most memory the call held at once,
// which stays the same whatever the image's height.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <vector>

#include "bench/content.h"
#include "bench/memory_kernel.h"
#include "filter/records.h"
#include "reader/load_driver.h"
#include "reader/probe.h"
#include "reader/reading_profile.h"

namespace imgfilter::bench {

namespace {

struct LoadCase {
    Content content;
    int32_t planes;
    int32_t width;
    int32_t height;
};

std::string fileFor(const LoadCase& c) {
    static std::map<std::string, bool> made;
    const std::string name = std::string("load-") + contentName(c.content) + "-" +
                             std::to_string(c.planes) + "-" + std::to_string(c.width) + "x" +
                             std::to_string(c.height);
    if (!made[name]) {
        addFile(name, makeImage(c.content, c.planes, c.width, c.height));
        made[name] = true;
    }
    return name;
}

int32_t IMGFILTER_CDECL takeLine(FltFileInfo* /*info*/, HostBitmap* /*bitmap*/, uint8_t* line,
                                 int32_t /*flags*/, int32_t /*index*/, int32_t /*count*/,
                                 uintptr_t userData) {
    // A host copies the line out; the sum of first bytes keeps the call real.
    *reinterpret_cast<uint64_t*>(userData) += line[0];
    return 1;
}

// The entry points of one reading profile, called as fltInfo and fltLoad
// of that profile's library would call them.
struct ProfileEntries {
    int32_t (*info)(const FltInfoRequest*);
    int32_t (*load)(const FltLoadRequest*);
};

constexpr ProfileEntries exactEntries{probeFile<exactProfile>, loadFile<exactProfile>};
constexpr ProfileEntries completeEntries{probeFile<completeProfile>, loadFile<completeProfile>};

void loadImage(benchmark::State& state, const LoadCase& c, uint32_t readBufferSize,
               const ProfileEntries& entries) {
    const std::string name = fileFor(c);
    FltFileInfo info{};
    const int32_t handle = openForHost(name);
    FltInfoRequest infoRequest{};
    infoRequest.fileHandle = handle;
    infoRequest.fileInfo = &info;
    if (entries.info(&infoRequest) != fltOk) {
        state.SkipWithError("fltInfo refused the file");
        return;
    }
    closeForHost(handle);

    HostBitmap bitmap{};
    bitmap.width = c.width;
    bitmap.height = c.height;
    bitmap.bitsPerPixel = c.planes;
    uint64_t sum = 0;
    FltLoadRequest request{};
    request.fileName = name.c_str();
    request.bitmap = &bitmap;
    request.lineCallback = takeLine;
    request.userData = reinterpret_cast<uintptr_t>(&sum);
    request.readBufferSize = readBufferSize;
    request.fileInfo = &info;

    resetFigures();
    for (auto _ : state) {
        if (entries.load(&request) != fltOk) {
            state.SkipWithError("fltLoad failed");
            break;
        }
    }
    benchmark::DoNotOptimize(sum);
    const int64_t lineBytes = c.planes == 1 ? (c.width + 7) / 8 : c.planes == 4 ? (c.width + 1) / 2 : c.width;
    state.SetBytesProcessed(state.iterations() * lineBytes * c.height);
    state.counters["peak_kernel_bytes"] = static_cast<double>(figures().peakBytes);
    state.counters["coded_bytes"] = static_cast<double>(writtenFile(name).size());
}

void BM_Load(benchmark::State& state, Content content, int32_t planes, int32_t width) {
    loadImage(state, LoadCase{content, planes, width, static_cast<int32_t>(state.range(0))}, 32768,
              exactEntries);
}

// The same files through the complete profile, which reads them too (4
// planes of a width that is a multiple of 8 lie the same way in both; only
// the order of the bits in a pixel differs).
void BM_LoadComplete(benchmark::State& state, Content content, int32_t planes, int32_t width) {
    loadImage(state, LoadCase{content, planes, width, static_cast<int32_t>(state.range(0))}, 32768,
              completeEntries);
}

// The host side of a save: rows of one plane made up front, handed out one
// at a time by fetchRow as a host's row conversion would.
struct SaveHost {
    std::vector<Bytes> rows;
    Bytes rowBuffer;
    uint8_t rowRecord[16] = {};  // byte 10: 0, rows are written as delivered
};

int32_t IMGFILTER_CDECL prepareRows(HostBitmap* /*bitmap*/, uintptr_t* /*rowState*/, int32_t /*depth*/,
                                    uintptr_t* hostBlock, uint8_t** rowBuffer, int32_t /*count*/,
                                    uintptr_t /*param1*/, uintptr_t /*param2*/, uint8_t** rowRecord) {
    auto* host = reinterpret_cast<SaveHost*>(*hostBlock);
    *rowBuffer = host->rowBuffer.data();
    *rowRecord = host->rowRecord;
    return 1;
}

int32_t IMGFILTER_CDECL fetchRow(HostBitmap* /*bitmap*/, uintptr_t /*rowState*/, uint8_t* rowBuffer,
                                 int32_t rowIndex, int32_t /*count*/, uintptr_t hostBlock,
                                 uintptr_t /*param1*/, uintptr_t /*param2*/, uint8_t* /*rowRecord*/) {
    const auto* host = reinterpret_cast<const SaveHost*>(hostBlock);
    const Bytes& row = host->rows[static_cast<size_t>(rowIndex) % host->rows.size()];
    std::memcpy(rowBuffer, row.data(), row.size());
    return 1;
}

int32_t IMGFILTER_CDECL releaseRows(HostBitmap* /*bitmap*/, uintptr_t* /*rowState*/, uintptr_t* /*hostBlock*/,
                                    uint8_t** /*rowBuffer*/, uint8_t** /*rowRecord*/) {
    return 1;
}

void BM_Save(benchmark::State& state, Content content, int32_t width) {
    const auto height = static_cast<int32_t>(state.range(0));
    const int32_t rowBytes = (width + 7) / 8;
    SaveHost host;
    // 512 distinct rows, repeated down the image, keep the host's side small.
    for (int32_t y = 0; y < 512; ++y) {
        host.rows.push_back(planeRow(content, y, 0, rowBytes));
    }
    host.rowBuffer.resize(static_cast<size_t>(rowBytes));
    HostBitmap bitmap{};
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bitsPerPixel = 1;
    FltSaveRequest request{};
    request.fileName = "save-output";
    request.bitmap = &bitmap;
    request.bitsPerPixel = 1;
    request.hostBlock = reinterpret_cast<uintptr_t>(&host);
    request.prepareRows = prepareRows;
    request.fetchRow = fetchRow;
    request.releaseRows = releaseRows;

    resetFigures();
    for (auto _ : state) {
        if (fltSave(&request) != fltOk) {
            state.SkipWithError("fltSave failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rowBytes) * height);
    state.counters["peak_kernel_bytes"] = static_cast<double>(figures().peakBytes);
    state.counters["coded_bytes"] = static_cast<double>(writtenFile("save-output").size());
}

}  // namespace

// The comparison images (8000 x 8000 1 plane, 4000 x 4000 at 4 and 8
// planes) and the same widths at a quarter of the height: equal
// peak_kernel_bytes shows that a load holds one line at a time.
BENCHMARK_CAPTURE(BM_Load, mixed_1plane_8000, Content::mixed, 1, 8000)
    ->ArgName("height")->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, mixed_4plane_4000, Content::mixed, 4, 4000)
    ->ArgName("height")->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, mixed_8plane_4000, Content::mixed, 8, 4000)
    ->ArgName("height")->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, solid_1plane_8000, Content::solid, 1, 8000)
    ->ArgName("height")->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, literal_1plane_8000, Content::literal, 1, 8000)
    ->ArgName("height")->Arg(8000)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_LoadComplete, mixed_1plane_8000, Content::mixed, 1, 8000)
    ->ArgName("height")->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadComplete, mixed_4plane_4000, Content::mixed, 4, 4000)
    ->ArgName("height")->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadComplete, mixed_8plane_4000, Content::mixed, 8, 4000)
    ->ArgName("height")->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadComplete, solid_1plane_8000, Content::solid, 1, 8000)
    ->ArgName("height")->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadComplete, literal_1plane_8000, Content::literal, 1, 8000)
    ->ArgName("height")->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace imgfilter::bench

namespace imgfilter::bench {

// Whole saves of 8000-pixel rows; two heights again for the peak.
BENCHMARK_CAPTURE(BM_Save, mixed_8000, Content::mixed, 8000)
    ->ArgName("height")->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Save, solid_8000, Content::solid, 8000)
    ->ArgName("height")->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Save, literal_8000, Content::literal, 8000)
    ->ArgName("height")->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace imgfilter::bench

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
#include "filter/records.h"
#include "host/session.h"
#include "reader/load_driver.h"
#include "reader/probe.h"
#include "reader/reading_profile.h"
#include "writer/complete_save_driver.h"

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
    const std::string name = std::string("load-") + contentName(c.content) + "-" + std::to_string(c.planes) + "-" +
                             std::to_string(c.width) + "x" + std::to_string(c.height);
    if (!made[name]) {
        benchKernel().addFile(name, makeImage(c.content, c.planes, c.width, c.height));
        made[name] = true;
    }
    return name;
}

// The entry points of one reading profile, as that profile's library
// exports them.
template <ReadingProfile profile>
int32_t IMGFILTER_CDECL infoOf(FltInfoRequest* request) {
    return probeFile<profile>(request);
}
template <ReadingProfile profile>
int32_t IMGFILTER_CDECL loadOf(FltLoadRequest* request) {
    return loadFile<profile>(request);
}

constexpr host::EntryPoints exactEntries{&infoOf<exactProfile>, &loadOf<exactProfile>, nullptr};
constexpr host::EntryPoints completeEntries{&infoOf<completeProfile>, &loadOf<completeProfile>, nullptr};

void loadImage(benchmark::State& state, const LoadCase& c, uint32_t readBufferSize, const host::EntryPoints& entries) {
    const std::string name = fileFor(c);
    FltFileInfo info{};
    if (host::probeFile(entries, name.c_str(), info) != fltOk) {
        state.SkipWithError("fltInfo refused the file");
        return;
    }

    uint64_t sum = 0;
    // A host copies the line out; the sum of first bytes keeps the call real.
    auto takeLine = [&sum](const host::DeliveredLine& line) -> int32_t {
        sum += line.bytes[0];
        return fltOk;
    };
    benchKernel().resetFigures();
    for (auto _ : state) {
        host::LoadSession session(entries, name, info, c.planes);
        session.setReadBufferSize(readBufferSize);
        if (session.run(takeLine) != fltOk) {
            state.SkipWithError("fltLoad failed");
            break;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(state.iterations() * host::deliveredLineBytes(info.bitsPerPixel, c.width) * c.height);
    state.counters["peak_kernel_bytes"] = static_cast<double>(benchKernel().figures().peakBytes);
    state.counters["coded_bytes"] = static_cast<double>(benchKernel().file(name).size());
}

void BM_Load(benchmark::State& state, Content content, int32_t planes, int32_t width) {
    loadImage(state, LoadCase{content, planes, width, static_cast<int32_t>(state.range(0))}, 32768, exactEntries);
}

// The same files through the complete profile, which reads them too (4
// planes of a width that is a multiple of 8 lie the same way in both; only
// the order of the bits in a pixel differs).
void BM_LoadComplete(benchmark::State& state, Content content, int32_t planes, int32_t width) {
    loadImage(state, LoadCase{content, planes, width, static_cast<int32_t>(state.range(0))}, 32768, completeEntries);
}

int32_t IMGFILTER_CDECL completeSave(FltSaveRequest* request) { return saveCompleteFile(request); }

// A whole save at `depth` (1: the rows of `content`; 8: its bytes as pixel
// values, with a grey palette) through `save`. Besides the rows' bytes per
// second, coded_bytes_per_second gives the time per output byte, which
// compares saves whose files differ in size.
void saveImage(benchmark::State& state, host::SaveEntry save, Content content, int32_t depth, int32_t width) {
    const auto height = static_cast<int32_t>(state.range(0));
    const auto rowBytes = static_cast<int32_t>(host::savedRowBytes(depth, width));
    // 512 distinct rows, repeated down the image, keep the host's side small,
    // handed out one at a time as a host's row conversion would.
    std::vector<Bytes> rows;
    for (int32_t y = 0; y < 512; ++y) {
        rows.push_back(planeRow(content, y, 0, rowBytes));
    }
    auto fetchRow = [&rows](uint8_t* row, int32_t index) -> int32_t {
        const Bytes& bytes = rows[static_cast<size_t>(index) % rows.size()];
        std::memcpy(row, bytes.data(), bytes.size());
        return fltOk;
    };
    std::vector<PaletteEntry> greys;
    for (int32_t level = 0; depth == 8 && level < 256; ++level) {
        const auto grey = static_cast<uint8_t>(level);
        greys.push_back(PaletteEntry{grey, grey, grey, 0});
    }
    const host::EntryPoints module{nullptr, nullptr, save};

    benchKernel().resetFigures();
    for (auto _ : state) {
        host::SaveSession session(module, "save-output", width, height, depth, greys);
        session.setPolarity(0);  // rows are written as delivered
        if (session.run(fetchRow) != fltOk) {
            state.SkipWithError("fltSave failed");
            break;
        }
    }
    const auto coded = static_cast<double>(benchKernel().file("save-output").size());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rowBytes) * height);
    state.counters["peak_kernel_bytes"] = static_cast<double>(benchKernel().figures().peakBytes);
    state.counters["coded_bytes"] = coded;
    state.counters["coded_bytes_per_second"] =
        benchmark::Counter(coded * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The exact module's one-plane save.
void BM_Save(benchmark::State& state, Content content, int32_t width) {
    saveImage(state, &fltSave, content, 1, width);
}

// The complete module's save at 1 or 8 planes.
void BM_SaveComplete(benchmark::State& state, Content content, int32_t depth, int32_t width) {
    saveImage(state, &completeSave, content, depth, width);
}

}  // namespace

// The comparison images (8000 x 8000 1 plane, 4000 x 4000 at 4 and 8
// planes) and the same widths at a quarter of the height: equal
// peak_kernel_bytes shows that a load holds one line at a time.
BENCHMARK_CAPTURE(BM_Load, mixed_1plane_8000, Content::mixed, 1, 8000)
    ->ArgName("height")
    ->Arg(2000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, mixed_4plane_4000, Content::mixed, 4, 4000)
    ->ArgName("height")
    ->Arg(1000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, mixed_8plane_4000, Content::mixed, 8, 4000)
    ->ArgName("height")
    ->Arg(1000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, solid_1plane_8000, Content::solid, 1, 8000)
    ->ArgName("height")
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, literal_1plane_8000, Content::literal, 1, 8000)
    ->ArgName("height")
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_LoadComplete, mixed_1plane_8000, Content::mixed, 1, 8000)
    ->ArgName("height")
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadComplete, mixed_4plane_4000, Content::mixed, 4, 4000)
    ->ArgName("height")
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadComplete, mixed_8plane_4000, Content::mixed, 8, 4000)
    ->ArgName("height")
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadComplete, solid_1plane_8000, Content::solid, 1, 8000)
    ->ArgName("height")
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadComplete, literal_1plane_8000, Content::literal, 1, 8000)
    ->ArgName("height")
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond);

}  // namespace imgfilter::bench

namespace imgfilter::bench {

// Whole saves of 8000-pixel rows; two heights again for the peak.
BENCHMARK_CAPTURE(BM_Save, mixed_8000, Content::mixed, 8000)
    ->ArgName("height")
    ->Arg(2000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Save, solid_8000, Content::solid, 8000)
    ->ArgName("height")
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Save, literal_8000, Content::literal, 8000)
    ->ArgName("height")
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond);

// The complete module: 8000 x 8000 at 1 plane beside the exact save above,
// and 4000 x 4000 at 8 planes.
BENCHMARK_CAPTURE(BM_SaveComplete, mixed_1plane_8000, Content::mixed, 1, 8000)
    ->ArgName("height")
    ->Arg(2000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveComplete, mixed_8plane_4000, Content::mixed, 8, 4000)
    ->ArgName("height")
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond);

}  // namespace imgfilter::bench

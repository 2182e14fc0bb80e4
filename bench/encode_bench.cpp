// The writer's inner loop: encodeRow by content class, into the save's
// 32768-byte output buffer over the in-memory kernel. Figures are bytes of
// row input per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/content.h"
#include "kernel/kernel_services.h"
#include "writer/output_buffer.h"
#include "writer/row_encoder.h"

namespace imgfilter::bench {

namespace {

constexpr int32_t rowBytes = 1000;  // 8000 pixels
constexpr int32_t rowCount = 256;

void BM_EncodeRow(benchmark::State& state, Content content, Polarity polarity) {
    std::vector<Bytes> rows;
    for (int32_t y = 0; y < rowCount; ++y) {
        rows.push_back(planeRow(content, y, 0, rowBytes));
    }
    Bytes block(outputBufferSize);
    size_t coded = 0;
    for (auto _ : state) {
        const int32_t file = kernelOpenFile(
            "encode-output", kernelOpenBinary | kernelOpenCreate | kernelOpenTruncate | kernelOpenWriteOnly, 0);
        OutputBuffer output(file, block.data(), 0);
        for (const Bytes& row : rows) {
            if (encodeRow(row.data(), rowBytes, polarity, output) != WriteOutcome::done) {
                state.SkipWithError("a write failed");
                break;
            }
        }
        coded = benchKernel().file("encode-output").size() + static_cast<size_t>(output.count());
        (void)kernelCloseFile(file);
    }
    state.SetBytesProcessed(state.iterations() * rowCount * rowBytes);
    state.counters["coded_per_row"] = static_cast<double>(coded) / rowCount;
}

}  // namespace

BENCHMARK_CAPTURE(BM_EncodeRow, solid, Content::solid, Polarity::unchanged);
BENCHMARK_CAPTURE(BM_EncodeRow, pattern, Content::pattern, Polarity::unchanged);
BENCHMARK_CAPTURE(BM_EncodeRow, dithered, Content::dithered, Polarity::unchanged);
BENCHMARK_CAPTURE(BM_EncodeRow, literal, Content::literal, Polarity::unchanged);
BENCHMARK_CAPTURE(BM_EncodeRow, mixed, Content::mixed, Polarity::unchanged);
BENCHMARK_CAPTURE(BM_EncodeRow, mixed_complemented, Content::mixed, Polarity::complemented);

}  // namespace imgfilter::bench

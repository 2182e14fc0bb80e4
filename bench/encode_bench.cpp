// The writer's inner loops by content class: encodeRow, and the shortest
// coding (its length alone, and its codes emitted), into the save's
// 32768-byte output buffer over the in-memory kernel. Figures are bytes of
// row input per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/content.h"
#include "kernel/kernel_services.h"
#include "writer/output_buffer.h"
#include "writer/row_encoder.h"
#include "writer/shortest_coding.h"

namespace imgfilter::bench {

namespace {

constexpr int32_t rowBytes = 1000;  // 8000 pixels
// Mixed rows change the order of their parts every 64 rows, so 256 rows go through all four orders
// once.
constexpr int32_t rowCount = 256;

// The rows of `content`, each rowBytes long.
std::vector<Bytes> benchRows(Content content) {
    std::vector<Bytes> rows;
    for (int32_t y = 0; y < rowCount; ++y) {
        rows.push_back(planeRow(content, y, 0, rowBytes));
    }
    return rows;
}

// Codes the rows of `content` with `encode` (row, output) into a file,
// once per iteration.
template <typename Encode>
void codeRowsIntoFile(benchmark::State& state, Content content, Encode encode) {
    // Made before the timed loop, so that generating the rows isn't part of the figure.
    const std::vector<Bytes> rows = benchRows(content);
    Bytes block(outputBufferSize);
    size_t coded = 0;
    for (auto _ : state) {
        // Opened anew in each iteration under the same name and truncated, so that a pass doesn't
        // add to the output of the one before.
        const int32_t file = kernelOpenFile(
            "encode-output", kernelOpenBinary | kernelOpenCreate | kernelOpenTruncate | kernelOpenWriteOnly, 0);
        OutputBuffer output(file, block.data(), 0);
        for (const Bytes& row : rows) {
            if (encode(row, output) != WriteOutcome::done) {
                state.SkipWithError("a write failed");
                break;
            }
        }
        // The loop above doesn't flush the buffer at its end, so what the buffer still holds is
        // added to what reached the file. Each iteration overwrites the sum, which leaves the
        // figure of the last pass and not a total.
        coded = benchKernel().file("encode-output").size() + static_cast<size_t>(output.count());
        (void)kernelCloseFile(file);
    }
    state.SetBytesProcessed(state.iterations() * rowCount * rowBytes);
    state.counters["coded_per_row"] = static_cast<double>(coded) / rowCount;
}

void BM_EncodeRow(benchmark::State& state, Content content, Polarity polarity) {
    codeRowsIntoFile(state, content, [polarity](const Bytes& row, OutputBuffer& output) {
        return encodeRow(row.data(), rowBytes, polarity, output);
    });
}

// Times the length calculation alone, with no file or output buffer. The scratch works in `block`,
// which is sized once for this row and pattern length and must outlive it; both are reused for all
// rows, so setting them up stays out of the timed loop.
void BM_ShortestLength(benchmark::State& state, Content content, int32_t patternLength) {
    const std::vector<Bytes> rows = benchRows(content);
    Bytes block(CodingScratch::blockBytes(rowBytes, patternLength));
    CodingScratch scratch(block.data(), rowBytes, patternLength);
    int64_t coded = 0;
    for (auto _ : state) {
        coded = 0;
        for (const Bytes& row : rows) {
            coded += scratch.shortestLength(row.data(), rowBytes);
        }
        // The next pass starts again from 0, so without this the compiler would be free to drop
        // work whose result is lost.
        benchmark::DoNotOptimize(coded);
    }
    state.SetBytesProcessed(state.iterations() * rowCount * rowBytes);
    state.counters["coded_per_row"] = static_cast<double>(coded) / rowCount;
}

void BM_EmitShortest(benchmark::State& state, Content content, int32_t patternLength) {
    Bytes block(CodingScratch::blockBytes(rowBytes, patternLength));
    CodingScratch scratch(block.data(), rowBytes, patternLength);
    // scratch is captured by reference because the lambda is passed on by value, and its copies
    // must still use this one scratch and its block.
    codeRowsIntoFile(state, content, [&scratch](const Bytes& row, OutputBuffer& output) {
        return scratch.emitShortest(row.data(), rowBytes, output);
    });
}

}  // namespace

BENCHMARK_CAPTURE(BM_EncodeRow, solid, Content::solid, Polarity::unchanged);
BENCHMARK_CAPTURE(BM_EncodeRow, pattern, Content::pattern, Polarity::unchanged);
BENCHMARK_CAPTURE(BM_EncodeRow, dithered, Content::dithered, Polarity::unchanged);
BENCHMARK_CAPTURE(BM_EncodeRow, literal, Content::literal, Polarity::unchanged);
BENCHMARK_CAPTURE(BM_EncodeRow, mixed, Content::mixed, Polarity::unchanged);
// Codes the same rows as the mixed case, so a difference between the two figures comes from the
// polarity alone.
BENCHMARK_CAPTURE(BM_EncodeRow, mixed_complemented, Content::mixed, Polarity::complemented);

// Pattern length 1 (a 1-plane save) and 3 (the general planner).
#define IMGFILTER_SHORTEST_BENCHMARKS(bench, patternLength)                     \
    BENCHMARK_CAPTURE(bench, solid_##patternLength, Content::solid, patternLength);       \
    BENCHMARK_CAPTURE(bench, pattern_##patternLength, Content::pattern, patternLength);   \
    BENCHMARK_CAPTURE(bench, dithered_##patternLength, Content::dithered, patternLength); \
    BENCHMARK_CAPTURE(bench, literal_##patternLength, Content::literal, patternLength);   \
    BENCHMARK_CAPTURE(bench, mixed_##patternLength, Content::mixed, patternLength)
// Each of these lines registers five cases. The number is pasted into their names, such as
// solid_1, so it must be a single token and not an expression.
IMGFILTER_SHORTEST_BENCHMARKS(BM_ShortestLength, 1);
IMGFILTER_SHORTEST_BENCHMARKS(BM_EmitShortest, 1);
IMGFILTER_SHORTEST_BENCHMARKS(BM_ShortestLength, 3);
IMGFILTER_SHORTEST_BENCHMARKS(BM_EmitShortest, 3);
#undef IMGFILTER_SHORTEST_BENCHMARKS

}  // namespace imgfilter::bench

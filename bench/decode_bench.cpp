// The reader's inner loops: decodeLine by content class and read buffer
// size, the two plane merges, and memset / memcpy of the same output as the
// yardstick they are measured against. Every figure is bytes of output per
// second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>

#include "bench/content.h"
#include "kernel/kernel_services.h"
#include "reader/byte_source.h"
#include "reader/line_decoder.h"
#include "reader/plane_merge.h"

namespace imgfilter::bench {

namespace {

// 8000 pixels of 1 plane: the line of the 64-megapixel comparison image.
constexpr int32_t lineWidth = 8000;
constexpr int32_t lineBytes = lineWidth / 8;
// Enough lines that the coded input (up to 256 KB for random content)
// fills the caches the way a file does, few enough to build quickly.
constexpr int32_t lineCount = 256;

// One coded file per case, made once and kept in the kernel.
const std::string& fileFor(Content content, uint32_t patternLength) {
    static std::map<std::pair<int, uint32_t>, std::string> names;
    const auto key = std::make_pair(static_cast<int>(content), patternLength);
    auto found = names.find(key);
    if (found != names.end()) {
        return found->second;
    }
    std::string name = std::string("decode-") + contentName(content) + "-" + std::to_string(patternLength);
    benchKernel().addFile(name, patternLength == 1 ? makeImage(content, 1, lineWidth, lineCount)
                                                   : makePatternImage(patternLength, lineWidth, lineCount));
    return names.emplace(key, name).first->second;
}

void decodeLines(benchmark::State& state, const std::string& file, uint32_t readBufferSize, uint32_t patternLength) {
    const int32_t handle = benchKernel().openForHost(file);
    Bytes readBuffer(readBufferSize);
    Bytes line(lineBytes);
    for (auto _ : state) {
        benchKernel().setPosition(handle, 0);
        ByteSource source{handle, readBuffer.data(), readBufferSize, 0, 0};
        source.noteLoad(kernelReadFile(handle, readBuffer.data(), readBufferSize));
        source.position = headerBytes;
        for (int32_t y = 0; y < lineCount; ++y) {
            if (decodeLine(source, line.data(), lineBytes, patternLength) != LineOutcome::complete) {
                state.SkipWithError("line did not decode");
                break;
            }
            benchmark::DoNotOptimize(line.data());
            benchmark::ClobberMemory();
        }
    }
    benchKernel().closeForHost(handle);
    state.SetBytesProcessed(state.iterations() * lineCount * lineBytes);
}

void BM_DecodeLine(benchmark::State& state, Content content, uint32_t readBufferSize) {
    decodeLines(state, fileFor(content, 1), readBufferSize, 1);
}

void BM_DecodeLinePattern(benchmark::State& state) {
    const auto patternLength = static_cast<uint32_t>(state.range(0));
    decodeLines(state, fileFor(Content::pattern, patternLength), 32768, patternLength);
}

// The size the yardsticks copy, hidden from the compiler: with a constant
// size it inlines memset and memcpy as `rep stos` / `rep movs`, which are
// several times slower than the C library's routines for a line of this
// size and would make the yardstick too easy to meet.
size_t opaqueLineBytes() {
    size_t size = lineBytes;
    benchmark::DoNotOptimize(size);
    return size;
}

// The yardsticks: the same lines of output written by memset (what solid
// and pattern runs amount to) and by memcpy from a buffer of the coded
// input's size (what literal runs amount to).
void BM_MemsetLines(benchmark::State& state) {
    Bytes line(lineBytes);
    const size_t size = opaqueLineBytes();
    int value = 0;
    for (auto _ : state) {
        for (int32_t y = 0; y < lineCount; ++y) {
            std::memset(line.data(), value, size);
            benchmark::DoNotOptimize(line.data());
            benchmark::ClobberMemory();
        }
        value ^= 0xFF;
    }
    state.SetBytesProcessed(state.iterations() * lineCount * lineBytes);
}

void BM_MemcpyLines(benchmark::State& state) {
    Bytes input(static_cast<size_t>(lineCount) * lineBytes, 0x5A);
    Bytes line(lineBytes);
    const size_t size = opaqueLineBytes();
    for (auto _ : state) {
        for (int32_t y = 0; y < lineCount; ++y) {
            std::memcpy(line.data(), input.data() + static_cast<size_t>(y) * size, size);
            benchmark::DoNotOptimize(line.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(state.iterations() * lineCount * lineBytes);
}

// Plane bytes for the merges: random, so that no table entry is favoured.
Bytes randomPlanes(size_t size) { return planeRow(Content::literal, 7, 0, static_cast<int32_t>(size)); }

void BM_MergeFourPlanes(benchmark::State& state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const Bytes planes = randomPlanes(static_cast<size_t>(width) / 2 + 8);
    Bytes line(static_cast<size_t>(width) / 2 + 8);
    for (auto _ : state) {
        mergeFourPlanes(planes.data(), line.data(), width);
        benchmark::DoNotOptimize(line.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * ((width + 1) / 2));
}

void BM_MergeEightPlanes(benchmark::State& state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const Bytes planes = randomPlanes(8 * static_cast<size_t>((width + 7) / 8));
    Bytes line(static_cast<size_t>(width) + 8);
    for (auto _ : state) {
        mergeEightPlanes(planes.data(), line.data(), width);
        benchmark::DoNotOptimize(line.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * width);
}

// The complete profile's merge of planes padded to whole bytes, plane 0 as
// bit 0, for 4 planes (into 4-bit pixels) and 8.
void BM_MergePaddedPlanes(benchmark::State& state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const auto planeCount = static_cast<uint32_t>(state.range(1));
    const Bytes planes = randomPlanes(planeCount * static_cast<size_t>((width + 7) / 8));
    Bytes line(static_cast<size_t>(width) + 8);
    for (auto _ : state) {
        mergePaddedPlanes(planes.data(), line.data(), width, planeCount);
        benchmark::DoNotOptimize(line.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * (planeCount <= 4 ? (width + 1) / 2 : width));
}

}  // namespace

BENCHMARK(BM_MemsetLines);
BENCHMARK(BM_MemcpyLines);
BENCHMARK_CAPTURE(BM_DecodeLine, solid, Content::solid, 32768);
BENCHMARK_CAPTURE(BM_DecodeLine, pattern, Content::pattern, 32768);
BENCHMARK_CAPTURE(BM_DecodeLine, dithered, Content::dithered, 32768);
BENCHMARK_CAPTURE(BM_DecodeLine, literal, Content::literal, 32768);
BENCHMARK_CAPTURE(BM_DecodeLine, mixed, Content::mixed, 32768);
// The smallest read buffer an 8-word header allows, and a small one: a
// refill every 17 or 64 bytes, codes split between loads all the time.
BENCHMARK_CAPTURE(BM_DecodeLine, mixed_tiny_buffer_17, Content::mixed, 17);
BENCHMARK_CAPTURE(BM_DecodeLine, mixed_small_buffer_64, Content::mixed, 64);
BENCHMARK(BM_DecodeLinePattern)->ArgName("patternLength")->Arg(2)->Arg(16)->Arg(250);
BENCHMARK(BM_MergeFourPlanes)->ArgName("width")->Arg(4000)->Arg(4001);
BENCHMARK(BM_MergeEightPlanes)->ArgName("width")->Arg(4000)->Arg(4001);
BENCHMARK(BM_MergePaddedPlanes)->ArgNames({"width", "planes"})->Args({4000, 4})->Args({4001, 4})->Args({4000, 8});

}  // namespace imgfilter::bench

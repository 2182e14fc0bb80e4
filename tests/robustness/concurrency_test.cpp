// Many threads loading (with both reading profiles) and saving different
// files at once through the same module give the same bytes as one at a
// time. Each thread has its own kernel; the module may share nothing
// between calls but constant tables, which ThreadSanitizer checks when this
// runs in the tsan build.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "filter/records.h"
#include "fuzz/sample_images.h"
#include "fuzz/variant_images.h"
#include "tests/robustness/host_session.h"
#include "tests/support/instrumented_kernel.h"

namespace imgfilter::testing {
namespace {

constexpr int threadCount = 12;
constexpr int roundsPerThread = 20;

// One unit of work: a load of a sample with a buffer size of its own, a
// complete-profile load of a file only that profile reads, then a save of
// a bitmap of its own, loaded back.
struct Work {
    size_t sample;
    size_t variant;
    uint32_t readBufferSize;
    int32_t width;
    int32_t height;
    uint32_t seed;
    int32_t rowOrder;
    uint8_t polarity;
};

struct Result {
    int32_t loadResult = 0;
    std::vector<Bytes> loadedLines;
    int32_t completeResult = 0;
    std::vector<Bytes> completeLines;
    int32_t saveResult = 0;
    Bytes savedFile;
    int32_t readBackResult = 0;
    std::vector<Bytes> readBackLines;

    bool operator==(const Result&) const = default;
};

Work workFor(int thread, int round, size_t variants) {
    const int n = thread * roundsPerThread + round;
    return Work{static_cast<size_t>(n % 3),
                static_cast<size_t>(n) % variants,
                static_cast<uint32_t>(19 + (n * 7) % 200),
                40 + (n * 37) % 900,
                1 + (n * 13) % 60,
                0x1000u + static_cast<uint32_t>(n),
                n % 4,
                static_cast<uint8_t>(n % 2)};
}

Result run(const Work& work, const std::vector<fuzzing::SampleImage>& samples,
           const std::vector<fuzzing::VariantImage>& variants) {
    Result result;
    InstrumentedKernel kernel;
    const fuzzing::SampleImage& image = samples[work.sample];
    kernel.addFile("sample.img", image.file);
    FltFileInfo info{};
    if (probeFile(kernel, "sample.img", info) != fltOk) {
        return result;
    }
    LoadOutcome loaded = loadFile("sample.img", info, work.readBufferSize);
    result.loadResult = loaded.result;
    result.loadedLines = std::move(loaded.lines);

    kernel.addFile("variant.img", variants[work.variant].file);
    FltFileInfo variantInfo{};
    if (probeFile(kernel, "variant.img", variantInfo, Profile::complete) == fltOk) {
        LoadOutcome complete = loadFile("variant.img", variantInfo, work.readBufferSize, 2, Profile::complete);
        result.completeResult = complete.result;
        result.completeLines = std::move(complete.lines);
    }

    SaveSession session(work.width, work.height, work.seed, work.rowOrder, work.polarity);
    result.saveResult = session.save();
    result.savedFile = kernel.file(SaveSession::fileName);
    FltFileInfo savedInfo{};
    if (probeFile(kernel, SaveSession::fileName, savedInfo) == fltOk) {
        LoadOutcome back = loadFile(SaveSession::fileName, savedInfo, work.readBufferSize);
        result.readBackResult = back.result;
        result.readBackLines = std::move(back.lines);
    }
    return result;
}

TEST(Concurrency, ThreadsGiveTheSameBytesAsOneAtATime) {
    const std::vector<fuzzing::SampleImage> samples = fuzzing::sampleImages();
    const std::vector<fuzzing::VariantImage> variants = fuzzing::variantImages();
    std::vector<std::vector<Result>> alone(threadCount, std::vector<Result>(roundsPerThread));
    for (int t = 0; t < threadCount; ++t) {
        for (int r = 0; r < roundsPerThread; ++r) {
            const Work work = workFor(t, r, variants.size());
            alone[t][r] = run(work, samples, variants);
            ASSERT_EQ(alone[t][r].loadResult, fltOk);
            ASSERT_EQ(alone[t][r].completeResult, fltOk) << variants[work.variant].name;
            ASSERT_EQ(alone[t][r].completeLines, variants[work.variant].deliveredLines) << variants[work.variant].name;
            ASSERT_EQ(alone[t][r].saveResult, fltOk);
            ASSERT_EQ(alone[t][r].readBackResult, fltOk);
        }
    }

    std::vector<std::vector<Result>> together(threadCount, std::vector<Result>(roundsPerThread));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            // Start together, so that the calls overlap.
            ready.fetch_add(1);
            while (ready.load() < threadCount) {
                std::this_thread::yield();
            }
            for (int r = 0; r < roundsPerThread; ++r) {
                together[t][r] = run(workFor(t, r, variants.size()), samples, variants);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < threadCount; ++t) {
        for (int r = 0; r < roundsPerThread; ++r) {
            EXPECT_TRUE(together[t][r] == alone[t][r]) << "thread " << t << ", round " << r;
        }
    }
}

}  // namespace
}  // namespace imgfilter::testing

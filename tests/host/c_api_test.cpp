// The C API where tests/binding/c_api_host.c does not go: the failure text
// cut to a small buffer, loads without the optional outputs, the argument
// and size checks, and memory kernels made, used and destroyed in any order
// on any thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/imgfilter_host.h"
#include "tests/host/host_test_support.h"

namespace imgfilter::testing {
namespace {

using ::testing::HasSubstr;

// Asks twice: first without a buffer, to learn the length, then with room for the text and its
// terminating zero. Both calls must report the same length, which does not include the zero; the
// final resize drops that zero from the string.
std::string failureText(ImgfilterOperation operation, int32_t result, const char* fileName) {
    const size_t length = imghostFailureText(operation, result, fileName, 3, 8, imghostProfileComplete, nullptr, 0);
    std::string text(length + 1, '?');
    EXPECT_EQ(imghostFailureText(operation, result, fileName, 3, 8, imghostProfileComplete, text.data(), text.size()),
              length);
    text.resize(length);
    return text;
}

TEST(CApi, AFailureTextIsCutToTheBufferAndItsWholeLengthReturned) {
    const std::string whole = failureText(imgfilterOperationLoad, fltReadFailed, "cut.img");
    ASSERT_THAT(whole, HasSubstr("cut.img"));
    ASSERT_GT(whole.size(), 10u);
    for (const size_t size : {size_t{1}, size_t{2}, size_t{8}, whole.size(), whole.size() + 1, whole.size() + 40}) {
        // Four marker bytes lie beyond the size the function is told. The first of them,
        // buffer[size], must still be '#' afterwards, which shows a write one past the end without
        // leaving the vector.
        std::vector<char> buffer(size + 4, '#');
        const size_t length = imghostFailureText(imgfilterOperationLoad, fltReadFailed, "cut.img", 3, 8,
                                                 imghostProfileComplete, buffer.data(), size);
        EXPECT_EQ(length, whole.size()) << "size " << size;
        // One byte always goes to the terminating zero: size 1 keeps nothing, size 8 keeps 7
        // characters, and whole.size() + 1 is the first size that keeps the text uncut. A size of
        // 0 would wrap around in the subtraction, so it has a test of its own.
        const size_t kept = std::min(size - 1, whole.size());
        EXPECT_EQ(std::string(buffer.data()), whole.substr(0, kept)) << "size " << size;
        EXPECT_EQ(buffer[kept], '\0');
        EXPECT_EQ(buffer[size], '#') << "nothing written past the buffer, size " << size;
    }
}

TEST(CApi, AFailureTextWithoutABufferOnlyCounts) {
    const std::string whole = failureText(imgfilterOperationInfo, fltBadFormat, "x.img");
    // A buffer is passed along with a size of 0: the size decides, and not even a terminating zero
    // may be written.
    char untouched[4] = "abc";
    EXPECT_EQ(
        imghostFailureText(imgfilterOperationInfo, fltBadFormat, "x.img", 0, 0, imghostProfileComplete, untouched, 0),
        whole.size());
    EXPECT_STREQ(untouched, "abc");
    // A missing file name must count like an empty one, so the two lengths are compared.
    EXPECT_EQ(
        imghostFailureText(imgfilterOperationInfo, fltBadFormat, nullptr, 0, 0, imghostProfileComplete, nullptr, 0),
        failureText(imgfilterOperationInfo, fltBadFormat, "").size());
}

// Gives each test a module and an empty memory kernel of its own, so files added by one test are
// not seen by the next. When an ASSERT in SetUp fails, the test body is skipped.
class CApiWithModule : public ::testing::Test {
protected:
    void SetUp() override {
        char error[256] = "";
        module_ = imghostOpenModule(imghostProfileComplete, error, sizeof error);
        ASSERT_NE(module_, nullptr) << error;
        kernel_ = imghostMemoryKernelCreate();
        ASSERT_NE(kernel_, nullptr);
    }
    // Runs even after SetUp stopped halfway, so both pointers must be nullptr from the start and
    // not left unset. The kernel goes before the module.
    void TearDown() override {
        imghostMemoryKernelDestroy(kernel_);
        imghostCloseModule(module_);
    }

    ImghostModule* module_ = nullptr;
    ImghostMemoryKernel* kernel_ = nullptr;
};

// Each call of keepLine adds one entry to each vector, so entry i of all three belongs to the i-th
// line received.
struct SeenLines {
    std::vector<Bytes> lines;
    std::vector<int32_t> lineBytes;
    std::vector<int32_t> depths;
};

// Copies the bytes, so a test can look at them after the load without relying on the line pointer.
// The length comes from the picture handed over with the line. The index is ignored: lines are
// kept in the order they arrive.
int32_t keepLine(void* user, const ImghostPicture* picture, const uint8_t* line, int32_t) {
    auto* seen = static_cast<SeenLines*>(user);
    seen->lines.emplace_back(line, line + picture->lineBytes);
    seen->lineBytes.push_back(picture->lineBytes);
    seen->depths.push_back(picture->depth);
    return fltOk;
}

// The last two arguments of the load, picture and line count, are null in the first load and given
// in the second; both must deliver the same lines. The info has to be read first, because the load
// takes it as input.
TEST_F(CApiWithModule, ALoadNeedsNeitherThePictureNorTheLineCount) {
    const auto image = sample("plane4");
    ASSERT_EQ(imghostMemoryKernelAddFile(kernel_, "four.img", image.file.data(), image.file.size()), 1);
    FltFileInfo info{};
    ASSERT_EQ(imghostInfoWith(module_, kernel_, "four.img", &info), fltOk);
    SeenLines seen;
    EXPECT_EQ(imghostLoadWith(module_, kernel_, "four.img", &info, 0, keepLine, &seen, nullptr, nullptr), fltOk);
    ASSERT_EQ(seen.lines.size(), static_cast<size_t>(image.height));
    // At 4 bits two pixels share a byte and an odd width rounds up: 5 pixels take (5 + 1) / 2 = 3
    // bytes.
    EXPECT_EQ(seen.lineBytes, std::vector<int32_t>(seen.lines.size(), (image.width + 1) / 2));
    EXPECT_EQ(seen.depths, std::vector<int32_t>(seen.lines.size(), 4));

    // The same lines as a load that asks for both.
    SeenLines again;
    ImghostPicture picture{};
    int32_t delivered = -1;
    EXPECT_EQ(imghostLoadWith(module_, kernel_, "four.img", &info, 0, keepLine, &again, &picture, &delivered), fltOk);
    EXPECT_EQ(again.lines, seen.lines);
    EXPECT_EQ(delivered, image.height);
    EXPECT_EQ(picture.colourCount, 16);
}

// Fills one byte, which is a whole row only up to 8 pixels at 1 bit. The saves that use it are 8 x
// 1; a wider one would need a function that fills the rest of the row too.
int32_t blankRow(void*, uint8_t* row, int32_t) {
    row[0] = 0;
    return fltOk;
}

int32_t anyLine(void*, const ImghostPicture*, const uint8_t*, int32_t) { return fltOk; }

// Leaves out one argument at a time and keeps the others valid, so each fltBadFormat can be put
// down to the missing one. The info call before them proves that the module, the kernel and the
// file work.
TEST_F(CApiWithModule, MissingArgumentsAreABadFormat) {
    const auto image = sample("plane1");
    ASSERT_EQ(imghostMemoryKernelAddFile(kernel_, "one.img", image.file.data(), image.file.size()), 1);
    FltFileInfo info{};
    ASSERT_EQ(imghostInfoWith(module_, kernel_, "one.img", &info), fltOk);

    EXPECT_EQ(imghostInfoWith(nullptr, kernel_, "one.img", &info), fltBadFormat);
    EXPECT_EQ(imghostInfoWith(module_, kernel_, nullptr, &info), fltBadFormat);
    EXPECT_EQ(imghostInfoWith(module_, kernel_, "one.img", nullptr), fltBadFormat);

    int32_t delivered = -1;
    EXPECT_EQ(imghostLoadWith(nullptr, kernel_, "one.img", &info, 0, anyLine, nullptr, nullptr, &delivered), fltBadFormat);
    EXPECT_EQ(imghostLoadWith(module_, kernel_, nullptr, &info, 0, anyLine, nullptr, nullptr, &delivered), fltBadFormat);
    EXPECT_EQ(imghostLoadWith(module_, kernel_, "one.img", nullptr, 0, anyLine, nullptr, nullptr, &delivered), fltBadFormat);
    EXPECT_EQ(imghostLoadWith(module_, kernel_, "one.img", &info, 0, nullptr, nullptr, nullptr, &delivered), fltBadFormat);
    EXPECT_EQ(delivered, -1) << "a refused load fills in nothing";

    EXPECT_EQ(imghostSaveWith(nullptr, kernel_, "out.img", 8, 1, 300, blankRow, nullptr), fltBadFormat);
    EXPECT_EQ(imghostSaveWith(module_, kernel_, nullptr, 8, 1, 300, blankRow, nullptr), fltBadFormat);
    EXPECT_EQ(imghostSaveWith(module_, kernel_, "out.img", 8, 1, 300, nullptr, nullptr), fltBadFormat);
    EXPECT_EQ(imghostMemoryKernelFile(kernel_, "out.img", nullptr), nullptr) << "no refused save made a file";
    // Succeeding with the same arguments and nothing missing, this save shows that the three above
    // were refused for the gap alone and that a refusal does not spoil the name for later.
    EXPECT_EQ(imghostSaveWith(module_, kernel_, "out.img", 8, 1, 300, blankRow, nullptr), fltOk) << "the same save, complete";
    EXPECT_NE(imghostMemoryKernelFile(kernel_, "out.img", nullptr), nullptr);

    EXPECT_EQ(imghostCanSave(nullptr), 0);
    EXPECT_EQ(imghostCanSave(module_), 1);
}

// A null pointer is refused when it comes with a size of 3 but accepted with a size of 0, which
// makes an empty file. Such a file is still found: its pointer is not null and its size is 0, so
// callers must tell a missing file by the pointer and not by the size.
TEST_F(CApiWithModule, MemoryKernelCallsCheckTheirArguments) {
    const uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(imghostMemoryKernelAddFile(nullptr, "a.img", bytes, 3), 0);
    EXPECT_EQ(imghostMemoryKernelAddFile(kernel_, nullptr, bytes, 3), 0);
    EXPECT_EQ(imghostMemoryKernelAddFile(kernel_, "a.img", nullptr, 3), 0);
    EXPECT_EQ(imghostMemoryKernelAddFile(kernel_, "empty.img", nullptr, 0), 1);
    size_t size = 99;
    EXPECT_NE(imghostMemoryKernelFile(kernel_, "empty.img", &size), nullptr);
    EXPECT_EQ(size, 0u);
    // 99 is a marker: a lookup that finds nothing must leave the size as it was. The name "a.img"
    // is also the one refused above, so this shows that the refusals added no file.
    size = 99;
    EXPECT_EQ(imghostMemoryKernelFile(kernel_, "a.img", &size), nullptr);
    EXPECT_EQ(size, 99u);
    EXPECT_EQ(imghostMemoryKernelFile(nullptr, "empty.img", &size), nullptr);
}

TEST(CApi, OpeningAModuleThatIsNotThereGivesTheReason) {
    char error[256] = "";
    EXPECT_EQ(imghostOpenModuleAt(nullptr, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "no module path given");
    EXPECT_EQ(imghostOpenModuleAt("./no-such-module.so", error, sizeof error), nullptr);
    EXPECT_THAT(std::string(error), HasSubstr("cannot load the filter module ./no-such-module.so"));
    // Room for five characters and the zero, so the reason that begins with "cannot" arrives as
    // "canno". The old content is not empty, so the comparison fails if nothing is written.
    char tiny[6] = "xxxxx";
    EXPECT_EQ(imghostOpenModuleAt("./no-such-module.so", tiny, sizeof tiny), nullptr);
    EXPECT_STREQ(tiny, "canno");
    EXPECT_EQ(imghostOpenModuleAt("./no-such-module.so", nullptr, 0), nullptr) << "no room for the reason";
}

// Counts its calls through user, which must point to an int. It is used where a test wants to know
// whether, or how often, rows were asked for.
int32_t countRow(void* user, uint8_t* row, int32_t) {
    ++*static_cast<int*>(user);
    row[0] = 0;
    return fltOk;
}

// Sizes no header holds are refused before the module or the row function
// is reached: a binding that cut a 64-bit size to 32 bits, or passed a
// negative one, gets a result and no file.
TEST_F(CApiWithModule, SizesNoHeaderHoldsAreRefusedBeforeAnyWork) {
    // Each pair has one bad side and one good side, so neither check can hide behind the other.
    // The bad values lie one step outside 0 to 65535 or at the ends of the 32-bit range.
    const struct {
        int32_t width;
        int32_t height;
    } refused[] = {{-1, 1}, {1, -1}, {65536, 1}, {1, 65536}, {INT32_MAX, 1}, {8, INT32_MIN}};
    for (const auto& size : refused) {
        int rowsFetched = 0;
        EXPECT_EQ(imghostSaveWith(module_, kernel_, "out.img", size.width, size.height, 300, countRow, &rowsFetched),
                  imghostBadSize)
            << size.width << " x " << size.height;
        EXPECT_EQ(rowsFetched, 0);
        EXPECT_EQ(imghostMemoryKernelFile(kernel_, "out.img", nullptr), nullptr);

        // The info is made by hand, since no picture of this size can be saved. The kernel has no
        // "out.img" either, yet the load must answer imghostBadSize, so the size is judged before
        // the file is looked for.
        FltFileInfo info{};
        info.width = size.width;
        info.height = size.height;
        info.bitsPerPixel = 1;
        EXPECT_EQ(imghostLoadWith(module_, kernel_, "out.img", &info, 0, anyLine, nullptr, nullptr, nullptr),
                  imghostBadSize);
    }
    // The widest size accepted, next to the refused 65536. Two rows mean two calls of the row
    // function.
    int rowsFetched = 0;
    EXPECT_EQ(imghostSaveWith(module_, kernel_, "widest.img", 65535, 2, 300, countRow, &rowsFetched), fltOk);
    EXPECT_EQ(rowsFetched, 2);
    EXPECT_EQ(failureText(imgfilterOperationSave, imghostBadSize, "x.img"),
              "x.img: the width or height is outside what an IMG file holds (0 to 65535)");
}

TEST(CApi, ThePixelLimitAndItsWords) {
    EXPECT_EQ(imghostDefaultMaxPixels(), 16384 * 16384);
    char text[128] = "";
    const size_t length = imghostPixelLimitText("big.img", 65535, 65535, imghostDefaultMaxPixels(), text, sizeof text);
    EXPECT_STREQ(text, "big.img: 65535 x 65535 is 4294836225 pixels, more than the limit of 268435456");
    EXPECT_EQ(length, std::strlen(text));
    // INT64_MAX * 2 does not fit in 64 bits, so the text must change its wording instead of
    // printing a wrapped product.
    imghostPixelLimitText("huge.img", INT64_MAX, 2, 10, text, sizeof text);
    EXPECT_THAT(std::string(text), HasSubstr("is more than 2^63 pixels")) << "no overflow in the count";
}

// The option text is printed as given, with the depth right after it, so the caller supplies the
// space or equals sign: "--depth " and 4 give "--depth 4". What the depth holds is 2^depth, here
// 16. A count of 257 reads as "more than 256", which fits a census that stops counting there.
TEST(CApi, TheWordsForTooManyColoursNameTheHostsOptionAndTheTools) {
    struct Case {
        int32_t colours;
        int32_t depth;
        const char* option;
        const char* expected;
    };
    const Case cases[] = {
        {200, 4, "--depth ", "the picture has 200 colours, more than --depth 4 holds (16); reducing a photo "
                             "to 16 or 256 colours is another tool's job (pngquant, or netpbm's pnmquant), "
                             "or use 24"},
        {257, 8, "depth=", "the picture has more than 256 colours, more than depth=8 holds (256); reducing a "
                           "photo to 16 or 256 colours is another tool's job (pngquant, or netpbm's "
                           "pnmquant), or use 24"},
        {3, 1, "depth ", "the picture has 3 colours, more than depth 1 holds (2); reducing a photo to 16 "
                         "or 256 colours is another tool's job (pngquant, or netpbm's pnmquant), or use 24"},
    };
    for (const Case& c : cases) {
        char text[512] = "";
        const size_t length = imghostTooManyColoursText(c.colours, c.depth, c.option, "use 24", text, sizeof text);
        EXPECT_STREQ(text, c.expected);
        EXPECT_EQ(length, std::strlen(text));
    }
    char cut[16] = "";
    // The returned length is that of the whole text even when the buffer took only part of it, so
    // a caller can compare it with the buffer size to notice the cut.
    EXPECT_GT(imghostTooManyColoursText(5, 2, "--depth ", "x", cut, sizeof cut), sizeof cut) << "the whole length";
    EXPECT_EQ(std::strlen(cut), sizeof cut - 1) << "cut to the buffer with its terminating zero";
}

// A file of the system's, made for one test and removed after it.
class SystemFile {
public:
    // The process id keeps test programs that run side by side apart, and the counter keeps the
    // files of one process apart.
    explicit SystemFile(const Bytes& bytes)
            : path_(std::string(::testing::TempDir()) + "c_api_" + std::to_string(::getpid()) + "_" +
                    std::to_string(counter_++) + ".img") {
        FILE* file = std::fopen(path_.c_str(), "wb");
        // EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot be
        // used in a constructor. The code therefore goes on after a failure and needs the null
        // check below.
        EXPECT_NE(file, nullptr);
        if (file != nullptr) {
            EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
            std::fclose(file);
        }
    }
    ~SystemFile() { std::remove(path_.c_str()); }
    // A copy would share the path, and the first of the two to be destroyed would remove the file
    // the other still names.
    SystemFile(const SystemFile&) = delete;
    SystemFile& operator=(const SystemFile&) = delete;
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    static inline std::atomic<int> counter_{0};
    std::string path_;
};

// Carries the module and the two paths into callOnPathsFromALine and the results back out, so the
// test can check them once the outer load has returned.
struct NestedCalls {
    ImghostModule* module;
    std::string systemPath;
    std::string savedPath;
    int32_t infoResult = 0;
    int32_t saveResult = 0;
    int32_t width = 0;
};

int32_t callOnPathsFromALine(void* user, const ImghostPicture*, const uint8_t*, int32_t index) {
    auto* nested = static_cast<NestedCalls*>(user);
    // The nested calls run on the first line only. The lines after it then have to come from
    // memory, which is what shows that the outer load recovered.
    if (index == 0) {
        FltFileInfo info{};
        // A null kernel means the system's files. This call runs while the outer load is still
        // using the memory kernel on the same thread.
        nested->infoResult = imghostInfoWith(nested->module, nullptr, nested->systemPath.c_str(), &info);
        nested->width = info.width;
        nested->saveResult =
            imghostSaveWith(nested->module, nullptr, nested->savedPath.c_str(), 8, 1, 300, blankRow, nullptr);
    }
    return fltOk;
}

// A call on the system's files made while a load from memory runs on the
// same thread (from its line function) reaches the files, and the load
// goes on from memory afterwards.
TEST_F(CApiWithModule, CallsOnTheSystemsFilesReachThemInsideALoadFromMemory) {
    const auto inMemory = sample("plane1");
    const auto onDisk = sample("plane4");
    ASSERT_EQ(imghostMemoryKernelAddFile(kernel_, "memory.img", inMemory.file.data(), inMemory.file.size()), 1);
    const SystemFile systemFile(onDisk.file);
    // The saved file's name is built from the temporary file's path, so it is just as unique to
    // this test.
    NestedCalls nested{module_, systemFile.path(), systemFile.path() + ".saved.img"};

    FltFileInfo info{};
    ASSERT_EQ(imghostInfoWith(module_, kernel_, "memory.img", &info), fltOk);
    int32_t delivered = 0;
    EXPECT_EQ(imghostLoadWith(module_, kernel_, "memory.img", &info, 0, callOnPathsFromALine, &nested, nullptr,
                              &delivered),
              fltOk);
    // All lines of the picture in memory must arrive although the nested calls came in between.
    // The two samples are different pictures, so the width checked below comes from the one on
    // disk.
    EXPECT_EQ(delivered, inMemory.height);
    EXPECT_EQ(nested.infoResult, fltOk);
    EXPECT_EQ(nested.width, onDisk.width);
    EXPECT_EQ(nested.saveResult, fltOk);
    FILE* saved = std::fopen(nested.savedPath.c_str(), "rb");
    EXPECT_NE(saved, nullptr) << "the nested save went to the system's files";
    if (saved != nullptr) {
        std::fclose(saved);
    }
    // No SystemFile owns this path, so the test removes the file itself.
    std::remove(nested.savedPath.c_str());
    EXPECT_EQ(imghostMemoryKernelFile(kernel_, nested.savedPath.c_str(), nullptr), nullptr);
}

int32_t countLine(void* user, const ImghostPicture*, const uint8_t*, int32_t) {
    ++*static_cast<int32_t*>(user);
    return fltOk;
}

// Memory kernels made, used and destroyed in random orders on several
// threads, a kernel often destroyed on a thread other than its maker's,
// with calls on the system's files between: every load from a kernel reads
// its bytes and every call on a path reaches the file. Under AddressSanitizer
// a kernel reached after its end shows as a use after free.
TEST_F(CApiWithModule, KernelsMadeAndDestroyedInAnyOrderOnAnyThreadAreNeverReachedAfterwards) {
    const auto image = sample("plane1");
    const SystemFile systemFile(image.file);
    // Guards pool and nothing else. A kernel taken out of the pool belongs to that thread alone
    // until it is destroyed or put back, so no two threads use one kernel at the same time.
    std::mutex poolLock;
    std::vector<ImghostMemoryKernel*> pool;
    std::atomic<int> failures{0};

    // Each step gets a kernel (a new one in a quarter of the draws, else one from the pool), makes
    // calls on a path, then loads from the kernel and destroys it or puts it back. The seeds fix
    // each thread's random numbers but not how the threads interleave. Failures are added up in an
    // atomic and checked once at the end.
    auto worker = [&](unsigned seed) {
        std::mt19937 random(seed);
        for (int step = 0; step < 300; ++step) {
            ImghostMemoryKernel* kernel = nullptr;
            const unsigned choice = random() % 4;
            if (choice == 0) {
                kernel = imghostMemoryKernelCreate();
                if (kernel == nullptr || imghostMemoryKernelAddFile(kernel, "pool.img", image.file.data(),
                                                                    image.file.size()) != 1) {
                    ++failures;
                }
            } else {
                // Held only while the pool changes. The loads below run without it, so the threads
                // really work at the same time.
                const std::lock_guard<std::mutex> hold(poolLock);
                if (!pool.empty()) {
                    const size_t at = random() % pool.size();
                    kernel = pool[at];
                    pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(at));
                }
            }
            // A path, whichever kernels this thread made or destroyed: the
            // call without With finds no kernel of theirs installed.
            FltFileInfo info{};
            int32_t lines = 0;
            // The conditions run from left to right, so the load starts only after the info
            // succeeded, and the line count is compared only after the load did.
            if (imghostInfo(module_, systemFile.path().c_str(), &info) != fltOk ||
                imghostLoadWith(module_, nullptr, systemFile.path().c_str(), &info, 0, countLine, &lines, nullptr,
                                nullptr) != fltOk ||
                lines != image.height) {
                ++failures;
            }
            // Reached when the pool was empty or a kernel could not be made: there is nothing to
            // load from in this step.
            if (kernel == nullptr) {
                continue;
            }
            // countLine adds to whatever is there, so the count from the path must be cleared
            // before the load from the kernel.
            lines = 0;
            if (imghostInfoWith(module_, kernel, "pool.img", &info) != fltOk ||
                imghostLoadWith(module_, kernel, "pool.img", &info, 0, countLine, &lines, nullptr, nullptr) != fltOk ||
                lines != image.height) {
                ++failures;
            }
            if (random() % 2 == 0) {
                imghostMemoryKernelDestroy(kernel);
            } else {
                const std::lock_guard<std::mutex> hold(poolLock);
                pool.push_back(kernel);
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        threads.emplace_back(worker, seed);
    }
    // All threads must have ended before the pool is emptied below, which happens without the
    // lock.
    for (auto& thread : threads) {
        thread.join();
    }
    for (ImghostMemoryKernel* kernel : pool) {
        imghostMemoryKernelDestroy(kernel);
    }
    EXPECT_EQ(failures.load(), 0);
}

// ---- saving at other depths ----------------------------------------------------

TEST(CApi, SavedRowBytesByDepthAndWidth) {
    // A row takes width * depth bits, rounded up to whole bytes: 5 pixels at 2 bits are 10 bits,
    // so 2 bytes, and 65535 pixels at 1 bit take 8192. The answer is -1 for a width outside 0 to
    // 65535 and for a depth other than 1, 2, 4, 8 or 24; a width of 0 is valid and takes 0 bytes.
    const struct {
        int32_t depth;
        int64_t width;
        int64_t bytes;
    } cases[] = {{1, 0, 0},   {1, 9, 2},     {2, 1, 1},     {2, 5, 2},          {4, 3, 2},
                 {8, 7, 7},   {24, 5, 15},   {24, 65535, 196605}, {1, 65535, 8192},
                 {1, -1, -1}, {1, 65536, -1}, {0, 8, -1},   {3, 8, -1},         {16, 8, -1},
                 {32, 8, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(imghostSavedRowBytes(c.depth, c.width), c.bytes) << "depth " << c.depth << " width " << c.width;
    }
}

// A picture of pixel values for a save at `depth`: pixel (x, y) has value
// (x * 7 + y * 3) mod colours, packed as the row function fills it.
struct ValuePicture {
    int32_t depth;
    int32_t width;
    int32_t height;
    int32_t colours;  // values in use, 2^depth at most; true colour: none

    // Divides by colours, which must not be 0; the true-colour pictures are given 1. With 2
    // colours neighbouring pixels alternate, and with 256 the values wrap: pixel (36, 5) is 252 +
    // 15 = 267, which becomes 11.
    [[nodiscard]] uint8_t value(int32_t x, int32_t y) const {
        return static_cast<uint8_t>((x * 7 + y * 3) % colours);
    }
    // The red, green and blue of a true-colour pixel.
    [[nodiscard]] static std::array<uint8_t, 3> rgb(int32_t x, int32_t y) {
        return {static_cast<uint8_t>(x * 9), static_cast<uint8_t>(y * 40 + x), static_cast<uint8_t>(255 - x)};
    }
    // True colour writes red, green and blue for each pixel straight into the row. At the other
    // depths the values are first laid out one to a byte, which is the form imghostPackValues
    // takes, and then packed. Packing fails on a value past the depth, so colours may be 2^depth
    // at most.
    void fill(uint8_t* row, int32_t y) const {
        if (depth == 24) {
            for (int32_t x = 0; x < width; ++x) {
                const auto colour = rgb(x, y);
                std::copy(colour.begin(), colour.end(), row + 3 * x);
            }
            return;
        }
        std::vector<uint8_t> values(static_cast<size_t>(width));
        for (int32_t x = 0; x < width; ++x) {
            values[static_cast<size_t>(x)] = value(x, y);
        }
        EXPECT_EQ(imghostPackValues(values.data(), width, depth, row), 1);
    }
};

int32_t fillValueRow(void* user, uint8_t* row, int32_t index) {
    static_cast<const ValuePicture*>(user)->fill(row, index);
    return fltOk;
}

// Pixel x of a line the load delivered at `depth` (1, 4 or 8).
uint8_t deliveredValue(const Bytes& line, int32_t depth, int32_t x) {
    // The first pixel sits in the highest bits. At depth 4 a byte holds two pixels: x = 0 is
    // shifted by 4 and x = 1 by 0, then masked with 15. The arithmetic holds for depth 2 as well,
    // which the census test uses on packed rows.
    const int32_t perByte = 8 / depth;
    const int32_t shift = (perByte - 1 - x % perByte) * depth;
    return static_cast<uint8_t>((line[static_cast<size_t>(x / perByte)] >> shift) & ((1 << depth) - 1));
}

// The second member, 255 - i, keeps the first 256 entries apart. Entry 256 wraps round to the same
// colour as entry 0, which does no harm in the one test that asks for 257 entries, since only
// their number matters there.
std::vector<PaletteEntry> distinctColours(int32_t count) {
    std::vector<PaletteEntry> colours;
    for (int32_t i = 0; i < count; ++i) {
        colours.push_back(PaletteEntry{static_cast<uint8_t>(i * 5), static_cast<uint8_t>(255 - i),
                                       static_cast<uint8_t>(i * 97 % 256), 0});
    }
    return colours;
}

// Leaves out the fourth member of the entries, so a difference there does not count.
bool sameColour(const PaletteEntry& a, const PaletteEntry& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// Every depth round-trips through the complete module: the same pixel
// values, each of the colour it was saved with (a value without an entry
// black), and the plain white and black of 1 plane as the file's own.
TEST_F(CApiWithModule, EveryDepthLoadsBackAsSaved) {
    const struct {
        const char* what;
        int32_t depth;
        int32_t colourCount;  // entries given; the picture uses 2^depth values
        bool plain;           // the colours are white and black
        int32_t loadDepth;
    } cases[] = {
        {"1 bit, plain", 1, 2, true, 1},    {"1 bit, two colours", 1, 2, false, 1},
        {"2 bits", 2, 4, false, 4},         {"4 bits, 9 entries", 4, 9, false, 4},
        {"8 bits", 8, 256, false, 8},       {"24 bits", 24, 0, false, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // 37 pixels do not fill whole bytes at 1, 2 or 4 bits, so the packing of the last byte is
        // tested too: at 4 bits, 148 bits take 19 bytes.
        const ValuePicture picture{c.depth, 37, 6, c.depth == 24 ? 1 : 1 << c.depth};
        std::vector<PaletteEntry> colours = distinctColours(c.colourCount);
        if (c.plain) {
            colours = {PaletteEntry{255, 255, 255, 0}, PaletteEntry{0, 0, 0, 0}};
        }
        // Holds a pointer into colours, so the vector must stay alive and unchanged until the save
        // is done. True colour has no entries and passes a null pointer with a count of 0.
        const ImghostSaveFormat format{c.depth, colours.empty() ? nullptr : colours.data(),
                                       static_cast<int32_t>(colours.size())};
        // The cast is needed because user is a plain void pointer; fillValueRow turns it back into
        // a pointer to const and does not write to the picture.
        ASSERT_EQ(imghostSaveFormatted(module_, kernel_, "depth.img", picture.width, picture.height, 300, &format,
                                       fillValueRow, const_cast<ValuePicture*>(&picture)),
                  fltOk);
        size_t size = 0;
        const uint8_t* file = imghostMemoryKernelFile(kernel_, "depth.img", &size);
        ASSERT_NE(file, nullptr);
        ASSERT_GE(size, 16u);
        EXPECT_EQ((file[4] << 8) | file[5], c.depth) << "the planes word";
        // Up to 8 bits the colours have to be stored in the file, so the signature is expected
        // right after the 16 standard bytes. The exception is plain white and black, which is
        // saved without it.
        if (c.depth <= 8) {
            EXPECT_EQ(size > 16 && std::memcmp(file + 16, "XIMG", 4) == 0, !c.plain) << "an XIMG palette";
        }

        FltFileInfo info{};
        ASSERT_EQ(imghostInfoWith(module_, kernel_, "depth.img", &info), fltOk);
        SeenLines seen;
        ImghostPicture loaded{};
        ASSERT_EQ(imghostLoadWith(module_, kernel_, "depth.img", &info, 0, keepLine, &seen, &loaded, nullptr), fltOk);
        ASSERT_EQ(seen.lines.size(), 6u);
        EXPECT_EQ(loaded.depth, c.loadDepth);
        for (int32_t y = 0; y < picture.height; ++y) {
            const Bytes& line = seen.lines[static_cast<size_t>(y)];
            for (int32_t x = 0; x < picture.width; ++x) {
                if (c.depth == 24) {
                    const auto want = ValuePicture::rgb(x, y);
                    ASSERT_EQ(Bytes(line.begin() + 3 * x, line.begin() + 3 * x + 3), Bytes(want.begin(), want.end()))
                        << "pixel " << x << ", " << y;
                    continue;
                }
                // The line is read at the depth the load delivers, not the one saved: a file of 2
                // bits comes back with 4 bits a pixel and the same values.
                const uint8_t value = deliveredValue(line, c.loadDepth, x);
                ASSERT_EQ(value, picture.value(x, y)) << "pixel " << x << ", " << y;
                // With 9 entries at 4 bits, the values 9 to 15 have no colour of their own and
                // must load as black. They must still lie below colourCount, which is checked
                // before the palette is indexed.
                const PaletteEntry want = value < colours.size() ? colours[value] : PaletteEntry{0, 0, 0, 0};
                ASSERT_LT(value, loaded.colourCount);
                ASSERT_TRUE(sameColour(loaded.palette[value], want)) << "the colour of value " << int{value};
            }
        }
    }
}

// ---- loads in strips ----------------------------------------------------------

// What imghostLoadStrips handed over: each call's first line, count and
// line size, the lines one after the other, and the result to give on the
// call numbered stopAtCall (counted from 1; 0: never).
struct SeenStrips {
    std::vector<int32_t> firsts;
    std::vector<int32_t> counts;
    std::vector<int32_t> lineBytes;
    Bytes lines;
    size_t stopAtCall = 0;
    // Must not be fltOk, or the load would go on. The test expects to get this very number back
    // from the load.
    int32_t stopResult = 7;
};

int32_t keepStrip(void* user, const ImghostPicture*, const uint8_t* lines, int32_t lineBytes, int32_t first,
                  int32_t count) {
    auto* seen = static_cast<SeenStrips*>(user);
    seen->firsts.push_back(first);
    seen->counts.push_back(count);
    seen->lineBytes.push_back(lineBytes);
    seen->lines.insert(seen->lines.end(), lines, lines + static_cast<ptrdiff_t>(lineBytes) * count);
    // The call has already been recorded, so the size of firsts is its number counted from 1. A
    // stopAtCall of 0 therefore matches no call.
    return seen->firsts.size() == seen->stopAtCall ? seen->stopResult : fltOk;
}

// The byte a pixel value becomes in the tests' expansions: distinct for
// every value, and none the value itself but 0's.
uint8_t expandedByte(size_t value) { return static_cast<uint8_t>(value * 37 + 11); }

// Tests must call saveAndLoadByLines before loadStrips: it puts "strips.img" into the kernel and
// fills info_, which the strip load takes, and byLines_, which its result is compared with.
class CApiStrips : public CApiWithModule {
protected:
    // Saves a ValuePicture at `depth` (1, 4, 8 or 24) as "strips.img"; its
    // info and the lines a load by lines delivers.
    void saveAndLoadByLines(int32_t depth, int32_t height) {
        picture_ = ValuePicture{depth, 37, height, depth == 24 ? 1 : 1 << depth};
        const std::vector<PaletteEntry> colours = distinctColours(depth == 24 ? 0 : 1 << depth);
        const ImghostSaveFormat format{depth, colours.empty() ? nullptr : colours.data(),
                                       static_cast<int32_t>(colours.size())};
        ASSERT_EQ(imghostSaveFormatted(module_, kernel_, "strips.img", picture_.width, height, 300, &format,
                                       fillValueRow, &picture_),
                  fltOk);
        ASSERT_EQ(imghostInfoWith(module_, kernel_, "strips.img", &info_), fltOk);
        // Emptied because one test calls this for several depths, and keepLine only appends.
        byLines_ = SeenLines{};
        ASSERT_EQ(imghostLoadWith(module_, kernel_, "strips.img", &info_, 0, keepLine, &byLines_, nullptr, nullptr),
                  fltOk);
        ASSERT_EQ(byLines_.lines.size(), static_cast<size_t>(height));
    }

    // A stripBytes of 0 asks for the default size, and null pixelBytes asks for the lines as they
    // are delivered.
    int32_t loadStrips(size_t stripBytes, const uint8_t* pixelBytes, SeenStrips& seen, int32_t& delivered) {
        return imghostLoadStrips(module_, kernel_, "strips.img", &info_, 0, stripBytes, pixelBytes, keepStrip,
                                 &seen, nullptr, &delivered);
    }

    ValuePicture picture_{};
    FltFileInfo info_{};
    SeenLines byLines_;
};

// The strips hold the lines a load by lines delivers, in order, as many
// whole lines as stripBytes holds (one at least, the height at most); with
// pixel bytes a pixel of 1, 4 or 8 bits is the byte of its value, and true
// colour stays as delivered.
TEST_F(CApiStrips, StripsHoldTheDeliveredLinesOrAByteAPixel) {
    // The table a caller hands over: entry v is the byte that a pixel of value v becomes. Value 1,
    // for example, turns into 37 + 11 = 48.
    std::array<uint8_t, 256> pixelBytes{};
    for (size_t value = 0; value < pixelBytes.size(); ++value) {
        pixelBytes[value] = expandedByte(value);
    }
    constexpr int32_t height = 10;
    for (const int32_t depth : {1, 4, 8, 24}) {
        saveAndLoadByLines(depth, height);
        for (const bool expand : {false, true}) {
            // The table is passed at 24 bits too, but nothing is to be expanded there, so the
            // lines are expected unchanged.
            const bool bytes = expand && depth != 24;
            const auto lineBytes = static_cast<size_t>(bytes ? picture_.width : byLines_.lineBytes[0]);
            const struct {
                // At 4 bits a line takes 19 bytes, so 58 bytes hold three whole lines with one
                // byte left over, and 18 bytes hold none, which must still give strips of one
                // line.
                const char* what;
                size_t stripBytes;
                int32_t linesPerStrip;
            } sizes[] = {
                {"the default: the whole picture", 0, height},
                {"three lines and a byte", 3 * lineBytes + 1, 3},
                {"less than a line", lineBytes - 1, 1},
            };
            for (const auto& size : sizes) {
                SCOPED_TRACE(::testing::Message() << "depth " << depth << (expand ? ", a byte a pixel, " : ", ")
                                                << size.what);
                SeenStrips seen;
                int32_t delivered = -1;
                ASSERT_EQ(loadStrips(size.stripBytes, expand ? pixelBytes.data() : nullptr, seen, delivered), fltOk);
                EXPECT_EQ(delivered, height);
                for (size_t call = 0; call < seen.firsts.size(); ++call) {
                    EXPECT_EQ(seen.firsts[call], static_cast<int32_t>(call) * size.linesPerStrip);
                    EXPECT_EQ(seen.counts[call], std::min(size.linesPerStrip, height - seen.firsts[call]));
                    EXPECT_EQ(seen.lineBytes[call], static_cast<int32_t>(lineBytes));
                }
                // Stops the test if lines are missing or doubled; otherwise the slices taken below
                // could reach past the end.
                ASSERT_EQ(seen.lines.size(), lineBytes * height);
                for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
                    const Bytes& line = byLines_.lines[y];
                    Bytes want = line;
                    if (bytes) {
                        want.clear();
                        for (int32_t x = 0; x < picture_.width; ++x) {
                            want.push_back(expandedByte(deliveredValue(line, depth, x)));
                        }
                    }
                    const auto start = seen.lines.begin() + static_cast<ptrdiff_t>(y * lineBytes);
                    ASSERT_EQ(Bytes(start, start + static_cast<ptrdiff_t>(lineBytes)), want) << "line " << y;
                }
            }
        }
    }
}

// A file cut short hands on the lines before its end after the load has
// failed; a strip function that stops the load gets no call after, and
// the line that found it stopping is not counted as delivered.
TEST_F(CApiStrips, ACutFileHandsOnItsLinesAndAStopIsTheLastCall) {
    constexpr int32_t height = 12;
    saveAndLoadByLines(4, height);
    const size_t lineBytes = byLines_.lines[0].size();
    const size_t threeLines = 3 * lineBytes;

    // Stopping at the second call leaves two strips of three lines, so 6 lines count as delivered,
    // and no third strip may arrive.
    SeenStrips stopped;
    stopped.stopAtCall = 2;
    int32_t delivered = -1;
    EXPECT_EQ(loadStrips(threeLines, nullptr, stopped, delivered), stopped.stopResult);
    EXPECT_EQ(stopped.firsts, (std::vector<int32_t>{0, 3}));
    EXPECT_EQ(delivered, 6);

    size_t size = 0;
    const uint8_t* file = imghostMemoryKernelFile(kernel_, "strips.img", &size);
    ASSERT_NE(file, nullptr);
    // The bytes are copied before the same name is added again, since file points at what the
    // kernel holds under that name. The new content replaces the old, while info_ still describes
    // the whole picture.
    const Bytes cut(file, file + size * 2 / 3);
    ASSERT_EQ(imghostMemoryKernelAddFile(kernel_, "strips.img", cut.data(), cut.size()), 1);
    SeenLines cutLines;
    int32_t cutDelivered = -1;
    const int32_t cutResult =
        imghostLoadWith(module_, kernel_, "strips.img", &info_, 0, keepLine, &cutLines, nullptr, &cutDelivered);
    ASSERT_NE(cutResult, fltOk);
    ASSERT_GT(cutDelivered, 3) << "the cut leaves more than a strip";
    ASSERT_LT(cutDelivered, height);

    SeenStrips seen;
    EXPECT_EQ(loadStrips(threeLines, nullptr, seen, delivered), cutResult);
    EXPECT_EQ(delivered, cutDelivered);
    Bytes want;
    for (const Bytes& line : cutLines.lines) {
        want.insert(want.end(), line.begin(), line.end());
    }
    EXPECT_EQ(seen.lines, want);
    // The last strip ends exactly at the last line delivered, so lines that did not fill a strip
    // were handed on as well.
    EXPECT_EQ(seen.firsts.back() + seen.counts.back(), cutDelivered);
}

TEST_F(CApiStrips, AMissingStripFunctionOrModuleIsABadFormat) {
    saveAndLoadByLines(1, 2);
    int32_t delivered = -1;
    EXPECT_EQ(imghostLoadStrips(module_, kernel_, "strips.img", &info_, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                &delivered),
              fltBadFormat);
    SeenStrips seen;
    EXPECT_EQ(imghostLoadStrips(nullptr, kernel_, "strips.img", &info_, 0, 0, nullptr, keepStrip, &seen, nullptr,
                                &delivered),
              fltBadFormat);
    EXPECT_TRUE(seen.firsts.empty());
}

// Formats the module is not asked to write: refused with fltBadDepth
// before the row function or the module is reached, and no file made.
TEST_F(CApiWithModule, FormatsNoSaveWritesAreRefusedBeforeTheModule) {
    const std::vector<PaletteEntry> colours = distinctColours(257);
    // Unknown depths first, then one colour more than 2^depth holds (3 at 1 bit, 17 at 4),
    // negative counts, and a count of 2 without a pointer to any colours.
    const struct {
        int32_t depth;
        int32_t colourCount;
        bool withColours;
    } refused[] = {{0, 0, false},  {3, 0, false},  {16, 0, false},  {32, 0, false},  {-1, 0, false},
                   {1, 3, true},   {2, 5, true},   {4, 17, true},   {8, 257, true},  {1, -1, true},
                   {8, 2, false},  {24, -1, false}};
    for (const auto& c : refused) {
        const ImghostSaveFormat format{c.depth, c.withColours ? colours.data() : nullptr, c.colourCount};
        int rowsFetched = 0;
        EXPECT_EQ(imghostSaveFormatted(module_, kernel_, "refused.img", 8, 2, 300, &format, countRow, &rowsFetched),
                  fltBadDepth)
            << "depth " << c.depth << ", " << c.colourCount << " colours";
        EXPECT_EQ(rowsFetched, 0);
        EXPECT_EQ(imghostMemoryKernelFile(kernel_, "refused.img", nullptr), nullptr);
    }
    // Sizes are refused first, as imghostSave refuses them.
    const ImghostSaveFormat badDepth{3, nullptr, 0};
    // This format has a bad depth as well, so the answers show the order of the checks: the size
    // comes before the depth, and in the next call so does the missing row function. countRow has
    // no counter here and must not be reached.
    EXPECT_EQ(imghostSaveFormatted(module_, kernel_, "refused.img", 65536, 1, 300, &badDepth, countRow, nullptr),
              imghostBadSize);
    EXPECT_EQ(imghostSaveFormatted(module_, kernel_, "refused.img", 8, 1, 300, &badDepth, nullptr, nullptr),
              fltBadFormat);
    // Without a format: the 1-bit save of imghostSave, byte for byte.
    int rowsFetched = 0;
    ASSERT_EQ(imghostSaveFormatted(module_, kernel_, "formatless.img", 8, 2, 300, nullptr, countRow, &rowsFetched),
              fltOk);
    EXPECT_EQ(rowsFetched, 2);
    ASSERT_EQ(imghostSaveWith(module_, kernel_, "plain.img", 8, 2, 300, countRow, &rowsFetched), fltOk);
    size_t formatlessSize = 0;
    size_t plainSize = 0;
    const uint8_t* formatless = imghostMemoryKernelFile(kernel_, "formatless.img", &formatlessSize);
    const uint8_t* plain = imghostMemoryKernelFile(kernel_, "plain.img", &plainSize);
    ASSERT_NE(formatless, nullptr);
    ASSERT_NE(plain, nullptr);
    // countRow writes the same byte into each row, so the two files can differ only through the
    // way they were saved.
    EXPECT_EQ(Bytes(formatless, formatless + formatlessSize), Bytes(plain, plain + plainSize));
}

// ---- the census -------------------------------------------------------------------

// A picture of RGBA pixels, one row, the colours listed.
Bytes rgbaRow(const std::vector<std::array<uint8_t, 4>>& pixels) {
    Bytes row;
    for (const auto& pixel : pixels) {
        row.insert(row.end(), pixel.begin(), pixel.end());
    }
    return row;
}

// Writes red, green and blue as six hex digits, with a space between entries, so a palette and its
// order can be compared as one string. An entry is at most seven characters and the zero, which
// fits in 16.
std::string paletteText(const PaletteEntry* palette, int32_t count) {
    std::string text;
    for (int32_t i = 0; i < count; ++i) {
        char entry[16];
        std::snprintf(entry, sizeof entry, "%s%02x%02x%02x", i > 0 ? " " : "", palette[i].red, palette[i].green,
                      palette[i].blue);
        text += entry;
    }
    return text;
}

TEST(CApiCensus, TheSmallestDepthAndItsPaletteInTheirOrder) {
    constexpr std::array<uint8_t, 4> white{255, 255, 255, 255};
    constexpr std::array<uint8_t, 4> black{0, 0, 0, 255};
    constexpr std::array<uint8_t, 4> red{255, 0, 0, 255};    // grey 76
    constexpr std::array<uint8_t, 4> blue{0, 0, 255, 255};   // grey 29
    constexpr std::array<uint8_t, 4> green{0, 255, 0, 255};  // grey 150
    constexpr std::array<uint8_t, 4> clear{0, 0, 0, 0};      // white paper
    // Colours are listed lightest first, so green (150) comes before red (76) and blue (29). Black
    // and white, together or alone, give the full pair at depth 1. Transparency is laid over
    // white: red with alpha 128 keeps 127 of the paper in green and blue, hence ff7f7f.
    const struct {
        const char* what;
        std::vector<std::array<uint8_t, 4>> pixels;
        int32_t depth;
        std::string palette;
    } cases[] = {
        {"black and white", {black, white, black}, 1, "ffffff 000000"},
        {"black alone", {black, black}, 1, "ffffff 000000"},
        {"white alone, from transparency", {clear, white}, 1, "ffffff 000000"},
        {"two colours, lightest first", {blue, red, blue}, 1, "ff0000 0000ff"},
        {"one colour", {red}, 1, "ff0000"},
        {"three colours", {red, green, blue, red}, 2, "00ff00 ff0000 0000ff"},
        {"five", {red, green, blue, white, black}, 4, "ffffff 00ff00 ff0000 0000ff 000000"},
        {"half-transparent red over paper", {{255, 0, 0, 128}, black, white}, 2, "ffffff ff7f7f 000000"},
    };
    for (const auto& c : cases) {
        ImgfilterCensus census;
        // A census must be started before rows are added; starting it again, as the next test
        // does, forgets the colours it had.
        imghostCensusStart(&census);
        const Bytes row = rgbaRow(c.pixels);
        ASSERT_EQ(imghostCensusAddRow(&census, row.data(), 4, static_cast<int32_t>(c.pixels.size())), 1);
        EXPECT_EQ(imghostCensusDepth(&census), c.depth) << c.what;
        PaletteEntry palette[256];
        const int32_t entries = imghostCensusPalette(&census, c.depth, palette);
        EXPECT_EQ(paletteText(palette, entries), c.palette) << c.what;

        // The row at that depth holds each pixel's place in the palette.
        Bytes saved(static_cast<size_t>(imghostSavedRowBytes(c.depth, static_cast<int64_t>(c.pixels.size()))));
        ASSERT_EQ(imghostCensusRow(&census, row.data(), 4, static_cast<int32_t>(c.pixels.size()), c.depth,
                                   saved.data()),
                  1)
            << c.what;
        for (size_t x = 0; x < c.pixels.size(); ++x) {
            const uint8_t value = deliveredValue(saved, c.depth, static_cast<int32_t>(x));
            uint8_t rgb[3];
            // Turns the pixel into its colour with transparency already applied, so a clear pixel
            // is looked for as white.
            imgfilterColourOfPixel(row.data() + 4 * x, 4, rgb);
            // rgb goes into the entry back to front because the two keep their channels in
            // opposite orders.
            EXPECT_TRUE(sameColour(palette[value], PaletteEntry{rgb[2], rgb[1], rgb[0], 0})) << c.what << ", pixel " << x;
        }
    }
}

TEST(CApiCensus, GreysAt8PlanesTakeTheIdentityRampAndMoreThan256ColoursTrueColour) {
    ImgfilterCensus census;
    imghostCensusStart(&census);
    Bytes greys;
    // 0, 9, up to 252 = 28 * 9. 29 levels are more than 16, so 8 bits is the smallest depth that
    // holds them.
    for (int level = 0; level < 256; level += 9) {  // 29 levels
        greys.push_back(static_cast<uint8_t>(level));
    }
    ASSERT_EQ(imghostCensusAddRow(&census, greys.data(), 1, static_cast<int32_t>(greys.size())), 1);
    EXPECT_EQ(imghostCensusCount(&census), 29);
    ASSERT_EQ(imghostCensusDepth(&census), 8);
    PaletteEntry palette[256];
    // Greys alone at 8 bits get all 256 levels and not just the 29 in use, so a pixel's value is
    // its level and the row can be saved unchanged.
    ASSERT_EQ(imghostCensusPalette(&census, 8, palette), 256);
    for (int level = 0; level < 256; ++level) {
        ASSERT_TRUE(sameColour(palette[level], PaletteEntry{static_cast<uint8_t>(level), static_cast<uint8_t>(level),
                                                            static_cast<uint8_t>(level), 0}))
            << "entry " << level;
    }
    Bytes saved(greys.size());
    ASSERT_EQ(imghostCensusRow(&census, greys.data(), 1, static_cast<int32_t>(greys.size()), 8, saved.data()), 1);
    EXPECT_EQ(saved, greys) << "pixel value = level";
    // The same greys at 4 planes do not fit; at 8 with a colour among them,
    // they are ordered lightest first.
    EXPECT_EQ(imghostCensusPalette(&census, 4, palette), 0);
    const uint8_t red[3] = {255, 0, 0};
    // Added to the same census, with three channels where the greys had one. A single real colour
    // ends the ramp: the palette is now the 29 greys and red, beginning with levels 252 (fc) and
    // 243 (f3).
    ASSERT_EQ(imghostCensusAddRow(&census, red, 3, 1), 1);
    ASSERT_EQ(imghostCensusPalette(&census, 8, palette), 30);
    EXPECT_EQ(paletteText(palette, 2), "fcfcfc f3f3f3");

    // 257 colours: more than a palette holds, and the census stops there.
    Bytes many;
    for (int i = 0; i < 300; ++i) {
        // The first two bytes hold the low and high part of i, so all 300 colours differ: number
        // 256 is 0, 1, 7.
        many.insert(many.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 7});
    }
    imghostCensusStart(&census);
    EXPECT_EQ(imghostCensusAddRow(&census, many.data(), 3, 256), 1);
    EXPECT_EQ(imghostCensusCount(&census), 256);
    // The first 256 pixels are known already; the next one is colour 257, at which the census
    // gives up and returns 0. The other 43 are not counted, so 257 means "more than 256".
    EXPECT_EQ(imghostCensusAddRow(&census, many.data(), 3, 300), 0);
    EXPECT_EQ(imghostCensusCount(&census), 257);
    EXPECT_EQ(imghostCensusDepth(&census), 24);
    EXPECT_EQ(imghostCensusPalette(&census, 8, palette), 0);
    Bytes rgb(9);
    // True colour copies the pixels' own bytes and needs no palette, so it still works after the
    // census gave up.
    ASSERT_EQ(imghostCensusRow(&census, many.data(), 3, 3, 24, rgb.data()), 1);
    EXPECT_EQ(rgb, Bytes(many.begin(), many.begin() + 9));
    EXPECT_EQ(imghostCensusRow(&census, many.data(), 3, 3, 8, rgb.data()), 0) << "no palette to take values from";
}

TEST(CApiCensus, PaletteDepthsAndArgumentChecks) {
    // The smallest depth of 1, 2, 4 and 8 that holds the entries: 5 need 4 bits and 17 need 8. No
    // entries still give 1; a negative count or one above 256 gives 0.
    const std::pair<int32_t, int32_t> depths[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 4},
                                                  {16, 4}, {17, 8}, {256, 8}, {257, 0}, {-1, 0}};
    for (const auto& [entries, depth] : depths) {
        EXPECT_EQ(imghostPaletteDepth(entries), depth) << entries << " entries";
    }
    const uint8_t values[5] = {0, 1, 2, 3, 1};
    uint8_t row[2] = {0xAA, 0xAA};
    // At 2 bits, 0, 1, 2 and 3 pack into 00 01 10 11 = 0x1B, and the last value, 1, into 01 with
    // zeros after it = 0x40. The row began as 0xAA, so the unused bits are shown to be cleared.
    ASSERT_EQ(imghostPackValues(values, 5, 2, row), 1);
    EXPECT_EQ(row[0], 0x1B);
    EXPECT_EQ(row[1], 0x40);
    EXPECT_EQ(imghostPackValues(values, 5, 1, row), 0) << "a value past the depth";
    EXPECT_EQ(imghostPackValues(values, 5, 24, row), 0);
    EXPECT_EQ(imghostPackValues(values, 5, 3, row), 0);
    EXPECT_EQ(imghostCensusAddRow(nullptr, values, 1, 5), 0);
    ImgfilterCensus census;
    imghostCensusStart(&census);
    // The same five bytes taken as one pixel of five channels. Neither this nor the negative width
    // may add a colour, as the count of 0 below shows.
    EXPECT_EQ(imghostCensusAddRow(&census, values, 5, 1), 0) << "five channels";
    EXPECT_EQ(imghostCensusAddRow(&census, values, 1, -1), 0);
    EXPECT_EQ(imghostCensusCount(&census), 0);
    EXPECT_EQ(imghostCensusSize(), sizeof(ImgfilterCensus));
}

}  // namespace
}  // namespace imgfilter::testing

// The C API where tests/binding/c_api_host.c does not go: the failure text
// cut to a small buffer, loads without the optional outputs, the argument
// and size checks, and memory kernels made, used and destroyed in any order
// on any thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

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
        std::vector<char> buffer(size + 4, '#');
        const size_t length = imghostFailureText(imgfilterOperationLoad, fltReadFailed, "cut.img", 3, 8,
                                                 imghostProfileComplete, buffer.data(), size);
        EXPECT_EQ(length, whole.size()) << "size " << size;
        const size_t kept = std::min(size - 1, whole.size());
        EXPECT_EQ(std::string(buffer.data()), whole.substr(0, kept)) << "size " << size;
        EXPECT_EQ(buffer[kept], '\0');
        EXPECT_EQ(buffer[size], '#') << "nothing written past the buffer, size " << size;
    }
}

TEST(CApi, AFailureTextWithoutABufferOnlyCounts) {
    const std::string whole = failureText(imgfilterOperationInfo, fltBadFormat, "x.img");
    char untouched[4] = "abc";
    EXPECT_EQ(
        imghostFailureText(imgfilterOperationInfo, fltBadFormat, "x.img", 0, 0, imghostProfileComplete, untouched, 0),
        whole.size());
    EXPECT_STREQ(untouched, "abc");
    EXPECT_EQ(
        imghostFailureText(imgfilterOperationInfo, fltBadFormat, nullptr, 0, 0, imghostProfileComplete, nullptr, 0),
        failureText(imgfilterOperationInfo, fltBadFormat, "").size());
}

class CApiWithModule : public ::testing::Test {
protected:
    void SetUp() override {
        char error[256] = "";
        module_ = imghostOpenModule(imghostProfileComplete, error, sizeof error);
        ASSERT_NE(module_, nullptr) << error;
        kernel_ = imghostMemoryKernelCreate();
        ASSERT_NE(kernel_, nullptr);
    }
    void TearDown() override {
        imghostMemoryKernelDestroy(kernel_);
        imghostCloseModule(module_);
    }

    ImghostModule* module_ = nullptr;
    ImghostMemoryKernel* kernel_ = nullptr;
};

struct SeenLines {
    std::vector<Bytes> lines;
    std::vector<int32_t> lineBytes;
    std::vector<int32_t> depths;
};

int32_t keepLine(void* user, const ImghostPicture* picture, const uint8_t* line, int32_t) {
    auto* seen = static_cast<SeenLines*>(user);
    seen->lines.emplace_back(line, line + picture->lineBytes);
    seen->lineBytes.push_back(picture->lineBytes);
    seen->depths.push_back(picture->depth);
    return fltOk;
}

TEST_F(CApiWithModule, ALoadNeedsNeitherThePictureNorTheLineCount) {
    const auto image = sample("plane4");
    ASSERT_EQ(imghostMemoryKernelAddFile(kernel_, "four.img", image.file.data(), image.file.size()), 1);
    FltFileInfo info{};
    ASSERT_EQ(imghostInfoWith(module_, kernel_, "four.img", &info), fltOk);
    SeenLines seen;
    EXPECT_EQ(imghostLoadWith(module_, kernel_, "four.img", &info, 0, keepLine, &seen, nullptr, nullptr), fltOk);
    ASSERT_EQ(seen.lines.size(), static_cast<size_t>(image.height));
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

int32_t blankRow(void*, uint8_t* row, int32_t) {
    row[0] = 0;
    return fltOk;
}

int32_t anyLine(void*, const ImghostPicture*, const uint8_t*, int32_t) { return fltOk; }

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
    EXPECT_EQ(imghostSaveWith(module_, kernel_, "out.img", 8, 1, 300, blankRow, nullptr), fltOk) << "the same save, complete";
    EXPECT_NE(imghostMemoryKernelFile(kernel_, "out.img", nullptr), nullptr);

    EXPECT_EQ(imghostCanSave(nullptr), 0);
    EXPECT_EQ(imghostCanSave(module_), 1);
}

TEST_F(CApiWithModule, MemoryKernelCallsCheckTheirArguments) {
    const uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(imghostMemoryKernelAddFile(nullptr, "a.img", bytes, 3), 0);
    EXPECT_EQ(imghostMemoryKernelAddFile(kernel_, nullptr, bytes, 3), 0);
    EXPECT_EQ(imghostMemoryKernelAddFile(kernel_, "a.img", nullptr, 3), 0);
    EXPECT_EQ(imghostMemoryKernelAddFile(kernel_, "empty.img", nullptr, 0), 1);
    size_t size = 99;
    EXPECT_NE(imghostMemoryKernelFile(kernel_, "empty.img", &size), nullptr);
    EXPECT_EQ(size, 0u);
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
    char tiny[6] = "xxxxx";
    EXPECT_EQ(imghostOpenModuleAt("./no-such-module.so", tiny, sizeof tiny), nullptr);
    EXPECT_STREQ(tiny, "canno");
    EXPECT_EQ(imghostOpenModuleAt("./no-such-module.so", nullptr, 0), nullptr) << "no room for the reason";
}

int32_t countRow(void* user, uint8_t* row, int32_t) {
    ++*static_cast<int*>(user);
    row[0] = 0;
    return fltOk;
}

// Sizes no header holds are refused before the module or the row function
// is reached: a binding that cut a 64-bit size to 32 bits, or passed a
// negative one, gets a result and no file.
TEST_F(CApiWithModule, SizesNoHeaderHoldsAreRefusedBeforeAnyWork) {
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

        FltFileInfo info{};
        info.width = size.width;
        info.height = size.height;
        info.bitsPerPixel = 1;
        EXPECT_EQ(imghostLoadWith(module_, kernel_, "out.img", &info, 0, anyLine, nullptr, nullptr, nullptr),
                  imghostBadSize);
    }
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
    imghostPixelLimitText("huge.img", INT64_MAX, 2, 10, text, sizeof text);
    EXPECT_THAT(std::string(text), HasSubstr("is more than 2^63 pixels")) << "no overflow in the count";
}

// A file of the system's, made for one test and removed after it.
class SystemFile {
public:
    explicit SystemFile(const Bytes& bytes)
            : path_(std::string(::testing::TempDir()) + "c_api_" + std::to_string(::getpid()) + "_" +
                    std::to_string(counter_++) + ".img") {
        FILE* file = std::fopen(path_.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        if (file != nullptr) {
            EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
            std::fclose(file);
        }
    }
    ~SystemFile() { std::remove(path_.c_str()); }
    SystemFile(const SystemFile&) = delete;
    SystemFile& operator=(const SystemFile&) = delete;
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    static inline std::atomic<int> counter_{0};
    std::string path_;
};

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
    if (index == 0) {
        FltFileInfo info{};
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
    NestedCalls nested{module_, systemFile.path(), systemFile.path() + ".saved.img"};

    FltFileInfo info{};
    ASSERT_EQ(imghostInfoWith(module_, kernel_, "memory.img", &info), fltOk);
    int32_t delivered = 0;
    EXPECT_EQ(imghostLoadWith(module_, kernel_, "memory.img", &info, 0, callOnPathsFromALine, &nested, nullptr,
                              &delivered),
              fltOk);
    EXPECT_EQ(delivered, inMemory.height);
    EXPECT_EQ(nested.infoResult, fltOk);
    EXPECT_EQ(nested.width, onDisk.width);
    EXPECT_EQ(nested.saveResult, fltOk);
    FILE* saved = std::fopen(nested.savedPath.c_str(), "rb");
    EXPECT_NE(saved, nullptr) << "the nested save went to the system's files";
    if (saved != nullptr) {
        std::fclose(saved);
    }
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
    std::mutex poolLock;
    std::vector<ImghostMemoryKernel*> pool;
    std::atomic<int> failures{0};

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
            if (imghostInfo(module_, systemFile.path().c_str(), &info) != fltOk ||
                imghostLoadWith(module_, nullptr, systemFile.path().c_str(), &info, 0, countLine, &lines, nullptr,
                                nullptr) != fltOk ||
                lines != image.height) {
                ++failures;
            }
            if (kernel == nullptr) {
                continue;
            }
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
    for (auto& thread : threads) {
        thread.join();
    }
    for (ImghostMemoryKernel* kernel : pool) {
        imghostMemoryKernelDestroy(kernel);
    }
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace imgfilter::testing

// The C API where tests/binding/c_api_host.c does not go: the failure text
// cut to a small buffer, loads without the optional outputs, and the
// argument checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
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
    ASSERT_EQ(imghostInfo(module_, "four.img", &info), fltOk);
    SeenLines seen;
    EXPECT_EQ(imghostLoad(module_, "four.img", &info, 0, keepLine, &seen, nullptr, nullptr), fltOk);
    ASSERT_EQ(seen.lines.size(), static_cast<size_t>(image.height));
    EXPECT_EQ(seen.lineBytes, std::vector<int32_t>(seen.lines.size(), (image.width + 1) / 2));
    EXPECT_EQ(seen.depths, std::vector<int32_t>(seen.lines.size(), 4));

    // The same lines as a load that asks for both.
    SeenLines again;
    ImghostPicture picture{};
    int32_t delivered = -1;
    EXPECT_EQ(imghostLoad(module_, "four.img", &info, 0, keepLine, &again, &picture, &delivered), fltOk);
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
    ASSERT_EQ(imghostInfo(module_, "one.img", &info), fltOk);

    EXPECT_EQ(imghostInfo(nullptr, "one.img", &info), fltBadFormat);
    EXPECT_EQ(imghostInfo(module_, nullptr, &info), fltBadFormat);
    EXPECT_EQ(imghostInfo(module_, "one.img", nullptr), fltBadFormat);

    int32_t delivered = -1;
    EXPECT_EQ(imghostLoad(nullptr, "one.img", &info, 0, anyLine, nullptr, nullptr, &delivered), fltBadFormat);
    EXPECT_EQ(imghostLoad(module_, nullptr, &info, 0, anyLine, nullptr, nullptr, &delivered), fltBadFormat);
    EXPECT_EQ(imghostLoad(module_, "one.img", nullptr, 0, anyLine, nullptr, nullptr, &delivered), fltBadFormat);
    EXPECT_EQ(imghostLoad(module_, "one.img", &info, 0, nullptr, nullptr, nullptr, &delivered), fltBadFormat);
    EXPECT_EQ(delivered, -1) << "a refused load fills in nothing";

    EXPECT_EQ(imghostSave(nullptr, "out.img", 8, 1, 300, blankRow, nullptr), fltBadFormat);
    EXPECT_EQ(imghostSave(module_, nullptr, 8, 1, 300, blankRow, nullptr), fltBadFormat);
    EXPECT_EQ(imghostSave(module_, "out.img", 8, 1, 300, nullptr, nullptr), fltBadFormat);
    EXPECT_EQ(imghostMemoryKernelFile(kernel_, "out.img", nullptr), nullptr) << "no refused save made a file";
    EXPECT_EQ(imghostSave(module_, "out.img", 8, 1, 300, blankRow, nullptr), fltOk) << "the same save, complete";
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

}  // namespace
}  // namespace imgfilter::testing

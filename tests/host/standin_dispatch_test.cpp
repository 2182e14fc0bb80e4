// The kernel's calls with no kernel installed: the stand-in over the
// system's files, and the reason of the last failure kept per thread.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

#include "host/kernel/imgkernel.h"

namespace {

class StandInDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(imgkernelInstall(nullptr), nullptr) << "a kernel was left installed";
        // The process id keeps test programs running at the same time out of each other's folders.
        folder_ = std::filesystem::temp_directory_path() / ("imgfilter-host-standin-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        // The reason outlives the call that set it, so one left on this thread by an earlier test
        // is cleared.
        imgkernelClearError();
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    [[nodiscard]] std::string missingFile() const { return (folder_ / "missing.img").string(); }

    std::filesystem::path folder_;
};

TEST_F(StandInDispatch, AFailedOpenOfAMissingFileLeavesEnoent) {
    EXPECT_LT(kernelOpenFile(missingFile().c_str(), kernelOpenBinary, kernelPermissionRead), 0);
    EXPECT_EQ(imgkernelLastError(), ENOENT);
    // Without this, the second check could pass on the reason left by the first open.
    imgkernelClearError();
    EXPECT_LT(imgkernelOpenForHost(missingFile().c_str()), 0);
    EXPECT_EQ(imgkernelLastError(), ENOENT) << "the host's own open too";
}

TEST_F(StandInDispatch, ClosingAnInvalidHandleLeavesEbadf) {
    EXPECT_EQ(kernelCloseFile(-1), -1);
    EXPECT_EQ(imgkernelLastError(), EBADF);
}

TEST_F(StandInDispatch, SuccessfulCallsKeepTheLastReasonUntilCleared) {
    // Fails on purpose, to leave a reason that the successful calls below must not overwrite.
    EXPECT_EQ(kernelCloseFile(-1), -1);
    const std::string name = (folder_ / "made.img").string();
    const int32_t handle =
        kernelOpenFile(name.c_str(), kernelOpenCreate | kernelOpenWriteOnly | kernelOpenBinary, kernelPermissionWrite);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(kernelWriteFile(handle, "IMG", 3), 3);
    EXPECT_EQ(kernelCloseFile(handle), 0);
    EXPECT_EQ(imgkernelLastError(), EBADF);
    imgkernelClearError();
    EXPECT_EQ(imgkernelLastError(), 0);
    // Asks the file system itself, which shows that the bytes reached a real file.
    EXPECT_EQ(std::filesystem::file_size(name), 3u);
}

TEST_F(StandInDispatch, EachThreadKeepsItsOwnReason) {
    EXPECT_LT(kernelOpenFile(missingFile().c_str(), kernelOpenBinary, kernelPermissionRead), 0);
    // Neither 0 nor EBADF, so a value the thread never wrote would fail its check.
    int32_t seenAtStart = -1;
    int32_t afterClose = -1;
    int32_t afterClear = -1;
    std::thread other([&] {
        seenAtStart = imgkernelLastError();
        kernelCloseFile(-1);
        afterClose = imgkernelLastError();
        imgkernelClearError();
        afterClear = imgkernelLastError();
    });
    // The join has to come before the checks: it makes the thread's writes visible here and rules
    // out a data race.
    other.join();
    EXPECT_EQ(seenAtStart, 0);
    EXPECT_EQ(afterClose, EBADF);
    EXPECT_EQ(afterClear, 0);
    EXPECT_EQ(imgkernelLastError(), ENOENT) << "the other thread's failure and clear stayed there";
}

}  // namespace

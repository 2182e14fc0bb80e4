// The stand-in kernel over real files: the Windows runtime's open flags,
// whole reads and writes, seeking to the start, allocation and palettes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/kernel/imgkernel.h"

namespace {

// Each test gets a directory of its own on the real disk, made before its body runs and removed
// with everything in it afterwards.
class StandInKernel : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel test processes apart, and the test's name keeps tests
        // within one process apart.
        directory_ =
            std::filesystem::temp_directory_path() / ("imgkernel-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory_);
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    std::string path(const char* name) const { return (directory_ / name).string(); }

    static std::string contents(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path directory_;
};

// Opens for reading and writing, makes the file if it is absent and empties it if it is there.
constexpr int32_t createFlags = kernelOpenBinary | kernelOpenTruncate | kernelOpenCreate | kernelOpenReadWrite;

TEST_F(StandInKernel, CreatesTruncatesWritesAndReadsBack) {
    const std::string file = path("out.img");
    {
        // The inner scope closes the stream, so the old bytes are on disk before the kernel opens
        // the file and has to drop them.
        std::ofstream existing(file, std::ios::binary);
        existing << "old contents that must go";
    }
    const int32_t writer = kernelOpenFile(file.c_str(), createFlags, kernelPermissionWrite);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(kernelWriteFile(writer, "abcdef", 6), 6);
    // Writing nothing succeeds with a result of 0, not an error.
    EXPECT_EQ(kernelWriteFile(writer, "", 0), 0);
    kernelCloseFile(writer);
    EXPECT_EQ(contents(file), "abcdef");

    const int32_t reader = kernelOpenFile(file.c_str(), kernelOpenBinary, kernelPermissionRead);
    ASSERT_GE(reader, 0);
    char buffer[16] = {};
    EXPECT_EQ(kernelReadFile(reader, buffer, 4), 4);
    EXPECT_EQ(kernelReadFile(reader, buffer + 4, 16), 2) << "a read stops at the end of the file";
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
    // At the end of the file a read gives 0, which a caller can tell from a negative failure.
    EXPECT_EQ(kernelReadFile(reader, buffer, 16), 0);
    EXPECT_EQ(kernelSeekFile(reader, 0, 0), 0);
    EXPECT_EQ(kernelReadFile(reader, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    // Either 0 or a negative result passes; only a reported write of the byte fails.
    EXPECT_LT(kernelWriteFile(reader, "x", 1), 1) << "a file opened for reading takes no writes";
    kernelCloseFile(reader);
}

TEST_F(StandInKernel, NewFilesAreReadableAndWritableByTheirOwner) {
    const std::string file = path("new.img");
    const int32_t handle = kernelOpenFile(file.c_str(), createFlags, kernelPermissionWrite);
    ASSERT_GE(handle, 0);
    kernelCloseFile(handle);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The mask looks at the owner's read and write bits alone. The file was created with the write
    // permission only, yet its owner must be able to read it too.
    EXPECT_EQ(status.st_mode & 0600, 0600u);
}

TEST_F(StandInKernel, OpeningAMissingFileForReadingFails) {
    EXPECT_LT(kernelOpenFile(path("missing.img").c_str(), kernelOpenBinary, kernelPermissionRead), 0);
    EXPECT_LT(kernelOpenFile(nullptr, kernelOpenBinary, kernelPermissionRead), 0);
}

TEST_F(StandInKernel, ReadsLargerThanOneSystemTransferComeWhole) {
    const std::string file = path("large.bin");
    std::vector<char> bytes(3 << 20);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The pattern repeats every 256 bytes (index 9 gives 279, stored as 23), so a piece put
        // back at an offset that is not a multiple of 256 shows up.
        bytes[i] = static_cast<char>(i * 31);
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the kernel opens it.
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const int32_t handle = kernelOpenFile(file.c_str(), kernelOpenBinary, kernelPermissionRead);
    std::vector<char> back(bytes.size());
    EXPECT_EQ(kernelReadFile(handle, back.data(), static_cast<uint32_t>(back.size())),
              static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(back, bytes);
    kernelCloseFile(handle);
}

TEST_F(StandInKernel, AllocatesEvenZeroBytes) {
    // A null result can then mean failure alone, even for a size of 0.
    void* empty = kernelAlloc(0);
    EXPECT_NE(empty, nullptr);
    kernelFree(empty);
    auto* block = static_cast<unsigned char*>(kernelAlloc(100));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xAB, 100);
    kernelFree(block);
}

TEST_F(StandInKernel, PalettesAreCopiesTheHostReadsBackAndReleases) {
    PaletteEntry entries[3] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
    const uintptr_t palette = kernelCreatePalette(entries, 3);
    ASSERT_NE(palette, 0u);
    entries[0].blue = 99;  // the kernel holds its own copy
    ASSERT_EQ(imgkernelPaletteCount(palette), 3);
    const PaletteEntry* back = imgkernelPaletteEntries(palette);
    // Blue is the first field of an entry and red the third, so {7, 8, 9, 0} has a red of 9.
    EXPECT_EQ(back[0].blue, 1);
    EXPECT_EQ(back[2].red, 9);
    imgkernelReleasePalette(palette);
    // The value 0 stands for no palette: it has no entries, and releasing it does nothing.
    EXPECT_EQ(imgkernelPaletteCount(0), 0);
    EXPECT_EQ(imgkernelPaletteEntries(0), nullptr);
    imgkernelReleasePalette(0);
}

}  // namespace

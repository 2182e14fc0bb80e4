// The file is read in blocks and fed to the shared scan as it comes, so
// that standard input's codes are scanned without being kept.
#include "imgconv/code_scan.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "imgformat/extended_header.h"

namespace imgconv {

namespace {

constexpr size_t blockBytes = size_t{64} << 10;

// Feeds the whole of `file` to the scan; false when reading it failed.
bool feedFile(ImgfilterFileScan& scan, std::FILE* file, std::vector<uint8_t>& block) {
    size_t count = 0;
    while ((count = std::fread(block.data(), 1, block.size(), file)) != 0) {
        imgfilterScanFeed(&scan, block.data(), count);
    }
    return std::ferror(file) == 0;
}

// True when the header carries colours of its own, as the module's header
// code finds them in its first bytes.
bool carriesPalette(const ImgfilterFileFacts& facts) {
    imgfilter::HeaderFacts header{};
    return imgfilter::readHeaderFacts(facts.head, facts.headBytes, header) &&
           header.paletteColours != 0;
}

template <typename Write>
std::string textOf(Write write) {
    std::string text(128, '\0');
    const size_t length = write(text.data(), text.size());
    if (length >= text.size()) {
        text.resize(length + 1);
        write(text.data(), text.size());
    }
    text.resize(length);
    return text;
}

}  // namespace

std::optional<FileFacts> inspectFile(const std::string& path, std::FILE* rest) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         std::fclose);
    if (!file) {
        return std::nullopt;
    }
    std::vector<uint8_t> block(blockBytes);
    ImgfilterFileScan scan;
    imgfilterScanBegin(&scan);
    if (!feedFile(scan, file.get(), block) || (rest != nullptr && !feedFile(scan, rest, block))) {
        return std::nullopt;
    }
    FileFacts facts{*imgfilterScanEnd(&scan)};
    if (!facts.scan.readable) {
        return std::nullopt;
    }
    facts.filePalette = carriesPalette(facts.scan);
    return facts;
}

std::string headerDescription(const FileFacts& facts) {
    return textOf([&](char* text, size_t size) { return imgfilterHeaderText(&facts.scan, text, size); });
}

std::string exactGapText(const FileFacts& facts, ImgfilterExactGap gap) {
    return textOf(
        [&](char* text, size_t size) { return imgfilterExactGapText(&facts.scan, gap, text, size); });
}

}  // namespace imgconv

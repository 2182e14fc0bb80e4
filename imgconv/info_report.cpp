#include "imgconv/info_report.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "imgconv/code_scan.h"
#include "imgconv/input_file.h"

namespace imgconv {

namespace {

std::string escapeJson(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", u);
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

std::string counted(int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What the module reports of a file, as info prints it.
std::string moduleReport(const std::string& path, const FltFileInfo& info, bool json) {
    const std::string compression(info.compression,
                                  strnlen(info.compression, sizeof info.compression));
    const std::string width = std::to_string(info.width);
    const std::string height = std::to_string(info.height);
    const std::string depth = std::to_string(info.bitsPerPixel);
    const std::string size = std::to_string(info.sizeInBytes);
    const std::string xDpi = std::to_string(info.xResolution);
    const std::string yDpi = std::to_string(info.yResolution);
    if (json) {
        return "\"file\": \"" + escapeJson(path) + "\", \"width\": " + width +
               ", \"height\": " + height + ", \"bitsPerPixel\": " + depth +
               ", \"sizeInBytes\": " + size + ", \"compression\": \"" + escapeJson(compression) +
               "\", \"xResolution\": " + xDpi + ", \"yResolution\": " + yDpi;
    }
    return path + ": " + width + " x " + height + ", " + depth +
           (info.bitsPerPixel == 1 ? " bit" : " bits") + " per pixel, " + size + " bytes, " +
           compression + ", " + xDpi + " x " + yDpi + " dpi";
}

// What imgconv's inspection adds for the complete module: the header, the
// planes as stored, the palette, and the features of the codes.
std::string fileReport(const FileFacts& facts, bool json) {
    const ImgfilterFileFacts& scan = facts.scan;
    if (json) {
        return ", \"header\": \"" + std::string(imgfilterHeaderVariantName(scan.variant)) +
               "\", \"headerWords\": " + std::to_string(scan.headerWords) +
               ", \"planes\": " + std::to_string(scan.planes) +
               ", \"filePalette\": " + (facts.filePalette ? "true" : "false") +
               ", \"verticalReplicationRecords\": " + std::to_string(scan.replicationRecords) +
               ", \"runsPastTheirRow\": " + std::to_string(scan.runsPastTheirRow) +
               ", \"endsInLine\": " +
               (scan.endsInLine != 0 ? std::to_string(scan.endsInLine) : std::string("null"));
    }
    std::string text =
        "; " + headerDescription(facts) + ", " + counted(scan.planes, "plane", "planes") + ", ";
    text += imgfilterIsTrueColourLayout(scan.layout) ? "true colour"
            : facts.filePalette                       ? "palette in the file"
                                                      : "standard palette";
    if (scan.replicationRecords != 0) {
        text += ", " + counted(scan.replicationRecords, "vertical replication record",
                               "vertical replication records");
    }
    if (scan.runsPastTheirRow != 0) {
        text += ", " + counted(scan.runsPastTheirRow, "run past the end of its row",
                               "runs past the end of their row");
    }
    if (scan.endsInLine != 0) {
        text += "; truncated: ends in line " + std::to_string(scan.endsInLine) + " of " +
                std::to_string(scan.lineCount);
    }
    return text;
}

// What imgconv's inspection adds for the exact module: what of the file it
// does not read as the complete module does, when there is anything.
std::string exactGapReport(const FileFacts& facts, bool json) {
    ImgfilterExactGap gaps[imgfilterExactLoadGapsMost];
    const size_t count = imgfilterExactLoadGaps(&facts.scan, gaps);
    if (count == 0) {
        return {};
    }
    std::string text = json ? ", \"exactModuleGaps\": [" : "";
    for (size_t i = 0; i < count; ++i) {
        const std::string words = exactGapText(facts, gaps[i]);
        text += json ? (i == 0 ? "\"" : ", \"") + escapeJson(words) + "\"" : "; " + words;
    }
    return json ? text + "]" : text;
}

}  // namespace

int runInfo(const CommandLine& line, const FilterModule& module, ProgressLine& messages) {
    int status = exitOk;
    bool first = true;
    if (line.json) {
        std::printf("[");
    }
    for (const std::string& path : line.files) {
        FltFileInfo info{};
        std::string error;
        InputFile input;
        if (!input.open(path, error) || !describeFile(module, input.path(), info, error)) {
            messages.say(namedAsGiven(input, error));
            status = exitFailed;
            continue;
        }
        std::string report = moduleReport(path, info, line.json);
        // Standard input's codes are scanned as they are read, not kept.
        if (const std::optional<FileFacts> facts = inspectFile(input.path(), input.rest())) {
            report += module.profile == ModuleProfile::exact ? exactGapReport(*facts, line.json)
                                                             : fileReport(*facts, line.json);
        }
        if (line.json) {
            std::printf("%s\n  {%s}", first ? "" : ",", report.c_str());
        } else {
            std::printf("%s\n", report.c_str());
        }
        first = false;
    }
    if (line.json) {
        std::printf("%s]\n", first ? "" : "\n");
    }
    return status;
}

}  // namespace imgconv

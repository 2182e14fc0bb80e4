#include "imgconv/info_report.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "imgconv/code_scan.h"
#include "imgconv/input_file.h"
#include "imgconv/pixel_size.h"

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

// What the module reports of a file, as info prints it. Its size in bytes
// is that of the bitmap the module delivers (rows padded to 32 bits), not
// of the file: JSON gives it as bitmapBytes, and as sizeInBytes, the name
// it had first, for the scripts that read that.
std::string moduleReport(const std::string& path, const FltFileInfo& info,
                         const std::string& resolution, bool json) {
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
               ", \"bitmapBytes\": " + size + ", \"sizeInBytes\": " + size +
               ", \"compression\": \"" + escapeJson(compression) + "\", \"xResolution\": " + xDpi +
               ", \"yResolution\": " + yDpi + ", \"resolutionRecorded\": " + resolution;
    }
    return path + ": " + width + " x " + height + ", " + depth +
           (info.bitsPerPixel == 1 ? " bit" : " bits") + " per pixel, bitmap of " + size + " bytes, " +
           compression + ", " + resolution;
}

// The resolution as info gives it: the module's dots per inch, or, for a
// pixel size that is none (0, or one side more than 8 times the other;
// pixel_size.h), that the file records no resolution. JSON gives whether
// it does, beside the module's figures.
std::string resolutionReport(const std::string& path, const FltFileInfo& info, bool json) {
    const std::optional<PixelSize> size = readPixelSize(path);
    const bool recorded = size && isPlausible(*size);
    if (json) {
        return recorded ? "true" : "false";
    }
    if (recorded) {
        return std::to_string(info.xResolution) + " x " + std::to_string(info.yResolution) + " dpi";
    }
    std::string text = "resolution not recorded";
    if (size) {
        text += " (pixels of " + std::to_string(size->width) + " x " +
                std::to_string(size->height) + " micrometres)";
    }
    return text;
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
               ", \"ungroupedLines\": " + (scan.ungroupedLines != 0 ? "true" : "false") +
               ", \"endsInLine\": " +
               (scan.endsInLine != 0 ? std::to_string(scan.endsInLine) : std::string("null"));
    }
    std::string text =
        "; " + headerDescription(facts) + ", " + counted(scan.planes, "plane", "planes") + ", ";
    text += imgfilterIsTrueColourLayout(scan.layout) ? "true colour"
            : facts.filePalette                       ? "palette in the file"
                                                      : "standard palette";
    if (scan.ungroupedLines != 0) {
        text += ", lines not padded to 16 pixels";
    }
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

// The JSON object of a file that could not be read: its name and the
// message said of it.
std::string failureReport(const std::string& path, const std::string& message) {
    return "\"file\": \"" + escapeJson(path) + "\", \"error\": \"" + escapeJson(message) + "\"";
}

void printReport(const std::string& report, bool json, bool first) {
    if (json) {
        std::printf("%s\n  {%s}", first ? "" : ",", report.c_str());
    } else {
        std::printf("%s\n", report.c_str());
    }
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
            const std::string message = namedAsGiven(input, error);
            messages.say(message);
            status = exitFailed;
            if (line.json) {
                printReport(failureReport(path, message), true, first);
                first = false;
            }
            continue;
        }
        std::string report =
            moduleReport(path, info, resolutionReport(input.path(), info, line.json), line.json);
        // Standard input's codes are scanned as they are read, not kept.
        if (const std::optional<FileFacts> facts = inspectFile(input.path(), input.rest())) {
            report += module.profile == ModuleProfile::exact ? exactGapReport(*facts, line.json)
                                                             : fileReport(*facts, line.json);
        }
        printReport(report, line.json, first);
        first = false;
    }
    if (line.json) {
        std::printf("%s]\n", first ? "" : "\n");
    }
    return status;
}

}  // namespace imgconv

// The host library's words for failures, as QStrings naming the file as
// the plugin names it (nameOf in header_probe.h).
#ifndef IMGFILTER_QT_HOST_WORDS_H
#define IMGFILTER_QT_HOST_WORDS_H

#include <QtCore/QString>

#include <cstdint>
#include <string>

#include "host/imgfilter_host.h"
#include "host/measured_text.h"

namespace imgfilter::qt {

// The whole text a C API call writes (host/measured_text.h).
template <typename Write>
QString hostWords(Write write) {
    return QString::fromStdString(host::measuredText(write));
}

// The words for a failed fltInfo, fltLoad (`line` the 1-based line it
// stopped in, of `height`) or fltSave.
inline QString failureWords(ImgfilterOperation operation, int32_t result, const QString& name,
                            int64_t line = 0, int64_t height = 0) {
    const std::string file = name.toStdString();
    return hostWords([&](char* text, size_t size) {
        return imghostFailureText(operation, result, file.c_str(), line, height,
                                  imghostProfileComplete, text, size);
    });
}

}  // namespace imgfilter::qt

#endif

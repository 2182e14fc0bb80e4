// The words for an errno value, safe to call from several threads at once
// (std::strerror may share one buffer between threads), and for a result of
// the module, from the table imgconv shares with the browser page.
#ifndef IMGFILTER_IMGCONV_ERROR_TEXT_H
#define IMGFILTER_IMGCONV_ERROR_TEXT_H

#include <cstring>
#include <string>

#include "host/messages/result_text.h"

namespace imgconv {

inline std::string errorText(int code) {
    char buffer[256];
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    return ::strerror_r(code, buffer, sizeof buffer);  // GNU: returns the text
#else
    return ::strerror_r(code, buffer, sizeof buffer) == 0 ? std::string(buffer)
                                                          : "error " + std::to_string(code);
#endif
}

// The words for a module result, from the table shared with the page.
using imgfilter::host::ResultFields;
using imgfilter::host::resultText;

}  // namespace imgconv

#endif

// The words for an errno value, safe to call from several threads at once
// (std::strerror may share one buffer between threads).
#pragma once

#include <cstring>
#include <string>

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

}  // namespace imgconv

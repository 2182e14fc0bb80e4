// The whole of a text that one of the C API's ...Text calls writes
// (imghostFailureText, imghostNoPixelsText, ...): each writes at most
// `size` bytes with the closing zero and returns the length of the whole
// text, so a host measures it first and then writes it. For the hosts in
// C++ that link the host library (the desktop loader, the Qt and GIMP
// plug-ins).
#ifndef IMGFILTER_HOST_MEASURED_TEXT_H
#define IMGFILTER_HOST_MEASURED_TEXT_H

#include <cstddef>
#include <string>

namespace imgfilter::host {

// `write(text, size)` is one call of the C API, returning the whole length.
template <typename Write>
std::string measuredText(Write write) {
    std::string text(write(nullptr, 0), '\0');
    (void)write(text.data(), text.size() + 1);
    return text;
}

}  // namespace imgfilter::host

#endif

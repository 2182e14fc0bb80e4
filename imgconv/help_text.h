// The help imgconv prints (`imgconv --help`, `imgconv CMD --help`,
// `imgconv help [CMD]`), made from the table of options (command_line.h)
// and the table of kinds (image_kinds.h).
#ifndef IMGFILTER_IMGCONV_HELP_TEXT_H
#define IMGFILTER_IMGCONV_HELP_TEXT_H

#include <optional>
#include <string>

#include "imgconv/command_line.h"

namespace imgconv {

// The help of `command`, or the general help when it is unset.
std::string helpText(std::optional<Command> command);

}  // namespace imgconv

#endif

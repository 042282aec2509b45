// How every DOS run begins on standard output: the banner, the "? for help"
// line and the blank line after it.
#pragma once

#include <string>

namespace dos {

inline const std::string kHead =
    "PURGDIR Version 2.02 (C) The purgdir authors. Free to use; no warranty.\r\n"
    "Syntax: PURGDIR [-cnvtw]                                 By purgdir@example.org\r\n"
    "        PURGDIR ? for help\r\n"
    "\r\n";

}  // namespace dos

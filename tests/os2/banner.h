// What purgdir-os2 writes first on every run: its banner lines and a blank
// line, for the unit and the end-to-end tests alike.
#pragma once

#include <string>

namespace os2::expected {

inline const std::string kBanner =
    "PURGDIR Version 1.2  (C) The purgdir authors. Free to use; no warranty.\r\n"
    "Syntax: PURGDIR [-c] [-n] [-v]                           Reports: see README\r\n"
    "        PURGDIR ? for help             ** BETA **: Version for OS/2 1.1 and 1.2\r\n"
    "\r\n";

}  // namespace os2::expected

// Text for an XML file, whatever bytes it came as: a driver's strings, a
// path, a program's words.
#pragma once

#include <string>

// `text` escaped for XML character data and attribute values alike: the
// five markup characters as entities, tab, line feed and carriage return as
// character references (so that attributes keep them), and every byte that
// XML cannot carry (control characters, invalid UTF-8, U+FFFE and U+FFFF)
// replaced by the visible stand-in U+FFFD, one for each such character or
// stray byte.  The result is always well-formed UTF-8.
std::string xml_text(const std::string &text);

inline const char *const xml_stand_in = "\xEF\xBF\xBD";  // U+FFFD

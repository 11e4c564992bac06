// Reading UTF-8 as it came, for the text the check shows or writes: a
// driver's strings, a path, a program's words.
#pragma once

#include <cstddef>
#include <string>

// The length of the well-formed UTF-8 sequence at `text[at]`, and its code
// point; 0 when there is none (a stray continuation byte, an overlong form, a
// surrogate, beyond U+10FFFF, cut short).
std::size_t utf8_sequence(const std::string &text, std::size_t at, char32_t &code_point);

// Text for the terminal, whatever bytes it came as: a driver's strings, a
// path, a program's words.  What reaches the terminal is text, never a
// control sequence or a line break of someone else's.
#pragma once

#include <string>

// `text` with every byte that is not printable text shown as \xNN: control
// characters (ESC, NUL, CR, a line feed too, so that a line stays one line;
// a tab is kept), DEL, C1 controls and the bytes of invalid UTF-8.
std::string terminal_text(const std::string &text);

// The same, line by line: the line feeds between lines are kept.
std::string terminal_lines(const std::string &text);

/*
 * Makes text printable by walking it one UTF-8 sequence at a time, copying what may be shown and
 * spelling the rest out byte by byte. terminal_lines cuts at line feeds first, because
 * terminal_text would escape them.
 */
#include "terminal_text.h"

#include "utf8.h"

#include <cstdio>

namespace {

void escape_bytes(const std::string &text, std::size_t at, std::size_t length, std::string &out)
{
    for (std::size_t i = at; i < at + length; ++i) {
        char escaped[5];
        // Without the unsigned cast, bytes from 0x80 up could print as negative numbers and
        // overrun the two digits.
        std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[i]));
        out += escaped;
    }
}

}  // namespace

std::string terminal_text(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t') || c == 0x7F)
                escape_bytes(text, at, 1, out);
            else
                out += static_cast<char>(c);
            ++at;
            continue;
        }
        char32_t code_point = 0;
        const std::size_t length = utf8_sequence(text, at, code_point);
        // Stepping one byte only lets a valid sequence right after a bad byte still be read.
        if (length == 0) {
            escape_bytes(text, at, 1, out);
            ++at;
            continue;
        }
        // U+009B arrives as two valid bytes and becomes \xc2\x9b.
        if (code_point <= 0x9F)
            escape_bytes(text, at, length, out);
        else
            out.append(text, at, length);
        at += length;
    }
    return out;
}

std::string terminal_lines(const std::string &text)
{
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        out += terminal_text(text.substr(at, end - at));
        if (end < text.size())
            out += '\n';
        at = end + 1;
    }
    return out;
}

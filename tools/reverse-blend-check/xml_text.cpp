#include "xml_text.h"

namespace {

// The length of the well-formed UTF-8 sequence at `text[at]`, and its code
// point; 0 when there is none (a stray continuation byte, an overlong form, a
// surrogate, beyond U+10FFFF, cut short).
std::size_t utf8_sequence(const std::string &text, std::size_t at, char32_t &code_point)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return 0;
        code_point = (code_point << 6) | (next & 0x3F);
    }
    return length;
}

}  // namespace

std::string xml_text(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            ++at;
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default:
                if (c < 0x20 || c == 0x7F)
                    out += xml_stand_in;
                else
                    out += static_cast<char>(c);
            }
            continue;
        }
        char32_t code_point = 0;
        const std::size_t length = utf8_sequence(text, at, code_point);
        if (length == 0) {
            out += xml_stand_in;
            ++at;
            continue;
        }
        // C1 control characters and the two non-characters XML excludes.
        if (code_point <= 0x9F || code_point == 0xFFFE || code_point == 0xFFFF)
            out += xml_stand_in;
        else
            out.append(text, at, length);
        at += length;
    }
    return out;
}

/*
 * Turns a byte string into text that can sit in XML content or a quoted attribute, escaping markup
 * characters and putting xml_stand_in where a character can't be kept.
 */
#include "xml_text.h"

#include "utf8.h"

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
            // Written as references because an XML parser turns raw tabs and line breaks in
            // attribute values into spaces.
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
        // No sequence decoded here: replace one byte and retry from the next, so the loop still
        // advances.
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

/*
 * A recursive-descent JSON parser over a string in memory, with lookups on the values it yields.
 * document() starts parse(), which picks object, array, string, literal or number by the first
 * character; these move the shared cursor at_ past what they accept. A false return abandons the
 * whole parse: neither the cursor nor half-filled values are restored, and the caller gets an
 * empty optional. read_json loads a file and hands its text to parse_json. Lookups through
 * operator[] do not fail but give a null value, so they can be chained.
 */
#include "json_reading.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Meant for one use: the cursor starts at 0 and is not reset. The text is held by reference and
// has to outlive the parser, as it does within parse_json.
class Parser {
public:
    explicit Parser(const std::string &text) : text_(text) {}

    std::optional<JsonValue> document()
    {
        JsonValue value;
        if (!parse(value, 0))
            return std::nullopt;
        // parse() skips whitespace only before a value, so what follows the last one is skipped
        // here. Without the test after it, "{} x" would pass as {}.
        skip_space();
        if (at_ != text_.size())
            return std::nullopt;
        return value;
    }

private:
    // Nesting deeper than this is refused rather than recursed into.
    static constexpr int deepest = 64;

    void skip_space()
    {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' ||
                                      text_[at_] == '\r' || text_[at_] == '\t'))
            ++at_;
    }

    // Moves the cursor only on a full match; near the end of the text compare() sees a shorter
    // piece and reports a difference. What follows the word is not looked at, so "trueish" passes
    // here and fails when the caller finds no comma, bracket or end.
    bool literal(const char *word)
    {
        const std::string expected = word;
        if (text_.compare(at_, expected.size(), expected) != 0)
            return false;
        at_ += expected.size();
        return true;
    }

    // Expects a freshly made value, since members left from earlier use would not be cleared.
    bool parse(JsonValue &value, int depth)
    {
        // The outermost value has depth 0 and depth 64 is still accepted, so 65 values may sit one
        // inside another. This bounds how much call stack the input can use.
        if (depth > deepest)
            return false;
        skip_space();
        if (at_ >= text_.size())
            return false;
        const char c = text_[at_];
        if (c == '{')
            return object(value, depth);
        if (c == '[')
            return array(value, depth);
        if (c == '"') {
            value.kind = JsonValue::Kind::string;
            return string(value.string);
        }
        if (c == 't' || c == 'f') {
            value.kind = JsonValue::Kind::boolean;
            value.boolean = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        // A fresh value is already null, so there is no kind to set.
        if (c == 'n')
            return literal("null");
        return number(value);
    }

    bool object(JsonValue &value, int depth)
    {
        value.kind = JsonValue::Kind::object;
        ++at_;
        skip_space();
        // The empty object is settled before the loop, because inside the loop a key has to
        // follow. That is what makes {"a":1,} fail.
        if (at_ < text_.size() && text_[at_] == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            skip_space();
            std::string key;
            if (at_ >= text_.size() || text_[at_] != '"' || !string(key))
                return false;
            skip_space();
            if (at_ >= text_.size() || text_[at_++] != ':')
                return false;
            JsonValue member;
            // emplace() leaves an existing key alone and reports false in second, which is how a
            // duplicate key is refused.
            if (!parse(member, depth + 1) || !value.object.emplace(key, member).second)
                return false;
            skip_space();
            if (at_ >= text_.size())
                return false;
            const char next = text_[at_++];
            if (next == '}')
                return true;
            if (next != ',')
                return false;
        }
    }

    bool array(JsonValue &value, int depth)
    {
        value.kind = JsonValue::Kind::array;
        ++at_;
        skip_space();
        // Settled ahead of the loop for the same reason as in object(): after a comma parse()
        // needs an element, so [1,] fails.
        if (at_ < text_.size() && text_[at_] == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            JsonValue element;
            if (!parse(element, depth + 1))
                return false;
            value.array.push_back(element);
            skip_space();
            if (at_ >= text_.size())
                return false;
            const char next = text_[at_++];
            if (next == ']')
                return true;
            if (next != ',')
                return false;
        }
    }

    // Picks the length by the size of the code point and puts six bits into each continuation
    // byte. U+00E9 becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9. Surrogates must not arrive
    // here; string() joins or refuses them first.
    static void append_utf8(std::string &out, unsigned code_point)
    {
        if (code_point < 0x80) {
            out += static_cast<char>(code_point);
        } else if (code_point < 0x800) {
            out += static_cast<char>(0xC0 | (code_point >> 6));
            out += static_cast<char>(0x80 | (code_point & 0x3F));
        } else if (code_point < 0x10000) {
            out += static_cast<char>(0xE0 | (code_point >> 12));
            out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code_point & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code_point >> 18));
            out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code_point & 0x3F));
        }
    }

    // Each digit pushes the earlier ones up by four bits, so "00e9" gives 0xE9. The length is
    // tested once at the start, which lets the loop read without further checks.
    bool hex4(unsigned &value)
    {
        if (at_ + 4 > text_.size())
            return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<unsigned>(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // A well-formed UTF-8 sequence copied whole; false on anything else.
    bool utf8(std::string &out)
    {
        const unsigned char lead = static_cast<unsigned char>(text_[at_]);
        // Bytes 0x80 to 0xC1 get length 0: they are continuation bytes or could only begin an
        // overlong form. A lead above 0xF4 lands in the three-byte case and is turned away by the
        // next test.
        const int length = lead >= 0xF0 && lead <= 0xF4 ? 4
                           : lead >= 0xE0               ? 3
                           : lead >= 0xC2 && lead < 0xE0 ? 2
                                                         : 0;
        if (length == 0 || lead > 0xF4 || at_ + length > text_.size())
            return false;
        // Keeps the payload bits of the lead byte: the mask is 0x1F for length 2, 0x0F for 3 and
        // 0x07 for 4.
        unsigned code_point = lead & (0x7F >> length);
        for (int i = 1; i < length; ++i) {
            const unsigned char next = static_cast<unsigned char>(text_[at_ + i]);
            if ((next & 0xC0) != 0x80)
                return false;
            code_point = (code_point << 6) | (next & 0x3F);
        }
        // Refuses overlong forms, surrogates and values past the end of Unicode; E0 80 80, for
        // instance, decodes to 0 and is below 0x800. Length 2 needs no test, as a lead of 0xC2
        // already starts at 0x80.
        if ((length == 3 && (code_point < 0x800 || (code_point >= 0xD800 && code_point < 0xE000))) ||
            (length == 4 && (code_point < 0x10000 || code_point > 0x10FFFF)))
            return false;
        out.append(text_, at_, static_cast<std::size_t>(length));
        at_ += static_cast<std::size_t>(length);
        return true;
    }

    // Called with the cursor on the opening quote, and leaves it just past the closing one.
    // Running out of text before that quote is a failure.
    bool string(std::string &out)
    {
        ++at_;  // the opening quote
        while (at_ < text_.size()) {
            const unsigned char c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20)
                return false;
            // utf8() moves the cursor over the whole sequence itself, so the increment below has
            // to be skipped.
            if (c >= 0x80) {
                if (!utf8(out))
                    return false;
                continue;
            }
            ++at_;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at_ >= text_.size())
                return false;
            const char escape = text_[at_++];
            switch (escape) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned code_point = 0;
                if (!hex4(code_point))
                    return false;
                // A high surrogate counts only together with a low one in the escape right after
                // it. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A low surrogate
                // on its own is refused.
                if (code_point >= 0xD800 && code_point < 0xDC00) {
                    unsigned low = 0;
                    if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low >= 0xE000)
                        return false;
                    code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
                } else if (code_point >= 0xDC00 && code_point < 0xE000) {
                    return false;
                }
                append_utf8(out, code_point);
                break;
            }
            default: return false;
            }
        }
        return false;
    }

    // Checks the grammar first and converts afterwards, because strtod alone would also take forms
    // such as "0x10", "+1" and ".5".
    bool number(JsonValue &value)
    {
        const std::size_t start = at_;
        auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
                ++at_;
            return at_ > from;
        };
        if (at_ < text_.size() && text_[at_] == '-')
            ++at_;
        // A leading zero stands alone: for "012" the number ends after the 0, and the leftover
        // "12" makes the caller fail.
        if (at_ < text_.size() && text_[at_] == '0')
            ++at_;
        else if (!digits())
            return false;
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (!digits())
                return false;
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-'))
                ++at_;
            if (!digits())
                return false;
        }
        value.kind = JsonValue::Kind::number;
        // Needs a numeric locale whose decimal point is ".". The result is a double, so whole
        // numbers are exact only up to 2 to the power of 53.
        value.number = std::strtod(text_.substr(start, at_ - start).c_str(), nullptr);
        return true;
    }

    const std::string &text_;
    // Index of the next unread byte; it may equal the size of the text but never passes it.
    std::size_t at_ = 0;
};

}  // namespace

// The shared null lives until the program ends, and its own object is empty, so json["a"]["b"]
// works even when "a" is missing. A reference to a member that was found lasts only as long as
// this value does.
const JsonValue &JsonValue::operator[](const std::string &key) const
{
    static const JsonValue none;
    const auto found = object.find(key);
    return kind == Kind::object && found != object.end() ? found->second : none;
}

bool JsonValue::has(const std::string &key) const
{
    return kind == Kind::object && object.count(key) > 0;
}

std::optional<JsonValue> parse_json(const std::string &text) { return Parser(text).document(); }

std::optional<JsonValue> read_json(const std::string &path)
{
    // Binary mode hands the parser the bytes as they are in the file. An empty file leaves an
    // empty text, which parse_json refuses.
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return parse_json(text.str());
}

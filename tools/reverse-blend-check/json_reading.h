// Reading JSON back, the run records that --repeat's runs write and the
// tests read: a strict reader of RFC 8259 JSON, so that a record a lab's
// tools would refuse is refused here too.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct JsonValue {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<JsonValue> array;
    std::map<std::string, JsonValue> object;

    bool is_null() const { return kind == Kind::null; }
    // The member `key` of an object; a null value when there is none (or
    // this is no object).
    const JsonValue &operator[](const std::string &key) const;
    // Whether this is an object with the member `key`.
    bool has(const std::string &key) const;
};

// Empty when `text` is not one well-formed JSON value (a duplicate key, a
// trailing comma, invalid UTF-8, a raw control character in a string and
// anything after the value included).
std::optional<JsonValue> parse_json(const std::string &text);
// The same for a file; empty when it cannot be read.
std::optional<JsonValue> read_json(const std::string &path);

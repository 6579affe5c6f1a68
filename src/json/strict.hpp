// Strict JSON decoding for outside input, and compact encoding, over nlohmann/json.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::json {

using Value = nlohmann::json;            // objects keep keys in ascending byte order
using Ordered = nlohmann::ordered_json;  // objects keep keys in insertion order

// Parses exactly one JSON value. White space may stand around it; anything else after it, a
// byte-order mark, ill-formed UTF-8 and an object that names a member twice (at any depth) are
// rejected. The error is a short description for logs and tests, never shown to users.
std::expected<Value, std::string> parse(std::string_view text);

// One JSON value as a plain parser reads it: an object that names a member twice keeps the last
// value. Otherwise as parse: white space only around it, no byte-order mark, well-formed UTF-8.
std::expected<Value, std::string> parse_plain(std::string_view text);

// Members of an object, each required with exactly the named JSON type.
std::expected<std::string, std::string> string_member(const Value& object, std::string_view key);
std::expected<bool, std::string> bool_member(const Value& object, std::string_view key);
// An integer written without fraction or exponent, from 0 to 2^64 - 1.
std::expected<std::uint64_t, std::string> uint_member(const Value& object, std::string_view key);
std::expected<const Value*, std::string> object_member(const Value& object, std::string_view key);
// A member that may be absent or null; otherwise a string. field names it in the error, for a
// member of a nested object ("platforms.linux-x86_64.url"); empty means key.
std::expected<std::optional<std::string>, std::string> optional_string_member(
    const Value& object, std::string_view key, std::string_view field = {});

// The error texts of the decoders above, for decoders of their own records:
// "missing field `f`" and "invalid type for `f`: integer `5`, expected a string".
std::string missing_field_text(std::string_view field);
std::string invalid_type_text(std::string_view field, const Value& value,
                              std::string_view expected);
// A value as those texts describe it: `integer `5``, `string "x"`, `sequence`, `map`.
std::string describe(const Value& value);

// Compact text: no blanks, non-ASCII written as UTF-8, only what RFC 8259 requires escaped.
// Ill-formed UTF-8 inside a string is replaced by U+FFFD rather than throwing.
std::string dump(const Value& value);
std::string dump(const Ordered& value);

}  // namespace orvane::json

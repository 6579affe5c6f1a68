// Strict JSON decoding and compact encoding.
#include "json/strict.hpp"

#include <set>
#include <vector>

namespace orvane::json {

namespace {

std::expected<const Value*, std::string> member(const Value& object, std::string_view key) {
  if (!object.is_object()) return std::unexpected("not an object");
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected("missing field `" + std::string(key) + "`");
  return &*it;
}

std::string wrong_type(std::string_view key, std::string_view expected) {
  return "invalid type for `" + std::string(key) + "`: expected " + std::string(expected);
}

}  // namespace

std::expected<Value, std::string> parse(std::string_view text) {
  // nlohmann skips a leading byte-order mark on its own; a stored file or a body starting with one
  // is not plain JSON, so refuse it before the parser sees it.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("byte-order mark");

  // One set of seen keys per open object, to catch a member named twice.
  std::vector<std::set<std::string>> open_objects;
  bool duplicate = false;
  auto watch = [&](int /*depth*/, Value::parse_event_t event, Value& parsed) {
    switch (event) {
      case Value::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Value::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Value::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second)
          duplicate = true;
        break;
      default:
        break;
    }
    return true;
  };

  Value value;
  try {
    value = Value::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/true,
                         /*ignore_comments=*/false);
  } catch (const Value::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (duplicate) return std::unexpected("duplicate field");
  return value;
}

std::expected<std::string, std::string> string_member(const Value& object, std::string_view key) {
  auto found = member(object, key);
  if (!found) return std::unexpected(found.error());
  if (!(*found)->is_string()) return std::unexpected(wrong_type(key, "a string"));
  return (*found)->get<std::string>();
}

std::expected<bool, std::string> bool_member(const Value& object, std::string_view key) {
  auto found = member(object, key);
  if (!found) return std::unexpected(found.error());
  if (!(*found)->is_boolean()) return std::unexpected(wrong_type(key, "a boolean"));
  return (*found)->get<bool>();
}

std::expected<std::uint64_t, std::string> uint_member(const Value& object, std::string_view key) {
  auto found = member(object, key);
  if (!found) return std::unexpected(found.error());
  // The parser keeps integers it reads as integers; 30.0, 3e1 and anything past 2^64 - 1 come out
  // as floating point, and negative integers as signed.
  if (!(*found)->is_number_unsigned())
    return std::unexpected(wrong_type(key, "an integer from 0 to 2^64 - 1"));
  return (*found)->get<std::uint64_t>();
}

std::expected<const Value*, std::string> object_member(const Value& object, std::string_view key) {
  auto found = member(object, key);
  if (!found) return std::unexpected(found.error());
  if (!(*found)->is_object()) return std::unexpected(wrong_type(key, "an object"));
  return *found;
}

std::string dump(const Value& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, Value::error_handler_t::replace);
}

std::string dump(const Ordered& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, Ordered::error_handler_t::replace);
}

std::expected<Value, std::string> parse_plain(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("byte-order mark");
  Value value = Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected("not one JSON value");
  return value;
}

}  // namespace orvane::json

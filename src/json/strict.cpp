// Strict JSON decoding and compact encoding.
#include "json/strict.hpp"

#include <utility>
#include <vector>

namespace orvane::json {

namespace {

std::expected<const Value*, std::string> member(const Value& object, std::string_view key) {
  if (!object.is_object()) return std::unexpected("not an object");
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(missing_field_text(key));
  return &*it;
}

// Builds the value from the parser's events and notes a member named twice in one object. The
// parser reports errors to it as values: most outside input that is refused is refused here, and
// throwing for it cost many times the parse itself.
class Builder {
 public:
  explicit Builder(Value& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool b) { return put(b); }
  bool number_integer(Value::number_integer_t n) { return put(n); }
  bool number_unsigned(Value::number_unsigned_t n) { return put(n); }
  bool number_float(Value::number_float_t n, const Value::string_t&) { return put(n); }
  bool string(Value::string_t& s) { return put(std::move(s)); }
  bool binary(Value::binary_t& b) { return put(std::move(b)); }
  bool start_object(std::size_t) { return open(Value::object()); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Value::string_t& name) {
    // A repeat is noted and parsing goes on, so a syntax error later still names itself.
    auto [it, added] = open_.back()->get_ref<Value::object_t&>().try_emplace(std::move(name));
    if (!added) duplicate_ = true;
    member_ = &it->second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const Value::exception& e) {
    error_ = e.what();
    return false;
  }

  bool duplicate() const { return duplicate_; }
  std::string& error() { return error_; }

 private:
  // Places a finished value: at the top, at the end of the open array, or as the member just
  // named. Returns where it now lives.
  Value* place(Value&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    if (open_.back()->is_array()) {
      auto& array = open_.back()->get_ref<Value::array_t&>();
      array.push_back(std::move(value));
      return &array.back();
    }
    *member_ = std::move(value);
    return member_;
  }

  bool put(Value&& value) {
    place(std::move(value));
    return true;
  }

  bool open(Value&& container) {
    open_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  Value& root_;
  std::vector<Value*> open_;  // an open container's parent grows only once it is closed
  Value* member_ = nullptr;
  bool duplicate_ = false;
  std::string error_;
};

}  // namespace

std::expected<Value, std::string> parse(std::string_view text) {
  // nlohmann skips a leading byte-order mark on its own; a stored file or a body starting with one
  // is not plain JSON, so refuse it before the parser sees it.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("byte-order mark");

  Value value;
  Builder builder(value);
  bool parsed = false;
  try {
    parsed = Value::sax_parse(text.begin(), text.end(), &builder, Value::input_format_t::json,
                              /*strict=*/true, /*ignore_comments=*/false);
  } catch (const Value::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!parsed) return std::unexpected(std::move(builder.error()));
  if (builder.duplicate()) return std::unexpected("duplicate field");
  return value;
}

std::expected<std::string, std::string> string_member(const Value& object, std::string_view key) {
  auto found = member(object, key);
  if (!found) return std::unexpected(found.error());
  if (!(*found)->is_string()) return std::unexpected(invalid_type_text(key, **found, "a string"));
  return (*found)->get<std::string>();
}

std::expected<bool, std::string> bool_member(const Value& object, std::string_view key) {
  auto found = member(object, key);
  if (!found) return std::unexpected(found.error());
  if (!(*found)->is_boolean()) return std::unexpected(invalid_type_text(key, **found, "a boolean"));
  return (*found)->get<bool>();
}

std::expected<std::uint64_t, std::string> uint_member(const Value& object, std::string_view key) {
  auto found = member(object, key);
  if (!found) return std::unexpected(found.error());
  // The parser keeps integers it reads as integers; 30.0, 3e1 and anything past 2^64 - 1 come out
  // as floating point, and negative integers as signed.
  if (!(*found)->is_number_unsigned())
    return std::unexpected(invalid_type_text(key, **found, "an integer from 0 to 2^64 - 1"));
  return (*found)->get<std::uint64_t>();
}

std::expected<const Value*, std::string> object_member(const Value& object, std::string_view key) {
  auto found = member(object, key);
  if (!found) return std::unexpected(found.error());
  if (!(*found)->is_object()) return std::unexpected(invalid_type_text(key, **found, "an object"));
  return *found;
}

std::expected<std::optional<std::string>, std::string> optional_string_member(
    const Value& object, std::string_view key, std::string_view field) {
  if (!object.is_object()) return std::unexpected("not an object");
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string())
    return std::unexpected(invalid_type_text(field.empty() ? key : field, *it, "a string"));
  return it->get<std::string>();
}

std::string missing_field_text(std::string_view field) {
  return "missing field `" + std::string(field) + "`";
}

std::string invalid_type_text(std::string_view field, const Value& value,
                              std::string_view expected) {
  return "invalid type for `" + std::string(field) + "`: " + describe(value) + ", expected " +
         std::string(expected);
}

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
      return "integer `" + dump(value) + "`";
    case Value::value_t::number_float:
      return "floating point `" + dump(value) + "`";
    case Value::value_t::string:
      return "string " + dump(value);
    case Value::value_t::array:
      return "sequence";
    default:
      return "map";
  }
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

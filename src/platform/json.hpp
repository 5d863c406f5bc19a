// JSON values, the compact writer and a strict pull reader.
//
// Values are nlohmann::json with std::map objects, so members are always kept
// in ascending byte order of their keys. Parsed numbers keep their kind: a
// non-negative integer is unsigned, a negative integer is signed, anything with
// a fraction or an exponent (and "-0") is a float.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/result.hpp"

namespace qv {

using JsonValue = nlohmann::json;

// Arrays and objects nest at most this deep in anything the readers accept.
inline constexpr int JSON_MAX_DEPTH = 127;

JsonValue json_object_new();
// The member under the key; nullptr when the value is no object or has no such member.
const JsonValue* json_object_get(const JsonValue& value, std::string_view key);
// Adds the member, replacing one with the same key.
void json_object_insert(JsonValue& object, std::string key, JsonValue member);
JsonValue json_string(std::string text);
JsonValue json_number(double value);
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) JsonValue json_number(T value) {
  if constexpr (std::is_signed_v<T>) {
    if (value < 0) return JsonValue(static_cast<std::int64_t>(value));
  }
  return JsonValue(static_cast<std::uint64_t>(value));
}

std::optional<std::string_view> json_as_str(const JsonValue& value);
// Any number, as a 64-bit float.
std::optional<double> json_as_f64(const JsonValue& value);
// Only a non-negative integer; floats such as 34.0 give none.
std::optional<std::uint64_t> json_as_u64(const JsonValue& value);

// One value from UTF-8 bytes, white space around it allowed, nothing else after
// it. The error text ends with the line and column where reading stopped.
Result<JsonValue> json_parse(std::string_view bytes);
// No white space, keys sorted, shortest round-trip floats, non-finite as null.
std::string json_write_compact(const JsonValue& value);

// Pieces of the compact form, for writers of fixed records.
void json_append_string(std::string& out, std::string_view text);

// A strict reader over a byte buffer, for records read field by field.
// Every fault is thrown as JsonReader::Fault whose text already carries
// " at line L column C"; json_read() turns it into an error result.
class JsonReader {
 public:
  struct Fault {
    std::string text;
  };
  enum class Form { Object, Array };
  struct Scope {
    Form form;
    bool first = true;
  };

  explicit JsonReader(std::string_view bytes) : bytes_(bytes) {}

  // Any value; objects keep the last of duplicate keys.
  JsonValue read_value();
  // Any well-formed value, however deep, without building it.
  void skip_value();
  std::uint8_t read_u8();
  std::string read_string();
  void read_null();
  // Only white space may follow.
  void finish();

  // A struct written as an object or as an array of its fields in order.
  // `expected` names it in the type fault, e.g. "struct Foo".
  Scope begin_struct(std::string_view expected);
  // Object form: the next key, or false at the closing brace.
  bool next_key(Scope& scope, std::string& key);
  // Object form: the colon between a key and its value.
  void member_colon();
  // Array form: whether another element follows (in object form, another
  // member, in front of its key).
  bool next_element(Scope& scope);
  void end_struct(const Scope& scope);
  // A fault found by the caller inside a struct; reported where the struct ends.
  [[noreturn]] void struct_fault(const Scope& scope, std::string message);

  // A unit enum written as "word" or {"word": null}. Reads the word; returns
  // true for the object form, which the caller closes with end_enum after
  // member_colon and read_null.
  bool begin_enum(std::string& word);
  void end_enum();

  // A fault at the current position.
  [[noreturn]] void fault(std::string message);

  // Message wording for record readers.
  static std::string missing_field(std::string_view name);
  static std::string duplicate_field(std::string_view name);
  static std::string invalid_length(std::size_t got, std::string_view expected);
  static std::string unknown_variant(std::string_view word,
                                     std::initializer_list<std::string_view> accepted);

 private:
  std::optional<unsigned char> peek() const;
  unsigned char peek_or_null() const;
  void eat() { ++index_; }
  std::optional<unsigned char> parse_whitespace();
  // Skips white space; the byte there, or a fault with `eof_message` at the end.
  unsigned char next_token(std::string_view eof_message);
  [[noreturn]] void fault_here(std::string_view message);
  [[noreturn]] void fault_peek(std::string_view message);
  std::string position_text(std::size_t index) const;
  void enter();
  void leave() { ++remaining_depth_; }
  void parse_ident(std::string_view rest);
  // null, true or false read whole where one starts; none for any other byte.
  std::optional<JsonValue> parse_literal();
  // A number read whole where one starts (a sign or a digit); none otherwise.
  std::optional<JsonValue> parse_number();
  // The integer digits after any sign; none when they pass 64 bits.
  std::optional<std::uint64_t> parse_integer_part();
  // Whether a fraction or an exponent followed.
  bool parse_fraction_and_exponent();
  void skip_digits();
  JsonValue float_number(std::string_view text, bool positive);
  // The string whose opening quote is the current byte.
  std::string parse_str();
  void parse_escape(std::string& out);
  void parse_unicode_escape(std::string& out);
  std::uint16_t hex_escape();
  [[noreturn]] void invalid_type(std::string_view expected);

  std::string_view bytes_;
  std::size_t index_ = 0;
  int remaining_depth_ = JSON_MAX_DEPTH + 1;
};

// Runs `read` on a reader over the bytes, then requires the end of input.
template <class F>
auto json_read(std::string_view bytes, F&& read)
    -> Result<decltype(read(std::declval<JsonReader&>()))> {
  JsonReader reader(bytes);
  try {
    auto value = read(reader);
    reader.finish();
    return value;
  } catch (JsonReader::Fault& f) {
    return make_err(std::move(f.text));
  }
}

}  // namespace qv

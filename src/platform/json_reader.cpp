/*
 * Implements the strict pull reader: an index into a byte buffer moves forward only, and each read
 * first skips white space with next_token, then dispatches on the byte found there. Scalars are
 * tried as literals, then numbers, then strings; containers open with begin_struct, which spends
 * one level of remaining_depth_ via enter, and close with end_struct, which gives it back, while
 * next_element and next_key handle commas, closing bytes and trailing commas between them.
 * read_value builds values by recursing through these steps, and skip_value walks the same steps
 * with its own stack. Every error throws a Fault carrying the line and column, which json_read
 * turns into an error result.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/json.hpp"
#include "platform/json_escape.hpp"
#include "platform/unicode.hpp"

namespace qv {

Result<JsonValue> json_parse(std::string_view bytes) {
  // read_value reads exactly one value; json_read then calls finish, so anything but white space
  // after it is a "trailing characters" fault.
  return json_read(bytes, [](JsonReader& r) { return r.read_value(); });
}

namespace {

using namespace std::string_view_literals;

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// A text as the messages show it: quoted, with quotes, backslashes and
// control characters escaped.
std::string debug_quoted(std::string_view s) {
  std::string out;
  // Debug style escapes control bytes and DEL too, so a quoted text in a message stays on one
  // line.
  json_escape::append_quoted(out, s, json_escape::Style::Debug);
  return out;
}

// A number as the messages name it.
std::string describe_number(const JsonValue& n) {
  // Gives text such as "floating point `1.5`" or "integer `-3`".
  return (n.is_number_float() ? "floating point `" : "integer `") + json_write_compact(n) + "`";
}

// Decimal exponent of the leading digit of a well-formed number text; never
// asked of one whose digits are all zero (those never overflow).
long long magnitude_exponent(std::string_view text) {
  // Example "12.5e3": the mantissa is "12.5", the first nonzero digit is at 0 and the point at 2,
  // so mag is 1; with the exponent 3 the result is 4, as 12.5e3 is 1.25e4. For "0.005" the first
  // nonzero digit is at 4 and the point at 1, giving -3.
  if (text.front() == '-') text.remove_prefix(1);
  const std::size_t e = std::min(text.find_first_of("eE"), text.size());
  const std::string_view mantissa = text.substr(0, e);
  const std::size_t first = mantissa.find_first_of("123456789");
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  long long mag = 0;
  if (first != std::string_view::npos) {
    mag = static_cast<long long>(point) - static_cast<long long>(first) - (first < point ? 1 : 0);
  }
  if (e == text.size()) return mag;
  std::string_view digits = text.substr(e + 1);
  const bool negative = digits.front() == '-';
  if (negative || digits.front() == '+') digits.remove_prefix(1);
  long long exp = 0;
  for (const char d : digits) {
    // Past a billion the exponent stops growing, so a huge exponent cannot overflow; only its sign
    // matters to the caller.
    if (exp < 1'000'000'000) exp = exp * 10 + (d - '0');
  }
  return mag + (negative ? -exp : exp);
}

// An integer without fraction or exponent, with the sign it was read with.
JsonValue integer_number(std::uint64_t magnitude, bool positive) {
  if (positive) return JsonValue(magnitude);
  // Two's complement negation; a magnitude of exactly 2^63 becomes the smallest int64.
  if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
    return JsonValue(static_cast<std::int64_t>(~magnitude + 1));
  }
  // "-0" and negatives beyond 64 bits become floats.
  return JsonValue(-static_cast<double>(magnitude));
}

constexpr char closing(JsonReader::Form form) {
  // The byte that ends a scope of this form.
  return form == JsonReader::Form::Object ? '}' : ']';
}

constexpr std::string_view eof_inside(JsonReader::Form form) {
  // The fault text for input that ends inside a scope of this form.
  return form == JsonReader::Form::Object ? "EOF while parsing an object"
                                          : "EOF while parsing a list";
}

}  // namespace

std::optional<unsigned char> JsonReader::peek() const {
  if (index_ >= bytes_.size()) return std::nullopt;
  return static_cast<unsigned char>(bytes_[index_]);
}

// Callers compare the result against ASCII bytes, so the end of input reads as 0, which matches
// none of them.
unsigned char JsonReader::peek_or_null() const { return peek().value_or(0); }

std::optional<unsigned char> JsonReader::parse_whitespace() {
  while (index_ < bytes_.size()) {
    const char c = bytes_[index_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++index_;
  }
  return peek();
}

unsigned char JsonReader::next_token(std::string_view eof_message) {
  const auto c = parse_whitespace();
  // fault_peek points one column past the current index, at the byte that was expected.
  if (!c) fault_peek(eof_message);
  return *c;
}

std::string JsonReader::position_text(std::size_t index) const {
  const std::string_view before = bytes_.substr(0, index);
  const auto nl = before.rfind('\n');
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  std::size_t line = 1;
  for (std::size_t k = 0; k < line_start; ++k) {
    if (before[k] == '\n') ++line;
  }
  // Columns are byte counts from the line start, so fault_here names the column of the last byte
  // read and fault_peek names the column of the byte being looked at.
  return " at line " + std::to_string(line) + " column " + std::to_string(index - line_start);
}

void JsonReader::fault_here(std::string_view message) {
  throw Fault{std::string(message) + position_text(index_)};
}

void JsonReader::fault_peek(std::string_view message) {
  // Clamped, so a fault at the end of input still names a position inside the buffer.
  throw Fault{std::string(message) + position_text(std::min(bytes_.size(), index_ + 1))};
}

void JsonReader::fault(std::string message) { fault_here(message); }

void JsonReader::enter() {
  // Starting at JSON_MAX_DEPTH + 1, 127 nested containers pass and the 128th faults here before
  // its bracket is eaten.
  if (--remaining_depth_ == 0) fault_peek("recursion limit exceeded");
}

void JsonReader::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (index_ >= bytes_.size()) fault_here("EOF while parsing a value");
    // Each byte is eaten before it is compared, so "nx" faults just after the x.
    if (bytes_[index_++] != expected) fault_here("expected ident");
  }
}

std::optional<JsonValue> JsonReader::parse_literal() {
  for (const auto word : {"null"sv, "true"sv, "false"sv}) {
    // Only the first byte is matched here; once it matches, the rest of the word must follow, so
    // "nul" at the end of input faults instead of returning none.
    if (peek_or_null() != word[0]) continue;
    eat();
    parse_ident(word.substr(1));
    return word == "null" ? JsonValue(nullptr) : JsonValue(word == "true");
  }
  return std::nullopt;
}

std::optional<JsonValue> JsonReader::parse_number() {
  const std::size_t start = index_;
  // No byte is eaten when none is returned, so callers may go on to try other kinds of value.
  const bool positive = peek_or_null() != '-';
  if (!positive) {
    eat();
  } else if (!is_digit(peek_or_null())) {
    return std::nullopt;
  }
  const auto magnitude = parse_integer_part();
  // A magnitude past 64 bits is reread from the whole text as a float, so 18446744073709551616
  // becomes a double.
  if (parse_fraction_and_exponent() || !magnitude) {
    return float_number(bytes_.substr(start, index_ - start), positive);
  }
  return integer_number(*magnitude, positive);
}

std::optional<std::uint64_t> JsonReader::parse_integer_part() {
  const auto first = peek();
  if (!first) fault_here("EOF while parsing a value");
  eat();
  if (*first == '0') {
    // A leading zero may not be followed by more digits: "0" and "0.5" pass, "01" faults.
    if (is_digit(peek_or_null())) fault_peek("invalid number");
    return 0;
  }
  if (!is_digit(*first)) fault_here("invalid number");
  std::uint64_t value = *first - '0';
  bool too_long = false;
  while (is_digit(peek_or_null())) {
    const unsigned d = peek_or_null() - '0';
    // value * 10 + d would pass the maximum exactly when value exceeds (max - d) / 10. After an
    // overflow the digits are still eaten, so the index ends after the whole number.
    if (!too_long && value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) too_long = true;
    if (!too_long) value = value * 10 + d;
    eat();
  }
  if (too_long) return std::nullopt;
  return value;
}

bool JsonReader::parse_fraction_and_exponent() {
  bool found = false;
  if (peek_or_null() == '.') {
    eat();
    found = true;
    if (!is_digit(peek_or_null()))
      fault_peek(peek() ? "invalid number" : "EOF while parsing a value");
    skip_digits();
  }
  if (peek_or_null() == 'e' || peek_or_null() == 'E') {
    eat();
    found = true;
    if (peek_or_null() == '+' || peek_or_null() == '-') eat();
    const auto d = peek();
    if (!d) fault_here("EOF while parsing a value");
    eat();
    // The byte after e and any sign is eaten before it is checked, so the fault names the column
    // just after it.
    if (!is_digit(*d)) fault_here("invalid number");
    skip_digits();
  }
  return found;
}

void JsonReader::skip_digits() {
  while (is_digit(peek_or_null())) eat();
}

JsonValue JsonReader::float_number(std::string_view text, bool positive) {
  double v = 0;
  // The text includes any minus sign, and from_chars leaves v unchanged on a range error.
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    if (magnitude_exponent(text) >= 0) fault_here("number out of range");
    // A negative magnitude exponent means the value underflowed; it becomes a zero of the number's
    // sign instead of a fault.
    v = positive ? 0.0 : -0.0;
  } else if (res.ec != std::errc() || std::isinf(v)) {
    fault_here("number out of range");
  }
  return JsonValue(v);
}

std::uint16_t JsonReader::hex_escape() {
  if (bytes_.size() - index_ < 4) {
    index_ = bytes_.size();
    // With fewer than four bytes left, the position moves to the end so the fault names it.
    fault_here("EOF while parsing a string");
  }
  const char* digits = bytes_.data() + index_;
  std::uint16_t v = 0;
  // Base 16 accepts either case but no sign or prefix; all four bytes must be consumed.
  const auto res = std::from_chars(digits, digits + 4, v, 16);
  index_ += 4;
  if (res.ec != std::errc() || res.ptr != digits + 4) fault_here("invalid escape");
  return v;
}

void JsonReader::parse_unicode_escape(std::string& out) {
  const std::uint16_t n1 = hex_escape();
  // A trailing surrogate may not come first.
  if (n1 >= 0xdc00 && n1 <= 0xdfff) fault_here("lone leading surrogate in hex escape");
  if (n1 < 0xd800 || n1 > 0xdbff) {
    utf8_append(out, n1);
    return;
  }
  for (const char expected : {'\\', 'u'}) {
    if (index_ >= bytes_.size()) fault_here("EOF while parsing a string");
    if (bytes_[index_++] != expected) fault_here("unexpected end of hex escape");
  }
  const std::uint16_t n2 = hex_escape();
  if (n2 < 0xdc00 || n2 > 0xdfff) fault_here("lone leading surrogate in hex escape");
  utf8_append(out, ((static_cast<std::uint32_t>(n1 - 0xd800) << 10) | (n2 - 0xdc00)) + 0x10000);
}

std::string JsonReader::parse_str() {
  eat();  // the opening quote
  std::string out;
  for (;;) {
    const std::size_t run = index_;
    // Plain bytes are copied in runs; bytes of 0x80 and above pass unchecked here and are checked
    // as a whole when the string closes.
    while (index_ < bytes_.size()) {
      const auto c = static_cast<unsigned char>(bytes_[index_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    out.append(bytes_.substr(run, index_ - run));
    if (index_ == bytes_.size()) fault_here("EOF while parsing a string");
    const char c = bytes_[index_++];
    if (c == '"') {
      // Validation runs once on the finished text, so a malformed raw byte sequence is reported at
      // the closing quote.
      if (!utf8_valid(out)) fault_here("invalid unicode code point");
      return out;
    }
    if (c != '\\') fault_here("control character (\\u0000-\\u001F) found while parsing a string");
    parse_escape(out);
  }
}

void JsonReader::parse_escape(std::string& out) {
  // The backslash has just been eaten.
  if (index_ == bytes_.size()) fault_here("EOF while parsing a string");
  const char letter = bytes_[index_++];
  if (letter == 'u') return parse_unicode_escape(out);
  // READ also accepts an escaped slash, which the writer never produces.
  const auto byte = json_escape::unescape(json_escape::READ, letter);
  if (!byte) fault_here("invalid escape");
  out += *byte;
}

void JsonReader::invalid_type(std::string_view expected) {
  std::string what;
  // The offending scalar is read whole so that the message can quote it, and the fault then points
  // after it; containers are named without being read.
  if (const auto literal = parse_literal()) {
    what = literal->is_null() ? "null" : "boolean `" + json_write_compact(*literal) + "`";
  } else if (const auto number = parse_number()) {
    what = describe_number(*number);
  } else if (peek_or_null() == '"') {
    what = "string " + debug_quoted(parse_str());
  } else if (peek_or_null() == '[') {
    what = "sequence";
  } else if (peek_or_null() == '{') {
    what = "map";
  } else {
    fault_peek("expected value");
  }
  fault_here("invalid type: " + what + ", expected " + std::string(expected));
}

JsonValue JsonReader::read_value() {
  const unsigned char c = next_token("EOF while parsing a value");
  // The literal and number tries check the byte themselves and eat nothing on a miss.
  if (auto literal = parse_literal()) return *std::move(literal);
  if (auto number = parse_number()) return *std::move(number);
  if (c == '"') return parse_str();
  if (c == '[') {
    Scope scope = begin_struct("a sequence");
    JsonValue array = JsonValue::array();
    while (next_element(scope)) array.push_back(read_value());
    end_struct(scope);
    return array;
  }
  if (c != '{') fault_peek("expected value");
  Scope scope = begin_struct("a map");
  JsonValue object = JsonValue::object();
  std::string key;
  while (next_key(scope, key)) {
    member_colon();
    JsonValue member = read_value();
    // std::map storage keeps keys sorted, and assignment makes a later duplicate key replace an
    // earlier one.
    object[key] = std::move(member);
  }
  end_struct(scope);
  return object;
}

void JsonReader::skip_value() {
  // Open containers, innermost last; no recursion, no depth limit.
  std::vector<Scope> open;
  std::string key;
  for (;;) {
    const unsigned char c = next_token("EOF while parsing a value");
    if (c == '[' || c == '{') {
      eat();
      // No call to enter here, so skipping has no nesting limit.
      open.push_back(Scope{c == '{' ? Form::Object : Form::Array});
    } else if (c == '"') {
      parse_str();
    } else if (!parse_literal() && !parse_number()) {
      fault_peek("expected value");
    }
    // Close what ends here, then stop in front of the next value.
    for (;;) {
      if (open.empty()) return;
      Scope& scope = open.back();
      // next_element and next_key stop in front of a closing byte without eating it, so it is
      // eaten here before the scope is popped; for "[]" this closes the array at once.
      if (scope.form == Form::Object ? next_key(scope, key) : next_element(scope)) break;
      eat();
      open.pop_back();
    }
    // next_key has already read the key, so only the colon stands before the member's value.
    if (open.back().form == Form::Object) member_colon();
  }
}

std::uint8_t JsonReader::read_u8() {
  next_token("EOF while parsing a value");
  const auto n = parse_number();
  if (!n) invalid_type("u8");
  // Only an unsigned integer up to 255 fits; 34.0 and -0 are floats and give "invalid type", while
  // -1 and 256 give "invalid value".
  if (n->is_number_unsigned() && n->get<std::uint64_t>() <= 255) {
    return static_cast<std::uint8_t>(n->get<std::uint64_t>());
  }
  const char* fault = n->is_number_float() ? "invalid type: " : "invalid value: ";
  fault_here(fault + describe_number(*n) + ", expected u8");
}

std::string JsonReader::read_string() {
  if (next_token("EOF while parsing a value") != '"') invalid_type("a string");
  return parse_str();
}

void JsonReader::read_null() {
  if (next_token("EOF while parsing a value") != 'n') invalid_type("unit");
  // Only the first byte was checked; reading the literal faults on anything other than "null".
  parse_literal();
}

void JsonReader::finish() {
  // parse_whitespace returns a byte only when something other than white space is left.
  if (parse_whitespace()) fault_peek("trailing characters");
}

JsonReader::Scope JsonReader::begin_struct(std::string_view expected) {
  const unsigned char c = next_token("EOF while parsing a value");
  if (c != '[' && c != '{') invalid_type(expected);
  enter();
  eat();
  // The scope starts with first set, so the first element needs no comma in front of it.
  return Scope{c == '{' ? Form::Object : Form::Array};
}

bool JsonReader::next_element(Scope& scope) {
  const char close = closing(scope.form);
  unsigned char c = next_token(eof_inside(scope.form));
  if (c == close) return false;
  if (!scope.first) {
    if (c != ',')
      fault_peek(scope.form == Form::Object ? "expected `,` or `}`" : "expected `,` or `]`");
    eat();
    c = next_token("EOF while parsing a value");
  }
  scope.first = false;
  // Only after a comma, so "[]" passes but "[1,]" faults.
  if (c == close) fault_peek("trailing comma");
  return true;
}

bool JsonReader::next_key(Scope& scope, std::string& key) {
  if (!next_element(scope)) return false;
  // next_element leaves the index at the start of the entry, which in object form must be a quoted
  // key.
  if (peek_or_null() != '"') fault_peek("key must be a string");
  key = parse_str();
  return true;
}

void JsonReader::member_colon() {
  if (next_token("EOF while parsing an object") != ':') fault_peek("expected `:`");
  eat();
}

void JsonReader::end_struct(const Scope& scope) {
  const unsigned char c = next_token(eof_inside(scope.form));
  // A fixed-length reader may end the struct while elements are left; a comma there is a trailing
  // comma only if the closing bracket follows it.
  if (scope.form == Form::Array && c == ',') {
    eat();
    const auto after = parse_whitespace();
    if (after && *after == ']') fault_peek("trailing comma");
    fault_peek("trailing characters");
  }
  if (c != closing(scope.form)) fault_peek("trailing characters");
  eat();
  leave();
}

void JsonReader::struct_fault(const Scope& scope, std::string message) {
  // Reported where the struct closes, as if its end had been read.
  const auto p = parse_whitespace();
  // The closing byte, if next, is eaten so that the fault points just past the struct.
  if (p && *p == closing(scope.form)) eat();
  fault_here(message);
}

bool JsonReader::begin_enum(std::string& word) {
  const unsigned char c = next_token("EOF while parsing a value");
  if (c == '"') {
    word = parse_str();
    return false;
  }
  if (c != '{') fault_peek("expected value");
  // Only the object form spends a depth level; end_enum gives it back.
  enter();
  eat();
  if (next_token("EOF while parsing a value") != '"') invalid_type("variant identifier");
  word = parse_str();
  return true;
}

void JsonReader::end_enum() {
  // At the end of input, fault_here and fault_peek point at the same place.
  if (next_token("EOF while parsing an object") != '}') fault_here("expected value");
  eat();
  leave();
}

std::string JsonReader::missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

std::string JsonReader::duplicate_field(std::string_view name) {
  return "duplicate field `" + std::string(name) + "`";
}

std::string JsonReader::invalid_length(std::size_t got, std::string_view expected) {
  return "invalid length " + std::to_string(got) + ", expected " + std::string(expected);
}

std::string JsonReader::unknown_variant(std::string_view word,
                                        std::initializer_list<std::string_view> accepted) {
  std::string s = "unknown variant `" + std::string(word) + "`, expected ";
  // With three or more, this gives e.g. "expected one of `a`, `b`, `c`".
  if (accepted.size() == 0)
    return "unknown variant `" + std::string(word) + "`, there are no variants";
  if (accepted.size() == 1) return s + "`" + std::string(*accepted.begin()) + "`";
  if (accepted.size() == 2) {
    return s + "`" + std::string(*accepted.begin()) + "` or `" +
           std::string(*(accepted.begin() + 1)) + "`";
  }
  s += "one of ";
  bool first = true;
  for (const auto a : accepted) {
    if (!first) s += ", ";
    first = false;
    s += "`" + std::string(a) + "`";
  }
  return s;
}

}  // namespace qv

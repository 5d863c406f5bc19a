#include "platform/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <vector>

#include "platform/unicode.hpp"

namespace qv {

Result<JsonValue> json_parse(std::string_view bytes) {
  return json_read(bytes, [](JsonReader& r) { return r.read_value(); });
}

// ---------------------------------------------------------------------------
// Reader

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// A text as the messages show it: quoted, with quotes, backslashes and
// control characters escaped.
std::string debug_quoted(std::string_view s) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += HEX[c >> 4];
          out += HEX[c & 0xf];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// Decimal exponent of the leading digit of a number text; huge when the
// digits are all zero is never asked (those never overflow).
long long magnitude_exponent(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  long long mag = 0;
  bool found = false;
  long long int_digits = 0;
  while (i < text.size() && is_digit(static_cast<unsigned char>(text[i]))) {
    if (found || text[i] != '0') {
      found = true;
      ++int_digits;
    }
    ++i;
  }
  if (found) {
    mag = int_digits - 1;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    long long zeros = 0;
    while (i < text.size() && is_digit(static_cast<unsigned char>(text[i]))) {
      if (!found) {
        if (text[i] == '0') {
          ++zeros;
        } else {
          found = true;
          mag = -(zeros + 1);
        }
      }
      ++i;
    }
  }
  long long exp = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    while (i < text.size()) {
      if (exp < 1'000'000'000) exp = exp * 10 + (text[i] - '0');
      ++i;
    }
    if (neg) exp = -exp;
  }
  return mag + exp;
}

}  // namespace

std::optional<unsigned char> JsonReader::peek() const {
  if (index_ >= bytes_.size()) return std::nullopt;
  return static_cast<unsigned char>(bytes_[index_]);
}

unsigned char JsonReader::peek_or_null() const { return peek().value_or(0); }

std::optional<unsigned char> JsonReader::parse_whitespace() {
  while (index_ < bytes_.size()) {
    const char c = bytes_[index_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++index_;
  }
  return peek();
}

std::string JsonReader::position_text(std::size_t index) const {
  const std::string_view before = bytes_.substr(0, index);
  const auto nl = before.rfind('\n');
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  std::size_t line = 1;
  for (std::size_t k = 0; k < line_start; ++k) {
    if (before[k] == '\n') ++line;
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(index - line_start);
}

void JsonReader::fault_here(std::string_view message) {
  throw Fault{std::string(message) + position_text(index_)};
}

void JsonReader::fault_peek(std::string_view message) {
  throw Fault{std::string(message) + position_text(std::min(bytes_.size(), index_ + 1))};
}

void JsonReader::fault(std::string message) { fault_here(message); }

void JsonReader::enter() {
  if (--remaining_depth_ == 0) fault_peek("recursion limit exceeded");
}

void JsonReader::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (index_ >= bytes_.size()) fault_here("EOF while parsing a value");
    if (bytes_[index_++] != expected) fault_here("expected ident");
  }
}

JsonReader::Number JsonReader::parse_number(bool positive) {
  // The sign, when there is one, has just been eaten.
  const std::size_t start = positive ? index_ : index_ - 1;
  const auto first = peek();
  if (!first) fault_here("EOF while parsing a value");
  eat();
  std::uint64_t sig = 0;
  bool too_long = false;
  if (*first == '0') {
    if (is_digit(peek_or_null())) fault_peek("invalid number");
  } else if (*first >= '1' && *first <= '9') {
    sig = *first - '0';
    while (is_digit(peek_or_null())) {
      const unsigned d = peek_or_null() - '0';
      if (!too_long && sig > (std::numeric_limits<std::uint64_t>::max() - d) / 10) too_long = true;
      if (!too_long) sig = sig * 10 + d;
      eat();
    }
  } else {
    fault_here("invalid number");
  }

  bool is_float = too_long;
  if (peek_or_null() == '.') {
    eat();
    is_float = true;
    if (!is_digit(peek_or_null())) {
      if (peek()) fault_peek("invalid number");
      fault_peek("EOF while parsing a value");
    }
    while (is_digit(peek_or_null())) eat();
  }
  if (peek_or_null() == 'e' || peek_or_null() == 'E') {
    eat();
    is_float = true;
    if (peek_or_null() == '+' || peek_or_null() == '-') eat();
    const auto d = peek();
    if (!d) fault_here("EOF while parsing a value");
    eat();
    if (!is_digit(*d)) fault_here("invalid number");
    while (is_digit(peek_or_null())) eat();
  }

  Number n{Number::U64};
  if (!is_float) {
    if (positive) {
      n.u = sig;
      return n;
    }
    if (sig != 0 && sig <= (std::uint64_t{1} << 63)) {
      n.kind = Number::I64;
      n.i = static_cast<std::int64_t>(~sig + 1);
      return n;
    }
    // "-0" and negatives beyond 64 bits become floats.
    n.kind = Number::F64;
    n.f = -static_cast<double>(sig);
    return n;
  }
  const std::string_view text = bytes_.substr(start, index_ - start);
  double v = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    if (magnitude_exponent(text) >= 0) fault_here("number out of range");
    v = positive ? 0.0 : -0.0;
  } else if (res.ec != std::errc() || std::isinf(v)) {
    fault_here("number out of range");
  }
  n.kind = Number::F64;
  n.f = v;
  return n;
}

std::uint16_t JsonReader::hex_escape() {
  if (bytes_.size() - index_ < 4) {
    index_ = bytes_.size();
    fault_here("EOF while parsing a string");
  }
  std::uint16_t v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    const auto c = static_cast<unsigned char>(bytes_[index_ + k]);
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      ok = false;
      d = 0;
    }
    v = static_cast<std::uint16_t>((v << 4) | d);
  }
  index_ += 4;
  if (!ok) fault_here("invalid escape");
  return v;
}

void JsonReader::parse_unicode_escape(std::string& out) {
  const std::uint16_t n1 = hex_escape();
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
  // The opening quote has just been eaten.
  std::string out;
  for (;;) {
    const std::size_t run = index_;
    while (index_ < bytes_.size()) {
      const auto c = static_cast<unsigned char>(bytes_[index_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    out.append(bytes_.substr(run, index_ - run));
    if (index_ == bytes_.size()) fault_here("EOF while parsing a string");
    const char c = bytes_[index_++];
    if (c == '"') {
      if (!utf8_valid(out)) fault_here("invalid unicode code point");
      return out;
    }
    if (c != '\\') fault_here("control character (\\u0000-\\u001F) found while parsing a string");
    if (index_ == bytes_.size()) fault_here("EOF while parsing a string");
    switch (bytes_[index_++]) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u':
        parse_unicode_escape(out);
        break;
      default:
        fault_here("invalid escape");
    }
  }
}

std::string JsonReader::describe(const Number& n) {
  switch (n.kind) {
    case Number::U64:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::I64:
      return "integer `" + std::to_string(n.i) + "`";
    default: {
      std::string s = "floating point `";
      json_append_f64(s, n.f);
      return s + "`";
    }
  }
}

void JsonReader::invalid_type(std::string_view expected) {
  std::string what;
  switch (peek_or_null()) {
    case 'n':
      eat();
      parse_ident("ull");
      what = "null";
      break;
    case 't':
      eat();
      parse_ident("rue");
      what = "boolean `true`";
      break;
    case 'f':
      eat();
      parse_ident("alse");
      what = "boolean `false`";
      break;
    case '-':
      eat();
      what = describe(parse_number(false));
      break;
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      what = describe(parse_number(true));
      break;
    case '"':
      eat();
      what = "string " + debug_quoted(parse_str());
      break;
    case '[':
      what = "sequence";
      break;
    case '{':
      what = "map";
      break;
    default:
      fault_peek("expected value");
  }
  fault_here("invalid type: " + what + ", expected " + std::string(expected));
}

JsonValue JsonReader::read_value() {
  const auto p = parse_whitespace();
  if (!p) fault_peek("EOF while parsing a value");
  switch (*p) {
    case 'n':
      eat();
      parse_ident("ull");
      return nullptr;
    case 't':
      eat();
      parse_ident("rue");
      return true;
    case 'f':
      eat();
      parse_ident("alse");
      return false;
    case '"':
      eat();
      return parse_str();
    case '[': {
      Scope scope = begin_struct("a sequence");
      JsonValue array = JsonValue::array();
      while (next_element(scope)) array.push_back(read_value());
      end_struct(scope);
      return array;
    }
    case '{': {
      Scope scope = begin_struct("a map");
      JsonValue object = JsonValue::object();
      std::string key;
      while (next_key(scope, key)) {
        member_colon();
        JsonValue member = read_value();
        object[key] = std::move(member);
      }
      end_struct(scope);
      return object;
    }
    default:
      break;
  }
  Number n{Number::U64};
  if (*p == '-') {
    eat();
    n = parse_number(false);
  } else if (is_digit(*p)) {
    n = parse_number(true);
  } else {
    fault_peek("expected value");
  }
  switch (n.kind) {
    case Number::U64:
      return JsonValue(n.u);
    case Number::I64:
      return JsonValue(n.i);
    default:
      return JsonValue(n.f);
  }
}

void JsonReader::skip_value() {
  // Open containers, innermost last; no recursion, no depth limit.
  std::vector<char> open;
  for (;;) {
    const auto p = parse_whitespace();
    if (!p) fault_peek("EOF while parsing a value");
    bool just_opened = false;
    switch (*p) {
      case 'n':
        eat();
        parse_ident("ull");
        break;
      case 't':
        eat();
        parse_ident("rue");
        break;
      case 'f':
        eat();
        parse_ident("alse");
        break;
      case '"':
        eat();
        parse_str();
        break;
      case '-':
        eat();
        parse_number(false);
        break;
      case '[':
      case '{':
        eat();
        open.push_back(static_cast<char>(*p));
        just_opened = true;
        break;
      default:
        if (!is_digit(*p)) fault_peek("expected value");
        parse_number(true);
    }
    // Close what ends here, then stop in front of the next value.
    for (;;) {
      if (open.empty()) return;
      const bool list = open.back() == '[';
      const char close = list ? ']' : '}';
      auto q = parse_whitespace();
      if (!q) fault_peek(list ? "EOF while parsing a list" : "EOF while parsing an object");
      if (*q == close) {
        eat();
        open.pop_back();
        just_opened = false;
        continue;
      }
      if (!just_opened) {
        if (*q != ',') fault_peek(list ? "expected `,` or `]`" : "expected `,` or `}`");
        eat();
        q = parse_whitespace();
        if (!q) fault_peek("EOF while parsing a value");
        if (*q == close) fault_peek("trailing comma");
      }
      if (!list) {
        if (*q != '"') fault_peek("key must be a string");
        eat();
        parse_str();
        member_colon();
      }
      break;
    }
  }
}

std::uint8_t JsonReader::read_u8() {
  const auto p = parse_whitespace();
  if (!p) fault_peek("EOF while parsing a value");
  Number n{Number::U64};
  if (*p == '-') {
    eat();
    n = parse_number(false);
  } else if (is_digit(*p)) {
    n = parse_number(true);
  } else {
    invalid_type("u8");
  }
  if (n.kind == Number::U64 && n.u <= 255) return static_cast<std::uint8_t>(n.u);
  if (n.kind == Number::F64) fault_here("invalid type: " + describe(n) + ", expected u8");
  fault_here("invalid value: " + describe(n) + ", expected u8");
}

std::string JsonReader::read_string() {
  const auto p = parse_whitespace();
  if (!p) fault_peek("EOF while parsing a value");
  if (*p != '"') invalid_type("a string");
  eat();
  return parse_str();
}

void JsonReader::read_null() {
  const auto p = parse_whitespace();
  if (!p) fault_peek("EOF while parsing a value");
  if (*p != 'n') invalid_type("unit");
  eat();
  parse_ident("ull");
}

void JsonReader::finish() {
  if (parse_whitespace()) fault_peek("trailing characters");
}

JsonReader::Scope JsonReader::begin_struct(std::string_view expected) {
  const auto p = parse_whitespace();
  if (!p) fault_peek("EOF while parsing a value");
  if (*p != '[' && *p != '{') invalid_type(expected);
  enter();
  eat();
  return Scope{*p == '{' ? Form::Object : Form::Array};
}

bool JsonReader::next_key(Scope& scope, std::string& key) {
  auto p = parse_whitespace();
  if (!p) fault_peek("EOF while parsing an object");
  if (*p == '}') return false;
  if (!scope.first) {
    if (*p != ',') fault_peek("expected `,` or `}`");
    eat();
    p = parse_whitespace();
  }
  scope.first = false;
  if (!p) fault_peek("EOF while parsing a value");
  if (*p == '}') fault_peek("trailing comma");
  if (*p != '"') fault_peek("key must be a string");
  eat();
  key = parse_str();
  return true;
}

void JsonReader::member_colon() {
  const auto p = parse_whitespace();
  if (!p) fault_peek("EOF while parsing an object");
  if (*p != ':') fault_peek("expected `:`");
  eat();
}

bool JsonReader::next_element(Scope& scope) {
  auto p = parse_whitespace();
  if (!p) fault_peek("EOF while parsing a list");
  if (*p == ']') return false;
  if (!scope.first) {
    if (*p != ',') fault_peek("expected `,` or `]`");
    eat();
    p = parse_whitespace();
  }
  scope.first = false;
  if (!p) fault_peek("EOF while parsing a value");
  if (*p == ']') fault_peek("trailing comma");
  return true;
}

void JsonReader::end_struct(const Scope& scope) {
  const auto p = parse_whitespace();
  if (scope.form == Form::Object) {
    if (!p) fault_peek("EOF while parsing an object");
    if (*p != '}') fault_peek("trailing characters");
  } else {
    if (!p) fault_peek("EOF while parsing a list");
    if (*p == ',') {
      eat();
      const auto q = parse_whitespace();
      if (q && *q == ']') fault_peek("trailing comma");
      fault_peek("trailing characters");
    }
    if (*p != ']') fault_peek("trailing characters");
  }
  eat();
  leave();
}

void JsonReader::struct_fault(const Scope& scope, std::string message) {
  // Reported where the struct closes, as if its end had been read.
  const auto p = parse_whitespace();
  if (p && *p == (scope.form == Form::Object ? '}' : ']')) eat();
  fault_here(message);
}

bool JsonReader::begin_enum(std::string& word) {
  const auto p = parse_whitespace();
  if (!p) fault_peek("EOF while parsing a value");
  if (*p == '"') {
    eat();
    word = parse_str();
    return false;
  }
  if (*p != '{') fault_peek("expected value");
  enter();
  eat();
  const auto q = parse_whitespace();
  if (!q) fault_peek("EOF while parsing a value");
  if (*q != '"') invalid_type("variant identifier");
  eat();
  word = parse_str();
  return true;
}

void JsonReader::end_enum() {
  const auto p = parse_whitespace();
  if (!p) fault_here("EOF while parsing an object");
  if (*p != '}') fault_here("expected value");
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

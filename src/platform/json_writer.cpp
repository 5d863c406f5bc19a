#include "platform/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace qv {

// ---------------------------------------------------------------------------
// Values

JsonValue json_object_new() { return JsonValue::object(); }

const JsonValue* json_object_get(const JsonValue& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto& members = value.get_ref<const JsonValue::object_t&>();
  auto it = members.find(std::string(key));
  return it == members.end() ? nullptr : &it->second;
}

void json_object_insert(JsonValue& object, std::string key, JsonValue member) {
  object[std::move(key)] = std::move(member);
}

JsonValue json_string(std::string text) { return JsonValue(std::move(text)); }

JsonValue json_number(double value) { return JsonValue(value); }

std::optional<std::string_view> json_as_str(const JsonValue& value) {
  if (!value.is_string()) return std::nullopt;
  return std::string_view(value.get_ref<const std::string&>());
}

std::optional<double> json_as_f64(const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::value_t::number_unsigned:
      return static_cast<double>(value.get<std::uint64_t>());
    case JsonValue::value_t::number_integer:
      return static_cast<double>(value.get<std::int64_t>());
    case JsonValue::value_t::number_float:
      return value.get<double>();
    default:
      return std::nullopt;
  }
}

std::optional<std::uint64_t> json_as_u64(const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::value_t::number_unsigned:
      return value.get<std::uint64_t>();
    case JsonValue::value_t::number_integer: {
      // Values built in code from a signed type land here.
      const auto v = value.get<std::int64_t>();
      if (v < 0) return std::nullopt;
      return static_cast<std::uint64_t>(v);
    }
    default:
      return std::nullopt;
  }
}

// ---------------------------------------------------------------------------
// Writer

void json_append_string(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += HEX[c >> 4];
          out += HEX[c & 0xf];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void json_append_f64(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits and their decimal exponent, then our own layout.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  if (s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  const auto epos = s.find('e');
  std::string digits(1, s[0]);
  if (epos > 1) digits.append(s.substr(2, epos - 2));
  int exp = 0;
  std::string_view es = s.substr(epos + 1);
  if (es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);

  const int n = static_cast<int>(digits.size());
  if (exp >= -5 && exp < 16) {
    if (exp >= n - 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exp - (n - 1)), '0');
      out += ".0";
    } else if (exp >= 0) {
      out.append(digits, 0, static_cast<std::size_t>(exp + 1));
      out += '.';
      out.append(digits, static_cast<std::size_t>(exp + 1));
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    }
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    out += std::to_string(std::abs(exp));
  }
}

namespace {

void append_scalar(std::string& out, const JsonValue& v) {
  switch (v.type()) {
    case JsonValue::value_t::string:
      json_append_string(out, v.get_ref<const std::string&>());
      break;
    case JsonValue::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case JsonValue::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      break;
    case JsonValue::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      break;
    case JsonValue::value_t::number_float:
      json_append_f64(out, v.get<double>());
      break;
    case JsonValue::value_t::binary: {
      // Never produced by the readers; written as its byte values.
      out += '[';
      bool first = true;
      for (const auto b : v.get_binary()) {
        if (!first) out += ',';
        first = false;
        out += std::to_string(static_cast<unsigned>(b));
      }
      out += ']';
      break;
    }
    default:
      out += "null";
  }
}

}  // namespace

std::string json_write_compact(const JsonValue& root) {
  // Iterative, so a deeply nested value built in code cannot exhaust the stack.
  struct Frame {
    const JsonValue* value;
    JsonValue::const_iterator it;
    bool first;
  };
  std::string out;
  std::vector<Frame> stack;
  auto write = [&](const JsonValue& v) {
    if (v.is_object()) {
      out += '{';
      stack.push_back({&v, v.cbegin(), true});
    } else if (v.is_array()) {
      out += '[';
      stack.push_back({&v, v.cbegin(), true});
    } else {
      append_scalar(out, v);
    }
  };
  write(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.it == f.value->cend()) {
      out += f.value->is_object() ? '}' : ']';
      stack.pop_back();
      continue;
    }
    if (!f.first) out += ',';
    f.first = false;
    const auto it = f.it++;
    if (f.value->is_object()) {
      json_append_string(out, it.key());
      out += ':';
    }
    write(it.value());  // may grow the stack; f is not used after this
  }
  return out;
}

}  // namespace qv

/*
 * Builds and reads JSON values through small helpers and writes a value as compact text. The
 * writer walks containers with an explicit stack of frames, each pairing a container with an
 * iterator to its next element, so output order follows the container's own iteration order.
 * Scalars go through append_scalar: strings via the shared escaper, integers via std::to_string,
 * and doubles via append_float, which takes the shortest round-trip digits from std::to_chars and
 * lays them out itself.
 */
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "platform/json_escape.hpp"

namespace qv {

// ---------------------------------------------------------------------------
// Values

JsonValue json_object_new() { return JsonValue::object(); }

// The pointer refers into the object's own members, so it is valid only while that member exists;
// a non-object or an absent key gives null.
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
      // A negative signed integer has no u64 value; floats fall to the default and are refused
      // even when whole.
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
  json_escape::append_quoted(out, text, json_escape::Style::Json);
}

namespace {

// A finite, non-zero magnitude as its shortest round-trip digits and the
// decimal exponent of the first of them.
struct Decimal {
  std::string digits;
  int exp = 0;
};

// Example: 1234.5 prints as 1.2345e+03, giving digits 12345 and exp 3; 5.0 prints as 5e+00 and
// gives digits 5 with exp 0.
Decimal shortest_decimal(double magnitude) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  const std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  const auto epos = s.find('e');
  Decimal d{std::string(1, s[0])};
  if (epos > 1) d.digits.append(s.substr(2, epos - 2));
  std::string_view es = s.substr(epos + 1);
  // from_chars rejects a leading plus sign, so it is dropped; a minus stays and gives a negative
  // exponent.
  if (es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), d.exp);
  return d;
}

// Shortest round-trip digits in our own layout: plain from 1e-5 up to below
// 1e16, a whole number keeping ".0", an exponent outside that.
void append_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Zero must be caught here because shortest_decimal expects a non-zero magnitude.
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  if (value < 0) out += '-';
  const auto [digits, exp] = shortest_decimal(std::fabs(value));
  const int n = static_cast<int>(digits.size());
  if (exp >= -5 && exp < 16) {
    // All digits lie left of the point: 100.0 (digits 1, exp 2) pads two zeros, then appends .0.
    if (exp >= n - 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exp - (n - 1)), '0');
      out += ".0";
    } else if (exp >= 0) {
      // The point falls inside the digits: 1234.5 (digits 12345, exp 3) splits after four digits.
      out.append(digits, 0, static_cast<std::size_t>(exp + 1));
      out += '.';
      out.append(digits, static_cast<std::size_t>(exp + 1));
    } else {
      // Below one: 0.00012 (digits 12, exp -4) gets three zeros after the leading 0.
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    }
    return;
  }
  // Exponent form: 1e16 gives 1e+16 and 1.5e-7 gives 1.5e-7, with no zero padding in the exponent.
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  out += exp < 0 ? '-' : '+';
  out += std::to_string(std::abs(exp));
}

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
      append_float(out, v.get<double>());
      break;
    default:
      // Null and any unlisted type write null; containers never get here because write handles
      // them first.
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
    // This reference into the stack stays valid only until write pushes another frame.
    Frame& f = stack.back();
    if (f.it == f.value->cend()) {
      out += f.value->is_object() ? '}' : ']';
      stack.pop_back();
      continue;
    }
    if (!f.first) out += ',';
    f.first = false;
    // Advancing before write means that when a child frame is later popped, this frame resumes at
    // the next element.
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

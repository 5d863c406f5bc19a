/*
 * Decodes, checks, counts, encodes and trims UTF-8. One decoder serves both readers: utf8_next
 * leaves the position unchanged on a fault, while utf8_next_lossy returns U+FFFD and moves past
 * the broken bytes. Overlong forms, surrogates and values above U+10FFFF are rejected by narrowing
 * the range allowed for the second byte.
 */
#include "platform/unicode.hpp"

#include <cstdint>

namespace qv {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes at pos; on a fault pos stops after the longest valid prefix of a
// sequence (at least one byte) and ok is false.
char32_t decode(std::string_view text, std::size_t& pos, bool& ok) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  ok = false;
  // The lead byte is always consumed, so every fault moves forward by at least one byte.
  const std::uint8_t b0 = byte(pos++);
  if (b0 < 0x80) {
    ok = true;
    return b0;
  }
  int extra;
  char32_t cp;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    // A continuation byte, or a lead byte that can only start an overlong or out-of-range form,
    // consumes just that one byte.
    return REPLACEMENT;
  }
  for (int i = 0; i < extra; ++i) {
    if (pos >= text.size()) return REPLACEMENT;
    const std::uint8_t b = byte(pos);
    if (b < lo || b > hi) return REPLACEMENT;
    // Only the second byte has a narrowed range. For example, E0 A0 80 builds 0, then 0x20, then
    // 0x800.
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++pos;
  }
  ok = true;
  return cp;
}

}  // namespace

std::optional<char32_t> utf8_next(std::string_view s, std::size_t& i) {
  if (i >= s.size()) return std::nullopt;
  std::size_t pos = i;
  bool ok = false;
  const char32_t c = decode(s, pos, ok);
  if (!ok) return std::nullopt;
  i = pos;
  return c;
}

char32_t utf8_next_lossy(std::string_view text, std::size_t& pos) {
  bool ok = false;
  return decode(text, pos, ok);
}

bool utf8_valid(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size())
    if (!utf8_next(s, i)) return false;
  return true;
}

std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  // Counts the bytes that are not continuation bytes (10xxxxxx), which equals the number of code
  // points only for valid text.
  for (char ch : s)
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
  return n;
}

// Picks the byte length from the range of c. For example, U+00E9 gives 0xC3 0xA9.
void utf8_append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    auto c = utf8_next(s, next);
    if (!c || !is_white_space(*c)) break;
    begin = next;
  }
  std::size_t end = begin;
  std::size_t keep = begin;  // end of the last character that is not white space
  while (end < s.size()) {
    auto c = utf8_next(s, end);
    // Trailing trimming stops at the first invalid sequence. For example, "  ab  " gives begin 2
    // and keep 4, so the result is "ab".
    if (!c) return s.substr(begin);  // invalid: leave the rest alone
    if (!is_white_space(*c)) keep = end;
  }
  return s.substr(begin, keep - begin);
}

}  // namespace qv

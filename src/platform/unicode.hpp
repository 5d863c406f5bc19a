// Small UTF-8 helpers shared by the text fields and the profile.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Whether the code point has the Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point at s[i] and advances i; none (i unchanged) when the
// bytes there are not valid UTF-8.
std::optional<char32_t> utf8_next(std::string_view s, std::size_t& i);
// Decodes the code point at pos (pos < size) and advances; a fault gives
// U+FFFD and skips the longest valid prefix of the broken sequence.
char32_t utf8_next_lossy(std::string_view text, std::size_t& pos);
bool utf8_valid(std::string_view s);
// Number of code points of valid UTF-8 text.
std::size_t utf8_length(std::string_view s);
void utf8_append(std::string& out, char32_t c);
// Valid UTF-8 text without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view s);

}  // namespace qv

// String escapes shared by the JSON reader and writer; only json_reader.cpp
// and json_writer.cpp include this.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qv::json_escape {

using namespace std::string_view_literals;

// Two-character escapes, each as the letter after the backslash and the byte
// it stands for: those the writer uses, those the reader accepts (an escaped
// slash too), and those of the texts quoted in the reader's messages.
inline constexpr auto WRITTEN = "\"\"\\\\b\bf\fn\nr\rt\t"sv;
inline constexpr auto READ = "\"\"\\\\//b\bf\fn\nr\rt\t"sv;
inline constexpr auto DEBUG = "\"\"\\\\n\nr\rt\t0\0"sv;

// The byte a letter stands for among `pairs`.
constexpr std::optional<char> unescape(std::string_view pairs, char letter) {
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    if (pairs[i] == letter) return pairs[i + 1];
  }
  return std::nullopt;
}

// For every byte, the letter of its escape among `pairs`, or 0.
constexpr std::array<char, 256> letters(std::string_view pairs) {
  std::array<char, 256> table{};
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    table[static_cast<unsigned char>(pairs[i + 1])] = pairs[i];
  }
  return table;
}

// Json: WRITTEN, other bytes below 0x20 as \u00XX. Debug: DEBUG, other bytes
// below 0x20 and DEL as \u{X}.
enum class Style { Json, Debug };

// Appends the text between double quotes, escaped.
inline void append_quoted(std::string& out, std::string_view text, Style style) {
  static constexpr auto JSON_LETTERS = letters(WRITTEN);
  static constexpr auto DEBUG_LETTERS = letters(DEBUG);
  static constexpr char HEX[] = "0123456789abcdef";
  const auto& table = style == Style::Json ? JSON_LETTERS : DEBUG_LETTERS;
  out += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (const char letter = table[c]) {
      out += '\\';
      out += letter;
    } else if (c < 0x20 && style == Style::Json) {
      out += "\\u00";
      out += HEX[c >> 4];
      out += HEX[c & 0xf];
    } else if ((c < 0x20 || c == 0x7f) && style == Style::Debug) {
      out += "\\u{";
      if (c >= 0x10) out += HEX[c >> 4];
      out += HEX[c & 0xf];
      out += '}';
    } else {
      out += ch;
    }
  }
  out += '"';
}

}  // namespace qv::json_escape

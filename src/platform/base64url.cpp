/*
 * Converts bytes to and from unpadded base64url text. The encoder packs each 3 bytes into a 24-bit
 * number cut into four 6-bit symbols. The decoder checks the whole text first, so it returns
 * either every byte or one error, then shifts 6 bits per symbol into an accumulator and emits a
 * byte whenever at least 8 are held.
 */
#include "platform/base64url.hpp"

#include <array>
#include <cstdint>

namespace qv {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Reverse of ALPHABET: each symbol's 6-bit value and -1 for every other byte, so value_of reports
// a foreign symbol as negative.
constexpr std::array<std::int8_t, 256> make_values() {
  std::array<std::int8_t, 256> v{};
  for (auto& x : v) x = -1;
  for (int i = 0; i < 64; ++i)
    v[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::int8_t>(i);
  return v;
}
constexpr auto VALUES = make_values();

int value_of(char c) { return VALUES[static_cast<unsigned char>(c)]; }

Err invalid_symbol(unsigned char symbol, std::size_t offset) {
  return make_err("Invalid symbol " + std::to_string(symbol) + ", offset " +
                  std::to_string(offset) + ".");
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  // The padded length is an upper bound: 4 bytes reserve 8 though only 6 symbols are written.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += ALPHABET[(n >> 18) & 63];
    out += ALPHABET[(n >> 12) & 63];
    out += ALPHABET[(n >> 6) & 63];
    out += ALPHABET[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = byte(i) << 16;
    out += ALPHABET[(n >> 18) & 63];
    out += ALPHABET[(n >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8);
    out += ALPHABET[(n >> 18) & 63];
    out += ALPHABET[(n >> 12) & 63];
    out += ALPHABET[(n >> 6) & 63];
  }
  return out;
}

Result<std::string> base64url_decode(std::string_view text) {
  const std::size_t n = text.size();
  if (n == 0) return std::string();
  const std::size_t group_len = n % 4 == 0 ? 4 : n % 4;
  const std::size_t group = n - group_len;

  // The checks run in a fixed order; the first fault found is the one reported.
  if (n % 4 == 1 && text[n - 1] != '=' && value_of(text[n - 1]) < 0) {
    return invalid_symbol(static_cast<unsigned char>(text[n - 1]), n - 1);
  }
  for (std::size_t i = 0; i < group; ++i) {
    if (value_of(text[i]) < 0) return invalid_symbol(static_cast<unsigned char>(text[i]), i);
  }
  std::size_t first_pad = n;
  for (std::size_t i = group; i < n; ++i) {
    const char c = text[i];
    if (c == '=') {
      if (i - group < 2) return invalid_symbol('=', i);
      if (first_pad == n) first_pad = i;
    } else if (first_pad != n) {
      return invalid_symbol('=', first_pad);
    } else if (value_of(c) < 0) {
      return invalid_symbol(static_cast<unsigned char>(c), i);
    }
  }
  // A lone last symbol carries 6 bits, less than a byte, so no padding can make this length valid.
  if (group_len == 1) return make_err("Invalid input length: " + std::to_string(n));
  if (first_pad != n) return make_err("Invalid padding");
  const int last = value_of(text[n - 1]);
  // Bits past the last whole byte must be zero. Two symbols hold 12 bits (one byte), leaving the
  // low 4; three hold 18 (two bytes), leaving the low 2. "QQ" passes because Q is 16, with its low
  // 4 bits clear.
  if ((group_len == 2 && (last & 0x0f) != 0) || (group_len == 3 && (last & 0x03) != 0)) {
    return make_err("Invalid last symbol " +
                    std::to_string(static_cast<unsigned char>(text[n - 1])) + ", offset " +
                    std::to_string(n - 1) + ".");
  }

  std::string out;
  out.reserve(n / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    acc = (acc << 6) | static_cast<std::uint32_t>(value_of(c));
    bits += 6;
    // For "QQ", acc is 16 << 6 | 16 = 1040 after 12 bits; 4 bits stay, and (1040 >> 4) & 0xff = 65
    // ("A") is written.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

}  // namespace qv

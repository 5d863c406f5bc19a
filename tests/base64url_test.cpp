/*
 * Checks base64url encoding and decoding in both directions: the encoder drops '=' padding and
 * uses '-' and '_', and every encoded text decodes back to its bytes. The fault table pins the
 * order in which the decoder checks bad input, so when a text breaks several rules only the first
 * is reported. Empty text decodes to no bytes. The last symbol's unused low bits must be zero,
 * except that an unpadded tail such as "AAE" decodes.
 */
#include "platform/base64url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// Without padding, 1 byte gives 2 symbols and 2 bytes give 3. Each case is also decoded back, so
// the encoder and decoder must agree.
TEST(Base64url, EncodesWithoutPadding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "-_8"},  // "+/8=" in the standard alphabet
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64url_encode(bytes), text) << text;
    const auto back = base64url_decode(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, bytes);
  }
}

TEST(Base64url, RoundTripsEveryByteAtEveryTailLength) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // Suffixes of length 250 through 256 give each length remainder modulo 3 at least twice, and the
  // longest holds every byte value.
  for (std::size_t len = 250; len <= all.size(); ++len) {
    const std::string bytes = all.substr(all.size() - len);
    const auto back = base64url_decode(base64url_encode(bytes));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, bytes);
  }
}

struct DecodeFault {
  const char* rule;
  const char* text;
  const char* error;
};

// The rule field numbers the decoder's checks 1 to 6. An "X before Y" row breaks both rules and
// expects X's message. For example, "A!AA!" has '!' at offsets 1 and 4 but reports offset 4,
// because the odd last byte is checked before the other bytes. Messages give the byte's decimal
// value and its offset.
TEST(Base64url, RefusesWithTheFirstFaultInOrder) {
  const std::vector<DecodeFault> cases = {
      {"1: odd last byte", "AAAA!", "Invalid symbol 33, offset 4."},
      {"1 before 2", "A!AA!", "Invalid symbol 33, offset 4."},
      {"2: foreign byte before the final group", "A+AAAA", "Invalid symbol 43, offset 1."},
      {"2: slash", "AAA/AAAA", "Invalid symbol 47, offset 3."},
      {"2: = before the final group", "AA==AAAA", "Invalid symbol 61, offset 2."},
      {"2 before 3", "A!AAA!", "Invalid symbol 33, offset 1."},
      {"3: = first in the group", "AAAA=", "Invalid symbol 61, offset 4."},
      {"3: = second in the group", "AAAAA=", "Invalid symbol 61, offset 5."},
      {"3: = second of four", "A===", "Invalid symbol 61, offset 1."},
      {"3: symbol after =", "AA=A", "Invalid symbol 61, offset 2."},
      {"3: foreign byte after = counts as after =", "AA=!", "Invalid symbol 61, offset 2."},
      {"3: foreign byte in the group", "AA!=", "Invalid symbol 33, offset 2."},
      {"3: foreign last byte", "AAAAAA+", "Invalid symbol 43, offset 6."},
      {"4: single symbol", "AAAAA", "Invalid input length: 5"},
      {"4: lone symbol", "A", "Invalid input length: 1"},
      {"5: padding", "QQ==", "Invalid padding"},
      {"5: one =", "QUI=", "Invalid padding"},
      {"5: three symbols and =", "QUJDQQ=", "Invalid padding"},
      {"5 before 6", "AB==", "Invalid padding"},
      // Each of the stray bits alone: four after two symbols, two after three.
      {"6: stray bits, two symbols", "AB", "Invalid last symbol 66, offset 1."},
      {"6: second stray bit, two symbols", "AC", "Invalid last symbol 67, offset 1."},
      {"6: third stray bit, two symbols", "AE", "Invalid last symbol 69, offset 1."},
      {"6: fourth stray bit, two symbols", "AI", "Invalid last symbol 73, offset 1."},
      {"6: stray bits, three symbols", "AAAAAAB", "Invalid last symbol 66, offset 6."},
      {"6: second stray bit, three symbols", "AAAAAAC", "Invalid last symbol 67, offset 6."},
  };
  // ASSERT_FALSE fails the first case that decodes, so later cases in the table do not run.
  for (const auto& c : cases) {
    const auto r = base64url_decode(c.text);
    ASSERT_FALSE(r) << c.rule;
    EXPECT_EQ(r.error(), c.error) << c.rule;
  }
}

TEST(Base64url, EmptyTextIsNoBytes) {
  // Empty text is a success with no bytes, not an error.
  const auto r = base64url_decode("");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "");
  const auto tail = base64url_decode("AAE");  // low bits of E beyond the two bytes are zero
  ASSERT_TRUE(tail) << tail.error();
  EXPECT_EQ(*tail, std::string("\x00\x01", 2));
}

}  // namespace
}  // namespace qv

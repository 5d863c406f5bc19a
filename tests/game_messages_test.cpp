/*
 * Tests the JSON message builders (player_state, damage, chat) and the field readers against exact
 * compact text and parsed values. The builders' output has object keys in sorted order and the
 * text escaped. Each float is written as its widened double, and NaN and infinity are written as
 * null. message_field_f32 accepts any JSON number, while message_field_u32 accepts only numbers
 * written as non-negative integers and caps large ones at 4294967295. Strings, null, booleans,
 * arrays, missing keys and non-object values give nullopt from both readers. A final round trip
 * checks that parsing the written text returns the exact floats that were sent.
 */
#include "network/game_messages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

TEST(GameMessages, BuildersGiveTheWrittenForm) {
  EXPECT_EQ(json_write_compact(
                player_state_message("id-1", "Dewi", 0.0f, 1.7f, 1.5f, -0.25f, 0.1f, 100, 300)),
            "{\"player\":{\"health\":100,\"id\":\"id-1\",\"name\":\"Dewi\",\"pitch\":"
            "0.10000000149011612,\"score\":300,\"x\":0.0,\"y\":1.7000000476837158,\"yaw\":-0.25,"
            "\"z\":1.5},\"type\":\"player_state\"}");
  // NaN and INFINITY become null, 1e17f and 1e-7f show their widened double digits, and the
  // maximum u32 score is written whole.
  EXPECT_EQ(
      json_write_compact(
          player_state_message("i", "n", NAN, INFINITY, 1e-7f, 1e17f, 0.0f, 0, 4294967295u)),
      "{\"player\":{\"health\":0,\"id\":\"i\",\"name\":\"n\",\"pitch\":0.0,\"score\":4294967295,"
      "\"x\":null,\"y\":null,\"yaw\":9.999999843067494e+16,\"z\":1.0000000116860974e-7},"
      "\"type\":\"player_state\"}");
  EXPECT_EQ(json_write_compact(damage_message("victim", "attacker", 34, 200)),
            "{\"attackerId\":\"attacker\",\"damage\":34,\"playerId\":\"victim\",\"score\":200,"
            "\"type\":\"damage\"}");
  EXPECT_EQ(json_write_compact(chat_message("Dewi", "halo \"semua\"\t\\o/")),
            "{\"text\":\"halo \\\"semua\\\"\\t\\\\o/\",\"type\":\"chat\",\"username\":\"Dewi\"}");
}

struct FieldCase {
  const char* member;  // JSON text of the member under "k", or nullptr for none
  std::optional<float> f32;
  std::optional<std::uint32_t> u32;
};

// Each case wraps the member as {"k": ...}; nullptr instead uses an object with only "j", so "k"
// is missing. "34.0" and "3.4e1" equal 34 but are not accepted as u32 because of how they are
// written. 5000000000 and 2^64-1 cap at 4294967295. 1e39 overflows float to plus or minus
// infinity.
TEST(GameMessages, FieldReaders) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<FieldCase> cases = {
      {"34", 34.0f, 34u},
      {"34.0", 34.0f, std::nullopt},
      {"3.4e1", 34.0f, std::nullopt},
      {"0", 0.0f, 0u},
      {"4294967295", 4294967295.0f, 4294967295u},
      {"5000000000", 5e9f, 4294967295u},
      {"18446744073709551615", 1.8446744e19f, 4294967295u},
      {"-5", -5.0f, std::nullopt},
      {"7.5", 7.5f, std::nullopt},
      {"1.7000000476837158", 1.7f, std::nullopt},
      {"1.7", 1.7f, std::nullopt},
      {"1e39", inf, std::nullopt},
      {"-1e39", -inf, std::nullopt},
      {"\"3\"", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt},
      {"[3]", std::nullopt, std::nullopt},
      {nullptr, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string text = c.member ? std::string("{\"k\":") + c.member + "}" : "{\"j\":1}";
    const auto v = json_parse(text);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(message_field_f32(*v, "k"), c.f32) << text;
    EXPECT_EQ(message_field_u32(*v, "k"), c.u32) << text;
  }
  // Neither reader accepts a value that is not an object: an array or a bare number gives nullopt.
  const auto array = json_parse("[34]");
  EXPECT_EQ(message_field_f32(*array, "k"), std::nullopt);
  EXPECT_EQ(message_field_u32(json_number(34), "k"), std::nullopt);
}

// Writing a float as its widened double gives text that reads back as the exact same float.
// health, written as the integer 66, also reads as the float 66.
TEST(GameMessages, ReceivedPlayerStateGivesBackTheSentFloats) {
  const float x = 12.345678f, y = 1.7f, z = -0.1f;
  const auto text = json_write_compact(player_state_message("a", "b", x, y, z, 0, 0, 66, 7));
  const auto v = json_parse(text);
  ASSERT_TRUE(v) << v.error();
  const JsonValue* p = json_object_get(*v, "player");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(message_field_f32(*p, "x"), x);
  EXPECT_EQ(message_field_f32(*p, "y"), y);
  EXPECT_EQ(message_field_f32(*p, "z"), z);
  EXPECT_EQ(message_field_f32(*p, "health"), 66.0f);
  EXPECT_EQ(message_field_u32(*p, "score"), 7u);
}

}  // namespace
}  // namespace qv

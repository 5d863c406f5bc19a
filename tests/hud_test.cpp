// The match HUD, the player list and the other players' figures, as drawn
// into the recording backend.
#include "main/hud.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "main/match.hpp"
#include "main/widgets.hpp"
#include "platform/gfx.hpp"
#include "platform/recording_backend.hpp"
#include "platform/text.hpp"

namespace qv {
namespace {

// Bottom help line of the HUD, compared in full in several tests.
const std::string KEY_HELP =
    "WASD GERAK | SHIFT LARI | SPACE LOMPAT | MOUSE/PANAH BIDIK | 1/2/3 SENJATA | RODA ZOOM | "
    "KLIK TEMBAK | T CHAT";

// One element of a layout table; played through a recorder it gives the
// draw calls the element must make.
struct El {
  // Which drawing helper play calls for this element, and how r and radius_or_size are read for
  // it.
  enum Kind { Rounded, Text, Line, Dot, Fill, Outline } kind;
  Rect r;  // Line: x1, y1, x2, y2; Text and Dot: x, y
  float radius_or_size = 0;
  Rgba colour;
  std::string text = {};
};

// Builds the expected draw list with the same helper calls the HUD makes, recorded on a second
// backend that lives only for this call.
std::vector<DrawCall> play(const std::vector<El>& els) {
  RecordingBackend rec;  // installed on top of the test's own while it lives
  for (const El& e : els) {
    switch (e.kind) {
      case El::Rounded:
        draw_rounded_rect(e.r, e.radius_or_size, e.colour);
        break;
      case El::Text:
        text_draw(e.text, e.r.x, e.r.y, e.radius_or_size, e.colour);
        break;
      case El::Line:
        // Lines are always played with thickness 2, the same width the crosshair test checks.
        gfx_line(e.r.x, e.r.y, e.r.w, e.r.h, 2, e.colour);
        break;
      case El::Dot:
        gfx_fill_circle(e.r.x, e.r.y, e.radius_or_size, e.colour);
        break;
      case El::Fill:
        gfx_fill_rect(e.r.x, e.r.y, e.r.w, e.r.h, e.colour);
        break;
      case El::Outline:
        gfx_outline_rect(e.r.x, e.r.y, e.r.w, e.r.h, e.colour);
        break;
    }
  }
  return rec.draws();
}

// Compares each draw's op, its first six numbers, colour and text, after first requiring the same
// count.
void expect_draws(const std::vector<DrawCall>& got, const std::vector<DrawCall>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "draw " << i << " " << want[i].text);
    EXPECT_EQ(got[i].op, want[i].op);
    for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(got[i].f[k], want[i].f[k]) << "number " << k;
    EXPECT_EQ(got[i].colour, want[i].colour);
    EXPECT_EQ(got[i].text, want[i].text);
  }
}

struct HudFixture : ::testing::Test {
  RecordingBackend rb;
  GameState g;

  void SetUp() override {
    g.nickname = "Budi_7";
    g.round_time_left = 42.5f;
  }
  // Scripts one frame whose input has the given view size and begins it, so the draws that follow
  // use that size.
  void view(float w, float h) {
    FrameInput in;
    in.view_size = Vec2{w, h};
    rb.script(std::move(in));
    rb.begin_frame();
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const DrawCall& d : rb.draws()) {
      if (d.op == DrawOp::Text) out.push_back(d.text);
    }
    return out;
  }
  // rb.clear drops the draws recorded so far; otherwise the exact comparisons against rb.draws()
  // elsewhere would fail. So each call returns the texts of one HUD only.
  std::vector<std::string> hud_texts() {
    rb.clear({}, 1);
    draw_hud(g);
    return texts();
  }
};

// The left panel's online lines and the rest of the HUD, at a view other
// than the default so every right- and bottom-anchored element shows W and H.
TEST_F(HudFixture, OnlineHudDrawsEveryElementInOrder) {
  // Score 1234 is padded to five digits. 42.5 seconds shows as 43. Accuracy is 3 x 100 / 8 = 37
  // with integer division. The crosshair arms run from 3 to 10 pixels from the centre, with a dot
  // of radius 1.5.
  view(1280, 720);
  g.online = true;
  g.score = 1234;
  g.health = 37;
  g.weapon = 1;
  g.shots = 8;
  g.hits = 3;
  draw_hud(g);
  const float W = 1280, H = 720;
  const Rgba cross = rgba8(106, 247, 230, 245);
  expect_draws(
      rb.draws(),
      play({
          {El::Rounded, {18, 18, 225, 136}, 16, rgba8(9, 17, 30, 230)},
          {El::Rounded, {18, 34, 3, 104}, 2, rgba8(54, 194, 206, 220)},
          {El::Text, {32, 49}, 25, rgba8(224, 248, 255, 255), "SKOR  01234"},
          {El::Text, {32, 74}, 21, rgba8(98, 238, 163, 255), "ONLINE  43"},
          {El::Text, {32, 98}, 16, rgba8(255, 142, 153, 255), "HP  37"},
          {El::Rounded, {26, 108, 209, 32}, 10, rgba8(30, 32, 54, 245)},
          {El::Rounded, {34, 116, 3, 16}, 2, rgba8(126, 128, 232, 255)},
          {El::Text, {36, 124}, 15, rgba8(221, 194, 255, 255), "SENJATA  M-45 NOVA  [1/2/3]"},
          {El::Rounded, {W - 242, 18, 224, 82}, 16, rgba8(8, 17, 32, 220)},
          {El::Rounded, {W - 38, 34, 3, 50}, 2, rgba8(171, 112, 255, 255)},
          {El::Text, {W - 222, 48}, 19, rgba8(218, 187, 255, 255), "AKURASI  37%"},
          {El::Text, {W - 222, 79}, 17, rgba8(192, 211, 235, 255), "PEMAIN  Budi_7"},
          {El::Line, {W / 2 - 10, H / 2, W / 2 - 3, H / 2}, 0, cross},
          {El::Line, {W / 2 + 3, H / 2, W / 2 + 10, H / 2}, 0, cross},
          {El::Line, {W / 2, H / 2 - 10, W / 2, H / 2 - 3}, 0, cross},
          {El::Line, {W / 2, H / 2 + 3, W / 2, H / 2 + 10}, 0, cross},
          {El::Dot, {W / 2, H / 2}, 1.5f, rgba8(255, 176, 88, 255)},
          {El::Rounded, {12, H - 34, W - 24, 28}, 9, rgba8(7, 14, 27, 185)},
          {El::Rounded, {26, H - 34, 60, 2}, 1, rgba8(63, 178, 197, 200)},
          {El::Text, {22, H - 15}, 14, rgba8(174, 202, 222, 255), KEY_HELP},
      }));
  for (const DrawCall& d : rb.draws()) {
    if (d.op == DrawOp::Line) {
      EXPECT_EQ(d.f[4], 2.0f) << "crosshair arms are 2 thick";
    }
  }
}

// Offline, the time line reads WAKTU at the online line's position and size but in its own colour,
// and there is no HP line: 6 texts instead of 7.
TEST_F(HudFixture, OfflineShowsTheTimeAsWaktuAndNoHealth) {
  g.online = false;
  draw_hud(g);
  EXPECT_EQ(texts(),
            (std::vector<std::string>{"SKOR  00000", "WAKTU  43", "SENJATA  P-9 VECTOR  [1/2/3]",
                                      "AKURASI  0%", "PEMAIN  Budi_7", KEY_HELP}));
  const auto& d = rb.draws();
  const auto waktu = std::find_if(d.begin(), d.end(),
                                  [](const DrawCall& c) { return c.text.starts_with("WAKTU"); });
  ASSERT_NE(waktu, d.end());
  EXPECT_EQ(waktu->colour, rgba8(255, 190, 96, 255));
  EXPECT_EQ(waktu->f[0], 32);
  EXPECT_EQ(waktu->f[1], 74);
  EXPECT_EQ(waktu->f[2], 21);
  // The four crosshair arms are the only lines drawn.
  EXPECT_EQ(rb.count(DrawOp::Line), 4u);
  EXPECT_EQ(rb.count(DrawOp::Text), 6u);
}

// The score is padded to five digits. The time is rounded up and shown as two digits; zero,
// negative and NaN show 00. Accuracy is hits x 100 / shots in 32-bit arithmetic, 0% when shots is
// 0, and it can exceed 100%.
TEST_F(HudFixture, NumbersAreFormattedAsTheHudShowsThem) {
  struct Case {
    const char* name;
    std::uint32_t score;
    float time_left;
    std::uint32_t shots, hits;
    std::string score_text, time_text, accuracy_text;
  } cases[] = {
      {"fresh round", 0, 60, 0, 0, "SKOR  00000", "WAKTU  60", "AKURASI  0%"},
      {"wider than five digits", 123456, 59.2f, 10, 7, "SKOR  123456", "WAKTU  60", "AKURASI  70%"},
      {"last moments", 42, 0.4f, 3, 1, "SKOR  00042", "WAKTU  01", "AKURASI  33%"},
      {"whole seconds stay", 99999, 5.0f, 1, 1, "SKOR  99999", "WAKTU  05", "AKURASI  100%"},
      {"time up", 7, 0.0f, 2, 5, "SKOR  00007", "WAKTU  00", "AKURASI  250%"},
      {"past zero", 7, -0.7f, 4, 0, "SKOR  00007", "WAKTU  00", "AKURASI  0%"},
      {"not a number", 7, std::numeric_limits<float>::quiet_NaN(), 0, 9, "SKOR  00007", "WAKTU  00",
       "AKURASI  0%"},
      // The same 32-bit figure as the results screen: hits x 100 wraps past 2^32.
      {"product just fits", 0, 1, 42949672, 42949672, "SKOR  00000", "WAKTU  01", "AKURASI  100%"},
      {"product wraps", 0, 1, 2, 42949673, "SKOR  00000", "WAKTU  01", "AKURASI  2%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g.score = c.score;
    g.round_time_left = c.time_left;
    g.shots = c.shots;
    g.hits = c.hits;
    const auto t = hud_texts();
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[0], c.score_text);
    EXPECT_EQ(t[1], c.time_text);
    EXPECT_EQ(t[3], c.accuracy_text);
  }
}

// Weapon index 0 to 2 picks the name in the weapon line. Online, the time line reads ONLINE and an
// HP line follows it, so the texts shift by one.
TEST_F(HudFixture, WeaponNameAndOnlineLinesFollowTheState) {
  const char* names[] = {"P-9 VECTOR", "M-45 NOVA", "RADIV AZIDUD"};
  for (std::uint8_t w = 0; w < 3; ++w) {
    g.weapon = w;
    EXPECT_EQ(hud_texts()[2], std::string("SENJATA  ") + names[w] + "  [1/2/3]");
  }
  g.online = true;
  struct Case {
    float time_left;
    std::uint32_t health;
    std::string time_text, hp_text;
  } cases[] = {{59.2f, 100, "ONLINE  60", "HP  100"},
               {0.4f, 0, "ONLINE  01", "HP  0"},
               {9.99f, 5, "ONLINE  10", "HP  5"}};
  for (const Case& c : cases) {
    g.round_time_left = c.time_left;
    g.health = c.health;
    const auto t = hud_texts();
    ASSERT_EQ(t.size(), 7u);
    EXPECT_EQ(t[1], c.time_text);
    EXPECT_EQ(t[2], c.hp_text);
  }
}

// After a view change the centre dot sits at the view's centre. The right panel texts sit at width
// - 222 and the help line at height - 15.
TEST_F(HudFixture, ResizedViewMovesTheAnchoredElementsAtOnce) {
  for (Vec2 v : {Vec2{960, 540}, Vec2{1001, 601}, Vec2{640, 360}}) {
    SCOPED_TRACE(testing::Message() << v.x << "x" << v.y);
    view(v.x, v.y);
    draw_hud(g);
    const auto& d = rb.draws();
    const auto dot = std::find_if(d.begin(), d.end(), [](const DrawCall& c) {
      return c.op == DrawOp::FillCircle && c.colour == rgba8(255, 176, 88);
    });
    ASSERT_NE(dot, d.end());
    EXPECT_FLOAT_EQ(dot->f[0], v.x / 2);
    EXPECT_FLOAT_EQ(dot->f[1], v.y / 2);
    const auto t = [&](const std::string& prefix) {
      return *std::find_if(d.begin(), d.end(),
                           [&](const DrawCall& c) { return c.text.starts_with(prefix); });
    };
    EXPECT_FLOAT_EQ(t("AKURASI").f[0], v.x - 222);
    EXPECT_FLOAT_EQ(t("PEMAIN").f[0], v.x - 222);
    EXPECT_FLOAT_EQ(t("WASD").f[1], v.y - 15);
  }
}

// The map's own order decides which six players are listed.
std::vector<std::string> rows_in_map_order(const GameState& g, std::size_t n) {
  std::vector<std::string> out;
  for (const auto& [id, p] : g.remote_players) {
    if (out.size() == n) break;
    out.push_back(p.name + "  HP " + std::to_string(static_cast<int>(p.health)));
  }
  return out;
}

// The panel height is 36 + 22 per row, and rows are capped at 6. So 0 players give 36, 1 gives 58,
// and both 6 and 7 give 168. Row i is at y 155 + 22i.
TEST_F(HudFixture, PlayerListPanelGrowsWithUpToSixRows) {
  view(1100, 600);
  const float W = 1100;
  for (std::size_t players : {0u, 1u, 6u, 7u}) {
    SCOPED_TRACE(players);
    g.remote_players.clear();
    for (std::size_t i = 0; i < players; ++i) {
      const std::string id = "id" + std::to_string(i);
      g.remote_players[id] = RemotePlayer{
          .id = id, .name = "P" + std::to_string(i), .health = 10.0f * static_cast<float>(i + 1)};
    }
    const std::size_t n = std::min<std::size_t>(players, 6);
    const float lh = 36 + 22 * static_cast<float>(n);
    std::vector<El> want = {
        {El::Fill, {W - 242, 112, 224, lh}, 0, rgba8(8, 17, 32, 215)},
        {El::Fill, {W - 242, 112, 3, lh}, 0, rgba8(171, 112, 255, 255)},
        {El::Outline, {W - 242, 112, 224, lh}, 0, rgba8(94, 89, 154, 170)},
        {El::Text, {W - 230, 133}, 15, rgba8(201, 178, 255, 255), "PEMAIN ROOM"},
    };
    const auto rows = rows_in_map_order(g, n);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      want.push_back({El::Text,
                      {W - 230, 155 + 22 * static_cast<float>(i)},
                      15,
                      rgba8(189, 213, 234, 255),
                      rows[i]});
    }
    rb.clear({}, 1);
    draw_player_list(g);
    expect_draws(rb.draws(), play(want));
  }
}

// The listed health is cut toward zero (33.9 to 33, 0.99 to 0), and negative or NaN health shows
// 0.
TEST_F(HudFixture, ListedHealthDropsTheFraction) {
  struct Case {
    float health;
    std::string row;
  } cases[] = {{33.9f, "Sari  HP 33"},
               {100, "Sari  HP 100"},
               {0.99f, "Sari  HP 0"},
               {-12.5f, "Sari  HP 0"},
               {std::numeric_limits<float>::quiet_NaN(), "Sari  HP 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    g.remote_players = {{"x", RemotePlayer{.id = "x", .name = "Sari", .health = c.health}}};
    rb.clear({}, 1);
    draw_player_list(g);
    EXPECT_EQ(texts(), (std::vector<std::string>{"PEMAIN ROOM", c.row}));
  }
}

// An empty map draws nothing. Otherwise each entry, the player's own id included, draws a box,
// then a sphere, in map order. For B at y 3.2 the feet are at 1.5, so the box centre is at 2.4 and
// the head at 3.35.
TEST(RemotePlayers, EachStandsOnItsReportedPositionAsBoxAndHead) {
  RecordingBackend rb;
  GameState g;
  draw_remote_players(g);
  EXPECT_TRUE(rb.draws().empty());

  g.player_id = "me";
  g.remote_players = {
      {"a", RemotePlayer{.id = "a", .name = "A", .x = 2, .y = 1.7f, .z = -3}},
      {"b", RemotePlayer{.id = "b", .name = "B", .x = -5, .y = 3.2f, .z = 4}},  // in a jump
      {"me", RemotePlayer{.id = "me", .name = "Me", .x = 0, .y = 1.7f, .z = 1.5f}},
  };
  draw_remote_players(g);
  const auto& d = rb.draws();
  ASSERT_EQ(d.size(), 6u) << "every entry is drawn, the own id included";
  std::size_t i = 0;
  for (const auto& [id, p] : g.remote_players) {
    SCOPED_TRACE(id);
    const DrawCall& body = d[2 * i];
    const DrawCall& head = d[2 * i + 1];
    ASSERT_EQ(body.op, DrawOp::Box);
    ASSERT_EQ(head.op, DrawOp::Sphere);
    const float feet = p.y - 1.7f;
    const std::array<float, 6> box{p.x, feet + 0.9f, p.z, 0.75f, 1.5f, 0.5f};
    for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(body.f[k], box[k]) << k;
    EXPECT_EQ(body.colour, rgba8(80, 175, 220, 255));
    EXPECT_FLOAT_EQ(head.f[0], p.x);
    EXPECT_FLOAT_EQ(head.f[1], feet + 1.85f);
    EXPECT_FLOAT_EQ(head.f[2], p.z);
    EXPECT_FLOAT_EQ(head.f[3], 0.32f);
    EXPECT_EQ(head.rings, 16);
    EXPECT_EQ(head.slices, 16);
    EXPECT_EQ(head.colour, rgba8(235, 198, 155, 255));
    ++i;
  }
}

}  // namespace
}  // namespace qv

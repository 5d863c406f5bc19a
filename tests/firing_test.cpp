// Shots, the training targets, the online line of fire and the round clock.
#include "main/firing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "main/game_messages_apply.hpp"
#include "main/targets.hpp"
#include "network/game_messages.hpp"
#include "platform/recording_backend.hpp"
#include "support/session_pair.hpp"

namespace qv {
namespace {

using test::FarEnd;

const Vec3 EYE = START_POSITION;
const Vec3 AHEAD{0, 0, -1};
// Turned 0.7 and looking up 0.4, worked out by hand.
const Vec3 TURNED{0.593364f, 0.389418f, -0.704466f};
// The game's clock at the shots; the players below were heard a frame before.
constexpr double NOW = 30.0;
constexpr double HEARD = NOW - 1.0 / 60;

struct RayCase {
  std::string name;
  Vec3 origin, direction, centre;
  bool hit;
  float distance;  // checked only for hits
};

TEST(RayHitsSphere, Cases) {
  const std::vector<RayCase> cases = {
      {"dead ahead enters 0.6 before the centre", {0, 0, 0}, AHEAD, {0, 0, -10}, true, 9.4f},
      {"0.59 to the side still grazes", {0, 0, 0}, AHEAD, {0.59f, 0, -10}, true, 0},
      {"0.61 to the side misses", {0, 0, 0}, AHEAD, {0.61f, 0, -10}, false, 0},
      {"straight behind misses", {0, 0, 0}, AHEAD, {0, 0, 10}, false, 0},
      {"inside, centre behind the eye, misses", {0, 0, 0}, AHEAD, {0, 0, 0.3f}, false, 0},
      {"inside, centre ahead, is hit from within", {0, 0, 0}, AHEAD, {0, 0, -0.3f}, true, -0.3f},
      {"centre at the eye counts as ahead", {1, 2, 3}, AHEAD, {1, 2, 3}, true, -0.6f},
      {"any direction works", {0, 0, 0}, {0, 1, 0}, {0, 5, 0}, true, 4.4f},
      // Ten along the turned view, then off it to the view's right or up.
      {"turned, 0.59 to the right grazes",
       {0, 0, 0},
       TURNED,
       {6.384897f, 3.894180f, -6.664571f},
       true,
       9.891f},
      {"turned, 0.61 to the right misses",
       {0, 0, 0},
       TURNED,
       {6.400194f, 3.894180f, -6.651687f},
       false,
       0},
      {"turned, 0.59 above the view grazes",
       {0, 0, 0},
       TURNED,
       {5.785627f, 4.437606f, -6.868932f},
       true,
       9.891f},
      {"turned, 0.59 below the view grazes",
       {0, 0, 0},
       TURNED,
       {6.081653f, 3.350754f, -7.220388f},
       true,
       9.891f},
  };
  for (const RayCase& c : cases) {
    const RayHit h = ray_hits_sphere(c.origin, c.direction, c.centre);
    EXPECT_EQ(h.hit, c.hit) << c.name;
    if (c.hit && c.distance != 0) {
      EXPECT_NEAR(h.distance, c.distance, 1e-3f) << c.name;
    }
  }
}

TEST(Accuracy, TruncatedPercentOfShots) {
  struct Case {
    std::uint32_t hits, shots, accuracy;
  };
  // 42,949,672 x 100 still fits in 32 bits; one hit more and the product wraps.
  for (const Case c : {Case{0, 0, 0}, Case{1, 3, 33}, Case{7, 10, 70}, Case{2, 3, 66},
                       Case{5, 3, 166}, Case{0, 9, 0}, Case{42949672, 42949672, 100},
                       Case{42949673, 42949673, 0}, Case{42949673, 2, 2}}) {
    EXPECT_EQ(accuracy(c.hits, c.shots), c.accuracy) << c.hits << "/" << c.shots;
  }
}

TrainingTarget still_target(float x, float y, float z) {
  TrainingTarget t;
  t.x = x;
  t.y = y;
  t.z = z;
  t.base_y = y;
  t.speed = 1;
  return t;
}

struct OfflineShot : ::testing::Test {
  GameState g;
  void SetUp() override { g.online = false; }
};

TEST_F(OfflineShot, NothingInFrontCountsTheShotAndStartsTheFlash) {
  g.targets = {still_target(5, 1.7f, -10), still_target(0, 1.7f, 8)};  // aside, behind
  const auto before = g.targets;
  fire_shot(g, AHEAD, NOW);
  EXPECT_EQ(g.shots, 1u);
  EXPECT_EQ(g.hits, 0u);
  EXPECT_EQ(g.score, 0u);
  EXPECT_FLOAT_EQ(g.flash_timer, 0.16f);
  EXPECT_EQ(g.targets[0].x, before[0].x);
  EXPECT_EQ(g.targets[1].z, before[1].z);
}

TEST_F(OfflineShot, FirstTargetInTheListIsHitEvenWhenALaterOneIsNearer) {
  g.targets = {still_target(9, 1.7f, -5), still_target(0, 1.7f, -30), still_target(0, 1.7f, -4)};
  g.elapsed = 3.25f;
  fire_shot(g, AHEAD, NOW);
  EXPECT_EQ(g.shots, 1u);
  EXPECT_EQ(g.hits, 1u);
  EXPECT_EQ(g.score, 100u);
  // The far one (index 1) was replaced in place; the near one is untouched.
  const TrainingTarget& fresh = g.targets[1];
  EXPECT_FLOAT_EQ(fresh.phase, 1.0f + 3.25f);
  EXPECT_GE(fresh.x, -25.0f);
  EXPECT_LT(fresh.x, 25.0f);
  EXPECT_GE(fresh.z, -48.0f);
  EXPECT_LT(fresh.z, -12.0f);
  EXPECT_GE(fresh.base_y, 1.0f);
  EXPECT_LT(fresh.base_y, 4.0f);
  EXPECT_EQ(fresh.y, fresh.base_y);
  EXPECT_EQ(g.targets[2].z, -4.0f);
  EXPECT_EQ(g.targets[0].x, 9.0f);
}

TEST_F(OfflineShot, ThreeShotsOneHitGiveAccuracy33) {
  g.targets = {still_target(0, 1.7f, -10)};
  fire_shot(g, AHEAD, NOW);  // hits, and the target moves away
  g.targets = {still_target(0, 1.7f, 10)};
  fire_shot(g, AHEAD, NOW);
  fire_shot(g, AHEAD, NOW);
  EXPECT_EQ(g.shots, 3u);
  EXPECT_EQ(g.hits, 1u);
  EXPECT_EQ(accuracy(g.hits, g.shots), 33u);
}

TEST_F(OfflineShot, HasNoRangeLimitAndKeepsTheScoreBelowItsTop) {
  g.targets = {still_target(0, 1.7f, -500)};
  g.score = 4294967250u;
  fire_shot(g, AHEAD, NOW);
  EXPECT_EQ(g.hits, 1u);
  EXPECT_EQ(g.score, 4294967295u);
}

RemotePlayer player(std::string id, float x, float y, float z) {
  RemotePlayer p;
  p.id = id;
  p.name = id;
  p.x = x;
  p.y = y;
  p.z = z;
  p.heard_at = HEARD;
  return p;
}

struct LineCase {
  std::string name;
  std::vector<RemotePlayer> players;
  std::optional<std::string> expected;
};

TEST(LineOfFire, PicksTheNearestPlayerInRange) {
  // The eye is at 1.7: a player standing on the same floor is aimed at 1.35.
  const std::vector<LineCase> cases = {
      {"nobody", {}, std::nullopt},
      {"the nearer of two on the line",
       {player("far", 0, 1.7f, -20), player("near", 0, 1.7f, -8)},
       "near"},
      {"entering at 39.95 is in range", {player("p", 0, 2.05f, 1.5f - 40.55f)}, "p"},
      {"entering at 40.05 is out of range", {player("p", 0, 2.05f, 1.5f - 40.65f)}, std::nullopt},
      {"aimed 0.35 below the eye: 2.35 is hit", {player("p", 0, 2.35f, -10)}, "p"},
      {"aimed 0.35 below the eye: 1.2 is missed", {player("p", 0, 1.2f, -10)}, std::nullopt},
      {"behind is never hit", {player("p", 0, 2.05f, 8)}, std::nullopt},
      {"standing inside counts as nearest",
       {player("in", 0, 2.05f, 1.3f), player("o", 0, 2.05f, -3)},
       "in"},
      {"inside but behind is missed", {player("in", 0, 2.05f, 1.8f)}, std::nullopt},
  };
  for (const LineCase& c : cases) {
    std::unordered_map<std::string, RemotePlayer> map;
    for (const RemotePlayer& p : c.players) map[p.id] = p;
    EXPECT_EQ(player_in_line_of_fire(map, EYE, AHEAD, NOW), c.expected) << c.name;
  }
}

// Shooting turned and looking up: the aim point is 0.35 below the reported
// eye in the world's up, not the view's. Each player stands 0.58 off the
// line along the view's up: 0.05 more or less below the eye and one of them
// falls outside the 0.6 radius.
TEST(LineOfFire, TurnedAndLookingUpTheAimPointSitsBelowTheEye) {
  const std::vector<LineCase> cases = {
      {"0.58 above the line is hit", {player("p", 5.788135f, 6.478395f, -5.371910f)}, "p"},
      {"0.58 below the line is hit", {player("p", 6.079145f, 5.409965f, -5.717410f)}, "p"},
      {"0.62 above the line is missed",
       {player("p", 5.778101f, 6.515238f, -5.359997f)},
       std::nullopt},
  };
  for (const LineCase& c : cases) {
    std::unordered_map<std::string, RemotePlayer> map;
    for (const RemotePlayer& p : c.players) map[p.id] = p;
    EXPECT_EQ(player_in_line_of_fire(map, EYE, TURNED, NOW), c.expected) << c.name;
  }
}

TEST(LineOfFire, OnEqualDistanceTheFirstMetInTheWalkStays) {
  std::unordered_map<std::string, RemotePlayer> map;
  for (const char* id : {"a", "b", "c", "d"}) map[id] = player(id, 0, 2.05f, -10);
  EXPECT_EQ(player_in_line_of_fire(map, EYE, AHEAD, NOW), map.begin()->first);
}

struct OnlineShot : ::testing::Test {
  FarEnd far;
  GameState g;
  void SetUp() override {
    g.online = true;
    g.player_id = "me";
    g.session = test::make_session(far);
  }
  std::vector<JsonValue> broadcasts() {
    std::vector<JsonValue> out;
    for (NetCommand& c : far.take_commands()) {
      if (auto* b = std::get_if<cmd::Broadcast>(&c)) out.push_back(b->value);
    }
    return out;
  }
};

TEST_F(OnlineShot, AHitScoresAndReportsTheNearestPlayer) {
  g.score = 200;
  g.remote_players["far"] = player("far", 0, 2.05f, -20);
  g.remote_players["near"] = player("near", 0.3f, 2.05f, -6);
  g.targets = {still_target(0, 1.7f, -3)};  // offline targets play no part
  fire_shot(g, AHEAD, NOW);
  EXPECT_EQ(g.shots, 1u);
  EXPECT_EQ(g.hits, 1u);
  EXPECT_EQ(g.score, 300u);
  EXPECT_FLOAT_EQ(g.flash_timer, 0.16f);
  EXPECT_EQ(g.targets[0].z, -3.0f);
  const auto sent = broadcasts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], damage_message("near", "me", 34, 300));
  // Only the victim lowers its health.
  EXPECT_EQ(g.remote_players["near"].health, 100.0f);
}

TEST_F(OnlineShot, AMissSendsNothing) {
  g.remote_players["p"] = player("p", 5, 2.05f, -10);
  fire_shot(g, AHEAD, NOW);
  EXPECT_EQ(g.shots, 1u);
  EXPECT_EQ(g.hits, 0u);
  EXPECT_TRUE(broadcasts().empty());
}

TEST_F(OnlineShot, WithTheSessionGoneAHitCountsOnlyTheShot) {
  g.session.reset();
  g.remote_players["p"] = player("p", 0, 2.05f, -10);
  fire_shot(g, AHEAD, NOW);
  EXPECT_EQ(g.shots, 1u);
  EXPECT_EQ(g.hits, 0u);
  EXPECT_EQ(g.score, 0u);
}

// Players set up by their states on the game's clock, then one shot along
// the line at NOW: a figure quiet for REMOTE_PLAYER_QUIET (one that left, or
// whose line stalls) is not there for it. The shot counts nothing on it and
// goes on to whoever stands behind.
TEST_F(OnlineShot, AShotGoesThroughAQuietFigure) {
  struct Heard {
    double at;
    std::string id;
    float z;  // on the line of fire, eye height
  };
  struct Case {
    const char* what;
    std::vector<Heard> states;          // in the order heard
    std::optional<std::string> victim;  // none: no hit, no score, no message
  };
  constexpr double Q = REMOTE_PLAYER_QUIET;
  const std::vector<Case> cases = {
      {"heard a frame ago is hit", {{HEARD, "a", -6}}, "a"},
      {"quiet just under the limit is hit", {{NOW - Q + 0.01, "a", -6}}, "a"},
      {"quiet for the limit scores nothing", {{NOW - Q, "a", -6}}, std::nullopt},
      {"left long ago scores nothing", {{NOW - 25, "a", -6}}, std::nullopt},
      {"a quiet figure in front: the one behind is hit",
       {{NOW - Q, "front", -6}, {HEARD, "behind", -20}},
       "behind"},
      {"two quiet in front: the one behind is hit",
       {{NOW - 5, "f1", -4}, {NOW - Q, "f2", -6}, {HEARD, "behind", -20}},
       "behind"},
      {"quiet behind the one in front changes nothing",
       {{HEARD, "front", -6}, {NOW - Q, "behind", -20}},
       "front"},
      {"a fresh state makes it a target again",
       {{NOW - 10, "a", -6}, {HEARD, "a", -6}, {HEARD, "behind", -20}},
       "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g.remote_players.clear();
    g.shots = 0;
    g.hits = 0;
    g.score = 200;
    for (const Heard& h : c.states) {
      apply_game_message(g, player_state_message(h.id, h.id, 0, 2.05f, h.z, 0, 0, 100, 0), h.at);
    }
    fire_shot(g, AHEAD, NOW);
    EXPECT_EQ(g.shots, 1u);
    EXPECT_FLOAT_EQ(g.flash_timer, 0.16f);
    const auto sent = broadcasts();
    if (c.victim) {
      EXPECT_EQ(g.hits, 1u);
      EXPECT_EQ(g.score, 300u);
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0], damage_message(*c.victim, "me", 34, 300));
    } else {
      EXPECT_EQ(g.hits, 0u);
      EXPECT_EQ(g.score, 200u);
      EXPECT_TRUE(sent.empty());
    }
    EXPECT_EQ(player_in_line_of_fire(g.remote_players, EYE, AHEAD, NOW), c.victim);
  }
}

TEST(Targets, BobFromElapsedDriftPerCallAndDrawAsTwoSpheres) {
  RecordingBackend rb;
  TrainingTarget t = still_target(1, 2, -20);
  t.base_y = 2;
  t.speed = 1.2f;
  t.phase = 0.5f;
  std::vector<TrainingTarget> targets{t, t};
  targets[1].phase = 3.4f;
  const float elapsed = 2.0f;
  move_and_draw_targets(targets, elapsed);
  move_and_draw_targets(targets, elapsed);  // same time: the drift still adds up
  for (const TrainingTarget& m : targets) {
    EXPECT_FLOAT_EQ(m.y, 2 + 0.45f * std::sin(elapsed * 1.2f + m.phase));
    EXPECT_NEAR(m.x, 1 + 2 * 0.002f * std::cos(m.phase + 0.7f * elapsed), 1e-6f);
    EXPECT_EQ(m.z, -20.0f);
  }
  const auto& d = rb.draws();
  ASSERT_EQ(d.size(), 8u);
  for (std::size_t i = 4; i < 8; i += 2) {
    const TrainingTarget& m = targets[(i - 4) / 2];
    EXPECT_EQ(d[i].op, DrawOp::Sphere);
    EXPECT_EQ(d[i + 1].op, DrawOp::WireSphere);
    for (std::size_t k : {i, i + 1}) {
      EXPECT_FLOAT_EQ(d[k].f[0], m.x);
      EXPECT_FLOAT_EQ(d[k].f[1], m.y);
      EXPECT_FLOAT_EQ(d[k].f[2], m.z);
      EXPECT_EQ(d[k].rings, 16);
      EXPECT_EQ(d[k].slices, 16);
    }
    EXPECT_FLOAT_EQ(d[i].f[3], 0.48f);
    EXPECT_EQ(d[i].colour, rgba8(222, 75, 80, 255));
    EXPECT_FLOAT_EQ(d[i + 1].f[3], 0.5f);
    EXPECT_EQ(d[i + 1].colour, rgba8(255, 190, 130, 255));
  }
}

TEST(Targets, FirstOneOfARunDrawsXZBaseYThenSpeed) {
  // The generator is never seeded, so a fresh process always gives the same
  // first numbers; "threadsafe" re-runs this test in a new process. The draw
  // order decides which number lands in which field.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const TrainingTarget t = spawn_target(0.5f);
        std::fprintf(stderr, "x %.9g z %.9g base_y %.9g speed %.9g y %.9g phase %.9g\n", t.x, t.z,
                     t.base_y, t.speed, t.y, t.phase);
        const bool first = t.x == -25.0f && t.z == -34.4758568f && t.base_y == 3.72038126f &&
                           t.speed == 1.08279777f && t.y == t.base_y && t.phase == 0.5f;
        std::exit(first ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Makes the first training round of this process and reports every target
// on stderr; true when they are the six every run must give.
bool first_round_is_the_known_six() {
  struct Expected {
    float x, z, base_y, speed;
  };
  // Spread over their ranges: x from -25 to 21.6, z from -37.98 to -23.48.
  const Expected six[] = {
      {-25.0f, -34.4758568f, 3.72038126f, 1.08279777f},
      {1.95115817f, -23.4760895f, 3.40513492f, 1.00630736f},
      {-20.0099773f, -37.5954552f, 3.45989203f, 0.763056397f},
      {21.5743694f, -37.9834518f, 3.66767955f, 1.29033244f},
      {19.786356f, -37.6654778f, 2.14269567f, 1.22265959f},
      {-24.3949337f, -25.7967014f, 3.46564603f, 0.747567654f},
  };
  RecordingBackend rb;
  GameState g;
  offline_start(g);
  bool same = g.targets.size() == 6;
  for (std::size_t i = 0; i < g.targets.size(); ++i) {
    const TrainingTarget& t = g.targets[i];
    std::fprintf(stderr, "target %zu: x %.9g z %.9g base_y %.9g speed %.9g y %.9g phase %.9g\n", i,
                 t.x, t.z, t.base_y, t.speed, t.y, t.phase);
    if (i >= 6) continue;
    const Expected& e = six[i];
    same = same && t.x == e.x && t.z == e.z && t.base_y == e.base_y && t.speed == e.speed &&
           t.y == t.base_y && t.phase == static_cast<float>(i) * 1.7f;
  }
  return same;
}

TEST(Targets, FirstRoundOfARunIsTheSameSixInEveryRun) {
  // A new process, as for the first target: the generator starts afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(first_round_is_the_known_six() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

struct ClockCase {
  std::string name;
  Screen before;
  float left, dt;
  float left_after;
  Screen after;
};

TEST(RoundClock, RunsDownAndEndsTheRoundAtZero) {
  const std::vector<ClockCase> cases = {
      {"time left", Screen::Match, 1.0f, 0.05f, 0.95f, Screen::Match},
      {"0.05 at 0.02 left ends exactly at 0", Screen::Match, 0.02f, 0.05f, 0, Screen::RoundEnd},
      {"reaching 0 exactly ends it", Screen::Match, 0.05f, 0.05f, 0, Screen::RoundEnd},
      {"it overrides a pause asked for in the frame", Screen::Pause, 0.01f, 0.02f, 0,
       Screen::RoundEnd},
  };
  for (const ClockCase& c : cases) {
    RecordingBackend rb;
    GameState g;
    g.screen = c.before;
    g.round_time_left = c.left;
    run_round_clock(g, c.dt);
    EXPECT_FLOAT_EQ(g.round_time_left, c.left_after) << c.name;
    EXPECT_GE(g.round_time_left, 0.0f) << c.name;
    EXPECT_EQ(g.screen, c.after) << c.name;
    const std::vector<CursorEvent> release{{CursorEvent::Grab, false}, {CursorEvent::Show, true}};
    const auto events = rb.take_cursor_events();
    if (c.after == Screen::RoundEnd) {
      EXPECT_EQ(g.round_time_left, 0.0f) << c.name;
      EXPECT_EQ(events, release) << c.name;
    } else {
      EXPECT_TRUE(events.empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace qv

// The match frame end to end through the recording backend: input read from
// the window layer, the camera, the targets, the shot, and the round clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "main/game_main.hpp"
#include "network/game_messages.hpp"
#include "platform/recording_backend.hpp"
#include "support/session_pair.hpp"

namespace qv {
namespace {

using test::FarEnd;

constexpr float PI = 3.14159265358979323846f;

// Asset loader handed to game_task that loads nothing, so frames run without assets.
void no_assets(GameState&) {}

// Keys held with no new press, for continuous actions such as moving and turning.
FrameInput held(std::set<Key> keys) {
  FrameInput in;
  in.held = std::move(keys);
  return in;
}

// A key both held and newly pressed, as in the first frame of a press.
FrameInput tapped(Key k) {
  FrameInput in;
  in.held = {k};
  in.tapped = {k};
  return in;
}

// A left-button press in this frame, with nothing held.
FrameInput click() {
  FrameInput in;
  in.clicked = {MouseButton::Left};
  return in;
}

// The cursor events expected whenever the match gives up the pointer: ungrab, then show.
const std::vector<CursorEvent> RELEASE{{CursorEvent::Grab, false}, {CursorEvent::Show, true}};

// g is filled in by the task through the pointer passed to game_task, so it is usable only after a
// frame has run. Both start helpers run one frame first for that reason, and then drop the cursor
// events of starting. far is the remote end of the test session that start_online installs.
struct MatchFrame : ::testing::Test {
  RecordingBackend rb;
  GameState* g = nullptr;
  MainTask task = game_task(&no_assets, &g);
  FarEnd far;

  void frames(int n) { rb.run_frames(task, n); }
  // Scripts the input for exactly the next frame, then runs it.
  void frame(FrameInput in) {
    rb.script(std::move(in));
    frames(1);
  }
  void start_offline() {
    frames(1);
    offline_start(*g);
    // A fixed target straight ahead at eye height, still but for its drift.
    for (TrainingTarget& t : g->targets) t = parked(25, -40);
    rb.take_cursor_events();
  }
  void start_online() {
    frames(1);
    g->session = test::make_session(far);
    g->role = RoomRole::Joiner;
    g->peer_names["p2"] = "Dua";
    joiner_start(*g);
    rb.take_cursor_events();
  }
  // A target at height 1.7 with speed 0 and phase 0, and base_y equal to y.
  static TrainingTarget parked(float x, float z) {
    TrainingTarget t;
    t.x = x;
    t.z = z;
    t.base_y = t.y = 1.7f;
    t.speed = 0;
    t.phase = 0;
    return t;
  }
  std::vector<DrawCall> draws_of(DrawOp op) const {
    std::vector<DrawCall> out;
    for (const DrawCall& d : rb.draws())
      if (d.op == op) out.push_back(d);
    return out;
  }
  // Drains every command sent to the far end and keeps only broadcasts whose type is damage. The
  // drain discards the rest, so each call sees only what was sent since the previous call.
  std::vector<JsonValue> damage_sent() {
    std::vector<JsonValue> out;
    for (NetCommand& c : far.take_commands()) {
      auto* b = std::get_if<cmd::Broadcast>(&c);
      if (b && json_as_str(*json_object_get(b->value, "type")) == "damage") out.push_back(b->value);
    }
    return out;
  }
};

// The frame's first draw sets the 3D camera: at START_POSITION, looking one unit down -z, with a
// 70° vertical field in radians, no fixed aspect, near 0.01 and far 10000. Before the switch to
// ScreenCamera there are six solid target spheres and six wire outlines. No wire sphere comes
// after the switch.
TEST_F(MatchFrame, CameraFirstThenTargetsThenTheScreenCamera) {
  start_offline();
  frames(1);
  const auto& d = rb.draws();
  ASSERT_FALSE(d.empty());
  ASSERT_EQ(d.front().op, DrawOp::UseCamera);
  const Camera3dParams& cam = d.front().camera;
  EXPECT_EQ(cam.position, START_POSITION);
  EXPECT_NEAR(cam.target.z, START_POSITION.z - 1, 1e-6f);
  EXPECT_EQ(cam.target.x, 0.0f);
  EXPECT_EQ(cam.target.y, 1.7f);
  EXPECT_FLOAT_EQ(cam.fovy, 70 * PI / 180);
  EXPECT_FALSE(cam.aspect.has_value());
  EXPECT_FLOAT_EQ(cam.near_plane, 0.01f);
  EXPECT_FLOAT_EQ(cam.far_plane, 10000);

  const auto screen_cam = std::find_if(
      d.begin(), d.end(), [](const DrawCall& c) { return c.op == DrawOp::ScreenCamera; });
  ASSERT_NE(screen_cam, d.end());
  int solid = 0, wire = 0;
  for (auto it = d.begin(); it != screen_cam; ++it) {
    if (it->op == DrawOp::Sphere && it->colour == rgba8(222, 75, 80, 255)) ++solid;
    if (it->op == DrawOp::WireSphere && it->colour == rgba8(255, 190, 130, 255)) ++wire;
  }
  EXPECT_EQ(solid, 6);
  EXPECT_EQ(wire, 6);
  EXPECT_EQ(std::count_if(screen_cam, d.end(),
                          [](const DrawCall& c) { return c.op == DrawOp::WireSphere; }),
            0)
      << "targets belong to the 3D camera";
}

// Ten frames of 0.02 s take 0.2 s of elapsed time and 0.2 s off the 60 s round clock, while
// position and vertical speed stay put.
TEST_F(MatchFrame, NoInputStandsStillAndOfflineTimeRuns) {
  start_offline();
  rb.set_dt(0.02f);
  frames(10);
  EXPECT_EQ(g->position, START_POSITION);
  EXPECT_EQ(g->vertical_speed, 0.0f);
  EXPECT_NEAR(g->elapsed, 0.2f, 1e-5f);
  EXPECT_NEAR(g->round_time_left, 59.8f, 1e-4f);
  EXPECT_EQ(g->screen, Screen::Match);
}

// Every key of the body, read from the window layer.
struct KeyCase {
  std::string name;
  FrameInput input;
  Vec3 position;
  float yaw, pitch, fov;
  std::uint8_t weapon;
};

// With dt 0.05, each expected change is a rate per second times 0.05: walking at 5 gives 0.25,
// Shift runs at 8 for 0.4, and arrows turn 1.8 rad/s for 0.09. W moves toward -z and A toward -x.
// Number keys pick weapons 0 to 2. A wheel notch of 120 away narrows fov from 70 to 45, and one
// toward widens it to 90.
TEST_F(MatchFrame, EachKeyOfTheBody) {
  start_offline();
  const Vec3 s = START_POSITION;
  const float step = 5 * 0.05f, run = 8 * 0.05f, turn = 1.8f * 0.05f;
  FrameInput wheel_in;
  wheel_in.wheel = {0, 120};
  FrameInput wheel_out;
  wheel_out.wheel = {0, -120};
  const std::vector<KeyCase> cases = {
      {"W", held({Key::W}), {s.x, s.y, s.z - step}, 0, 0, 70, 0},
      {"S", held({Key::S}), {s.x, s.y, s.z + step}, 0, 0, 70, 0},
      {"A", held({Key::A}), {s.x - step, s.y, s.z}, 0, 0, 70, 0},
      {"D", held({Key::D}), {s.x + step, s.y, s.z}, 0, 0, 70, 0},
      {"left Shift", held({Key::W, Key::LeftShift}), {s.x, s.y, s.z - run}, 0, 0, 70, 0},
      {"right Shift", held({Key::W, Key::RightShift}), {s.x, s.y, s.z - run}, 0, 0, 70, 0},
      {"Left", held({Key::Left}), s, turn, 0, 70, 0},
      {"Right", held({Key::Right}), s, -turn, 0, 70, 0},
      {"Up", held({Key::Up}), s, 0, turn, 70, 0},
      {"Down", held({Key::Down}), s, 0, -turn, 70, 0},
      {"2", tapped(Key::Num2), s, 0, 0, 70, 1},
      {"3", tapped(Key::Num3), s, 0, 0, 70, 2},
      {"1", tapped(Key::Num1), s, 0, 0, 70, 0},
      {"wheel away", wheel_in, s, 0, 0, 45, 0},
      {"wheel toward", wheel_out, s, 0, 0, 90, 0},
  };
  rb.set_dt(0.05f);
  for (const KeyCase& c : cases) {
    // round_reset puts each case back at the start so its deltas are measured from START_POSITION.
    round_reset(*g);
    // Case 1 starts on weapon 2 so that its tap visibly changes the weapon to 0; the other cases
    // start on 0.
    g->weapon = c.name == "1" ? 2 : 0;
    frame(c.input);
    EXPECT_NEAR(g->position.x, c.position.x, 1e-5f) << c.name;
    EXPECT_NEAR(g->position.y, c.position.y, 1e-5f) << c.name;
    EXPECT_NEAR(g->position.z, c.position.z, 1e-5f) << c.name;
    EXPECT_NEAR(g->yaw, c.yaw, 1e-6f) << c.name;
    EXPECT_NEAR(g->pitch, c.pitch, 1e-6f) << c.name;
    EXPECT_EQ(g->fov, c.fov) << c.name;
    EXPECT_EQ(g->weapon, c.weapon) << c.name;
    // The camera of the frame sees the result.
    ASSERT_EQ(rb.draws().front().op, DrawOp::UseCamera) << c.name;
    EXPECT_EQ(rb.draws().front().camera.position, g->position) << c.name;
  }
}

// A first frame places the pointer at (480, 270) so the next frame's move is measured from a known
// spot. A 100-pixel move must give yaw 0.1 at dt 0.05 and again at 0.001, so pointer turning is
// not scaled by frame time.
TEST_F(MatchFrame, PointerTurnsByATenthPer100PixelsWhateverTheFrameTime) {
  start_offline();
  FrameInput at;
  at.pointer = Vec2{480, 270};
  frame(at);
  for (float dt : {0.05f, 0.001f}) {
    g->yaw = 0;
    rb.set_dt(dt);
    FrameInput moved;
    // Moves 100 pixels right of wherever the backend now holds the pointer.
    moved.pointer = Vec2{rb.pointer_pos().x + 100, 270};
    frame(moved);
    EXPECT_NEAR(g->yaw, 0.1f, 1e-5f) << dt;
  }
}

// A frame of 0.2 s moves and turns exactly like one of 0.05: W moves 0.25 and Left turns 0.09.
TEST_F(MatchFrame, ALongFrameMovesAsIfItLasted50ms) {
  start_offline();
  frames(1);  // the first frame after start-up reports 1/60
  rb.set_dt(0.2f);
  frame(held({Key::W}));
  EXPECT_NEAR(g->position.z, START_POSITION.z - 0.25f, 1e-5f);
  frame(held({Key::Left}));
  EXPECT_NEAR(g->yaw, 0.09f, 1e-6f);
}

// Space jumps only on a new press. The loop allows up to 120 held frames to land back at 1.7. Then
// 30 more held frames must keep the player on the ground, and a fresh tap jumps again.
TEST_F(MatchFrame, HoldingSpaceJumpsOnce) {
  start_offline();
  rb.set_dt(1.0f / 60);
  frame(tapped(Key::Space));
  EXPECT_GT(g->position.y, 1.7f);
  int in_air = 1;
  for (; in_air < 120 && g->position.y > 1.7f; ++in_air) frame(held({Key::Space}));
  EXPECT_LT(in_air, 120);
  for (int i = 0; i < 30; ++i) {
    frame(held({Key::Space}));
    EXPECT_EQ(g->position.y, 1.7f) << "a held key is no new press";
  }
  frame(tapped(Key::Space));
  EXPECT_GT(g->position.y, 1.7f);
}

// Target 3 is placed 8 ahead on the line of fire. One hit counts a shot and a hit, adds 100 to the
// score and sets a 0.16 s flash. The target is respawned at a new z with phase 3 plus the elapsed
// time read just before the frame. A click lasts one frame, so frames(5) fire nothing.
TEST_F(MatchFrame, AShotAtATargetScoresAndRespawnsItAndHoldingFiresOnce) {
  start_offline();
  g->targets[3] = parked(0, -8);
  frames(2);
  const float elapsed_at_shot = g->elapsed;
  frame(click());
  EXPECT_EQ(g->shots, 1u);
  EXPECT_EQ(g->hits, 1u);
  EXPECT_EQ(g->score, 100u);
  EXPECT_FLOAT_EQ(g->flash_timer, 0.16f);
  EXPECT_FLOAT_EQ(g->targets[3].phase, 3 + elapsed_at_shot);
  EXPECT_NE(g->targets[3].z, -8.0f);
  // The button stays down: no further shot without a new press.
  frames(5);
  EXPECT_EQ(g->shots, 1u);
  frame(click());
  EXPECT_EQ(g->shots, 2u);
}

// The target starts at 2.7, a metre above the line of fire. With base 1.25 and phase π/2, this
// frame's bob brings it to 1.7. The hit shows that targets move before the shot is traced in the
// same frame.
TEST_F(MatchFrame, TheShotSeesTheTargetsWhereTheyMovedThisFrame) {
  start_offline();
  // A metre above the line of fire until this frame's bob brings it down.
  TrainingTarget t = parked(0, -8);
  t.y = 2.7f;
  t.base_y = 1.7f - 0.45f;  // sin(phase) is 1 this frame
  t.phase = PI / 2;
  g->targets[0] = t;
  frame(click());
  EXPECT_EQ(g->hits, 1u);
}

// Turned 0.7 and looking up 0.4: the camera looks along the view and the
// shot flies along it, so a target 0.59 to the view's right, ten ahead, is
// hit and one 0.61 to the right is not (positions worked out by hand).
TEST_F(MatchFrame, TurnedAndLookingUpTheCameraAndTheShotFollowTheView) {
  struct Case {
    const char* name;
    Vec3 target;
    std::uint32_t hits;
  };
  // The two targets bracket the hit threshold, between 0.59 and 0.61 off the view ray.
  const Case cases[] = {
      {"0.59 to the right", {6.384897f, 5.594180f, -5.164571f}, 1},
      {"0.61 to the right", {6.400194f, 5.594180f, -5.151687f}, 0},
  };
  start_offline();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    round_reset(*g);
    ASSERT_EQ(g->position, START_POSITION);
    g->yaw = 0.7f;
    g->pitch = 0.4f;
    // Every other target is parked far off the shot so that only target 0 can be hit.
    for (TrainingTarget& t : g->targets) t = parked(25, -40);
    g->targets[0] = parked(c.target.x, c.target.z);
    g->targets[0].base_y = g->targets[0].y = c.target.y;
    frame(click());
    const auto& d = rb.draws();
    ASSERT_FALSE(d.empty());
    ASSERT_EQ(d.front().op, DrawOp::UseCamera);
    const Camera3dParams& cam = d.front().camera;
    // The camera target is the eye plus the unit view direction. x = sin 0.7 · cos 0.4 ≈ 0.5934, y
    // = 1.7 + sin 0.4 ≈ 2.0894, and z = 1.5 − cos 0.7 · cos 0.4 ≈ 0.7955, so the eye starts at z
    // 1.5.
    EXPECT_NEAR(cam.target.x, 0.593364f, 1e-5f);
    EXPECT_NEAR(cam.target.y, 2.089418f, 1e-5f);
    EXPECT_NEAR(cam.target.z, 0.795534f, 1e-5f);
    EXPECT_EQ(g->shots, 1u);
    EXPECT_EQ(g->hits, c.hits);
  }
}

// A flick and a click in one frame: the shot follows the view this frame's
// turn gave, not the one the crosshair had a frame earlier.
TEST_F(MatchFrame, AShotInTheFrameOfATurnFollowsTheNewView) {
  struct Case {
    const char* name;
    Vec2 pointer_move;  // logical pixels in the frame of the click
    std::set<Key> held;
    float yaw, pitch;
  };
  // Pointer movement turns 0.1 radian per 100 pixels: 500 right gives yaw 0.5, and 300 down gives
  // pitch -0.3. Left held for one 0.05 s frame gives 0.09.
  const Case cases[] = {
      {"pointer right", {500, 0}, {}, 0.5f, 0},
      {"pointer down", {0, 300}, {}, 0, -0.3f},
      {"Left held", {0, 0}, {Key::Left}, 0.09f, 0},
      {"pointer right and up", {700, -400}, {}, 0.7f, 0.4f},
  };
  const auto target_at = [](Vec3 p) {
    TrainingTarget t = parked(p.x, p.z);
    t.base_y = t.y = p.y;
    return t;
  };
  start_offline();
  rb.set_dt(0.05f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    round_reset(*g);
    const Vec3 eye = g->position;
    // A point ten units along the view for a yaw and pitch, using the direction the camera test
    // expects.
    const auto ten_ahead = [&](float yaw, float pitch) {
      return eye + 10.0f * Vec3{std::sin(yaw) * std::cos(pitch), std::sin(pitch),
                                -std::cos(yaw) * std::cos(pitch)};
    };
    // Where the crosshair was before the turn, and where it is after it.
    const Vec3 before = ten_ahead(0, 0), after = ten_ahead(c.yaw, c.pitch);
    for (TrainingTarget& t : g->targets) t = parked(25, -40);
    g->targets[0] = target_at(before);
    g->targets[1] = target_at(after);
    // A resting frame fixes the pointer at (480, 270) so the click frame's move is measured from
    // it. Yaw and pitch are zeroed afterwards in case that frame turned.
    FrameInput rest;
    rest.pointer = Vec2{480, 270};
    frame(rest);
    g->yaw = g->pitch = 0;
    FrameInput in;
    in.pointer = Vec2{480 + c.pointer_move.x, 270 + c.pointer_move.y};
    in.held = c.held;
    in.clicked = {MouseButton::Left};
    frame(in);
    EXPECT_NEAR(g->yaw, c.yaw, 1e-5f);
    EXPECT_NEAR(g->pitch, c.pitch, 1e-5f);
    EXPECT_EQ(g->hits, 1u);
    // A hit target is respawned at a new z. So target 0 unchanged and target 1 moved shows the
    // shot used the new view.
    EXPECT_EQ(g->targets[0].z, before.z) << "the target at the old crosshair was hit";
    EXPECT_NE(g->targets[1].z, after.z) << "the target at the new crosshair is still there";
  }
}

// Escape in the same frame as W and a click still moves 0.25, fires, hits and takes 0.05 off the
// clock. Only then does the screen become Pause and the cursor get released. Frames on the pause
// screen leave the clock at 59.95.
TEST_F(MatchFrame, EscStillMovesAndFiresInItsFrameThenPauses) {
  start_offline();
  g->targets[0] = parked(0, -8);
  rb.set_dt(0.05f);
  FrameInput in = tapped(Key::Escape);
  in.held.insert(Key::W);
  in.clicked = {MouseButton::Left};
  frame(in);
  EXPECT_EQ(g->screen, Screen::Pause);
  EXPECT_NEAR(g->position.z, START_POSITION.z - 0.25f, 1e-5f);
  EXPECT_EQ(g->shots, 1u);
  EXPECT_EQ(g->hits, 1u);
  EXPECT_NEAR(g->round_time_left, 59.95f, 1e-4f);
  EXPECT_EQ(rb.take_cursor_events(), RELEASE);
  // Paused: the clock stands.
  frames(3);
  EXPECT_NEAR(g->round_time_left, 59.95f, 1e-4f);
}

// With 0.02 s left and dt 0.05 the clock clamps to 0 and the round ends despite the Escape tap.
// That one frame records two release sequences.
TEST_F(MatchFrame, RoundEndsAtZeroEvenInTheFrameEscWasPressed) {
  start_offline();
  rb.set_dt(0.05f);
  frames(1);
  g->round_time_left = 0.02f;
  frame(tapped(Key::Escape));
  EXPECT_EQ(g->round_time_left, 0.0f);
  EXPECT_EQ(g->screen, Screen::RoundEnd);
  std::vector<CursorEvent> twice = RELEASE;
  twice.insert(twice.end(), RELEASE.begin(), RELEASE.end());
  EXPECT_EQ(rb.take_cursor_events(), twice);
}

// At dt 0.05, 1180 frames are 59 s and leave the match running. The next 21 frames pass 60 s, end
// the round with the clock clamped at 0, and release the cursor once.
TEST_F(MatchFrame, RoundLastsSixtySecondsOfMatchFrames) {
  start_offline();
  rb.set_dt(0.05f);
  frames(1180);  // 59 s
  EXPECT_EQ(g->screen, Screen::Match);
  EXPECT_NEAR(g->round_time_left, 1.0f, 1e-3f);
  frames(21);
  EXPECT_EQ(g->screen, Screen::RoundEnd);
  EXPECT_EQ(g->round_time_left, 0.0f);
  EXPECT_EQ(rb.take_cursor_events(), RELEASE);
}

// The chat line in the frame's first step decides whether the body and the
// shot run in the same frame.
struct ChatCase {
  std::string name;
  bool open_before;
  std::vector<Key> tapped;
  bool open_after;
  bool acts;  // the player aims, moves, falls and fires
};

// Each case starts at height 3, moving up at 2, with W, Left and Up held. It also taps 3 and
// Space, clicks and turns the wheel, so any part of the frame that runs shows as a change. After
// the forced height, the online start position is (0, 3, 1.5); hence frozen.
TEST_F(MatchFrame, AnOpenChatLineFreezesAimMovementFallAndFiring) {
  const std::vector<ChatCase> cases = {
      {"T opens the line and freezes that very frame", false, {Key::T}, true, false},
      {"an open line stays open and frozen", true, {}, true, false},
      {"Esc drops the line without pausing; the frame runs", true, {Key::Escape}, false, true},
      {"Enter closes the line; the frame runs", true, {Key::Enter}, false, true},
  };
  start_online();
  for (const ChatCase& c : cases) {
    // joiner_start resets the match for each case; the weapon and chat_open are also cleared at
    // the end of each case.
    joiner_start(*g);
    g->chat_open = c.open_before;
    g->position.y = 3;
    g->vertical_speed = 2;
    FrameInput in = held({Key::W, Key::Left, Key::Up});
    in.tapped = c.tapped;
    in.tapped.push_back(Key::Num3);
    in.tapped.push_back(Key::Space);
    in.clicked = {MouseButton::Left};
    in.wheel = {0, 120};
    frame(in);
    const Vec3 frozen(0, 3, 1.5f);
    EXPECT_EQ(g->chat_open, c.open_after) << c.name;
    EXPECT_EQ(g->screen, Screen::Match) << c.name;
    EXPECT_EQ(g->position != frozen, c.acts) << c.name;
    EXPECT_EQ(g->vertical_speed != 2.0f, c.acts) << c.name;
    EXPECT_EQ(g->yaw != 0.0f, c.acts) << c.name;
    EXPECT_EQ(g->pitch != 0.0f, c.acts) << c.name;
    EXPECT_EQ(g->fov != 70.0f, c.acts) << c.name;
    EXPECT_EQ(g->weapon == 2, c.acts) << c.name;
    EXPECT_EQ(g->shots, c.acts ? 1u : 0u) << c.name;
    // The camera is made either way, at the eye where it ended up.
    ASSERT_EQ(rb.draws().front().op, DrawOp::UseCamera) << c.name;
    EXPECT_EQ(rb.draws().front().camera.position, g->position) << c.name;
    g->weapon = 0;
    g->chat_open = false;
  }
}

// Online the shot passes the target at z -5 and hits p2 at z -10. It scores 100 and broadcasts one
// damage message naming p2, the shooter, 34 and the score. Targets are neither hit nor moved and
// no wire spheres are drawn. elapsed stays the same while the round clock runs.
TEST_F(MatchFrame, OnlineHitSendsDamageAndNoTargetsAreDrawn) {
  start_online();
  g->targets = {parked(0, -5)};
  g->remote_players["p2"] = RemotePlayer{"p2", "Dua", 0, 2.05f, -10, 100, 0};
  const float elapsed = g->elapsed;
  frame(click());
  EXPECT_EQ(g->shots, 1u);
  EXPECT_EQ(g->hits, 1u);
  EXPECT_EQ(g->score, 100u);
  const auto sent = damage_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], damage_message("p2", g->player_id, 34, 100));
  EXPECT_EQ(g->targets[0].z, -5.0f) << "targets are neither shot nor moved online";
  EXPECT_EQ(g->targets[0].x, 0.0f);
  EXPECT_EQ(draws_of(DrawOp::WireSphere).size(), 0u);
  EXPECT_EQ(g->elapsed, elapsed);
  EXPECT_LT(g->round_time_left, 60.0f) << "the round clock runs online too";
}

// Online the other players stand in the arena and the room's list and chat
// sit over the view; offline none of them shows, even with the last room's
// players and chat still kept.
TEST_F(MatchFrame, RoomFiguresListAndChatOnlyOnlineEachInItsCamera) {
  // seen() walks the frame's draws and tracks which camera is active. It counts p2's body box
  // centred at y 0.9 with size 0.75 × 1.5 × 0.5, and its head sphere at 1.85 with 0.32, both at
  // (3, -6). It also counts figures drawn in screen space, the chat panel fill, and which room
  // texts appear under each camera. The list row shows HP 57.5 as 57.
  start_online();
  g->remote_players["p2"] = RemotePlayer{"p2", "Dua", 3, 1.7f, -6, 57.5f, 0};
  g->chat_log.push_back("Dua: halo");
  const Rgba body = rgba8(80, 175, 220, 255);
  const Rgba head = rgba8(235, 198, 155, 255);
  const std::vector<std::string> room_texts = {"PEMAIN ROOM", "Dua  HP 57",
                                               "ROOM CHAT  |  T untuk menulis", "Dua: halo"};
  const Rgba chat_panel = rgba8(8, 17, 33, 225);

  // Where each thing was drawn: before or after the switch to the screen camera.
  struct Seen {
    int body_3d = 0, head_3d = 0, figure_2d = 0, chat_panel = 0;
    std::vector<std::string> texts_3d, texts_2d;
  };
  const auto seen = [&] {
    Seen s;
    bool screen = false;
    for (const DrawCall& d : rb.draws()) {
      if (d.op == DrawOp::UseCamera) screen = false;
      if (d.op == DrawOp::ScreenCamera) screen = true;
      const bool is_body = d.op == DrawOp::Box && d.colour == body;
      const bool is_head = d.op == DrawOp::Sphere && d.colour == head;
      if (screen && (is_body || is_head)) ++s.figure_2d;
      if (!screen && is_body && d.f[0] == 3 && d.f[1] == 0.9f && d.f[2] == -6 && d.f[3] == 0.75f &&
          d.f[4] == 1.5f && d.f[5] == 0.5f)
        ++s.body_3d;
      if (!screen && is_head && d.f[0] == 3 && d.f[1] == 1.85f && d.f[2] == -6 && d.f[3] == 0.32f)
        ++s.head_3d;
      if (d.op == DrawOp::FillRect && d.colour == chat_panel) ++s.chat_panel;
      if (d.op == DrawOp::Text &&
          std::find(room_texts.begin(), room_texts.end(), d.text) != room_texts.end())
        (screen ? s.texts_2d : s.texts_3d).push_back(d.text);
    }
    return s;
  };

  frames(1);
  Seen online = seen();
  EXPECT_EQ(online.body_3d, 1);
  EXPECT_EQ(online.head_3d, 1);
  EXPECT_EQ(online.figure_2d, 0);
  EXPECT_EQ(online.texts_2d, room_texts) << "list, then the chat panel, over the view";
  EXPECT_TRUE(online.texts_3d.empty());
  EXPECT_EQ(online.chat_panel, 1);

  // offline_start leaves remote_players and chat_log filled. So no figures, texts or panel must
  // come from the offline state, not from empty data.
  offline_start(*g);
  ASSERT_FALSE(g->remote_players.empty());
  ASSERT_FALSE(g->chat_log.empty());
  frames(1);
  Seen offline = seen();
  EXPECT_EQ(offline.body_3d + offline.head_3d + offline.figure_2d, 0);
  EXPECT_EQ(offline.texts_2d, std::vector<std::string>{});
  EXPECT_TRUE(offline.texts_3d.empty());
  EXPECT_EQ(offline.chat_panel, 0);
  EXPECT_EQ(draws_of(DrawOp::WireSphere).size(), 6u) << "the training targets instead";
}

// Two others on the line of fire, Tiga in front: Dua keeps sending its state
// every frame, Tiga stops. A second after its last state a click goes through
// Tiga to Dua; when it has been silent for REMOTE_PLAYER_SILENCE its figure
// and its row are gone, and Dua's stay.
TEST_F(MatchFrame, AFigureSilentForASecondIsShotThroughAndGoesAfterTheLimit) {
  // With dt 0.5 every frame is an exact half second, so silence is counted in halves. It is set
  // before start_online so the start frame uses it too.
  rb.set_dt(0.5f);  // the clock in exact halves
  start_online();
  // A state message placing the sender at x 0, height 2.05 and depth z.
  const auto state = [](const char* id, const char* name, float z) {
    return ev::Message{player_state_message(id, name, 0, 2.05f, z, 0, 0, 100, 0)};
  };
  const Rgba body = rgba8(80, 175, 220, 255);
  const auto shown = [&](const std::string& row) {
    int figures = 0, rows = 0;
    for (const DrawCall& d : rb.draws()) {
      if (d.op == DrawOp::Box && d.colour == body) ++figures;
      if (d.op == DrawOp::Text && d.text == row) ++rows;
    }
    return std::pair{figures, rows};
  };

  // p3 at z -6 stands in front of p2 at -12 on the line of fire, so while p3 blocks shots it takes
  // the hit. The last damage argument follows the score: 100, then 200, then 300.
  far.send(state("p3", "Tiga", -6));
  far.send(state("p2", "Dua", -12));
  frame(click());
  ASSERT_EQ(damage_sent(), std::vector<JsonValue>{damage_message("p3", g->player_id, 34, 100)});
  EXPECT_EQ(shown("Tiga  HP 100"), std::pair(2, 1));

  far.send(state("p2", "Dua", -12));
  frame(click());  // Tiga silent for 0.5 s
  ASSERT_EQ(damage_sent(), std::vector<JsonValue>{damage_message("p3", g->player_id, 34, 200)});

  far.send(state("p2", "Dua", -12));
  frame(click());  // for 1 s
  // After a full second of silence p3 is still drawn and listed but no longer blocks, so the third
  // shot damages p2.
  ASSERT_EQ(damage_sent(), std::vector<JsonValue>{damage_message("p2", g->player_id, 34, 300)});
  EXPECT_EQ(g->hits, 3u);
  EXPECT_EQ(shown("Tiga  HP 100"), std::pair(2, 1)) << "still standing, still listed";

  // The number of half-second frames after which p3 has been silent for REMOTE_PLAYER_SILENCE. At
  // k == last p3's figure and row are gone, while p2, sending every frame, stays shown.
  const int last = static_cast<int>(REMOTE_PLAYER_SILENCE / 0.5);
  for (int k = 3; k <= last; ++k) {
    far.send(state("p2", "Dua", -12));
    frames(1);  // Tiga silent for k / 2 s
    EXPECT_EQ(shown("Tiga  HP 100"), k < last ? std::pair(2, 1) : std::pair(1, 0)) << k;
    EXPECT_EQ(shown("Dua  HP 100").second, 1) << k;
  }
  EXPECT_EQ(g->screen, Screen::Match);
  EXPECT_TRUE(g->online);
  EXPECT_EQ(g->peer_names.count("p2"), 1u);
}

// Two offline starts in a row give each target the same phase but a new x.
TEST_F(MatchFrame, EachOfflineRoundGetsNewTargets) {
  frames(1);
  offline_start(*g);
  const std::vector<TrainingTarget> first = g->targets;
  offline_start(*g);
  ASSERT_EQ(g->targets.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(g->targets[i].phase, first[i].phase);
    EXPECT_NE(g->targets[i].x, first[i].x) << i;
  }
}

}  // namespace
}  // namespace qv

// The first-person body: aim, weapon keys, zoom, jumping, walking, bounds and
// the match camera, driven through move_player with hand-made input.
#include "main/movement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace qv {
namespace {

// A float literal for pi, so the yaw cases can name quarter and half turns such as PI / 2 for
// facing +x.
constexpr float PI = 3.14159265358979323846f;

// Pointer motion for a move of dx, dy logical pixels on a 960x540 view:
// the previous position minus the new one, in normalised units.
Vec2 pixels(float dx, float dy) { return Vec2{-dx * 2.0f / 960.0f, -dy * 2.0f / 540.0f}; }

// One row of the single-frame table: setup changes a default GameState, input fills a default
// MoveInput, and the rest is what move_player must leave behind after one step of dt.
struct BodyCase {
  std::string name;
  std::function<void(GameState&)> setup;
  std::function<void(MoveInput&)> input;
  float dt;
  Vec3 position;
  // The expected aim after the frame, in radians, and the expected field of view in degrees.
  float yaw, pitch, fov;
  // The expected look index, which the digit keys set.
  std::uint8_t weapon;
};

// Each row starts from a fresh default body, so the expectations show the defaults: eye height
// 1.7, fov 70, look 0, walking 5 and running 8 units a second, and arrows turning at 1.8 rad/s
// (0.09 in 0.05 s).
TEST(MovePlayer, OneFrameOfInput) {
  // The spawn point is the expected position for every row whose input does not walk; the walking
  // rows imply it is {0, 1.7, 1.5}.
  const Vec3 start = START_POSITION;
  // A setup that keeps every default.
  auto none = [](GameState&) {};
  const std::vector<BodyCase> cases = {
      {"no input stands still on the floor", none, [](MoveInput&) {}, 0.05f, start, 0, 0, 70, 0},
      {"pointer 100 px right turns right by 0.1", none,
       [](MoveInput& in) { in.pointer_motion = pixels(100, 0); }, 0.05f, start, 0.1f, 0, 70, 0},
      {"pointer 100 px down looks down by 0.1", none,
       [](MoveInput& in) { in.pointer_motion = pixels(0, 100); }, 0.05f, start, 0, -0.1f, 70, 0},
      {"mouse aim ignores the frame time", none,
       [](MoveInput& in) { in.pointer_motion = pixels(100, 0); }, 0.001f, start, 0.1f, 0, 70, 0},
      {"pitch stops at +1.25 from the mouse", none,
       [](MoveInput& in) { in.pointer_motion = pixels(0, -5000); }, 0.05f, start, 0, 1.25f, 70, 0},
      {"pitch stops at -1.25 from the arrows", [](GameState& g) { g.pitch = -1.2f; },
       [](MoveInput& in) { in.down = true; }, 0.05f, start, 0, -1.25f, 70, 0},
      {"Left turns like the pointer going right", none, [](MoveInput& in) { in.left = true; },
       0.05f, start, 0.09f, 0, 70, 0},
      {"Right turns the other way", none, [](MoveInput& in) { in.right = true; }, 0.05f, start,
       -0.09f, 0, 70, 0},
      {"Up looks up", none, [](MoveInput& in) { in.up = true; }, 0.05f, start, 0, 0.09f, 70, 0},
      {"opposite arrows cancel", none,
       [](MoveInput& in) { in.left = in.right = in.up = in.down = true; }, 0.05f, start, 0, 0, 70,
       0},
      {"yaw is never wrapped", [](GameState& g) { g.yaw = 100; },
       [](MoveInput& in) { in.left = true; }, 0.05f, start, 100.09f, 0, 70, 0},
      {"a notch away zooms in to 45", none, [](MoveInput& in) { in.wheel = 120; }, 0.05f, start, 0,
       0, 45, 0},
      {"a notch toward zooms out to 90", none, [](MoveInput& in) { in.wheel = -120; }, 0.05f, start,
       0, 0, 90, 0},
      {"a small wheel step zooms by 2 degrees a unit", none, [](MoveInput& in) { in.wheel = 3; },
       0.05f, start, 0, 0, 64, 0},
      {"key 3 picks look 2", none, [](MoveInput& in) { in.weapon_key[2] = true; }, 0.05f, start, 0,
       0, 70, 2},
      {"the lowest digit tapped wins", [](GameState& g) { g.weapon = 0; },
       [](MoveInput& in) { in.weapon_key[1] = in.weapon_key[2] = true; }, 0.05f, start, 0, 0, 70,
       1},
      {"no digit keeps the look", [](GameState& g) { g.weapon = 2; }, [](MoveInput&) {}, 0.05f,
       start, 0, 0, 70, 2},
      {"W walks along -z at 5",
       none,
       [](MoveInput& in) { in.forward = true; },
       0.05f,
       {0, 1.7f, 1.25f},
       0,
       0,
       70,
       0},
      {"S walks back",
       none,
       [](MoveInput& in) { in.back = true; },
       0.05f,
       {0, 1.7f, 1.75f},
       0,
       0,
       70,
       0},
      {"D strafes right",
       none,
       [](MoveInput& in) { in.strafe_right = true; },
       0.05f,
       {0.25f, 1.7f, 1.5f},
       0,
       0,
       70,
       0},
      {"A strafes left",
       none,
       [](MoveInput& in) { in.strafe_left = true; },
       0.05f,
       {-0.25f, 1.7f, 1.5f},
       0,
       0,
       70,
       0},
      {"Shift runs at 8",
       none,
       [](MoveInput& in) {
         // Running forward moves 8 × 0.05 = 0.4 along -z, so z goes from 1.5 to 1.1.
         in.forward = true;
         in.run = true;
       },
       0.05f,
       {0, 1.7f, 1.1f},
       0,
       0,
       70,
       0},
      {"W with S gives no movement", none,
       [](MoveInput& in) { in.forward = in.back = in.strafe_left = in.strafe_right = true; }, 0.05f,
       start, 0, 0, 70, 0},
      {"W facing +x walks along +x",
       [](GameState& g) { g.yaw = PI / 2; },
       [](MoveInput& in) { in.forward = true; },
       0.05f,
       {0.25f, 1.7f, 1.5f},
       PI / 2,
       0,
       70,
       0},
      // Facing +x the sine is 1 and the cosine 0: the strafes move along z,
      // where a wrong sign of the sine shows.
      {"S facing +x walks along -x",
       [](GameState& g) { g.yaw = PI / 2; },
       [](MoveInput& in) { in.back = true; },
       0.05f,
       {-0.25f, 1.7f, 1.5f},
       PI / 2,
       0,
       70,
       0},
      {"D facing +x strafes along +z",
       [](GameState& g) { g.yaw = PI / 2; },
       [](MoveInput& in) { in.strafe_right = true; },
       0.05f,
       {0, 1.7f, 1.75f},
       PI / 2,
       0,
       70,
       0},
      {"A facing +x strafes along -z",
       [](GameState& g) { g.yaw = PI / 2; },
       [](MoveInput& in) { in.strafe_left = true; },
       0.05f,
       {0, 1.7f, 1.25f},
       PI / 2,
       0,
       70,
       0},
      // Off the axes both the sine and the cosine of the yaw show.
      {"W turned 0.7 and looking up 0.4 walks level along the view",
       [](GameState& g) {
         // At yaw 0.7 the step is 0.25 × (sin 0.7, -cos 0.7) = (0.161054, -0.191211), giving z
         // 1.308789; the pitch of 0.4 does not shorten it.
         g.yaw = 0.7f;
         g.pitch = 0.4f;
       },
       [](MoveInput& in) { in.forward = true; },
       0.05f,
       {0.161054f, 1.7f, 1.308789f},
       0.7f,
       0.4f,
       70,
       0},
      {"W with D running turned 0.7 goes 0.4 along the diagonal",
       [](GameState& g) { g.yaw = 0.7f; },
       [](MoveInput& in) {
         // Forward plus right is normalised before scaling: 0.4 × (sin 0.7 + cos 0.7) / √2 =
         // 0.398542 in x and 0.4 × (sin 0.7 - cos 0.7) / √2 = -0.034118 in z.
         in.forward = in.strafe_right = true;
         in.run = true;
       },
       0.05f,
       {0.398542f, 1.7f, 1.465882f},
       0.7f,
       0,
       70,
       0},
      {"S with A turned 0.7 is the opposite diagonal",
       [](GameState& g) { g.yaw = 0.7f; },
       [](MoveInput& in) { in.back = in.strafe_left = true; },
       0.05f,
       {-0.249089f, 1.7f, 1.521324f},
       0.7f,
       0,
       70,
       0},
      {"walking ignores the pitch",
       [](GameState& g) { g.pitch = 1.2f; },
       [](MoveInput& in) { in.forward = true; },
       0.05f,
       {0, 1.7f, 1.25f},
       0,
       1.2f,
       70,
       0},
      {"x held at exactly 30",
       [](GameState& g) { g.position.x = 29.9f; },
       [](MoveInput& in) { in.strafe_right = true; },
       0.05f,
       {30, 1.7f, 1.5f},
       0,
       0,
       70,
       0},
      {"x held at exactly -30",
       [](GameState& g) { g.position.x = -29.9f; },
       [](MoveInput& in) { in.strafe_left = true; },
       0.05f,
       {-30, 1.7f, 1.5f},
       0,
       0,
       70,
       0},
      {"z held at exactly 10",
       [](GameState& g) { g.position.z = 9.9f; },
       [](MoveInput& in) { in.back = true; },
       0.05f,
       {0, 1.7f, 10},
       0,
       0,
       70,
       0},
      {"z held at exactly -56",
       [](GameState& g) { g.position.z = -55.9f; },
       [](MoveInput& in) { in.forward = true; },
       0.05f,
       {0, 1.7f, -56},
       0,
       0,
       70,
       0},
      {"a position outside is brought back without input",
       [](GameState& g) {
         // Both coordinates start outside, so x is clamped to the +30 edge and z to the -56 edge
         // with no input at all.
         g.position = {40, 1.7f, -70};
       },
       [](MoveInput&) {},
       0.05f,
       {30, 1.7f, -56},
       0,
       0,
       70,
       0},
  };
  // A new GameState and MoveInput for each row keeps one case's state from leaking into the next.
  for (const BodyCase& c : cases) {
    GameState g;
    c.setup(g);
    MoveInput in;
    c.input(in);
    move_player(g, in, c.dt);
    // Positions and angles get a 1e-5 margin for the trigonometry, while fov and the look index
    // must match exactly.
    EXPECT_NEAR(g.position.x, c.position.x, 1e-5f) << c.name;
    EXPECT_NEAR(g.position.y, c.position.y, 1e-5f) << c.name;
    EXPECT_NEAR(g.position.z, c.position.z, 1e-5f) << c.name;
    EXPECT_NEAR(g.yaw, c.yaw, 1e-5f) << c.name;
    EXPECT_NEAR(g.pitch, c.pitch, 1e-5f) << c.name;
    EXPECT_FLOAT_EQ(g.fov, c.fov) << c.name;
    EXPECT_EQ(g.weapon, c.weapon) << c.name;
  }
}

// Starting 0.01 inside the corner and running the diagonal for five frames pushes well past both
// edges; EXPECT_EQ demands the clamp lands exactly on 30 and 10, not a rounding step beyond.
TEST(MovePlayer, BoundsAreExactAfterAnyWalk) {
  GameState g;
  g.position = {29.99f, 1.7f, 9.99f};
  MoveInput in;
  in.strafe_right = in.back = true;
  in.run = true;
  for (int i = 0; i < 5; ++i) move_player(g, in, 0.05f);
  EXPECT_EQ(g.position.x, 30.0f);
  EXPECT_EQ(g.position.z, 10.0f);
}

// For both paces, W with D covers exactly one straight step (0.25 or 0.4), and at yaw 0 the step
// splits evenly between +x and -z.
TEST(MovePlayer, DiagonalIsNoFasterThanStraight) {
  for (bool run : {false, true}) {
    GameState g;
    MoveInput in;
    in.forward = in.strafe_right = true;
    in.run = run;
    move_player(g, in, 0.05f);
    const float dx = g.position.x - START_POSITION.x;
    const float dz = g.position.z - START_POSITION.z;
    EXPECT_NEAR(std::sqrt(dx * dx + dz * dz), (run ? 8.0f : 5.0f) * 0.05f, 1e-5f);
    EXPECT_NEAR(dx, -dz, 1e-6f) << "along the diagonal";
  }
}

// Twenty frames of 0.05 s make one second, so the arrow turn rate must be 1.8 rad/s however the
// time is sliced.
TEST(MovePlayer, HoldingLeftForOneSecondTurnsBy1Point8) {
  GameState g;
  MoveInput in;
  in.left = true;
  for (int i = 0; i < 20; ++i) move_player(g, in, 0.05f);
  EXPECT_NEAR(g.yaw, 1.8f, 1e-5f);
}

// A jump launches at 6.7 up against a gravity of 18, stepped once per 1/60 s frame.
TEST(MovePlayer, AJumpRisesFallsAndLandsOnTheFloor) {
  GameState g;
  MoveInput jump;
  jump.jump = true;
  const float dt = 1.0f / 60.0f;
  move_player(g, jump, dt);
  // Gravity is already applied on the launch frame, and the position then moves by the updated
  // speed.
  EXPECT_FLOAT_EQ(g.vertical_speed, 6.7f - 18.0f * dt);
  EXPECT_FLOAT_EQ(g.position.y, 1.7f + g.vertical_speed * dt);

  // In the air Space does nothing.
  const float speed_before = g.vertical_speed;
  // Holding Space while airborne must not launch again: the speed only loses another 18 × dt.
  move_player(g, jump, dt);
  EXPECT_FLOAT_EQ(g.vertical_speed, speed_before - 18.0f * dt);

  // The two frames already stepped are counted, and the 200-frame cap stops the loop if the body
  // never comes down.
  float peak = g.position.y;
  int frames = 2;
  while (g.position.y > 1.7f && frames < 200) {
    move_player(g, MoveInput{}, dt);
    peak = std::max(peak, g.position.y);
    ++frames;
  }
  // Up at 6.7 against 18 of gravity: about 1.25 up, 0.74 s in the air.
  EXPECT_NEAR(peak, 1.7f + 6.7f * 6.7f / 36.0f, 0.06f);
  // Peak height is v² / 2g = 44.89 / 36 ≈ 1.25 above the eye, and flight time is 2v / g ≈ 0.744 s,
  // each allowed about a frame of slack.
  EXPECT_NEAR(frames * dt, 2 * 6.7f / 18.0f, 2 * dt);
  // Landing snaps exactly to eye height 1.7 and stops all vertical motion.
  EXPECT_EQ(g.position.y, 1.7f);
  EXPECT_EQ(g.vertical_speed, 0.0f);
}

// Three units up with no vertical speed, one frame still walks the full 0.25 along -z while
// gravity starts the fall.
TEST(MovePlayer, WalkingWorksInTheAir) {
  GameState g;
  g.position.y = 3;
  MoveInput in;
  in.forward = true;
  move_player(g, in, 0.05f);
  EXPECT_NEAR(g.position.z, 1.25f, 1e-5f);
  EXPECT_LT(g.position.y, 3.0f);
}

// A yaw and pitch with the unit vector view_direction must return for them.
struct DirectionCase {
  float yaw, pitch;
  Vec3 expected;
};

// The expectations follow (sin yaw · cos pitch, sin pitch, -cos yaw · cos pitch); for example, at
// 0.7 and 0.4 that gives x = 0.644218 × 0.921061 = 0.593364.
TEST(ViewDirection, FollowsYawAndPitch) {
  const std::vector<DirectionCase> cases = {
      {0, 0, {0, 0, -1}},
      {PI / 2, 0, {1, 0, 0}},
      {-PI / 2, 0, {-1, 0, 0}},
      {PI, 0, {0, 0, 1}},
      {0, 1.25f, {0, std::sin(1.25f), -std::cos(1.25f)}},
      {4 * PI + PI / 2, 0, {1, 0, 0}},  // unwrapped yaw
      // Turned and looking up at once: the pitch shortens the level part.
      {0.7f, 0.4f, {0.593364f, 0.389418f, -0.704466f}},
      {-0.7f, -0.4f, {-0.593364f, -0.389418f, -0.704466f}},
  };
  // Beyond matching each component, every result must have length 1 within 1e-6.
  for (const DirectionCase& c : cases) {
    const Vec3 f = view_direction(c.yaw, c.pitch);
    EXPECT_NEAR(f.x, c.expected.x, 1e-5f) << c.yaw << " " << c.pitch;
    EXPECT_NEAR(f.y, c.expected.y, 1e-5f) << c.yaw << " " << c.pitch;
    EXPECT_NEAR(f.z, c.expected.z, 1e-5f) << c.yaw << " " << c.pitch;
    EXPECT_NEAR(std::sqrt(f.x * f.x + f.y * f.y + f.z * f.z), 1.0f, 1e-6f);
  }
}

// At yaw PI / 2 the view is +x, so the target is the eye plus one unit: (3, 3, -4).
TEST(MatchCamera, SitsAtTheEyeLookingOneUnitAhead) {
  GameState g;
  g.position = {2, 3, -4};
  g.yaw = PI / 2;
  g.fov = 45;
  const Camera3dParams cam = match_camera(g);
  EXPECT_EQ(cam.position, g.position);
  EXPECT_NEAR(cam.target.x, 3, 1e-5f);
  EXPECT_NEAR(cam.target.y, 3, 1e-5f);
  EXPECT_NEAR(cam.target.z, -4, 1e-5f);
  EXPECT_EQ(cam.up, Vec3(0, 1, 0));
  // The camera takes its vertical fov in radians, so 45 degrees becomes about 0.785398.
  EXPECT_FLOAT_EQ(cam.fovy, 45 * PI / 180);
  // No aspect is set, leaving it unspecified.
  EXPECT_FALSE(cam.aspect.has_value());
  EXPECT_FLOAT_EQ(cam.near_plane, 0.01f);
  EXPECT_FLOAT_EQ(cam.far_plane, 10000);
}

// The target is the eye plus the unit view vector for yaw 0.7 and pitch 0.4, the same vector the
// direction cases check.
TEST(MatchCamera, TurnedAndLookingUpItsTargetIsOneUnitAlongTheView) {
  GameState g;
  g.position = {2, 3, -4};
  g.yaw = 0.7f;
  g.pitch = 0.4f;
  const Camera3dParams cam = match_camera(g);
  EXPECT_EQ(cam.position, g.position);
  EXPECT_NEAR(cam.target.x, 2.593364f, 1e-5f);
  EXPECT_NEAR(cam.target.y, 3.389418f, 1e-5f);
  EXPECT_NEAR(cam.target.z, -4.704466f, 1e-5f);
  EXPECT_EQ(cam.up, Vec3(0, 1, 0)) << "the world's up, not the view's";
}

}  // namespace
}  // namespace qv

#include "main/movement.hpp"

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>

#include "platform/window.hpp"

namespace qv {

namespace {

constexpr float kMouseTurn = 0.001f;  // radians per logical pixel
constexpr float kArrowTurn = 1.8f;    // radians per second
constexpr float kPitchLimit = 1.25f;
constexpr float kZoomPerWheelUnit = 2.0f;
constexpr float kFovMin = 45.0f;
constexpr float kFovMax = 90.0f;
constexpr float kJumpSpeed = 6.7f;
constexpr float kGravity = 18.0f;
constexpr float kEyeHeight = 1.7f;
constexpr float kWalkSpeed = 5.0f;
constexpr float kRunSpeed = 8.0f;
constexpr float kMinX = -30.0f, kMaxX = 30.0f;
constexpr float kMinZ = -56.0f, kMaxZ = 10.0f;
constexpr float kPi = 3.14159265358979323846f;

float clamp_pitch(float p) { return std::clamp(p, -kPitchLimit, kPitchLimit); }

void mouse_aim(GameState& g, const MoveInput& in) {
  g.yaw += in.pointer_motion.x * (in.view_size.x / 2.0f) * -kMouseTurn;
  g.pitch = clamp_pitch(g.pitch + in.pointer_motion.y * (in.view_size.y / 2.0f) * kMouseTurn);
}

void weapon_keys(GameState& g, const MoveInput& in) {
  for (std::uint8_t i = 0; i < 3; ++i) {
    if (in.weapon_key[i]) {
      g.weapon = i;
      return;
    }
  }
}

void arrow_keys(GameState& g, const MoveInput& in, float dt) {
  const float r = kArrowTurn * dt;
  if (in.left) g.yaw += r;
  if (in.right) g.yaw -= r;
  if (in.up) g.pitch = clamp_pitch(g.pitch + r);
  if (in.down) g.pitch = clamp_pitch(g.pitch - r);
}

void wheel_zoom(GameState& g, const MoveInput& in) {
  g.fov = std::clamp(g.fov - kZoomPerWheelUnit * in.wheel, kFovMin, kFovMax);
}

void jump_and_gravity(GameState& g, const MoveInput& in, float dt) {
  // Only from the floor: Space in the air does nothing.
  if (in.jump && g.position.y <= kEyeHeight) g.vertical_speed = kJumpSpeed;
  g.vertical_speed -= kGravity * dt;
  g.position.y += g.vertical_speed * dt;
  if (g.position.y <= kEyeHeight) {
    g.position.y = kEyeHeight;
    g.vertical_speed = 0;
  }
}

void walk(GameState& g, const MoveInput& in, float dt) {
  const float s = std::sin(g.yaw);
  const float c = std::cos(g.yaw);
  float mx = 0, mz = 0;
  if (in.forward) {
    mx += s;
    mz -= c;
  }
  if (in.back) {
    mx -= s;
    mz += c;
  }
  if (in.strafe_right) {
    mx += c;
    mz += s;
  }
  if (in.strafe_left) {
    mx -= c;
    mz -= s;
  }
  const float len2 = mx * mx + mz * mz;
  if (!(len2 > 0)) return;
  // Normalised so that diagonals are no faster than straight lines.
  const float len = std::sqrt(len2);
  const float speed = in.run ? kRunSpeed : kWalkSpeed;
  g.position.x += speed * (mx / len) * dt;
  g.position.z += speed * (mz / len) * dt;
}

void clamp_to_play_area(GameState& g) {
  g.position.x = std::clamp(g.position.x, kMinX, kMaxX);
  g.position.z = std::clamp(g.position.z, kMinZ, kMaxZ);
}

}  // namespace

MoveInput read_move_input() {
  MoveInput in;
  in.pointer_motion = win_pointer_motion();
  in.view_size = win_view_size();
  in.weapon_key[0] = win_key_tapped(Key::Num1);
  in.weapon_key[1] = win_key_tapped(Key::Num2);
  in.weapon_key[2] = win_key_tapped(Key::Num3);
  in.left = win_key_held(Key::Left);
  in.right = win_key_held(Key::Right);
  in.up = win_key_held(Key::Up);
  in.down = win_key_held(Key::Down);
  in.wheel = win_wheel().y;
  in.jump = win_key_tapped(Key::Space);
  in.forward = win_key_held(Key::W);
  in.back = win_key_held(Key::S);
  in.strafe_left = win_key_held(Key::A);
  in.strafe_right = win_key_held(Key::D);
  in.run = win_key_held(Key::LeftShift) || win_key_held(Key::RightShift);
  return in;
}

void move_player(GameState& g, const MoveInput& in, float dt) {
  mouse_aim(g, in);
  weapon_keys(g, in);
  arrow_keys(g, in, dt);
  wheel_zoom(g, in);
  jump_and_gravity(g, in, dt);
  walk(g, in, dt);
  clamp_to_play_area(g);
}

Vec3 view_direction(float yaw, float pitch) {
  const float cp = std::cos(pitch);
  return glm::normalize(Vec3{std::sin(yaw) * cp, std::sin(pitch), -std::cos(yaw) * cp});
}

Camera3dParams match_camera(const GameState& g) {
  Camera3dParams cam;
  cam.position = g.position;
  cam.target = g.position + view_direction(g.yaw, g.pitch);
  cam.up = Vec3{0, 1, 0};
  cam.fovy = g.fov * kPi / 180.0f;
  cam.aspect = std::nullopt;
  cam.near_plane = 0.01f;
  cam.far_plane = 10000.0f;
  return cam;
}

}  // namespace qv

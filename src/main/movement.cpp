/*
 * Turns one frame's keyboard, mouse and wheel input into the player's aim, weapon, field of view
 * and position, then builds the camera from that state. read_move_input samples the window layer
 * once per frame. move_player applies the steps to the shared GameState in a fixed order, so
 * walking already uses this frame's yaw. match_camera reads the result for drawing.
 */
#include "main/movement.hpp"

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>

#include "platform/window.hpp"

namespace qv {

namespace {

constexpr float MOUSE_TURN = 0.001f;  // radians per logical pixel
constexpr float ARROW_TURN = 1.8f;    // radians per second
// Pitch stays within ±1.25 radians, short of looking straight up or down.
constexpr float PITCH_LIMIT = 1.25f;
constexpr float ZOOM_PER_WHEEL_UNIT = 2.0f;
constexpr float FOV_MIN = 45.0f;
constexpr float FOV_MAX = 90.0f;
constexpr float JUMP_SPEED = 6.7f;
constexpr float GRAVITY = 18.0f;
constexpr float EYE_HEIGHT = 1.7f;
constexpr float WALK_SPEED = 5.0f;
constexpr float RUN_SPEED = 8.0f;
constexpr float MIN_X = -30.0f, MAX_X = 30.0f;
constexpr float MIN_Z = -56.0f, MAX_Z = 10.0f;
constexpr float PI = 3.14159265358979323846f;

float clamp_pitch(float p) { return std::clamp(p, -PITCH_LIMIT, PITCH_LIMIT); }

// Motion times half the view size gives logical pixels: 0.1 across a 960-wide view is 48 pixels,
// so yaw drops by 0.048 radians. Positive x lowers yaw as the right arrow does, and positive y
// raises pitch as the up arrow does.
void mouse_aim(GameState& g, const MoveInput& in) {
  g.yaw += in.pointer_motion.x * (in.view_size.x / 2.0f) * -MOUSE_TURN;
  g.pitch = clamp_pitch(g.pitch + in.pointer_motion.y * (in.view_size.y / 2.0f) * MOUSE_TURN);
}

void weapon_keys(GameState& g, const MoveInput& in) {
  // When several number keys are tapped in one frame, the lowest one wins.
  for (std::uint8_t i = 0; i < 3; ++i) {
    if (in.weapon_key[i]) {
      g.weapon = i;
      return;
    }
  }
}

void arrow_keys(GameState& g, const MoveInput& in, float dt) {
  // At dt ≈ 1/60 this is about 0.03 radians a frame; opposite arrows cancel each other.
  const float r = ARROW_TURN * dt;
  if (in.left) g.yaw += r;
  if (in.right) g.yaw -= r;
  if (in.up) g.pitch = clamp_pitch(g.pitch + r);
  if (in.down) g.pitch = clamp_pitch(g.pitch - r);
}

void wheel_zoom(GameState& g, const MoveInput& in) {
  g.fov = std::clamp(g.fov - ZOOM_PER_WHEEL_UNIT * in.wheel, FOV_MIN, FOV_MAX);
}

void jump_and_gravity(GameState& g, const MoveInput& in, float dt) {
  // Only from the floor: Space in the air does nothing.
  if (in.jump && g.position.y <= EYE_HEIGHT) g.vertical_speed = JUMP_SPEED;
  // Speed changes before position, so a jump at dt = 1/60 first drops 6.7 to 6.4 and rises about
  // 0.107; the arc peaks near 6.7²/(2·18) ≈ 1.25 above eye height. On the floor, gravity pulls
  // speed below zero every frame and the clamp resets it to 0.
  g.vertical_speed -= GRAVITY * dt;
  g.position.y += g.vertical_speed * dt;
  if (g.position.y <= EYE_HEIGHT) {
    g.position.y = EYE_HEIGHT;
    g.vertical_speed = 0;
  }
}

void walk(GameState& g, const MoveInput& in, float dt) {
  // Forward is (sin yaw, −cos yaw), the flat part of view_direction; strafing right uses that
  // vector turned a quarter turn.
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
  // This also stops on NaN. With W and D at yaw 0 the sum is (1, −1) with length √2, so each axis
  // moves speed/√2·dt.
  if (!(len2 > 0)) return;
  // Normalised so that diagonals are no faster than straight lines.
  const float len = std::sqrt(len2);
  const float speed = in.run ? RUN_SPEED : WALK_SPEED;
  g.position.x += speed * (mx / len) * dt;
  g.position.z += speed * (mz / len) * dt;
}

void clamp_to_play_area(GameState& g) {
  g.position.x = std::clamp(g.position.x, MIN_X, MAX_X);
  g.position.z = std::clamp(g.position.z, MIN_Z, MAX_Z);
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
  // At yaw 0 and pitch 0 the direction is (0, 0, −1).
  return glm::normalize(Vec3{std::sin(yaw) * cp, std::sin(pitch), -std::cos(yaw) * cp});
}

Camera3dParams match_camera(const GameState& g) {
  Camera3dParams cam;
  cam.position = g.position;
  cam.target = g.position + view_direction(g.yaw, g.pitch);
  cam.up = Vec3{0, 1, 0};
  cam.fovy = g.fov * PI / 180.0f;
  cam.aspect = std::nullopt;
  cam.near_plane = 0.01f;
  cam.far_plane = 10000.0f;
  return cam;
}

}  // namespace qv

// First-person body of the match: aiming, weapon choice, zoom, jumping,
// walking inside the play area, and the camera built from all of it.
#pragma once

#include "main/game_state.hpp"
#include "platform/types.hpp"

namespace qv {

// The input the body reads in one match frame.
struct MoveInput {
  Vec2 pointer_motion{0, 0};  // normalised view units, as win_pointer_motion gives it
  Vec2 view_size{960, 540};   // logical pixels
  bool weapon_key[3] = {false, false, false};                  // 1, 2, 3 tapped
  bool left = false, right = false, up = false, down = false;  // arrows held
  float wheel = 0;    // raw vertical wheel delta, 120 per notch
  bool jump = false;  // Space tapped
  bool forward = false, back = false, strafe_left = false, strafe_right = false;  // W S A D held
  bool run = false;  // either Shift held
};

// This frame's input from the window layer.
MoveInput read_move_input();

// Aim, weapon keys, arrows, zoom, jump and gravity, walking and the play-area
// clamp, in that order. dt is the frame's clamped time step.
void move_player(GameState& g, const MoveInput& in, float dt);

// Unit view direction for the given angles.
Vec3 view_direction(float yaw, float pitch);

// The match camera at the player's eye, looking along view_direction.
Camera3dParams match_camera(const GameState& g);

}  // namespace qv

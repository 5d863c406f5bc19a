// The weapon held at the lower right of the match view. Every shape is placed
// in the camera's own frame: a to the right, b up, c forward.
#pragma once

#include <span>

#include "main/game_state.hpp"
#include "platform/types.hpp"

namespace qv {

// The weapon look and its muzzle flash in front of the match camera; look 2
// rewrites the weapon mesh's positions from its base positions.
void draw_view_model(GameState& g, const Camera3dParams& camera);

struct CameraAxes {
  Vec3 right;
  Vec3 up;
  Vec3 forward;
};

// Right, up and forward of a camera, each of unit length.
CameraAxes camera_axes(const Camera3dParams& camera);

// One flat-shaded box: 24 vertices, 36 indices, a fixed shade per face.
MeshData view_box_mesh(const Camera3dParams& camera, Vec3 centre, Vec3 size, Rgba colour,
                       Vec3 recoil);
void draw_view_box(const Camera3dParams& camera, Vec3 centre, Vec3 size, Rgba colour, Vec3 recoil);
// Glow and core spheres; nothing once the intensity has fallen to 0.
void draw_muzzle_flash(const Camera3dParams& camera, Vec3 offset, float intensity, Rgba colour);

// Moves the weapon mesh's vertices to their base positions in front of the
// camera, raised by 0.12 k and pulled back by 0.1 k.
void place_sniper_mesh(MeshData& mesh, std::span<const Vec3> base_positions,
                       const Camera3dParams& camera, float k);

}  // namespace qv

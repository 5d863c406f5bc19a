/*
 * Draws the 3D arena and the menu's backdrop with immediate drawing calls. draw_arena lays down a
 * shared floor, grid and three walls, adds the content for map_id, and ends with a moving light
 * bar. draw_figure builds a bobbing figure from boxes and a sphere. draw_menu_backdrop sets its
 * own camera, draws the arena and two figures, and then switches to the screen camera to veil the
 * whole view.
 */
#include "main/arena.hpp"

#include <cmath>
#include <numbers>

#include "platform/gfx.hpp"
#include "platform/window.hpp"

namespace qv {

void draw_arena(std::uint8_t map_id, float t, const std::vector<MeshData>& kit_meshes) {
  g3d_box({0, -0.12f, -23}, {64, 0.24f, 70}, rgba8(43, 48, 57));
  const Rgba grid = rgba8(65, 72, 81);
  // One grid line per unit: 65 lines run along z at x -32 to 32, and 71 run across at z -58 to 12,
  // all lifted to y 0.015.
  for (int x = -32; x <= 32; ++x) {
    const auto fx = static_cast<float>(x);
    g3d_segment({fx, 0.015f, 12}, {fx, 0.015f, -58}, grid);
  }
  for (int z = -58; z <= 12; ++z) {
    const auto fz = static_cast<float>(z);
    g3d_segment({-32, 0.015f, fz}, {32, 0.015f, fz}, grid);
  }
  const Rgba wall = rgba8(31, 39, 48);
  g3d_box({0, 4.5f, -58.2f}, {64, 9, 0.4f}, wall);
  g3d_box({-32.2f, 4.5f, -23}, {0.4f, 9, 70}, wall);
  g3d_box({32.2f, 4.5f, -23}, {0.4f, 9, 70}, wall);

  // Map 1 draws the loaded kit meshes, map 2 four roofed huts at x ±19 with two low barriers, and
  // map 3 four capped pillars with two barriers; any other id leaves the bare floor and walls.
  switch (map_id) {
    case 1:
      for (const MeshData& m : kit_meshes) g3d_mesh(m);
      break;
    case 2:
      for (float x : {-19.0f, 19.0f}) {
        for (float z : {-21.0f, -42.0f}) {
          g3d_box({x, 1.35f, z}, {4, 2.7f, 3}, rgba8(91, 91, 96));
          g3d_box({x, 2.78f, z}, {4.4f, 0.16f, 3.4f}, rgba8(138, 82, 71));
        }
      }
      for (float z : {-29.0f, -49.0f}) g3d_box({0, 0.5f, z}, {15, 1, 2}, rgba8(78, 82, 89));
      break;
    case 3: {
      const float spots[4][2] = {{-22, -24}, {22, -24}, {-22, -49}, {22, -49}};
      for (const auto& s : spots) {
        g3d_box({s[0], 2.4f, s[1]}, {2, 4.8f, 2}, rgba8(69, 78, 91));
        g3d_box({s[0], 4.9f, s[1]}, {2.3f, 0.12f, 2.3f}, rgba8(92, 128, 147));
      }
      for (float z : {-31.0f, -43.0f}) g3d_box({0, 0.65f, z}, {12, 1.3f, 1}, rgba8(57, 67, 82));
      break;
    }
    default:
      break;
  }
  // The bar's x swings between -28 and 28, with a period of about 15.7 seconds (2π / 0.4).
  g3d_box({28.0f * std::sin(0.4f * t), 8.7f, -23}, {3, 0.08f, 1}, rgba8(75, 186, 212));
}

void draw_figure(Vec3 p, Rgba body_colour, float t) {
  // Every part adds this offset, so the whole figure bobs 0.035 up and down about p.y.
  const float b = p.y + 0.035f * std::sin(0.9f * t);
  const Rgba limb = rgba8(28, 35, 48);
  const Rgba arm = rgba8(43, 57, 76);
  g3d_box({p.x, 0.88f + b, p.z}, {0.66f, 0.82f, 0.38f}, rgba8(35, 49, 67));
  g3d_box({p.x, 0.92f + b, p.z + 0.205f}, {0.38f, 0.13f, 0.035f}, body_colour);
  g3d_box({p.x - 0.2f, 0.31f + b, p.z}, {0.22f, 0.58f, 0.29f}, limb);
  g3d_box({p.x + 0.2f, 0.31f + b, p.z}, {0.22f, 0.58f, 0.29f}, limb);
  g3d_box({p.x - 0.43f, 0.88f + b, p.z}, {0.2f, 0.68f, 0.29f}, arm);
  g3d_box({p.x + 0.43f, 0.88f + b, p.z}, {0.2f, 0.68f, 0.29f}, arm);
  g3d_sphere({p.x, 1.53f + b, p.z}, 0.29f, 16, 16, rgba8(211, 166, 132));
  g3d_box({p.x, 1.78f + b, p.z - 0.015f}, {0.58f, 0.14f, 0.52f}, rgba8(25, 32, 46));
}

void draw_menu_backdrop(float t, std::uint8_t map_id, const std::vector<MeshData>& kit_meshes) {
  Camera3dParams cam;
  cam.position = {0, 3.8f, 10};
  cam.target = {0, 1.7f, -7};
  cam.up = {0, 1, 0};
  cam.fovy = 62.0f * std::numbers::pi_v<float> / 180.0f;
  cam.aspect = std::nullopt;
  cam.near_plane = 0.01f;
  cam.far_plane = 10000.0f;
  g3d_use_camera(cam);
  draw_arena(map_id, t, kit_meshes);
  draw_figure({-2.2f, 0, -1.5f}, rgba8(64, 224, 210), t);
  // Passing t + 1 keeps the second figure's bob out of step with the first's.
  draw_figure({2.1f, 0, -3.2f}, rgba8(255, 178, 85), t + 1);
  g3d_screen_camera();
  const Vec2 view = win_view_size();
  gfx_fill_rect(0, 0, view.x, view.y, rgba8(5, 9, 18, 122));
  // The two circles pulse by 10 in opposite senses, so one grows while the other shrinks.
  const float s = 10.0f * std::sin(0.45f * t);
  gfx_fill_circle(0.1f * view.x, 0.15f * view.y, 150 + s, rgba8(32, 132, 170, 18));
  gfx_fill_circle(0.9f * view.x, 0.82f * view.y, 190 - s, rgba8(112, 67, 180, 18));
}

}  // namespace qv

/*
 * Draws the first-person weapon from boxes given in the camera's frame, turned into world-space
 * meshes every frame. Looks 0 and 1 share the arm boxes, add their own gun boxes, and shift
 * everything by a recoil that shrinks as flash_timer falls. Any other look repositions a prebuilt
 * mesh through place_sniper_mesh. The muzzle flash shows only while flash_timer is above 0.105.
 */
#include "main/view_model.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <glm/geometric.hpp>

#include "platform/gfx.hpp"

namespace qv {
namespace {

// Scales the timer: 0.16 gives full recoil (r = 1), 0.08 gives half.
constexpr float FLASH_TIME = 0.16f;

struct ViewBox {
  Vec3 centre;
  Vec3 size;
  Rgba colour;
};

const Rgba SKIN = rgba8(194, 132, 98, 255);

// Sleeve, cuff, hand and fingers; the sleeve's colour depends on the look.
const std::array<ViewBox, 6> ARM_BOXES = {{
    {{0.49f, -0.54f, 0.37f}, {0.52f, 0.3f, 0.78f}, rgba8(38, 57, 82, 255)},
    {{0.34f, -0.4f, 0.59f}, {0.34f, 0.25f, 0.47f}, rgba8(48, 62, 81, 255)},
    {{0.28f, -0.28f, 0.67f}, {0.3f, 0.23f, 0.27f}, SKIN},
    {{0.39f, -0.27f, 0.5f}, {0.075f, 0.055f, 0.16f}, SKIN},
    {{0.39f, -0.335f, 0.49f}, {0.075f, 0.055f, 0.16f}, SKIN},
    {{0.39f, -0.4f, 0.49f}, {0.075f, 0.055f, 0.15f}, SKIN},
}};

// Gun boxes of look 0, drawn after the arm so they are added on top of it.
const std::array<ViewBox, 5> VECTOR_BOXES = {{
    {{0.28f, -0.32f, 0.62f}, {0.16f, 0.31f, 0.18f}, rgba8(23, 31, 43, 255)},
    {{0.27f, -0.17f, 0.79f}, {0.25f, 0.15f, 0.52f}, rgba8(31, 41, 58, 255)},
    {{0.27f, -0.075f, 0.79f}, {0.22f, 0.12f, 0.58f}, rgba8(55, 68, 87, 255)},
    {{0.27f, -0.07f, 1.11f}, {0.1f, 0.07f, 0.12f}, rgba8(31, 41, 58, 255)},
    {{0.15f, -0.075f, 0.79f}, {0.012f, 0.025f, 0.38f}, rgba8(54, 224, 220, 255)},
}};

// Gun boxes of look 1; its sleeve colour is also replaced in draw_view_model.
const std::array<ViewBox, 6> NOVA_BOXES = {{
    {{0.28f, -0.34f, 0.62f}, {0.21f, 0.39f, 0.23f}, rgba8(37, 29, 37, 255)},
    {{0.27f, -0.17f, 0.81f}, {0.33f, 0.2f, 0.6f}, rgba8(48, 35, 48, 255)},
    {{0.27f, -0.055f, 0.82f}, {0.3f, 0.16f, 0.7f}, rgba8(83, 54, 69, 255)},
    {{0.27f, -0.045f, 1.18f}, {0.16f, 0.13f, 0.22f}, rgba8(48, 35, 48, 255)},
    {{0.27f, 0.045f, 0.81f}, {0.24f, 0.045f, 0.42f}, rgba8(255, 174, 76, 255)},
    {{0.27f, -0.14f, 0.92f}, {0.35f, 0.035f, 0.28f}, rgba8(255, 174, 76, 255)},
}};

// Corner signs of a box, numbered 0 to 7.
constexpr float CORNERS[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                 {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};

// Four corner numbers in drawing order, and a brightness factor applied to the box colour.
struct Face {
  int corners[4];
  float shade;
};

// Far, near, right, left, top, bottom: a fixed light from above and behind.
constexpr Face FACES[6] = {{{4, 5, 6, 7}, 1.0f},  {{0, 3, 2, 1}, 0.48f}, {{1, 2, 6, 5}, 0.82f},
                           {{0, 4, 7, 3}, 0.68f}, {{3, 7, 6, 2}, 1.2f},  {{0, 1, 5, 4}, 0.55f}};

// A camera-frame point mapped to world space; for example, (0, 0, 1) lands one unit straight ahead
// of the camera.
Vec3 camera_point(const Camera3dParams& camera, const CameraAxes& ax, Vec3 p) {
  return camera.position + p.x * ax.right + p.y * ax.up + p.z * ax.forward;
}

}  // namespace

// Needs the target to differ from the position and the view not to lie along camera.up; otherwise
// a cross product or length is zero and normalize has nothing to scale.
CameraAxes camera_axes(const Camera3dParams& camera) {
  const Vec3 f = glm::normalize(camera.target - camera.position);
  const Vec3 r = glm::normalize(glm::cross(f, camera.up));
  const Vec3 u = glm::normalize(glm::cross(r, f));
  return {r, u, f};
}

MeshData view_box_mesh(const Camera3dParams& camera, Vec3 centre, Vec3 size, Rgba colour,
                       Vec3 recoil) {
  const CameraAxes ax = camera_axes(camera);
  // Adding the recoil to the centre moves every vertex of the box by the same amount.
  const Vec3 c = centre + recoil;
  const Vec3 h = size / 2.0f;
  MeshData mesh;
  mesh.vertices.reserve(24);
  mesh.indices.reserve(36);
  // Each face writes four vertices and two triangles, (0,1,2) and (0,2,3), offset by 4n. Face 2,
  // for example, uses vertices 8 to 11 and indices 8,9,10,8,10,11.
  for (std::uint16_t n = 0; n < 6; ++n) {
    const Face& face = FACES[n];
    // The shade is capped at 1 per channel (top face: 0.9 × 1.2 gives 1.0); alpha is not shaded.
    const std::uint8_t rgba[4] = {color_byte(std::min(1.0f, colour.r * face.shade)),
                                  color_byte(std::min(1.0f, colour.g * face.shade)),
                                  color_byte(std::min(1.0f, colour.b * face.shade)),
                                  color_byte(colour.a)};
    for (int corner : face.corners) {
      const float* s = CORNERS[corner];
      const Vec3 p{c.x + s[0] * h.x, c.y + s[1] * h.y, c.z + s[2] * h.z};
      const Vec3 w = camera_point(camera, ax, p);
      MeshVertex& v = mesh.vertices.emplace_back();
      v.position[0] = w.x;
      v.position[1] = w.y;
      v.position[2] = w.z;
      std::copy(rgba, rgba + 4, v.color);
    }
    const std::uint16_t b = static_cast<std::uint16_t>(4 * n);
    for (std::uint16_t i : {0, 1, 2, 0, 2, 3}) {
      mesh.indices.push_back(static_cast<std::uint16_t>(b + i));
    }
  }
  return mesh;
}

void draw_view_box(const Camera3dParams& camera, Vec3 centre, Vec3 size, Rgba colour, Vec3 recoil) {
  g3d_mesh(view_box_mesh(camera, centre, size, colour, recoil));
}

// The negated test also rejects NaN. The glow's alpha is the intensity. At intensity 1 the glow
// radius is 0.115 and the core is 0.063, placed 0.1 further forward.
void draw_muzzle_flash(const Camera3dParams& camera, Vec3 offset, float intensity, Rgba colour) {
  if (!(intensity > 0.0f)) return;
  const CameraAxes ax = camera_axes(camera);
  const Vec3 p = camera_point(camera, ax, offset);
  const float s = 0.045f + 0.07f * intensity;
  g3d_sphere(p, s, 16, 16, Rgba{colour.r, colour.g, colour.b, intensity});
  g3d_sphere(p + 0.1f * ax.forward, 0.55f * s, 16, 16, rgba8(255, 243, 181, color_byte(intensity)));
}

// Only the first min(size, size) vertices are moved, and any others keep their old positions.
// Colours and indices are left untouched. Each vertex gets the same mapping as camera_point, with
// the lift and pull added.
void place_sniper_mesh(MeshData& mesh, std::span<const Vec3> base_positions,
                       const Camera3dParams& camera, float k) {
  const CameraAxes ax = camera_axes(camera);
  const Vec3 p = camera.position;
  const float lift = 0.12f * k;
  const float pull = 0.1f * k;
  const std::size_t n = std::min(mesh.vertices.size(), base_positions.size());
  MeshVertex* out = mesh.vertices.data();
  const Vec3* in = base_positions.data();
  for (std::size_t i = 0; i < n; ++i) {
    const float a = in[i].x;
    const float b = in[i].y + lift;
    const float c = in[i].z - pull;
    float* q = out[i].position;
    q[0] = p.x + a * ax.right.x + b * ax.up.x + c * ax.forward.x;
    q[1] = p.y + a * ax.right.y + b * ax.up.y + c * ax.forward.y;
    q[2] = p.z + a * ax.right.z + b * ax.up.z + c * ax.forward.z;
  }
}

void draw_view_model(GameState& g, const Camera3dParams& camera) {
  // r drives the recoil, and f drives the flash, which goes from 0 at a timer of 0.105 to 1 at
  // 0.16.
  const float r = std::clamp(g.flash_timer / FLASH_TIME, 0.0f, 1.0f);
  const float f = std::clamp((g.flash_timer - 0.105f) / 0.055f, 0.0f, 1.0f);

  if (g.weapon == 0 || g.weapon == 1) {
    const bool nova = g.weapon == 1;
    // Look 1 kicks harder: at r = 1 its recoil is (0, 0.144, -0.12), against (0, 0.108, -0.09) for
    // look 0.
    const float k = (nova ? 1.2f : 0.9f) * r;
    const Vec3 recoil{0.0f, 0.12f * k, -0.1f * k};
    for (std::size_t i = 0; i < ARM_BOXES.size(); ++i) {
      const ViewBox& b = ARM_BOXES[i];
      // Only the sleeve (box 0) changes colour for look 1.
      const Rgba colour = (i == 0 && nova) ? rgba8(63, 52, 66, 255) : b.colour;
      draw_view_box(camera, b.centre, b.size, colour, recoil);
    }
    if (nova) {
      for (const ViewBox& b : NOVA_BOXES) draw_view_box(camera, b.centre, b.size, b.colour, recoil);
      draw_muzzle_flash(camera, Vec3{0.27f, -0.045f, 1.34f} + recoil, f, rgba8(255, 165, 74, 255));
    } else {
      for (const ViewBox& b : VECTOR_BOXES) {
        draw_view_box(camera, b.centre, b.size, b.colour, recoil);
      }
      draw_muzzle_flash(camera, Vec3{0.27f, -0.07f, 1.22f} + recoil, f, rgba8(255, 221, 130, 255));
    }
    return;
  }

  // At r = 1, k is 1.6; the flash offset below repeats the mesh's lift of 0.12 k and pull of 0.1 k
  // so the flash follows the muzzle.
  const float k = 1.6f * r;
  place_sniper_mesh(g.sniper_mesh, g.sniper_base_positions, camera, k);
  g3d_mesh(g.sniper_mesh);
  draw_muzzle_flash(camera, {0.1f, -0.12f + 0.12f * k, 1.0f - 0.1f * k}, f,
                    rgba8(255, 175, 76, 255));
}

}  // namespace qv

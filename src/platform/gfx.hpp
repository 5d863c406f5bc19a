// Immediate 2D and 3D drawing. Calls are queued in order and drawn at the end
// of the frame; 2D is in logical pixels (origin top left, y down).
#pragma once

#include "platform/backend.hpp"
#include "platform/types.hpp"

namespace qv {

inline void gfx_clear(Rgba colour, float depth = 1.0f) { backend().clear(colour, depth); }
inline void gfx_fill_rect(float x, float y, float w, float h, Rgba c) {
  backend().fill_rect(x, y, w, h, c);
}
inline void gfx_outline_rect(float x, float y, float w, float h, Rgba c, float thickness = 1.0f) {
  backend().outline_rect(x, y, w, h, thickness, c);
}
inline void gfx_line(float x1, float y1, float x2, float y2, float thickness, Rgba c) {
  backend().line(x1, y1, x2, y2, thickness, c);
}
inline void gfx_fill_circle(float x, float y, float radius, Rgba c) {
  backend().fill_circle(x, y, radius, c);
}
inline void gfx_texture_quad(const TextureHandle& t, float x, float y, float w, float h,
                             Rgba tint = Rgba{1, 1, 1, 1}) {
  backend().texture_quad(t, x, y, w, h, tint);
}

inline void g3d_use_camera(const Camera3dParams& camera) { backend().use_camera(camera); }
inline void g3d_screen_camera() { backend().screen_camera(); }
inline void g3d_box(Vec3 centre, Vec3 size, Rgba c) { backend().box(centre, size, c); }
inline void g3d_segment(Vec3 from, Vec3 to, Rgba c) { backend().segment(from, to, c); }
inline void g3d_sphere(Vec3 centre, float radius, int rings, int slices, Rgba c,
                       bool wire = false) {
  backend().sphere(centre, radius, rings, slices, c, wire);
}
inline void g3d_mesh(const MeshData& mesh) { backend().mesh(mesh); }

}  // namespace qv

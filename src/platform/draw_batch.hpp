// The renderer's CPU side: every draw of a frame becomes vertices and indices
// in one buffer, grouped into runs of equal state (camera, texture,
// primitive) in call order. A full buffer is handed to the sink as one
// submission and filling starts over, so any amount of drawing fits.
// Submissions are kept small (8,192 indices) so each upload is cheap; a
// mesh larger than that goes out in pieces of whole triangles, each piece
// carrying only the vertices its triangles use.
// Free of OpenGL so it can be checked without a display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/types.hpp"

namespace qv {

struct GlyphQuad;

enum class Primitive : std::uint8_t { Triangles, Lines };

struct DrawRun {
  std::uint32_t camera = 0;
  std::uint32_t texture = 0;
  Primitive primitive = Primitive::Triangles;
  std::uint32_t first_index = 0;
  std::uint32_t index_count = 0;
};

struct Submission {
  std::span<const MeshVertex> vertices;
  std::span<const std::uint32_t> indices;  // into `vertices`
  std::span<const DrawRun> runs;           // in draw order
};

class DrawBatch {
 public:
  // What one submission holds. A piece of a mesh never has more vertices
  // than indices, so equal limits let the index limit decide.
  static constexpr std::size_t DEFAULT_MAX_VERTICES = 8192;
  static constexpr std::size_t DEFAULT_MAX_INDICES = 8192;
  // The largest shape that is never split, a circle of 256 segments, must
  // fit one submission.
  static constexpr std::size_t MIN_VERTICES = 257;
  static constexpr std::size_t MIN_INDICES = 768;
  // Meshes have 16-bit indices.
  static constexpr std::size_t MESH_VERTEX_LIMIT = 1 << 16;
  // Upper bounds on tessellation asked for by callers.
  static constexpr int MAX_SPHERE_DIVISIONS = 128;

  using Sink = std::function<void(const Submission&)>;

  explicit DrawBatch(std::size_t max_vertices = DEFAULT_MAX_VERTICES,
                     std::size_t max_indices = DEFAULT_MAX_INDICES);

  void set_sink(Sink sink) { sink_ = std::move(sink); }
  // State of the draws that follow.
  void set_camera(std::uint32_t camera) { camera_ = camera; }
  std::uint32_t camera() const { return camera_; }

  // Drops everything queued and not yet submitted.
  void discard();
  // Hands what is queued to the sink (if anything) and starts over.
  void flush();

  std::size_t max_vertices() const { return max_vertices_; }
  std::size_t max_indices() const { return max_indices_; }
  std::size_t vertex_count() const { return vertex_count_; }
  std::size_t index_count() const { return index_count_; }
  const std::vector<DrawRun>& runs() const { return runs_; }

  // 2D shapes (z = 0) with `white` as texture; texture and text quads sample theirs.
  void fill_rect(float x, float y, float w, float h, Rgba c, std::uint32_t white);
  void outline_rect(float x, float y, float w, float h, float thickness, Rgba c,
                    std::uint32_t white);
  void line(float x1, float y1, float x2, float y2, float thickness, Rgba c, std::uint32_t white);
  void fill_circle(float x, float y, float radius, Rgba c, std::uint32_t white);
  void texture_quad(float x, float y, float w, float h, Rgba tint, std::uint32_t texture);
  void glyphs(std::span<const GlyphQuad> quads, Rgba c, std::uint32_t atlas);

  // 3D shapes.
  void box(Vec3 centre, Vec3 size, Rgba c, std::uint32_t white);
  void segment(Vec3 from, Vec3 to, Rgba c, std::uint32_t white);
  void sphere(Vec3 centre, float radius, int rings, int slices, Rgba c, bool wire,
              std::uint32_t white);
  // Indices past the vertices drop the mesh and a trailing partial triangle
  // is ignored. A mesh that fits what is left of the submission is copied as
  // it is; a larger one fills it and goes on in further submissions, split
  // between whole triangles.
  void mesh(const MeshData& mesh, std::uint32_t texture);

 private:
  struct Slot {
    MeshVertex* vertices;
    std::uint32_t* indices;
    std::uint32_t base;
  };
  // Room for nv vertices and ni indices in the current submission, counted
  // into the run of the given state.
  Slot reserve(std::size_t nv, std::size_t ni, std::uint32_t texture, Primitive primitive);
  // Counts ni indices from index_count_ on into the run of the given state.
  void add_run(std::size_t ni, std::uint32_t texture, Primitive primitive);
  // Indexed primitives of `per` indices each (checked, whole), split over
  // submissions where they do not fit.
  void indexed(std::span<const MeshVertex> vertices, std::span<const std::uint16_t> indices,
               std::size_t per, std::uint32_t texture, Primitive primitive);
  void quad(const Vec2 corners[4], Rgba c, std::uint32_t texture, const float uv[8]);

  std::size_t max_vertices_, max_indices_;
  std::unique_ptr<MeshVertex[]> vertices_;
  std::unique_ptr<std::uint32_t[]> indices_;
  std::size_t vertex_count_ = 0, index_count_ = 0;
  std::vector<DrawRun> runs_;
  std::uint32_t camera_ = 0;
  Sink sink_;

  // Where a mesh vertex went in the current piece: valid while `stamp`
  // equals stamp_, which changes with every piece, so nothing is cleared
  // between pieces.
  struct Remap {
    std::uint32_t stamp;
    std::uint32_t slot;
  };
  std::unique_ptr<Remap[]> remap_;
  std::uint32_t stamp_ = 0;
  // Spheres are built here first, then go out like a mesh (split when large).
  std::vector<MeshVertex> scratch_vertices_;
  std::vector<std::uint16_t> scratch_indices_;
};

}  // namespace qv

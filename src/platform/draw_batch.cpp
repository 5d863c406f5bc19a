/*
 * Turns draw calls into vertices and 32-bit indices in two fixed arrays, with runs that record
 * which index range uses which camera, texture and primitive. Every shape obtains its space
 * through reserve, which flushes to the sink first when the space would overflow. reserve then
 * counts the indices into a run and hands back pointers plus the base vertex to add to local
 * indices. Meshes and spheres take indexed(), which copies them whole when they fit. Otherwise it
 * cuts them into pieces of whole primitives and uses a stamped remap table so each piece carries
 * only the vertices it uses.
 */
#include "platform/draw_batch.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/font.hpp"

namespace qv {

namespace {

// Colour as the four bytes copied into MeshVertex::color.
struct Bytes {
  std::uint8_t v[4];
};

// shade darkens only red, green and blue; alpha is kept.
Bytes to_bytes(Rgba c, float shade = 1.0f) {
  return Bytes{
      {color_byte(c.r * shade), color_byte(c.g * shade), color_byte(c.b * shade), color_byte(c.a)}};
}

void put(MeshVertex& v, float x, float y, float z, float u, float t, const Bytes& c) {
  v.position[0] = x;
  v.position[1] = y;
  v.position[2] = z;
  v.uv[0] = u;
  v.uv[1] = t;
  std::memcpy(v.color, c.v, 4);
}

// Two triangles, 0-1-2 and 0-2-3, over corners given in order around the quad.
void quad_indices(std::uint32_t* out, std::uint32_t base) {
  out[0] = base;
  out[1] = base + 1;
  out[2] = base + 2;
  out[3] = base;
  out[4] = base + 2;
  out[5] = base + 3;
}

// UV per corner in the order (0,0), (1,0), (1,1), (0,1), which matches the corner order built by
// fill_rect and texture_quad.
constexpr float FULL_UV[8] = {0, 0, 1, 0, 1, 1, 0, 1};

// Runs over every index of the weapon mesh each frame: sixteen lanes let
// the compiler vectorise it (about eight times faster than a plain loop);
// inlined into mesh() it loses the vector form.
[[gnu::noinline]] std::uint16_t highest_index(const std::uint16_t* src, std::size_t n) {
  // Each lane keeps the maximum of every 16th index; the lanes are reduced afterwards and the tail
  // of fewer than 16 is scanned alone. An empty input gives 0.
  std::uint16_t lanes[16] = {};
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16)
    for (int k = 0; k < 16; ++k) lanes[k] = lanes[k] > src[i + k] ? lanes[k] : src[i + k];
  std::uint16_t highest = 0;
  for (std::uint16_t lane : lanes) highest = std::max(highest, lane);
  for (; i < n; ++i) highest = std::max(highest, src[i]);
  return highest;
}

}  // namespace

// Sizes below the minimums are raised, so the largest unsplit shape always fits. The remap table
// is zero-filled, and since stamp_ is raised before its first use, no zero stamp ever matches.
DrawBatch::DrawBatch(std::size_t max_vertices, std::size_t max_indices)
    : max_vertices_(std::max(max_vertices, MIN_VERTICES)),
      max_indices_(std::max(max_indices, MIN_INDICES)),
      vertices_(new MeshVertex[max_vertices_]),
      indices_(new std::uint32_t[max_indices_]),
      remap_(new Remap[MESH_VERTEX_LIMIT]()) {}

void DrawBatch::discard() {
  vertex_count_ = 0;
  index_count_ = 0;
  runs_.clear();
}

// The spans point into the batch's own arrays and are emptied right after the sink returns. With
// no sink, or with no indices queued, the contents are dropped.
void DrawBatch::flush() {
  if (index_count_ > 0 && sink_)
    sink_(Submission{{vertices_.get(), vertex_count_}, {indices_.get(), index_count_}, runs_});
  discard();
}

// The caller must ask for at most max_vertices_ and max_indices_, because after a flush nothing
// more is done to make room.
DrawBatch::Slot DrawBatch::reserve(std::size_t nv, std::size_t ni, std::uint32_t texture,
                                   Primitive primitive) {
  if (vertex_count_ + nv > max_vertices_ || index_count_ + ni > max_indices_) flush();
  Slot slot{vertices_.get() + vertex_count_, indices_.get() + index_count_,
            static_cast<std::uint32_t>(vertex_count_)};
  // This call comes before the counts grow, because add_run takes index_count_ as the run's first
  // index.
  add_run(ni, texture, primitive);
  vertex_count_ += nv;
  index_count_ += ni;
  return slot;
}

// A run continues only when camera, texture and primitive all equal the last run's. A change of
// any one starts a new run at index_count_.
void DrawBatch::add_run(std::size_t ni, std::uint32_t texture, Primitive primitive) {
  if (!runs_.empty() && runs_.back().camera == camera_ && runs_.back().texture == texture &&
      runs_.back().primitive == primitive) {
    runs_.back().index_count += static_cast<std::uint32_t>(ni);
  } else {
    runs_.push_back(DrawRun{camera_, texture, primitive, static_cast<std::uint32_t>(index_count_),
                            static_cast<std::uint32_t>(ni)});
  }
}

void DrawBatch::indexed(std::span<const MeshVertex> vertices,
                        std::span<const std::uint16_t> indices, std::size_t per,
                        std::uint32_t texture, Primitive primitive) {
  // Fast path: the whole mesh fits, so reserve does not flush. The vertices are copied as they
  // are, and each index is offset by the slot's base vertex.
  if (vertex_count_ + vertices.size() <= max_vertices_ &&
      index_count_ + indices.size() <= max_indices_) {
    Slot s = reserve(vertices.size(), indices.size(), texture, primitive);
    std::memcpy(static_cast<void*>(s.vertices), vertices.data(), vertices.size_bytes());
    for (std::size_t i = 0; i < indices.size(); ++i) s.indices[i] = s.base + indices[i];
    return;
  }
  // Piece by piece: a primitive adds at most `per` vertices and `per`
  // indices; each vertex is copied once per piece, at its first use there,
  // so the work stays linear in the indices however the mesh is ordered.
  MeshVertex* const out_vertices = vertices_.get();
  std::uint32_t* const out_indices = indices_.get();
  Remap* const remap = remap_.get();
  std::size_t next = 0;
  while (next < indices.size()) {
    // Flush unless at least one primitive, which adds at most per new vertices and per indices,
    // fits.
    if (vertex_count_ + per > max_vertices_ || index_count_ + per > max_indices_) flush();
    // When the stamp wraps to 0, old stamps could match again, so the table is cleared and
    // counting restarts at 1.
    if (++stamp_ == 0) {
      std::fill_n(remap, MESH_VERTEX_LIMIT, Remap{0, 0});
      stamp_ = 1;
    }
    const std::uint32_t stamp = stamp_;
    std::size_t nv = vertex_count_, ni = index_count_;
    // Indices are capped to the room left, rounded down to whole primitives. With max 8192, 100
    // used and per 3, that is 8092 / 3 * 3 = 8091.
    const std::size_t end = std::min(indices.size(), next + (max_indices_ - ni) / per * per);
    // Before each primitive, vertex room for per new vertices is checked, since any of its
    // vertices may be new to this piece.
    for (; next < end && nv + per <= max_vertices_; next += per) {
      for (std::size_t k = 0; k < per; ++k) {
        Remap& r = remap[indices[next + k]];
        if (r.stamp != stamp) {
          out_vertices[nv] = vertices[indices[next + k]];
          r = Remap{stamp, static_cast<std::uint32_t>(nv++)};
        }
        out_indices[ni++] = r.slot;
      }
    }
    // The piece's indices are counted while index_count_ still marks its start, and only then are
    // the counts advanced.
    add_run(ni - index_count_, texture, primitive);
    vertex_count_ = nv;
    index_count_ = ni;
  }
}

void DrawBatch::quad(const Vec2 corners[4], Rgba c, std::uint32_t texture, const float uv[8]) {
  const Bytes col = to_bytes(c);
  Slot s = reserve(4, 6, texture, Primitive::Triangles);
  for (int i = 0; i < 4; ++i)
    put(s.vertices[i], corners[i].x, corners[i].y, 0, uv[2 * i], uv[2 * i + 1], col);
  quad_indices(s.indices, s.base);
}

void DrawBatch::fill_rect(float x, float y, float w, float h, Rgba c, std::uint32_t white) {
  const Vec2 corners[4] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
  quad(corners, c, white, FULL_UV);
}

// The border lies inside the rectangle.
void DrawBatch::outline_rect(float x, float y, float w, float h, float thickness, Rgba c,
                             std::uint32_t white) {
  // A negative width or height is turned around so the rectangle keeps the same area.
  if (w < 0) x += w, w = -w;
  if (h < 0) y += h, h = -h;
  // t is capped at half of each side so opposite strips never overlap. The test below also rejects
  // NaN. With w 10, h 4 and thickness 3, t is 2 and the side strips get zero height.
  const float t = std::min({thickness, w * 0.5f, h * 0.5f});
  if (!(t > 0)) return;
  // The top and bottom strips span the full width, and the side strips fill only between them, so
  // no corner is drawn twice.
  fill_rect(x, y, w, t, c, white);
  fill_rect(x, y + h - t, w, t, c, white);
  fill_rect(x, y + t, t, h - 2 * t, c, white);
  fill_rect(x + w - t, y + t, t, h - 2 * t, c, white);
}

void DrawBatch::line(float x1, float y1, float x2, float y2, float thickness, Rgba c,
                     std::uint32_t white) {
  const float dx = x2 - x1, dy = y2 - y1;
  const float len = std::sqrt(dx * dx + dy * dy);
  if (!(len > 0) || !(thickness > 0)) return;
  // (nx, ny) is the unit normal scaled to half the thickness. From (0,0) to (10,0) with thickness
  // 2 it is (0,1), which gives corners (0,1), (10,1), (10,-1) and (0,-1).
  const float nx = -dy / len * thickness * 0.5f, ny = dx / len * thickness * 0.5f;
  const Vec2 corners[4] = {
      {x1 + nx, y1 + ny}, {x2 + nx, y2 + ny}, {x2 - nx, y2 - ny}, {x1 - nx, y1 - ny}};
  quad(corners, c, white, FULL_UV);
}

void DrawBatch::fill_circle(float x, float y, float radius, Rgba c, std::uint32_t white) {
  if (!(radius > 0)) return;
  // Larger circles get more segments so the rim stays round.
  const int n = std::clamp(static_cast<int>(std::ceil(radius)) + 12, 16, 256);
  const Bytes col = to_bytes(c);
  Slot s = reserve(n + 1, 3 * n, white, Primitive::Triangles);
  put(s.vertices[0], x, y, 0, 0.5f, 0.5f, col);
  for (int i = 0; i < n; ++i) {
    const float a =
        2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(n);
    const float ca = std::cos(a), sa = std::sin(a);
    put(s.vertices[i + 1], x + radius * ca, y + radius * sa, 0, 0.5f + 0.5f * ca, 0.5f + 0.5f * sa,
        col);
    s.indices[3 * i] = s.base;
    s.indices[3 * i + 1] = s.base + 1 + static_cast<std::uint32_t>(i);
    // The modulo closes the fan: the last triangle ends on the first rim vertex.
    s.indices[3 * i + 2] = s.base + 1 + static_cast<std::uint32_t>((i + 1) % n);
  }
}

void DrawBatch::texture_quad(float x, float y, float w, float h, Rgba tint, std::uint32_t texture) {
  const Vec2 corners[4] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
  quad(corners, tint, texture, FULL_UV);
}

void DrawBatch::glyphs(std::span<const GlyphQuad> quads, Rgba c, std::uint32_t atlas) {
  if (quads.empty()) return;
  const Bytes col = to_bytes(c);
  // A long text may not fit what is left of the submission: go in pieces.
  std::size_t done = 0;
  while (done < quads.size()) {
    // Room is counted in whole glyphs of 4 vertices and 6 indices, so 10 free vertices give 2.
    // take never exceeds it, so reserve does not flush.
    std::size_t room =
        std::min((max_vertices_ - vertex_count_) / 4, (max_indices_ - index_count_) / 6);
    if (room == 0) {
      flush();
      continue;
    }
    const std::size_t take = std::min(room, quads.size() - done);
    Slot s = reserve(4 * take, 6 * take, atlas, Primitive::Triangles);
    for (std::size_t i = 0; i < take; ++i) {
      const GlyphQuad& q = quads[done + i];
      MeshVertex* v = s.vertices + 4 * i;
      put(v[0], q.x0, q.y0, 0, q.u0, q.v0, col);
      put(v[1], q.x1, q.y0, 0, q.u1, q.v0, col);
      put(v[2], q.x1, q.y1, 0, q.u1, q.v1, col);
      put(v[3], q.x0, q.y1, 0, q.u0, q.v1, col);
      quad_indices(s.indices + 6 * i, s.base + static_cast<std::uint32_t>(4 * i));
    }
    done += take;
  }
}

void DrawBatch::box(Vec3 centre, Vec3 size, Rgba c, std::uint32_t white) {
  const Vec3 h = size * 0.5f;
  const Vec3 lo = centre - h, hi = centre + h;
  // Four corners per face, counter-clockwise seen from outside; a little
  // shade per face keeps edges visible under flat colours.
  struct Face {
    Vec3 p[4];
    float shade;
  };
  const Face faces[6] = {
      {{{lo.x, hi.y, hi.z}, {hi.x, hi.y, hi.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z}}, 1.0f},
      {{{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, lo.y, hi.z}, {lo.x, lo.y, hi.z}}, 0.6f},
      {{{lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}}, 0.9f},
      {{{hi.x, lo.y, lo.z}, {lo.x, lo.y, lo.z}, {lo.x, hi.y, lo.z}, {hi.x, hi.y, lo.z}}, 0.9f},
      {{{hi.x, lo.y, hi.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {hi.x, hi.y, hi.z}}, 0.8f},
      {{{lo.x, lo.y, lo.z}, {lo.x, lo.y, hi.z}, {lo.x, hi.y, hi.z}, {lo.x, hi.y, lo.z}}, 0.8f},
  };
  // Faces share no vertices, which lets each face carry its own shade: 6 faces × 4 vertices = 24
  // and 6 × 6 indices = 36.
  Slot s = reserve(24, 36, white, Primitive::Triangles);
  for (int f = 0; f < 6; ++f) {
    const Bytes col = to_bytes(c, faces[f].shade);
    for (int i = 0; i < 4; ++i)
      put(s.vertices[4 * f + i], faces[f].p[i].x, faces[f].p[i].y, faces[f].p[i].z, FULL_UV[2 * i],
          FULL_UV[2 * i + 1], col);
    quad_indices(s.indices + 6 * f, s.base + static_cast<std::uint32_t>(4 * f));
  }
}

void DrawBatch::segment(Vec3 from, Vec3 to, Rgba c, std::uint32_t white) {
  const Bytes col = to_bytes(c);
  Slot s = reserve(2, 2, white, Primitive::Lines);
  put(s.vertices[0], from.x, from.y, from.z, 0, 0, col);
  put(s.vertices[1], to.x, to.y, to.z, 1, 1, col);
  s.indices[0] = s.base;
  s.indices[1] = s.base + 1;
}

void DrawBatch::sphere(Vec3 centre, float radius, int rings, int slices, Rgba c, bool wire,
                       std::uint32_t white) {
  rings = std::clamp(rings, 2, MAX_SPHERE_DIVISIONS);
  slices = std::clamp(slices, 3, MAX_SPHERE_DIVISIONS);
  // Each ring has one extra column at sl = slices, in the same place as sl = 0 but with u = 1. At
  // most 129 × 129 = 16641 vertices result, within the 16-bit indices.
  const std::size_t cols = static_cast<std::size_t>(slices) + 1;
  const std::size_t nv = (static_cast<std::size_t>(rings) + 1) * cols;
  // Wire: the inner rings (latitude circles) and every slice (pole to pole).
  const std::size_t ni = wire ? 2 * static_cast<std::size_t>(slices) * (rings - 1) +
                                    2 * static_cast<std::size_t>(slices) * rings
                              : 6 * static_cast<std::size_t>(slices) * rings;
  // Never shrinks, so after the first large sphere nothing is allocated.
  scratch_vertices_.resize(nv);
  scratch_indices_.resize(ni);
  const Bytes col = to_bytes(c);
  const float pi = std::numbers::pi_v<float>;
  for (int r = 0; r <= rings; ++r) {
    // theta runs from the +y pole (cos 1) at ring 0 to the -y pole at the last ring.
    const float theta = pi * static_cast<float>(r) / static_cast<float>(rings);
    const float st = std::sin(theta), ct = std::cos(theta);
    for (int sl = 0; sl <= slices; ++sl) {
      const float phi = 2.0f * pi * static_cast<float>(sl) / static_cast<float>(slices);
      const Vec3 p = centre + radius * Vec3{st * std::cos(phi), ct, st * std::sin(phi)};
      put(scratch_vertices_[r * cols + sl], p.x, p.y, p.z,
          static_cast<float>(sl) / static_cast<float>(slices),
          static_cast<float>(r) / static_cast<float>(rings), col);
    }
  }
  std::uint16_t* out = scratch_indices_.data();
  const auto at = [&](int r, int sl) {
    return static_cast<std::uint16_t>(static_cast<std::size_t>(r) * cols + sl);
  };
  if (wire) {
    for (int r = 1; r < rings; ++r)
      for (int sl = 0; sl < slices; ++sl) *out++ = at(r, sl), *out++ = at(r, sl + 1);
    for (int sl = 0; sl < slices; ++sl)
      for (int r = 0; r < rings; ++r) *out++ = at(r, sl), *out++ = at(r + 1, sl);
  } else {
    // Each grid cell between rings r and r+1 and slices sl and sl+1 becomes two triangles.
    for (int r = 0; r < rings; ++r)
      for (int sl = 0; sl < slices; ++sl) {
        *out++ = at(r, sl);
        *out++ = at(r + 1, sl);
        *out++ = at(r + 1, sl + 1);
        *out++ = at(r, sl);
        *out++ = at(r + 1, sl + 1);
        *out++ = at(r, sl + 1);
      }
  }
  // The sphere passes through indexed like a mesh, so a large one is split across submissions.
  indexed(scratch_vertices_, scratch_indices_, wire ? 2 : 3, white,
          wire ? Primitive::Lines : Primitive::Triangles);
}

void DrawBatch::mesh(const MeshData& mesh, std::uint32_t texture) {
  // Vertices past the 16-bit limit are ignored, and any index reaching them drops the mesh below.
  // Ten indices are cut to 9, three whole triangles.
  const std::size_t nv = std::min(mesh.vertices.size(), MESH_VERTEX_LIMIT);
  const std::size_t ni = mesh.indices.size() / 3 * 3;
  if (nv == 0 || ni == 0) return;
  // indexed reads vertices through the indices unchecked, so a single index at or past nv rejects
  // the whole mesh.
  if (highest_index(mesh.indices.data(), ni) >= nv) return;
  indexed({mesh.vertices.data(), nv}, {mesh.indices.data(), ni}, 3, texture, Primitive::Triangles);
}

}  // namespace qv

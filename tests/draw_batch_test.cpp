// The renderer's batching: runs in call order, whole meshes and spheres
// across submissions (the built-in ones among them), discarded draws, shapes
// where they were asked for.
#include "platform/draw_batch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "main/assets.hpp"
#include "main/obj_reader.hpp"

namespace qv {
namespace {

// Keeps copies of what each submission held.
struct Captured {
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
  std::vector<DrawRun> runs;
};

struct Collector {
  std::vector<Captured> submissions;
  void attach(DrawBatch& batch) {
    batch.set_sink([this](const Submission& s) {
      submissions.push_back({{s.vertices.begin(), s.vertices.end()},
                             {s.indices.begin(), s.indices.end()},
                             {s.runs.begin(), s.runs.end()}});
    });
  }
};

bool same_vertex(const MeshVertex& a, const MeshVertex& b) {
  return std::memcmp(&a, &b, sizeof(MeshVertex)) == 0;
}

// The vertices of every primitive drawn with `texture`, corner by corner, in
// draw order.
std::vector<MeshVertex> drawn_corners(const Collector& out, std::uint32_t texture) {
  std::vector<MeshVertex> corners;
  for (const Captured& s : out.submissions)
    for (const DrawRun& run : s.runs) {
      if (run.texture != texture) continue;
      for (std::uint32_t i = run.first_index; i < run.first_index + run.index_count; ++i)
        corners.push_back(s.indices.at(i) < s.vertices.size() ? s.vertices[s.indices[i]]
                                                              : MeshVertex{{-1e9f, 0, 0}});
    }
  return corners;
}

std::vector<MeshVertex> mesh_corners(const MeshData& mesh) {
  std::vector<MeshVertex> corners;
  for (std::uint16_t i : mesh.indices) corners.push_back(mesh.vertices[i]);
  return corners;
}

// Position of the first corner where the two differ, or their common size.
std::size_t first_difference(const std::vector<MeshVertex>& a, const std::vector<MeshVertex>& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && same_vertex(a[i], b[i])) ++i;
  return a.size() == b.size() && i == a.size() ? a.size() : i;
}

// What every submission must be: within the limits, pieces that start and
// end between whole primitives, and no vertex that nothing refers to (a
// piece carries only the vertices its primitives use).
void expect_well_formed(const Collector& out, const DrawBatch& batch, std::uint32_t per) {
  for (std::size_t n = 0; n < out.submissions.size(); ++n) {
    const Captured& s = out.submissions[n];
    EXPECT_LE(s.vertices.size(), batch.max_vertices()) << "submission " << n;
    EXPECT_LE(s.indices.size(), batch.max_indices()) << "submission " << n;
    for (const DrawRun& run : s.runs) {
      EXPECT_EQ(run.first_index % per, 0u) << "submission " << n;
      EXPECT_EQ(run.index_count % per, 0u) << "submission " << n;
    }
    std::vector<bool> used(s.vertices.size());
    for (std::uint32_t i : s.indices)
      if (i < used.size()) used[i] = true;
    EXPECT_EQ(std::count(used.begin(), used.end(), false), 0) << "submission " << n;
  }
}

MeshVertex numbered_vertex(int i) {
  MeshVertex v;
  v.position[0] = static_cast<float>(i);
  v.position[1] = static_cast<float>(i % 2);
  v.position[2] = -1;
  v.uv[0] = static_cast<float>(i) * 0.5f;
  v.uv[1] = 1;
  v.color[0] = static_cast<std::uint8_t>(i);
  v.color[1] = static_cast<std::uint8_t>(i >> 8);
  v.normal[3] = static_cast<float>(i);
  return v;
}

// A strip of n triangles over n + 2 distinct vertices, each shared by up to
// three triangles.
MeshData strip(int n) {
  MeshData m;
  for (int i = 0; i < n + 2; ++i) m.vertices.push_back(numbered_vertex(i));
  for (int i = 0; i < n; ++i)
    m.indices.insert(m.indices.end(),
                     {static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(i + 1),
                      static_cast<std::uint16_t>(i + 2)});
  return m;
}

// n triangles of three vertices each, none shared.
MeshData soup(int n) {
  MeshData m = strip(3 * n - 2);
  m.indices.resize(3 * static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < m.indices.size(); ++i) m.indices[i] = static_cast<std::uint16_t>(i);
  return m;
}

// Triangles that jump all over a vertex array larger than one submission
// takes: triangles 333 apart share vertices, and two thirds of the array
// are never used.
MeshData scattered(int vertices, int triangles) {
  MeshData m;
  for (int i = 0; i < vertices; ++i) m.vertices.push_back(numbered_vertex(i));
  const int used = vertices / 3;
  for (int i = 0; i < 3 * triangles; ++i)
    m.indices.push_back(static_cast<std::uint16_t>(i * 7919 % used));
  return m;
}

TEST(DrawBatch, MergesEqualStateAndKeepsCallOrder) {
  DrawBatch batch;
  Collector out;
  out.attach(batch);
  constexpr std::uint32_t white = 1, logo = 7;
  batch.fill_rect(0, 0, 10, 10, rgba8(255, 0, 0), white);
  batch.fill_circle(5, 5, 3, rgba8(0, 255, 0), white);
  batch.texture_quad(0, 0, 68, 68, rgba8(255, 255, 255), logo);
  batch.fill_rect(0, 0, 1, 1, rgba8(0, 0, 255), white);
  batch.set_camera(1);
  batch.box({0, 0, 0}, {1, 1, 1}, rgba8(43, 48, 57), white);
  batch.segment({0, 0, 0}, {1, 0, 0}, rgba8(65, 72, 81), white);
  batch.segment({0, 0, 1}, {1, 0, 1}, rgba8(65, 72, 81), white);
  batch.set_camera(0);
  batch.fill_rect(0, 0, 1, 1, rgba8(0, 0, 255), white);
  batch.flush();
  ASSERT_EQ(out.submissions.size(), 1u);
  const auto& runs = out.submissions[0].runs;
  struct Want {
    std::uint32_t camera, texture;
    Primitive primitive;
  } want[] = {{0, white, Primitive::Triangles}, {0, logo, Primitive::Triangles},
              {0, white, Primitive::Triangles}, {1, white, Primitive::Triangles},
              {1, white, Primitive::Lines},     {0, white, Primitive::Triangles}};
  ASSERT_EQ(runs.size(), std::size(want));
  std::uint32_t next = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].camera, want[i].camera) << i;
    EXPECT_EQ(runs[i].texture, want[i].texture) << i;
    EXPECT_EQ(runs[i].primitive, want[i].primitive) << i;
    EXPECT_EQ(runs[i].first_index, next) << "runs follow each other without gaps";
    next += runs[i].index_count;
  }
  EXPECT_EQ(next, out.submissions[0].indices.size());
  EXPECT_EQ(runs[4].index_count, 4u) << "two segments, one line run";
  EXPECT_EQ(out.submissions[0].vertices[0].color[0], 255);
}

TEST(DrawBatch, MeshBeyondOneSubmissionIsDrawnWholeInWholeTriangles) {
  struct Case {
    const char* what;
    std::size_t max_vertices, max_indices;
    MeshData mesh;
    std::size_t submissions;
  };
  const Case cases[] = {
      // 756 indices are left after the two rectangles, then 768 a piece.
      {"strip, vertices shared across pieces", 1024, 768, strip(1000), 4},
      {"no shared vertices, pieces cut by the vertex limit", 257, 8192, soup(300), 4},
      {"scattered over more vertices than a submission holds", 300, 900, scattered(3000, 500), 6},
      {"fits what is left, copied as it is", 1024, 768, strip(100), 1},
  };
  for (const Case& c : cases) {
    DrawBatch batch(c.max_vertices, c.max_indices);
    Collector out;
    out.attach(batch);
    batch.fill_rect(0, 0, 1, 1, rgba8(1, 2, 3), 1);
    batch.fill_rect(2, 0, 1, 1, rgba8(1, 2, 3), 1);
    batch.mesh(c.mesh, 9);
    batch.fill_rect(4, 0, 1, 1, rgba8(1, 2, 3), 1);
    batch.flush();

    const auto drawn = drawn_corners(out, 9), expected = mesh_corners(c.mesh);
    EXPECT_EQ(first_difference(drawn, expected), expected.size())
        << c.what << ": every triangle once, in order, with its own vertex data";
    EXPECT_EQ(out.submissions.size(), c.submissions) << c.what;
    expect_well_formed(out, batch, 3);
    ASSERT_FALSE(out.submissions.empty());
    const Captured& last = out.submissions.back();
    EXPECT_EQ(last.runs.back().texture, 1u) << c.what << ": what follows the mesh comes after it";
  }
}

// The game's own large meshes: the four buildings of arena map 1 and the
// weapon mesh go out in several submissions every frame.
TEST(DrawBatch, BuiltInMeshesExceedOneSubmissionAndAreDrawnWhole) {
  struct Case {
    const char* what;
    std::string_view obj_text;
    bool split;
  };
  const Case cases[] = {
      {"building-a", asset_building_a_obj(), true},
      {"building-b", asset_building_b_obj(), true},
      {"building-c", asset_building_c_obj(), true},
      {"building-d", asset_building_d_obj(), true},
      {"shipping-container-a", asset_shipping_container_a_obj(), false},
      {"weapon", asset_sniper_obj(), true},
  };
  for (const Case& c : cases) {
    auto parsed = parse_obj_model(c.obj_text);
    ASSERT_TRUE(parsed.ok()) << c.what;
    MeshData mesh{std::move(parsed->vertices), std::move(parsed->indices), {}};
    DrawBatch batch;
    Collector out;
    out.attach(batch);
    batch.mesh(mesh, 5);
    batch.flush();

    const auto drawn = drawn_corners(out, 5), expected = mesh_corners(mesh);
    EXPECT_EQ(first_difference(drawn, expected), expected.size()) << c.what;
    expect_well_formed(out, batch, 3);
    const std::size_t least = (mesh.indices.size() + batch.max_indices() - 1) / batch.max_indices();
    EXPECT_EQ(out.submissions.size() > 1, c.split) << c.what;
    EXPECT_GE(out.submissions.size(), least) << c.what;
    // Vertices on a piece boundary go out twice, but the whole array is
    // never copied into every piece.
    std::size_t copied = 0;
    for (const Captured& s : out.submissions) copied += s.vertices.size();
    EXPECT_LT(copied, mesh.vertices.size() * 3 / 2) << c.what;
  }
}

// A sphere too large for one submission is drawn whole as well, solid in
// whole triangles and wire in whole segments.
TEST(DrawBatch, LargeSpheresAreSplitLikeMeshes) {
  for (const bool wire : {false, true}) {
    const auto draw = [wire](DrawBatch& batch) {
      batch.sphere({1, 2, 3}, 4, DrawBatch::MAX_SPHERE_DIVISIONS, DrawBatch::MAX_SPHERE_DIVISIONS,
                   rgba8(9, 8, 7), wire, 3);
      batch.flush();
    };
    DrawBatch whole(1 << 17, 1 << 17), split;
    Collector one, many;
    one.attach(whole);
    many.attach(split);
    draw(whole);
    draw(split);
    ASSERT_EQ(one.submissions.size(), 1u);
    EXPECT_GT(many.submissions.size(), 1u) << "wire " << wire;
    const auto expected = drawn_corners(one, 3);
    EXPECT_EQ(first_difference(drawn_corners(many, 3), expected), expected.size())
        << "wire " << wire;
    expect_well_formed(many, split, wire ? 2 : 3);
  }
}

TEST(DrawBatch, BrokenMeshesAreSkippedOrTrimmed) {
  DrawBatch batch;
  Collector out;
  out.attach(batch);
  MeshData bad = strip(3);
  bad.indices[4] = 99;  // past the five vertices
  batch.mesh(bad, 1);
  MeshData empty;
  batch.mesh(empty, 1);
  batch.flush();
  EXPECT_TRUE(out.submissions.empty());

  MeshData ragged = strip(2);
  ragged.indices.push_back(0);  // a trailing partial triangle
  batch.mesh(ragged, 1);
  batch.flush();
  ASSERT_EQ(out.submissions.size(), 1u);
  EXPECT_EQ(out.submissions[0].indices.size(), 6u);
}

TEST(DrawBatch, DiscardDropsWhatIsQueued) {
  DrawBatch batch;
  Collector out;
  out.attach(batch);
  batch.fill_rect(0, 0, 2000, 2000, rgba8(0, 255, 0), 1);
  batch.discard();
  batch.flush();
  EXPECT_TRUE(out.submissions.empty());
  batch.fill_rect(0, 0, 1, 1, rgba8(0, 255, 0), 1);
  batch.flush();
  ASSERT_EQ(out.submissions.size(), 1u);
  EXPECT_EQ(out.submissions[0].vertices.size(), 4u);
}

TEST(DrawBatch, ShapesStayWhereTheyWereAsked) {
  DrawBatch batch;
  Collector out;
  out.attach(batch);
  batch.outline_rect(10, 20, 100, 40, 3, rgba8(255, 255, 255), 1);
  batch.fill_circle(50, 60, 30, rgba8(255, 255, 255), 1);
  batch.line(0, 0, 10, 0, 2, rgba8(255, 255, 255), 1);
  batch.sphere({1, 2, 3}, 0.5f, 16, 16, rgba8(255, 255, 255), false, 1);
  batch.flush();
  ASSERT_EQ(out.submissions.size(), 1u);
  const auto& v = out.submissions[0].vertices;
  std::size_t i = 0;
  for (; i < 16; ++i) {  // the outline's four bands lie inside the rectangle
    EXPECT_GE(v[i].position[0], 10.0f);
    EXPECT_LE(v[i].position[0], 110.0f);
    EXPECT_GE(v[i].position[1], 20.0f);
    EXPECT_LE(v[i].position[1], 60.0f);
  }
  const std::size_t circle_end = v.size() - 4 - 17 * 17;
  EXPECT_GE(circle_end - i, 33u) << "enough rim points to look round";
  for (++i; i < circle_end; ++i)
    EXPECT_NEAR(std::hypot(v[i].position[0] - 50, v[i].position[1] - 60), 30.0f, 1e-3f);
  for (std::size_t k = 0; k < 4; ++k, ++i) EXPECT_NEAR(std::fabs(v[i].position[1]), 1.0f, 1e-6f);
  for (; i < v.size(); ++i)
    EXPECT_NEAR(std::hypot(v[i].position[0] - 1, v[i].position[1] - 2, v[i].position[2] - 3), 0.5f,
                1e-5f);
}

}  // namespace
}  // namespace qv

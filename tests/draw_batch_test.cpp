// The renderer's batching: runs in call order, whole meshes across
// submissions, discarded draws, shapes where they were asked for.
#include "platform/draw_batch.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace qv {
namespace {

using Triangle = std::array<std::array<float, 3>, 3>;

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

Triangle corners(const MeshVertex* v, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  Triangle t;
  const std::uint32_t idx[3] = {a, b, c};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) t[i][k] = v[idx[i]].position[k];
  return t;
}

// A strip of n triangles over n + 2 distinct vertices.
MeshData strip(int n) {
  MeshData m;
  for (int i = 0; i < n + 2; ++i) {
    MeshVertex v;
    v.position[0] = static_cast<float>(i);
    v.position[1] = static_cast<float>(i % 2);
    v.position[2] = -1;
    m.vertices.push_back(v);
  }
  for (int i = 0; i < n; ++i)
    m.indices.insert(m.indices.end(),
                     {static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(i + 1),
                      static_cast<std::uint16_t>(i + 2)});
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
  // Room for 10 triangles per submission; 4 are taken before the mesh.
  DrawBatch batch(DrawBatch::kMeshVertexLimit, 30);
  Collector out;
  out.attach(batch);
  batch.fill_rect(0, 0, 1, 1, rgba8(1, 2, 3), 1);
  batch.fill_rect(2, 0, 1, 1, rgba8(1, 2, 3), 1);
  const MeshData mesh = strip(25);
  batch.mesh(mesh, 9);
  batch.flush();

  std::vector<Triangle> drawn;
  for (const Captured& s : out.submissions) {
    ASSERT_EQ(s.indices.size() % 3, 0u);
    ASSERT_LE(s.indices.size(), 30u);
    for (const DrawRun& run : s.runs) {
      if (run.texture != 9) continue;
      ASSERT_EQ(run.index_count % 3, 0u);
      for (std::uint32_t i = run.first_index; i < run.first_index + run.index_count; i += 3) {
        ASSERT_LT(s.indices[i + 2], s.vertices.size());
        drawn.push_back(
            corners(s.vertices.data(), s.indices[i], s.indices[i + 1], s.indices[i + 2]));
      }
    }
  }
  std::vector<Triangle> expected;
  for (std::size_t i = 0; i < mesh.indices.size(); i += 3)
    expected.push_back(
        corners(mesh.vertices.data(), mesh.indices[i], mesh.indices[i + 1], mesh.indices[i + 2]));
  EXPECT_EQ(drawn, expected);
  EXPECT_EQ(out.submissions.size(), 3u) << "6 (after the two rectangles) + 10 + 9 triangles";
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

// The arena, the menu backdrop and the idle figures through the recording
// backend: which shapes are drawn, where, in which colour and order.
#include "main/arena.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "platform/recording_backend.hpp"

namespace qv {
namespace {

constexpr float PI = 3.14159265358979323846f;

// Keeps the calls of one kind, in drawing order.
std::vector<DrawCall> only(const std::vector<DrawCall>& d, DrawOp op) {
  std::vector<DrawCall> out;
  for (const DrawCall& c : d)
    if (c.op == op) out.push_back(c);
  return out;
}

// One expected shape: centre and size (or radius in size.x for a sphere).
struct Shape {
  std::string what;
  Vec3 centre;
  Vec3 size;
  Rgba colour;
};

// Colours as their 0..255 channels, so that a failure reads plainly.
std::array<long, 4> bytes(Rgba c) {
  // Compares colours as rounded 0..255 channels, so small float differences from rgba8 do not
  // fail, and a mismatch prints readable numbers.
  return {std::lround(c.r * 255), std::lround(c.g * 255), std::lround(c.b * 255),
          std::lround(c.a * 255)};
}

// A draw call holds the centre in f[0..2]. A sphere has its radius in f[3], and a box has its size
// in f[3..5].
void expect_shape(const DrawCall& d, const Shape& s) {
  SCOPED_TRACE(s.what);
  EXPECT_NEAR(d.f[0], s.centre.x, 1e-5f);
  EXPECT_NEAR(d.f[1], s.centre.y, 1e-5f);
  EXPECT_NEAR(d.f[2], s.centre.z, 1e-5f);
  if (d.op == DrawOp::Sphere) {
    EXPECT_NEAR(d.f[3], s.size.x, 1e-6f);
  } else {
    EXPECT_NEAR(d.f[3], s.size.x, 1e-5f);
    EXPECT_NEAR(d.f[4], s.size.y, 1e-5f);
    EXPECT_NEAR(d.f[5], s.size.z, 1e-5f);
  }
  EXPECT_EQ(bytes(d.colour), bytes(s.colour));
}

TEST(Arena, MapZeroIsFloorGridWallsAndLightBarOnly) {
  RecordingBackend rb;
  draw_arena(0, 0, {});
  const auto& d = rb.draws();
  // Floor, 136 grid lines, three walls and the light bar. The walls, floor and bar make up the
  // five boxes.
  ASSERT_EQ(d.size(), 1u + 136u + 3u + 1u);
  EXPECT_EQ(rb.count(DrawOp::Box), 5u);
  EXPECT_EQ(rb.count(DrawOp::Segment), 136u);

  ASSERT_EQ(d[0].op, DrawOp::Box);
  // The top of the floor is at y 0 (centre -0.12, height 0.24). It spans z -58..12, the same range
  // as the grid.
  expect_shape(d[0], {"floor", {0, -0.12f, -23}, {64, 0.24f, 70}, rgba8(43, 48, 57)});

  // 65 lines along z for x = -32..32, then 71 along x for z = -58..12.
  const auto grid = only(d, DrawOp::Segment);
  struct Line {
    std::size_t index;
    Vec3 from, to;
  };
  const std::vector<Line> lines = {
      {0, {-32, 0.015f, 12}, {-32, 0.015f, -58}}, {32, {0, 0.015f, 12}, {0, 0.015f, -58}},
      {64, {32, 0.015f, 12}, {32, 0.015f, -58}},  {65, {-32, 0.015f, -58}, {32, 0.015f, -58}},
      {135, {-32, 0.015f, 12}, {32, 0.015f, 12}},
  };
  for (const Line& l : lines) {
    SCOPED_TRACE("grid line " + std::to_string(l.index));
    const DrawCall& s = grid[l.index];
    EXPECT_EQ((Vec3{s.f[0], s.f[1], s.f[2]}), l.from);
    EXPECT_EQ((Vec3{s.f[3], s.f[4], s.f[5]}), l.to);
    EXPECT_EQ(bytes(s.colour), bytes(rgba8(65, 72, 81)));
  }
  // The grid comes straight after the floor, the walls straight after it.
  for (std::size_t i = 1; i <= 136; ++i) ASSERT_EQ(d[i].op, DrawOp::Segment) << i;

  const Rgba wall = rgba8(31, 39, 48);
  // Each wall is 0.4 thick and centred 0.2 outside the grid edge, so its inner face sits on that
  // edge (for example -58.2 + 0.2 = -58).
  expect_shape(d[137], {"back wall", {0, 4.5f, -58.2f}, {64, 9, 0.4f}, wall});
  expect_shape(d[138], {"left wall", {-32.2f, 4.5f, -23}, {0.4f, 9, 70}, wall});
  expect_shape(d[139], {"right wall", {32.2f, 4.5f, -23}, {0.4f, 9, 70}, wall});
  expect_shape(d[140], {"light bar", {0, 8.7f, -23}, {3, 0.08f, 1}, rgba8(75, 186, 212)});
}

TEST(Arena, LightBarSweepsBetweenTheSideWalls) {
  struct Case {
    float t;
    float x;
  };
  // The bar's x reaches ±28 at its extremes, 4 units inside the walls at ±32.
  const std::vector<Case> cases = {
      {0, 0},
      {PI / 0.8f, 28},       // right extreme
      {3 * PI / 0.8f, -28},  // left extreme
  };
  for (const Case& c : cases) {
    RecordingBackend rb;
    draw_arena(0, c.t, {});
    const DrawCall& bar = rb.draws().back();
    ASSERT_EQ(bar.op, DrawOp::Box);
    expect_shape(bar, {"light bar at t=" + std::to_string(c.t),
                       {c.x, 8.7f, -23},
                       {3, 0.08f, 1},
                       rgba8(75, 186, 212)});
  }
}

// Every box of every map in drawing order: the floor and walls, the map's
// own boxes, the light bar last. Map 1 draws its kit meshes, in list order,
// where the other maps draw their boxes.
TEST(Arena, EveryBoxOfTheFourMaps) {
  const Rgba wall = rgba8(31, 39, 48);
  // Each block is 2.7 tall with its centre at 1.35, so it stands on the floor. Its slab is 0.16
  // thick with its centre at 2.78, so it starts at 2.70, on the block's top.
  const Rgba block = rgba8(91, 91, 96), slab = rgba8(138, 82, 71), low2 = rgba8(78, 82, 89);
  const Rgba pillar = rgba8(69, 78, 91), cap = rgba8(92, 128, 147), low3 = rgba8(57, 67, 82);
  const std::vector<Shape> walls = {
      {"floor", {0, -0.12f, -23}, {64, 0.24f, 70}, rgba8(43, 48, 57)},
      {"back wall", {0, 4.5f, -58.2f}, {64, 9, 0.4f}, wall},
      {"left wall", {-32.2f, 4.5f, -23}, {0.4f, 9, 70}, wall},
      {"right wall", {32.2f, 4.5f, -23}, {0.4f, 9, 70}, wall},
  };
  const Shape bar{"light bar", {0, 8.7f, -23}, {3, 0.08f, 1}, rgba8(75, 186, 212)};
  struct Case {
    std::uint8_t map;
    std::vector<Shape> own;
  };
  const std::vector<Case> cases = {
      {0, {}},
      {1, {}},
      {2,
       {
           {"block -19 -21", {-19, 1.35f, -21}, {4, 2.7f, 3}, block},
           {"slab -19 -21", {-19, 2.78f, -21}, {4.4f, 0.16f, 3.4f}, slab},
           {"block -19 -42", {-19, 1.35f, -42}, {4, 2.7f, 3}, block},
           {"slab -19 -42", {-19, 2.78f, -42}, {4.4f, 0.16f, 3.4f}, slab},
           {"block 19 -21", {19, 1.35f, -21}, {4, 2.7f, 3}, block},
           {"slab 19 -21", {19, 2.78f, -21}, {4.4f, 0.16f, 3.4f}, slab},
           {"block 19 -42", {19, 1.35f, -42}, {4, 2.7f, 3}, block},
           {"slab 19 -42", {19, 2.78f, -42}, {4.4f, 0.16f, 3.4f}, slab},
           {"low wall -29", {0, 0.5f, -29}, {15, 1, 2}, low2},
           {"low wall -49", {0, 0.5f, -49}, {15, 1, 2}, low2},
       }},
      {3,
       {
           {"pillar -22 -24", {-22, 2.4f, -24}, {2, 4.8f, 2}, pillar},
           {"cap -22 -24", {-22, 4.9f, -24}, {2.3f, 0.12f, 2.3f}, cap},
           {"pillar 22 -24", {22, 2.4f, -24}, {2, 4.8f, 2}, pillar},
           {"cap 22 -24", {22, 4.9f, -24}, {2.3f, 0.12f, 2.3f}, cap},
           {"pillar -22 -49", {-22, 2.4f, -49}, {2, 4.8f, 2}, pillar},
           {"cap -22 -49", {-22, 4.9f, -49}, {2.3f, 0.12f, 2.3f}, cap},
           {"pillar 22 -49", {22, 2.4f, -49}, {2, 4.8f, 2}, pillar},
           {"cap 22 -49", {22, 4.9f, -49}, {2.3f, 0.12f, 2.3f}, cap},
           {"low wall -31", {0, 0.65f, -31}, {12, 1.3f, 1}, low3},
           {"low wall -43", {0, 0.65f, -43}, {12, 1.3f, 1}, low3},
       }},
  };
  // Six stand-in kit meshes told apart by their vertex counts.
  std::vector<MeshData> kit(6);
  // Vertex counts of 1..6 let the test tell from the draw calls which kit mesh was drawn. One
  // degenerate triangle is enough for a draw.
  for (std::size_t i = 0; i < kit.size(); ++i) {
    kit[i].vertices.resize(i + 1);
    kit[i].indices = {0, 0, 0};
  }
  for (const Case& c : cases) {
    SCOPED_TRACE("map " + std::to_string(c.map));
    RecordingBackend rb;
    draw_arena(c.map, 0, kit);
    const auto& d = rb.draws();
    std::vector<Shape> expected = walls;
    expected.insert(expected.end(), c.own.begin(), c.own.end());
    expected.push_back(bar);
    const auto boxes = only(d, DrawOp::Box);
    ASSERT_EQ(boxes.size(), expected.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) expect_shape(boxes[i], expected[i]);
    EXPECT_EQ(rb.count(DrawOp::Segment), 136u);

    // Map 1's meshes come right after the floor, the 136 grid lines and three walls, at index 140,
    // and before the light bar.
    const std::size_t meshes = c.map == 1 ? 6 : 0;
    ASSERT_EQ(d.size(), 1 + 136 + 3 + c.own.size() + meshes + 1);
    for (std::size_t i = 0; i < meshes; ++i) {
      const DrawCall& m = d[140 + i];
      ASSERT_EQ(m.op, DrawOp::Mesh) << i;
      EXPECT_EQ(m.vertices, i + 1) << "kit mesh " << i << " in list order";
    }
  }
}

// The parts of a figure standing on (1, 0.5, -2), bobbed by `bob`.
std::vector<Shape> figure_at(float bob, Rgba body) {
  // The figure stands on y 0.5, so each part's y is its height above the feet plus 0.5 plus the
  // bob. The chest band sits 0.205 in front of the torso.
  const Rgba limb = rgba8(28, 35, 48);
  const Rgba arm = rgba8(43, 57, 76);
  return {
      {"torso", {1, 1.38f + bob, -2}, {0.66f, 0.82f, 0.38f}, rgba8(35, 49, 67)},
      {"chest band", {1, 1.42f + bob, -1.795f}, {0.38f, 0.13f, 0.035f}, body},
      {"leg -x", {0.8f, 0.81f + bob, -2}, {0.22f, 0.58f, 0.29f}, limb},
      {"leg +x", {1.2f, 0.81f + bob, -2}, {0.22f, 0.58f, 0.29f}, limb},
      {"arm -x", {0.57f, 1.38f + bob, -2}, {0.2f, 0.68f, 0.29f}, arm},
      {"arm +x", {1.43f, 1.38f + bob, -2}, {0.2f, 0.68f, 0.29f}, arm},
      {"head", {1, 2.03f + bob, -2}, {0.29f, 0, 0}, rgba8(211, 166, 132)},
      {"head cover", {1, 2.28f + bob, -2.015f}, {0.58f, 0.14f, 0.52f}, rgba8(25, 32, 46)},
  };
}

TEST(Arena, FigureHasEightPartsThatBobTogether) {
  struct Case {
    float t;
    float bob;
  };
  // Besides t = 0, the cases put t where 0.9t is π/2 and 3π/2, the top and bottom of a bob of
  // ±0.035.
  const std::vector<Case> cases = {{0, 0}, {PI / 1.8f, 0.035f}, {3 * PI / 1.8f, -0.035f}};
  const Rgba body = rgba8(10, 200, 30);
  for (const Case& c : cases) {
    SCOPED_TRACE("t=" + std::to_string(c.t));
    RecordingBackend rb;
    draw_figure({1, 0.5f, -2}, body, c.t);
    const auto& d = rb.draws();
    ASSERT_EQ(d.size(), 8u);
    const auto parts = figure_at(c.bob, body);
    for (std::size_t i = 0; i < 8; ++i) {
      ASSERT_EQ(d[i].op, i == 6 ? DrawOp::Sphere : DrawOp::Box) << parts[i].what;
      expect_shape(d[i], parts[i]);
    }
    // Ring and slice counts of the head sphere.
    EXPECT_EQ(d[6].rings, 16);
    EXPECT_EQ(d[6].slices, 16);
  }
}

TEST(Arena, BackdropCameraArenaFiguresThenVeilAndCircles) {
  RecordingBackend rb;
  FrameInput in;
  in.view_size = Vec2{1000, 600};
  // A scripted 1000×600 view, with a frame begun, so the screen-space veil has a known size to
  // cover.
  rb.script(in);
  rb.begin_frame();
  draw_menu_backdrop(0, 2, {});
  const auto& d = rb.draws();

  ASSERT_FALSE(d.empty());
  ASSERT_EQ(d.front().op, DrawOp::UseCamera);
  const Camera3dParams& cam = d.front().camera;
  EXPECT_EQ(cam.position, (Vec3{0, 3.8f, 10}));
  EXPECT_EQ(cam.target, (Vec3{0, 1.7f, -7}));
  EXPECT_EQ(cam.up, (Vec3{0, 1, 0})) << "the arena is shown upright";
  EXPECT_NEAR(cam.fovy, 1.0821041f, 1e-6f) << "62 degrees";
  EXPECT_FALSE(cam.aspect.has_value()) << "the aspect follows the view";
  EXPECT_FLOAT_EQ(cam.near_plane, 0.01f);
  EXPECT_FLOAT_EQ(cam.far_plane, 10000);

  // The chosen map's arena, then two figures of 8 parts each, all in that camera.
  std::size_t screen = 0;
  while (screen < d.size() && d[screen].op != DrawOp::ScreenCamera) ++screen;
  // Camera, 136 grid lines, 15 boxes for map 2 (floor, three walls, ten of its own, and the bar),
  // then two figures of 8 parts each.
  ASSERT_EQ(screen, 1u + 136u + 15u + 16u);
  // d[1] is the floor, d[2..137] the grid and d[138..140] the walls, so map 2's first block is at
  // index 141.
  expect_shape(d[1 + 136 + 4],
               {"map 2 first block", {-19, 1.35f, -21}, {4, 2.7f, 3}, rgba8(91, 91, 96)});
  // With t = 0 the first figure has no bob, and it stands on y 0 at (-2.2, -1.5).
  const std::size_t first = 1 + 136 + 15;
  // The second figure stands a second ahead in its sway.
  const float bob2 = 0.035f * 0.78332691f;  // sin(0.9)
  expect_shape(d[first],
               {"first torso", {-2.2f, 0.88f, -1.5f}, {0.66f, 0.82f, 0.38f}, rgba8(35, 49, 67)});
  expect_shape(
      d[first + 1],
      {"first chest band", {-2.2f, 0.92f, -1.295f}, {0.38f, 0.13f, 0.035f}, rgba8(64, 224, 210)});
  expect_shape(
      d[first + 8],
      {"second torso", {2.1f, 0.88f + bob2, -3.2f}, {0.66f, 0.82f, 0.38f}, rgba8(35, 49, 67)});
  expect_shape(d[first + 9], {"second chest band",
                              {2.1f, 0.92f + bob2, -2.995f},
                              {0.38f, 0.13f, 0.035f},
                              rgba8(255, 178, 85)});
  expect_shape(d[first + 14],
               {"second head", {2.1f, 1.53f + bob2, -3.2f}, {0.29f, 0, 0}, rgba8(211, 166, 132)});

  // Over the whole view, in the screen camera: the veil and two circles.
  ASSERT_EQ(d.size(), screen + 4);
  const DrawCall& veil = d[screen + 1];
  ASSERT_EQ(veil.op, DrawOp::FillRect);
  EXPECT_EQ((std::vector<float>{veil.f[0], veil.f[1], veil.f[2], veil.f[3]}),
            (std::vector<float>{0, 0, 1000, 600}));
  EXPECT_EQ(bytes(veil.colour), bytes(rgba8(5, 9, 18, 122)));
  ASSERT_EQ(d[screen + 2].op, DrawOp::FillCircle);
  ASSERT_EQ(d[screen + 3].op, DrawOp::FillCircle);
  // The circles sit at fixed fractions of the view: 10% and 15% for the first (100, 90), and 90%
  // and 82% for the second (900, 492).
  EXPECT_FLOAT_EQ(d[screen + 2].f[0], 100);
  EXPECT_FLOAT_EQ(d[screen + 2].f[1], 90);
  EXPECT_EQ(bytes(d[screen + 2].colour), bytes(rgba8(32, 132, 170, 18)));
  EXPECT_FLOAT_EQ(d[screen + 3].f[0], 900);
  EXPECT_FLOAT_EQ(d[screen + 3].f[1], 492);
  EXPECT_EQ(bytes(d[screen + 3].colour), bytes(rgba8(112, 67, 180, 18)));
}

TEST(Arena, BackdropCirclesBreatheInOppositePhase) {
  struct Case {
    float t;
    float first, second;
  };
  // The radii start at 150 and 190 and swing 10 in opposite directions. When the first grows to
  // 160, the second shrinks to 180, and the other way round.
  const std::vector<Case> cases = {{0, 150, 190}, {PI / 0.9f, 160, 180}, {3 * PI / 0.9f, 140, 200}};
  for (const Case& c : cases) {
    RecordingBackend rb;
    draw_menu_backdrop(c.t, 0, {});
    const auto circles = only(rb.draws(), DrawOp::FillCircle);
    ASSERT_EQ(circles.size(), 2u);
    EXPECT_NEAR(circles[0].f[2], c.first, 1e-3f) << "t=" << c.t;
    EXPECT_NEAR(circles[1].f[2], c.second, 1e-3f) << "t=" << c.t;
  }
}

}  // namespace
}  // namespace qv

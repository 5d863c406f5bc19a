// The weapon looks through the recording backend: what is drawn, where, in
// which colour, and how the weapon mesh follows the camera and the recoil.
#include "main/view_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "main/asset_loading.hpp"
#include "platform/recording_backend.hpp"

namespace qv {
namespace {

// Records like the recording backend and also keeps a copy of every mesh,
// whose vertices the recording leaves out.
class MeshCapture final : public Backend {
 public:
  MeshCapture() { previous_ = install_backend(this); }
  // Puts back the backend that was installed before; rb is still alive here because members are
  // destroyed after the destructor body.
  ~MeshCapture() override { install_backend(previous_); }
  RecordingBackend rb;  // installed first, so `previous_` is it
  std::vector<MeshData> meshes;

  // Every call is forwarded to rb unchanged, so rb's draw log is the same as if rb were installed
  // alone.
  void begin_frame() override { rb.begin_frame(); }
  void end_frame() override { rb.end_frame(); }
  bool key_held(Key k) const override { return rb.key_held(k); }
  bool key_tapped(Key k) const override { return rb.key_tapped(k); }
  bool button_tapped(MouseButton b) const override { return rb.button_tapped(b); }
  Vec2 pointer_pos() const override { return rb.pointer_pos(); }
  Vec2 pointer_motion() const override { return rb.pointer_motion(); }
  Vec2 wheel() const override { return rb.wheel(); }
  std::optional<char32_t> next_char() override { return rb.next_char(); }
  Vec2 view_size() const override { return rb.view_size(); }
  std::optional<std::string> clipboard_read() override { return rb.clipboard_read(); }
  void clipboard_write(std::string_view t) override { rb.clipboard_write(t); }
  void cursor_grab(bool on) override { rb.cursor_grab(on); }
  void cursor_show(bool on) override { rb.cursor_show(on); }
  float frame_dt() const override { return rb.frame_dt(); }
  double since_start() const override { return rb.since_start(); }
  void clear(Rgba c, float d) override { rb.clear(c, d); }
  void fill_rect(float x, float y, float w, float h, Rgba c) override {
    rb.fill_rect(x, y, w, h, c);
  }
  void outline_rect(float x, float y, float w, float h, float t, Rgba c) override {
    rb.outline_rect(x, y, w, h, t, c);
  }
  void line(float x1, float y1, float x2, float y2, float t, Rgba c) override {
    rb.line(x1, y1, x2, y2, t, c);
  }
  void fill_circle(float x, float y, float r, Rgba c) override { rb.fill_circle(x, y, r, c); }
  void texture_quad(const TextureHandle& t, float x, float y, float w, float h,
                    Rgba tint) override {
    rb.texture_quad(t, x, y, w, h, tint);
  }
  void text(std::string_view t, float x, float y, float s, Rgba c) override {
    rb.text(t, x, y, s, c);
  }
  void use_camera(const Camera3dParams& c) override { rb.use_camera(c); }
  void screen_camera() override { rb.screen_camera(); }
  void box(Vec3 c, Vec3 s, Rgba col) override { rb.box(c, s, col); }
  void segment(Vec3 a, Vec3 b, Rgba c) override { rb.segment(a, b, c); }
  void sphere(Vec3 c, float r, int rings, int slices, Rgba col, bool wire) override {
    rb.sphere(c, r, rings, slices, col, wire);
  }
  void mesh(const MeshData& m) override {
    // Copies the mesh before forwarding, because only this copy keeps the vertex positions and
    // colours.
    meshes.push_back(m);
    rb.mesh(m);
  }
  std::uint32_t texture_create(int w, int h, const std::uint8_t* p, TextureFilter f) override {
    return rb.texture_create(w, h, p, f);
  }
  void texture_update(std::uint32_t id, int x, int y, int w, int h,
                      const std::uint8_t* p) override {
    rb.texture_update(id, x, y, w, h, p);
  }
  void texture_set_filter(std::uint32_t id, TextureFilter f) override {
    rb.texture_set_filter(id, f);
  }
  void texture_release(std::uint32_t id) override { rb.texture_release(id); }

 private:
  Backend* previous_ = nullptr;
};

// The target is p + dir, so dir gives only a direction and need not have unit length.
Camera3dParams camera_at(Vec3 p, Vec3 dir) {
  Camera3dParams c;
  c.position = p;
  c.target = p + dir;
  return c;
}

// The match camera with yaw 0 and pitch 0, away from the origin.
const Camera3dParams FRONT = camera_at({1, 2, 3}, {0, 0, -1});

// Turned 0.7 and looking up 0.4: the view, and the right and up it gives,
// worked out by hand.
constexpr Vec3 TURNED_VIEW{0.593364f, 0.389418f, -0.704466f};
const Camera3dParams TURNED = camera_at({2, 3, -4}, TURNED_VIEW);
// Maps camera-space a (right, up, forward) to world space for TURNED, using the hand-worked unit
// axes for yaw 0.7 and pitch 0.4.
Vec3 seen_turned(Vec3 p, Vec3 a) {
  return p + a.x * Vec3{0.764842f, 0, 0.644218f} + a.y * Vec3{-0.250870f, 0.921061f, 0.297844f} +
         a.z * TURNED_VIEW;
}

// Reads three consecutive floats, so the same check works for vertex position arrays and for
// draw-call float fields.
void expect_near(const float* got, Vec3 want, const char* what) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-5f) << what << " axis " << k;
}
// Passes &got.x, reading x, y and z as three consecutive floats.
void expect_near(Vec3 got, Vec3 want, const char* what) { expect_near(&got.x, want, what); }

// The pointers point into rb's draw list and stay valid only while that list is unchanged.
std::vector<const DrawCall*> of_op(const RecordingBackend& rb, DrawOp op) {
  std::vector<const DrawCall*> out;
  for (const DrawCall& d : rb.draws()) {
    if (d.op == op) out.push_back(&d);
  }
  return out;
}

TEST(CameraAxes, FollowTheViewDirectionAndStayPerpendicular) {
  // h = sqrt(0.5), about 0.7071, is each component of a 45-degree unit vector.
  const float h = std::sqrt(0.5f);
  struct Case {
    const char* name;
    Vec3 dir;
    Vec3 right, up, forward;
  } cases[] = {
      {"along -z", {0, 0, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
      {"along +x", {1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}},
      // The screen's up tilts back when looking up; it is not the world's up.
      {"45 degrees up", {0, 1, -1}, {1, 0, 0}, {0, h, h}, {0, h, -h}},
      {"unnormalised target", {0, 0, -7}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
      // Off the axes every component of every axis counts.
      {"turned and looking up",
       TURNED_VIEW,
       {0.764842f, 0, 0.644218f},
       {-0.250870f, 0.921061f, 0.297844f},
       TURNED_VIEW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The position (5, 1, -2) is arbitrary: the axes depend only on the direction. The
    // unnormalised case expects unit axes, so the direction is normalised.
    const CameraAxes ax = camera_axes(camera_at({5, 1, -2}, c.dir));
    expect_near(ax.right, c.right, "right");
    expect_near(ax.up, c.up, "up");
    expect_near(ax.forward, c.forward, "forward");
  }
}

TEST(ViewBox, FacesAreShadedFromTheColourAndConvertedToBytes) {
  struct Case {
    const char* name;
    Rgba colour;
    std::uint8_t faces[6][4];  // far, near, right, left, top, bottom
  } cases[] = {
      {"plain",
       rgba8(200, 100, 50, 255),
       {{200, 100, 50, 255},
        {96, 48, 24, 255},
        {164, 82, 41, 255},
        {136, 68, 34, 255},
        {240, 120, 60, 255},
        {110, 55, 27, 255}}},
      // The top face's brightening stops at full; alpha is never shaded.
      {"bright and translucent",
       rgba8(255, 230, 10, 128),
       {{255, 230, 10, 128},
        {122, 110, 4, 128},
        {209, 188, 8, 128},
        {173, 156, 6, 128},
        {255, 255, 12, 128},
        {140, 126, 5, 128}}},
      // Out-of-range channels are clamped by the byte conversion.
      {"out of range",
       Rgba{-0.5f, 2.0f, 0.0f, 1.5f},
       {{0, 255, 0, 255},
        {0, 244, 0, 255},
        {0, 255, 0, 255},
        {0, 255, 0, 255},
        {0, 255, 0, 255},
        {0, 255, 0, 255}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A box of size 1 at (0, 0, 1) before FRONT with no recoil; only vertex colours are checked
    // here.
    const MeshData m = view_box_mesh(FRONT, {0, 0, 1}, {1, 1, 1}, c.colour, {0, 0, 0});
    ASSERT_EQ(m.vertices.size(), 24u);
    // The expected bytes are channel times a face factor, truncated: far 1, near 0.48, right 0.82,
    // left 0.68, top 1.2, bottom 0.55. For example, 200 * 0.48 = 96 and 230 * 0.82 = 188.6 gives
    // 188. A green of 2.0 gives 2.0 * 0.48 * 255 = 244.8, so 244, which shows shading comes before
    // the clamp.
    for (int face = 0; face < 6; ++face) {
      for (int v = 0; v < 4; ++v) {
        const std::uint8_t* got = m.vertices[4 * face + v].color;
        EXPECT_EQ(std::vector<int>(got, got + 4),
                  std::vector<int>(c.faces[face], c.faces[face] + 4))
            << "face " << face << " vertex " << v;
      }
    }
  }
}

TEST(ViewBox, CornersLieInCameraSpaceWithTheRecoilAdded) {
  // Centre (0.5, -0.5, 1) raised by 0.1 and pulled back by 0.05; half size
  // (0.1, 0.2, 0.3).
  const Vec3 centre{0.5f, -0.5f, 1.0f}, size{0.2f, 0.4f, 0.6f}, recoil{0, 0.1f, -0.05f};
  const Vec3 c{0.5f, -0.4f, 0.95f};
  // Corner n of the box in camera space.
  auto corner = [&](float sa, float sb, float sc) {
    return Vec3{c.x + sa * 0.1f, c.y + sb * 0.2f, c.z + sc * 0.3f};
  };
  const Vec3 corners[8] = {corner(-1, -1, -1), corner(1, -1, -1), corner(1, 1, -1),
                           corner(-1, 1, -1),  corner(-1, -1, 1), corner(1, -1, 1),
                           corner(1, 1, 1),    corner(-1, 1, 1)};
  // Gives the corner index of each of the 24 vertices, four per face, in the order far, near,
  // right, left, top, bottom; the colour test uses the same order.
  const int order[24] = {4, 5, 6, 7, 0, 3, 2, 1, 1, 2, 6, 5, 0, 4, 7, 3, 3, 7, 6, 2, 0, 1, 5, 4};
  struct Case {
    const char* name;
    Camera3dParams camera;
    Vec3 (*world)(Vec3 p, Vec3 a);  // camera point a seen from position p
  } cases[] = {
      {"looking along -z", FRONT,
       [](Vec3 p, Vec3 a) {
         // Camera-forward is world -z for FRONT.
         return p + Vec3{a.x, a.y, -a.z};
       }},
      {"looking along +x", camera_at({-4, 1.7f, 0}, {1, 0, 0}),
       [](Vec3 p, Vec3 a) {
         // Looking along +x, right is world +z and forward is world +x.
         return p + Vec3{a.z, a.y, a.x};
       }},
      {"turned and looking up", TURNED, seen_turned},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    MeshCapture cap;
    draw_view_box(tc.camera, centre, size, rgba8(1, 2, 3), recoil);
    ASSERT_EQ(cap.meshes.size(), 1u);
    const MeshData& m = cap.meshes[0];
    // A box mesh carries no texture.
    EXPECT_FALSE(m.texture);
    ASSERT_EQ(m.vertices.size(), 24u);
    for (int i = 0; i < 24; ++i) {
      SCOPED_TRACE(i);
      expect_near(m.vertices[i].position, tc.world(tc.camera.position, corners[order[i]]),
                  "corner");
      EXPECT_EQ(m.vertices[i].uv[0], 0.0f);
      EXPECT_EQ(m.vertices[i].normal[3], 0.0f);
    }
    std::vector<std::uint16_t> want;
    for (std::uint16_t n = 0; n < 6; ++n) {
      // Each face's quad becomes the triangles 0-1-2 and 0-2-3; face 2, for example, gives 8, 9,
      // 10, 8, 10, 11.
      for (int k : {0, 1, 2, 0, 2, 3}) want.push_back(static_cast<std::uint16_t>(4 * n + k));
    }
    EXPECT_EQ(m.indices, want);
  }
}

TEST(MuzzleFlash, ShrinksAndFadesWithTheIntensity) {
  struct Case {
    float intensity;
    bool drawn;
    float radius;
    std::uint8_t core_alpha;
  } cases[] = {
      {1.0f, true, 0.115f, 255}, {0.5f, true, 0.08f, 127},  // 127.5 truncated
      {0.01f, true, 0.0457f, 2}, {0.0f, false, 0, 0},      {-0.3f, false, 0, 0},
  };
  // Seen from FRONT at (1, 2, 3), this offset lands at (1.27, 1.93, 3 - 1.22 = 1.78).
  const Vec3 offset{0.27f, -0.07f, 1.22f};
  // The expected radius is 0.045 + 0.07 * intensity: 1 gives 0.115, 0.5 gives 0.08 and 0.01 gives
  // 0.0457. An intensity of zero or below draws nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intensity);
    RecordingBackend rb;
    draw_muzzle_flash(FRONT, offset, c.intensity, rgba8(255, 221, 130, 255));
    if (!c.drawn) {
      EXPECT_TRUE(rb.draws().empty());
      continue;
    }
    ASSERT_EQ(rb.draws().size(), 2u);
    const DrawCall& glow = rb.draws()[0];
    const DrawCall& core = rb.draws()[1];
    EXPECT_EQ(glow.op, DrawOp::Sphere);
    EXPECT_EQ(core.op, DrawOp::Sphere);
    // Yaw 0, pitch 0: the camera point lies at P + (a, b, -c).
    expect_near(&glow.f[0], Vec3{1.27f, 1.93f, 1.78f}, "glow centre");
    expect_near(&core.f[0], Vec3{1.27f, 1.93f, 1.68f}, "core centre, 0.1 further ahead");
    EXPECT_NEAR(glow.f[3], c.radius, 1e-6f);
    EXPECT_NEAR(core.f[3], 0.55f * c.radius, 1e-6f);
    for (const DrawCall* d : {&glow, &core}) {
      EXPECT_EQ(d->rings, 16);
      EXPECT_EQ(d->slices, 16);
    }
    // The glow keeps the colour's RGB and takes the intensity as its alpha. The core uses a
    // lighter colour, with alpha 255 times the intensity, truncated.
    EXPECT_EQ(glow.colour, (Rgba{1.0f, 221 / 255.0f, 130 / 255.0f, c.intensity}));
    EXPECT_EQ(core.colour, rgba8(255, 243, 181, c.core_alpha));
  }
}

// The state the view-model step reads, with a three-vertex weapon.
GameState small_weapon_state() {
  // The model text has three vertices and one triangle. The mesh and its camera-space base
  // positions are moved into the state.
  GameState g;
  auto model = load_sniper_model("v 0 0 0\nv 0.1 0 0\nv -0.2 0.5 1\nf 1 2 3\n");
  EXPECT_TRUE(model.ok());
  g.sniper_mesh = std::move(model->mesh);
  g.sniper_base_positions = std::move(model->base_positions);
  return g;
}

TEST(ViewModel, BoxLooksKickUpAndBackAndFlashOnlyEarlyInTheShot) {
  struct Case {
    std::uint8_t weapon;
    float flash_timer;
    float lift, pull;  // recoil offset of every box
    std::size_t boxes;
    bool flash;
    float flash_radius;
  } cases[] = {
      {0, 0.0f, 0, 0, 11, false, 0},
      {1, 0.0f, 0, 0, 12, false, 0},
      {0, 0.16f, 0.108f, 0.09f, 11, true, 0.115f},
      {1, 0.16f, 0.144f, 0.12f, 12, true, 0.115f},
      // Flash gone, recoil 0.65625 still showing.
      {0, 0.105f, 0.12f * 0.9f * 0.65625f, 0.1f * 0.9f * 0.65625f, 11, false, 0},
      {1, 0.13f, 0.12f * 1.2f * 0.8125f, 0.1f * 1.2f * 0.8125f, 12, true,
       0.045f + 0.07f * (0.025f / 0.055f)},
      // A timer above one shot's worth stays at the full kick.
      {1, 0.5f, 0.144f, 0.12f, 12, true, 0.115f},
  };
  // The expected kick is 0.12 up and 0.1 back, scaled by 0.9 for look 0 and 1.2 for look 1, then
  // by min(timer / 0.16, 1). For example, 0.105 / 0.16 = 0.65625, and look 1 at 0.16 lifts 0.12 *
  // 1.2 = 0.144. The flash shows only while the timer is above 0.105, with intensity (timer -
  // 0.105) / 0.055.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "look " << int(c.weapon) << " timer " << c.flash_timer);
    MeshCapture cap;
    // An empty GameState, because box looks need no loaded weapon mesh.
    GameState g;
    g.weapon = c.weapon;
    g.flash_timer = c.flash_timer;
    draw_view_model(g, FRONT);
    ASSERT_EQ(cap.meshes.size(), c.boxes);
    const auto& draws = cap.rb.draws();
    ASSERT_EQ(draws.size(), c.boxes + (c.flash ? 2 : 0));
    // The box meshes come first in the draw log, and the flash's two spheres come after them.
    for (std::size_t i = 0; i < c.boxes; ++i) EXPECT_EQ(draws[i].op, DrawOp::Mesh);
    // The sleeve's far corner 4 at rest is (0.23, -0.69, 0.76).
    const MeshData& sleeve = cap.meshes[0];
    // Lift adds to y; pull shortens the forward distance, which for FRONT is measured along world
    // -z.
    expect_near(sleeve.vertices[0].position,
                FRONT.position + Vec3{0.23f, -0.69f + c.lift, -(0.76f - c.pull)}, "sleeve");
    const std::uint8_t* sc = sleeve.vertices[0].color;
    const std::vector<int> sleeve_colour(sc, sc + 4);
    const std::vector<int> want_sleeve =
        c.weapon == 0 ? std::vector<int>{38, 57, 82, 255} : std::vector<int>{63, 52, 66, 255};
    EXPECT_EQ(sleeve_colour, want_sleeve);
    if (c.flash) {
      const DrawCall& glow = draws[c.boxes];
      // The flash rests at each look's own muzzle point and moves with the same recoil as the
      // boxes.
      const Vec3 rest = c.weapon == 0 ? Vec3{0.27f, -0.07f, 1.22f} : Vec3{0.27f, -0.045f, 1.34f};
      expect_near(&glow.f[0], FRONT.position + Vec3{rest.x, rest.y + c.lift, -(rest.z - c.pull)},
                  "flash");
      EXPECT_NEAR(glow.f[3], c.flash_radius, 1e-5f);
      const Rgba want = c.weapon == 0 ? rgba8(255, 221, 130) : rgba8(255, 165, 74);
      // Alpha carries the intensity, so only g and b are compared with the look's flash colour.
      EXPECT_EQ(glow.colour.g, want.g);
      EXPECT_EQ(glow.colour.b, want.b);
    }
  }
}

TEST(ViewModel, BoxLooksDrawTheirOwnPartsOnly) {
  // The muzzle is the box furthest ahead: look 0's ends at 1.17, look 1's at 1.29.
  for (auto [weapon, muzzle_end] : {std::pair<std::uint8_t, float>{0, 1.17f}, {1, 1.29f}}) {
    SCOPED_TRACE(int(weapon));
    MeshCapture cap;
    GameState g = small_weapon_state();
    g.weapon = weapon;
    draw_view_model(g, FRONT);
    // The forward distance from FRONT is the camera's z minus the vertex's z.
    float furthest = 0;
    for (const MeshData& m : cap.meshes) {
      ASSERT_EQ(m.vertices.size(), 24u) << "no weapon mesh in a box look";
      for (const MeshVertex& v : m.vertices) {
        furthest = std::max(furthest, FRONT.position.z - v.position[2]);
      }
    }
    EXPECT_NEAR(furthest, muzzle_end, 1e-5f);
  }
}

TEST(ViewModel, WeaponMeshFollowsCameraAndRecoilWithoutDrift) {
  struct Case {
    const char* name;
    Camera3dParams camera;
    float flash_timer;
    Vec3 (*world)(Vec3 p, Vec3 a);
    float lift, pull;
  } cases[] = {
      {"front, at rest", FRONT, 0.0f,
       [](Vec3 p, Vec3 a) {
         return p + Vec3{a.x, a.y, -a.z};
       },
       0, 0},
      {"front, right after a shot", FRONT, 0.16f,
       [](Vec3 p, Vec3 a) {
         return p + Vec3{a.x, a.y, -a.z};
       },
       0.192f, 0.16f},
      {"along +x, half way", camera_at({-4, 3.0f, 7}, {1, 0, 0}), 0.08f,
       [](Vec3 p, Vec3 a) {
         return p + Vec3{a.z, a.y, a.x};
       },
       0.096f, 0.08f},
      {"turned and looking up, right after a shot", TURNED, 0.16f, seen_turned, 0.192f, 0.16f},
      // Back at rest after the shot: recomputed from the base, nothing kept.
      {"front, at rest again", FRONT, 0.0f,
       [](Vec3 p, Vec3 a) {
         return p + Vec3{a.x, a.y, -a.z};
       },
       0, 0},
  };
  // One state is shared by every case, so the last case checks that the mesh returns to rest after
  // the earlier shots.
  GameState g = small_weapon_state();
  // Look 2 draws the loaded weapon mesh instead of boxes.
  g.weapon = 2;
  const MeshData loaded = g.sniper_mesh;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingBackend rb;
    g.flash_timer = c.flash_timer;
    draw_view_model(g, c.camera);
    // draw_view_model rewrites the positions of the state's mesh in place on each call; colours
    // and indices must stay as loaded.
    ASSERT_EQ(g.sniper_mesh.vertices.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const Vec3 b = g.sniper_base_positions[i];
      // For weapon 2 the kick is 0.12 and 0.1 scaled by 1.6, times min(timer / 0.16, 1). At 0.08
      // that gives a lift of 0.096 and a pull of 0.08.
      expect_near(g.sniper_mesh.vertices[i].position,
                  c.world(c.camera.position, {b.x, b.y + c.lift, b.z - c.pull}), "vertex");
      EXPECT_EQ(
          std::vector<int>(g.sniper_mesh.vertices[i].color, g.sniper_mesh.vertices[i].color + 4),
          std::vector<int>(loaded.vertices[i].color, loaded.vertices[i].color + 4));
    }
    EXPECT_EQ(g.sniper_mesh.indices, loaded.indices);
    ASSERT_GE(rb.draws().size(), 1u);
    EXPECT_EQ(rb.draws()[0].op, DrawOp::Mesh);
    EXPECT_EQ(rb.draws()[0].vertices, 3u);
    // The timer values 0.16 and 0.08 fall on either side of the 0.105 flash threshold.
    const bool flash = c.flash_timer > 0.105f;
    // Three draws when flashing: the weapon mesh and the flash's two spheres.
    ASSERT_EQ(rb.draws().size(), flash ? 3u : 1u);
    if (flash) {
      const DrawCall& glow = rb.draws()[1];
      // Weapon 2's flash rests at (0.1, -0.12, 1.0) in camera space.
      expect_near(&glow.f[0], c.world(c.camera.position, {0.1f, -0.12f + c.lift, 1.0f - c.pull}),
                  "flash");
      EXPECT_EQ(glow.colour.g, rgba8(255, 175, 76).g);
    }
  }
}

TEST(ViewModel, WholeBuiltInWeaponIsDrawnInPlaceOnItsFirstFrame) {
  auto model = load_sniper_model();
  ASSERT_TRUE(model.ok()) << model.error();
  GameState g;
  g.sniper_mesh = std::move(model->mesh);
  g.sniper_base_positions = std::move(model->base_positions);
  const std::vector<MeshVertex> loaded = g.sniper_mesh.vertices;
  // The camera sits at height 1.7 looking along -z, so it uses the same mapping as FRONT.
  const Camera3dParams cam = camera_at({0, 1.7f, 1.5f}, {0, 0, -1});
  RecordingBackend rb;
  g.weapon = 0;
  draw_view_model(g, cam);  // a box look first leaves no trace
  g.weapon = 2;
  g.flash_timer = 0.16f;
  rb.clear({}, 1);
  draw_view_model(g, cam);
  const auto meshes = of_op(rb, DrawOp::Mesh);
  ASSERT_EQ(meshes.size(), 1u);
  // Whole: every vertex and every triangle, far past one submission's worth.
  EXPECT_EQ(meshes[0]->vertices, loaded.size());
  EXPECT_EQ(meshes[0]->indices, g.sniper_mesh.indices.size());
  EXPECT_GT(meshes[0]->indices, 3u * 90000u);
  // A texture of 0 means the weapon mesh is drawn untextured.
  EXPECT_EQ(meshes[0]->texture, 0u);
  EXPECT_EQ(of_op(rb, DrawOp::Sphere).size(), 2u);
  // Checks the first, middle and last vertex: lift 0.192 and pull 0.16 are the full weapon-2 kick
  // at timer 0.16, applied on the first frame that draws the weapon.
  for (std::size_t i : {std::size_t{0}, loaded.size() / 2, loaded.size() - 1}) {
    SCOPED_TRACE(i);
    const Vec3 b = g.sniper_base_positions[i];
    expect_near(g.sniper_mesh.vertices[i].position,
                cam.position + Vec3{b.x, b.y + 0.192f, -(b.z - 0.16f)}, "vertex");
    EXPECT_EQ(g.sniper_mesh.vertices[i].color[0], loaded[i].color[0]);
  }
}

}  // namespace
}  // namespace qv

// Renders the built-in models the way the game shows them (unlit, colour
// map or vertex colours), plus a shaded view, into PNG files for checking.
//   preview <assets-dir> <out-dir>
// Uses the game's own OBJ reader.
#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common.hpp"
#include "main/obj_reader.hpp"

namespace {

using gen::V3;

// depth starts at 1e30 so the first fragment at any pixel passes the depth test; rgb holds three
// bytes per pixel, row-major.
struct Image {
  int w, h;
  std::vector<double> depth;
  std::vector<std::uint8_t> rgb;
  Image(int w_, int h_)
      : w(w_),
        h(h_),
        depth(static_cast<std::size_t>(w_ * h_), 1e30),
        rgb(static_cast<std::size_t>(w_ * h_ * 3), 0) {}
};

// Texels are stored with four channels each; only the first three are read.
struct Tex {
  int w = 0, h = 0;
  std::vector<std::uint8_t> px;
};

struct Cam {
  V3 pos, right, up, fwd;
  double focal;  // pixels
};

// Builds the basis from world up +y: right is fwd × up, up is right × fwd; focal follows the
// vertical field of view, so 70° at h = 720 gives 360 / tan 35° ≈ 514 px.
Cam look(V3 pos, V3 target, double fovy_deg, int h) {
  Cam c;
  c.pos = pos;
  c.fwd = gen::normalize(target - pos);
  c.right = gen::normalize(gen::cross(c.fwd, V3{0, 1, 0}));
  c.up = gen::cross(c.right, c.fwd);
  c.focal = h / 2.0 / std::tan(fovy_deg * gen::PI / 360);
  return c;
}

struct Vert {
  V3 p;
  double u, v;
  double col[3];
};

// Flat-filled triangle with per-vertex uv/colour; `shade` multiplies.
void draw(Image& img, const Cam& cam, const Vert* tri, const Tex* tex, bool lit) {
  // Projects each corner to pixels with screen y flipped; any corner nearer than 0.01 along fwd
  // drops the whole triangle instead of clipping it.
  double sx[3], sy[3], sz[3];
  for (int k = 0; k < 3; ++k) {
    V3 d = tri[k].p - cam.pos;
    double z = gen::dot(d, cam.fwd);
    if (z < 0.01) return;
    sx[k] = img.w / 2.0 + cam.focal * gen::dot(d, cam.right) / z;
    sy[k] = img.h / 2.0 - cam.focal * gen::dot(d, cam.up) / z;
    sz[k] = z;
  }
  double shade = 1;
  // Uses the absolute cosine to a fixed light, so both windings shade alike, from 0.35 to 1.
  if (lit) {
    V3 n = gen::normalize(gen::cross(tri[1].p - tri[0].p, tri[2].p - tri[0].p));
    V3 l = gen::normalize(V3{0.4, 0.8, 0.5});
    shade = 0.35 + 0.65 * std::abs(gen::dot(n, l));
  }
  int x0 = std::max(0, static_cast<int>(std::floor(std::min({sx[0], sx[1], sx[2]}))));
  int x1 = std::min(img.w - 1, static_cast<int>(std::ceil(std::max({sx[0], sx[1], sx[2]}))));
  int y0 = std::max(0, static_cast<int>(std::floor(std::min({sy[0], sy[1], sy[2]}))));
  int y1 = std::min(img.h - 1, static_cast<int>(std::ceil(std::max({sy[0], sy[1], sy[2]}))));
  // Twice the signed screen area; dividing the edge functions by it keeps barycentrics positive
  // inside for either winding, and near zero means a degenerate triangle.
  double area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
  if (std::abs(area) < 1e-12) return;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      double px = x + 0.5, py = y + 0.5;
      double w0 = ((sx[1] - px) * (sy[2] - py) - (sx[2] - px) * (sy[1] - py)) / area;
      double w1 = ((sx[2] - px) * (sy[0] - py) - (sx[0] - px) * (sy[2] - py)) / area;
      double w2 = 1 - w0 - w1;
      if (w0 < 0 || w1 < 0 || w2 < 0) continue;
      // 1/z is linear in screen space, so interpolating it and inverting gives perspective-correct
      // depth.
      double iz = w0 / sz[0] + w1 / sz[1] + w2 / sz[2];
      double z = 1 / iz;
      std::size_t i = static_cast<std::size_t>(y * img.w + x);
      // Nearer fragments win; at equal depth the earlier one stays.
      if (z >= img.depth[i]) continue;
      img.depth[i] = z;
      double c[3];
      if (tex) {
        // u/z and v/z are interpolated and scaled back by z for perspective-correct texture
        // coordinates.
        double u = (w0 * tri[0].u / sz[0] + w1 * tri[1].u / sz[1] + w2 * tri[2].u / sz[2]) * z;
        double v = (w0 * tri[0].v / sz[0] + w1 * tri[1].v / sz[1] + w2 * tri[2].v / sz[2]) * z;
        // Nearest texel by truncation, clamped to the texture edges.
        int tx = std::clamp(static_cast<int>(u * tex->w), 0, tex->w - 1);
        int ty = std::clamp(static_cast<int>(v * tex->h), 0, tex->h - 1);  // v = 0: top row
        const std::uint8_t* t = &tex->px[static_cast<std::size_t>((ty * tex->w + tx) * 4)];
        for (int k = 0; k < 3; ++k) c[k] = t[k];
      } else {
        // Untextured triangles are flat-filled with the first vertex's colour.
        for (int k = 0; k < 3; ++k) c[k] = tri[0].col[k];
      }
      // Shaded values are truncated, not rounded, to bytes.
      for (int k = 0; k < 3; ++k)
        img.rgb[i * 3 + static_cast<std::size_t>(k)] =
            static_cast<std::uint8_t>(std::clamp(c[k] * shade, 0.0, 255.0));
    }
}

// Corner i takes +x, +y, +z from bits 0, 1 and 2; each face gets a fixed shade factor instead of
// lighting and is drawn untextured.
void box(Image& img, const Cam& cam, V3 c, V3 s, const double col[3]) {
  V3 h = s * 0.5;
  V3 p[8];
  for (int i = 0; i < 8; ++i)
    p[i] = V3{c.x + ((i & 1) ? h.x : -h.x), c.y + ((i & 2) ? h.y : -h.y),
              c.z + ((i & 4) ? h.z : -h.z)};
  int f[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4},
                 {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
  double shades[6] = {0.8, 0.8, 0.6, 1.0, 0.7, 0.9};
  for (int k = 0; k < 6; ++k) {
    Vert a{}, b{}, d{}, e{};
    a.p = p[f[k][0]], b.p = p[f[k][1]], d.p = p[f[k][2]], e.p = p[f[k][3]];
    for (Vert* v : {&a, &b, &d, &e})
      for (int j = 0; j < 3; ++j) v->col[j] = col[j] * shades[k];
    Vert t1[3] = {a, b, d}, t2[3] = {b, d, e};
    draw(img, cam, t1, nullptr, false);
    draw(img, cam, t2, nullptr, false);
  }
}

// Binary mode passes the OBJ bytes to the parser unchanged.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void save(const Image& img, const std::string& path) {
  gen::write_png(path, img.w, img.h, 3, img.rgb);
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong argument count exits 2 without a message.
  if (argc != 3) return 2;
  std::string dir = argv[1], out = argv[2];
  Tex tex;
  {
    int n = 0;
    // Forcing four channels makes the buffer w × h × 4 whatever the file's own channel count.
    std::uint8_t* d = stbi_load((dir + "/colormap.png").c_str(), &tex.w, &tex.h, &n, 4);
    tex.px.assign(d, d + tex.w * tex.h * 4);
    stbi_image_free(d);
  }
  // World placement per kit model: positions are scaled uniformly, then offset.
  struct Kit {
    const char* name;
    V3 off;
    double scale;
  } kits[6] = {
      {"building-a", {-22, 0, -25}, 6},           {"building-b", {22, 0, -25}, 6},
      {"building-c", {-22, 0, -48}, 6},           {"building-d", {22, 0, -48}, 8},
      {"shipping-container-a", {-8, 0, -32}, 12}, {"shipping-container-b", {8, 0, -43}, 12}};
  std::vector<std::vector<Vert>> placed(6);
  for (int m = 0; m < 6; ++m) {
    auto r = qv::parse_obj_model(slurp(dir + "/" + kits[m].name + ".obj"));
    if (!r.ok()) {
      std::fprintf(stderr, "%s: %s\n", kits[m].name, r.error().c_str());
      return 1;
    }
    // Expands the indexed mesh into a flat list of three Verts per triangle; colours stay zero
    // since these draw textured.
    for (std::uint16_t i : r->indices) {
      const qv::MeshVertex& v = r->vertices[i];
      Vert o{};
      o.p = V3{v.position[0] * kits[m].scale + kits[m].off.x,
               v.position[1] * kits[m].scale + kits[m].off.y,
               v.position[2] * kits[m].scale + kits[m].off.z};
      o.u = v.uv[0];
      o.v = v.uv[1];
      placed[static_cast<std::size_t>(m)].push_back(o);
    }
  }
  // Clears a 1280×720 image to grey 20, draws floor slab and three walls as boxes, then every kit
  // triangle textured; the depth buffer makes draw order irrelevant.
  auto scene = [&](const Cam& cam, const std::string& name, bool lit) {
    Image img(1280, 720);
    for (auto& p : img.rgb) p = 20;
    const double floor_col[3] = {43, 48, 57}, wall[3] = {31, 39, 48};
    box(img, cam, {0, -0.12, -23}, {64, 0.24, 70}, floor_col);
    box(img, cam, {0, 4.5, -58.2}, {64, 9, 0.4}, wall);
    box(img, cam, {-32.2, 4.5, -23}, {0.4, 9, 70}, wall);
    box(img, cam, {32.2, 4.5, -23}, {0.4, 9, 70}, wall);
    for (const auto& tris : placed)
      for (std::size_t i = 0; i + 2 < tris.size(); i += 3) draw(img, cam, &tris[i], &tex, lit);
    save(img, out + "/" + name + ".png");
  };
  scene(look({0, 1.7, 1.5}, {0, 1.7, -1}, 70, 720), "scene-start", false);
  scene(look({0, 3.8, 10}, {0, 1.7, -7}, 62, 720), "scene-menu", false);
  scene(look({0, 1.7, -36}, {-22, 3, -25}, 70, 720), "scene-a", false);
  scene(look({-4, 1.7, -38}, {22, 3, -25}, 70, 720), "scene-b", false);
  scene(look({-4, 1.7, -30}, {-22, 3, -48}, 70, 720), "scene-c", false);
  scene(look({2, 1.7, -30}, {22, 3, -48}, 70, 720), "scene-d", false);
  scene(look({0, 1.7, -20}, {-8, 1, -32}, 60, 720), "scene-containers", false);
  scene(look({-20, 30, 10}, {0, 0, -25}, 60, 720), "scene-above", false);

  // The weapon in camera space, the game's placing and colours.
  auto w = qv::parse_obj_model(slurp(dir + "/hyper-sniper.obj"));
  if (!w.ok()) {
    std::fprintf(stderr, "weapon: %s\n", w.error().c_str());
    return 1;
  }
  std::vector<Vert> wv;
  for (std::uint16_t i : w->indices) {
    const qv::MeshVertex& v = w->vertices[i];
    float x = v.position[0], y = v.position[1], z = v.position[2];
    Vert o{};
    // Model z becomes height, model y sets depth with larger y nearer the camera, and the sideways
    // position mixes x with a y-dependent shift.
    o.p = V3{0.65f * x + (0.3f * y + 0.26f), 0.55f * z - 0.22f, 0.55f - 0.8f * y};
    double light[3] = {105, 117, 134}, dark[3] = {54, 65, 81};
    // Colour is picked per vertex by the sign of x, but draw uses only each triangle's first
    // vertex colour.
    for (int k = 0; k < 3; ++k) o.col[k] = x > 0 ? light[k] : dark[k];
    wv.push_back(o);
  }
  // Pass 0 writes the flat-coloured view, pass 1 the shaded one.
  for (int lit = 0; lit < 2; ++lit) {
    Image img(1280, 720);
    for (auto& p : img.rgb) p = 40;
    // Camera at the origin looking along +c (here +z), a right, b up.
    Cam cam;
    cam.pos = {0, 0, 0};
    cam.fwd = {0, 0, 1};
    cam.right = {1, 0, 0};
    cam.up = {0, 1, 0};
    // The same focal look gives for 70° at 720 rows, about 514 px.
    cam.focal = 720 / 2.0 / std::tan(70 * gen::PI / 360);
    for (std::size_t i = 0; i + 2 < wv.size(); i += 3) draw(img, cam, &wv[i], nullptr, lit != 0);
    save(img, out + (lit ? "/weapon-shaded.png" : "/weapon-game.png"));
  }
  // A side view of the weapon, shaded.
  {
    Image img(1600, 600);
    for (auto& p : img.rgb) p = 40;
    // Looks from +x back along -x at the weapon's centre line through a narrow 30° view.
    Cam cam = look({1.6, -0.05, 0.55}, {0, -0.05, 0.55}, 30, 600);
    for (std::size_t i = 0; i + 2 < wv.size(); i += 3) draw(img, cam, &wv[i], nullptr, true);
    save(img, out + "/weapon-side.png");
  }
  return 0;
}

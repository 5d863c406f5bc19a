// The six arena kit models and the colour map they sample.
//
// The renderer does not light meshes, so every face takes a swatch whose
// shade is baked from its facing: the colour map holds 16 materials (rows)
// in 16 shades (columns). Texture v = 0 is the image's top row.
#include "kit.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common.hpp"

namespace gen {
namespace {

// Generates the arena kit: six models as OBJ text and the 512 by 512 RGBA colour map they sample.
// write_colour_map fills each 32-pixel cell with a material (row) at one of 16 brightness steps
// (column). Kit gathers convex polygons, derives each polygon's normal, turns it into a shade
// column, and points every corner at the centre of that material's cell. It merges repeated
// positions, texcoords and normals, splits polygons into triangles, and serialises them with obj.
// The builders compose Side, facade, shell and the rooftop helpers into a Kit, then finish fills
// the KitModel counts; make_kit_models runs the six in a fixed order.
constexpr int CELL = 32;
// 16 cells of CELL pixels per side, so one row per material and one column per shade step.
constexpr int MAP_SIZE = 512;

// r, g and b are the base colour at shade factor 1.0; each column of the map scales them.
struct Material {
  const char* name;
  int r, g, b;
  bool gradient;  // vertical faces run top (light) to bottom (dark) through the cell
  bool specular;  // filed under "colormap-specular"
};

// Each value is both an index into MATERIALS and the colour-map row (row top at value * CELL), so
// this order must match the table.
enum : int {
  BRICK,
  TRIM,
  GLASS,
  ROOF,
  CONCRETE,
  METAL,
  CORRUGATED,
  WOOD,
  CONTAINER_RED,
  CONTAINER_BLUE,
  STEEL,
  YELLOW,
  PLINTH,
  TILE,
  PLASTER,
  TEAL
};

// Sixteen entries, one per colour-map row; glass is the only entry with gradient set.
const Material MATERIALS[16] = {
    {"brick", 152, 74, 56, false, false},         {"trim", 232, 228, 218, false, false},
    {"glass", 120, 165, 195, true, true},         {"roof", 74, 76, 82, false, false},
    {"concrete", 196, 186, 164, false, false},    {"metal", 128, 134, 140, false, true},
    {"corrugated", 118, 140, 128, false, true},   {"wood", 116, 74, 44, false, false},
    {"container-red", 168, 52, 38, false, false}, {"container-blue", 44, 92, 158, false, true},
    {"steel", 72, 60, 52, false, true},           {"yellow", 226, 184, 44, false, false},
    {"plinth", 62, 62, 66, false, false},         {"tile", 172, 92, 62, false, false},
    {"plaster", 218, 208, 188, false, false},     {"teal", 58, 150, 152, false, false},
};

// Fake light from above, slightly from +x and +z: up (0,1,0) gives 1.0, +x gives 0.76, -x 0.52,
// and down gives 0.28, clamped to 0.40.
double shade_of(V3 n) {
  double s = 0.64 + 0.36 * n.y + 0.12 * n.x + 0.06 * n.z;
  return std::clamp(s, 0.40, 1.0);
}
// Maps the shade range 0.40..1.0 onto columns 0..15 in steps of 0.04: up gives 15, down gives 0,
// and +x gives (0.76 - 0.40) / 0.04 = 9.
int shade_column(V3 n) {
  return std::clamp(static_cast<int>(std::lround((shade_of(n) - 0.40) / 0.04)), 0, 15);
}

}  // namespace

// Column c holds the factor 0.40 + 0.04 * c, the inverse of shade_column, so a face's column
// reproduces its shade; returns whatever write_png returns.
std::size_t write_colour_map(const std::string& path) {
  // Four bytes per pixel, row-major, first row at the top, matching texture v = 0.
  std::vector<std::uint8_t> px(MAP_SIZE * MAP_SIZE * 4);
  for (int y = 0; y < MAP_SIZE; ++y) {
    for (int x = 0; x < MAP_SIZE; ++x) {
      const Material& m = MATERIALS[y / CELL];
      double f = 0.40 + 0.04 * (x / CELL);
      // Only glass varies within its cell; every other material is flat across its 32 rows.
      if (m.gradient) {
        // Sky reflection: bright at the top of the pane, deep at the bottom.
        double t = (y % CELL + 0.5) / CELL;
        // t runs from about 0.016 at the top pixel to 0.984 at the bottom, so the factor is scaled
        // by about 1.34 at the top down to about 0.61 at the bottom.
        f *= 1.35 - 0.75 * t;
      }
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * MAP_SIZE + x) * 4];
      // The gradient can push a channel past 255, hence the clamp; the cast then truncates the
      // fraction.
      p[0] = static_cast<std::uint8_t>(std::min(255.0, m.r * f));
      p[1] = static_cast<std::uint8_t>(std::min(255.0, m.g * f));
      p[2] = static_cast<std::uint8_t>(std::min(255.0, m.b * f));
      p[3] = 255;
    }
  }
  return write_png(path, MAP_SIZE, MAP_SIZE, 4, px);
}

namespace {

// Mesh under construction, written in the kit's OBJ form.
class Kit {
 public:
  // With one_material set, no face is flagged specular, so every face lands under the plain
  // "colormap" material.
  explicit Kit(std::string name, bool one_material = false)
      : name_(std::move(name)), one_material_(one_material) {}

  // Everything added later is turned a quarter about y (x -> -z).
  void turn() { turned_ = true; }

  // Convex planar polygon, counter-clockwise seen from outside.
  void poly(std::vector<V3> pts, int mat) {
    // (x, y, z) becomes (z, y, -x), so (1, 0, 0) goes to (0, 0, -1); a rotation keeps the winding
    // and so the outward normals.
    if (turned_)
      for (V3& p : pts) p = V3{p.z, p.y, -p.x};
    // Newell's sum over the edges; for a counter-clockwise outline it points outward with length
    // proportional to the area, and it works for any number of corners.
    V3 n{0, 0, 0};
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const V3& a = pts[i];
      const V3& b = pts[(i + 1) % pts.size()];
      n.x += (a.y - b.y) * (a.z + b.z);
      n.y += (a.z - b.z) * (a.x + b.x);
      n.z += (a.x - b.x) * (a.y + b.y);
    }
    n = normalize(n);
    const Material& m = MATERIALS[mat];
    // Each face gets one flat swatch: the column follows its facing, the row its material.
    int col = shade_column(n);
    // Cell centres, e.g. column 15 gives u = (480 + 16) / 512 = 0.96875 and GLASS (row 2) gives vc
    // = (64 + 16) / 512 = 0.15625.
    double u = (col * CELL + CELL / 2.0) / MAP_SIZE;
    double vc = (mat * CELL + CELL / 2.0) / MAP_SIZE;
    double ymin = 1e9, ymax = -1e9;
    for (const V3& p : pts) ymin = std::min(ymin, p.y), ymax = std::max(ymax, p.y);
    // Only near-vertical glass panes with some height take the gradient; flat glass and
    // zero-height outlines would otherwise divide by zero below.
    bool grad = m.gradient && std::abs(n.y) < 0.3 && ymax - ymin > 1e-6;
    std::vector<int> pi, ti;
    for (const V3& p : pts) {
      pi.push_back(position(p));
      double v = vc;
      if (grad) {
        // t is 0 at the polygon's top corner and 1 at its bottom, so v spans pixels mat*32+3 to
        // mat*32+29, staying 3 pixels clear of the neighbouring rows.
        double t = (ymax - p.y) / (ymax - ymin);
        v = (mat * CELL + 3 + t * (CELL - 6)) / MAP_SIZE;
      }
      ti.push_back(texcoord(u, v));
    }
    // One normal index for all three corners of every triangle of this polygon: faces are
    // flat-shaded.
    int ni = normal(n);
    bool specular_face = m.specular && !one_material_;
    // Fan from corner 0, which needs the convex input: a quad gives (0,1,2) and (0,2,3); n corners
    // give n - 2 triangles.
    for (std::size_t i = 2; i < pts.size(); ++i)
      faces_.push_back(Face{{pi[0], pi[i - 1], pi[i]}, {ti[0], ti[i - 1], ti[i]}, ni, specular_face});
  }

  // Eight corners in box order: (-,-,-) (+,-,-) (+,+,-) (-,+,-) then the same at +z.
  void hexa(const std::array<V3, 8>& c, int mat, unsigned skip = 0) {
    // Faces in order +x, -x, +y, -y, +z, -z, each counter-clockwise from outside; bit f of skip
    // drops face f, so 1u << 3 drops the bottom.
    static const int F[6][4] = {{1, 2, 6, 5}, {0, 4, 7, 3}, {3, 7, 6, 2},
                                {0, 1, 5, 4}, {4, 5, 6, 7}, {0, 3, 2, 1}};
    for (int f = 0; f < 6; ++f) {
      if (skip & (1u << f)) continue;
      poly({c[F[f][0]], c[F[f][1]], c[F[f][2]], c[F[f][3]]}, mat);
    }
  }

  // Sorting each axis lets callers pass any two opposite corners, which Side::box relies on after
  // its mirrored mapping.
  void box(V3 a, V3 b, int mat, unsigned skip = 0) {
    V3 lo{std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
    V3 hi{std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
    hexa({V3{lo.x, lo.y, lo.z}, V3{hi.x, lo.y, lo.z}, V3{hi.x, hi.y, lo.z}, V3{lo.x, hi.y, lo.z},
          V3{lo.x, lo.y, hi.z}, V3{hi.x, lo.y, hi.z}, V3{hi.x, hi.y, hi.z}, V3{lo.x, hi.y, hi.z}},
         mat, skip);
  }

  // Upright cylinder (y axis), capped on top.
  void cylinder(V3 base, double r, double h, int segments, int mat) {
    // Points run from +x towards -z as the angle grows, which makes each side quad face outward;
    // there is no bottom cap.
    for (int i = 0; i < segments; ++i) {
      double a0 = 2 * PI * i / segments, a1 = 2 * PI * (i + 1) / segments;
      V3 p0{base.x + r * std::cos(a0), base.y, base.z - r * std::sin(a0)};
      V3 p1{base.x + r * std::cos(a1), base.y, base.z - r * std::sin(a1)};
      poly({p0, p1, p1 + V3{0, h, 0}, p0 + V3{0, h, 0}}, mat);
    }
    std::vector<V3> top;
    for (int i = 0; i < segments; ++i) {
      double a = 2 * PI * i / segments;
      top.push_back({base.x + r * std::cos(a), base.y + h, base.z - r * std::sin(a)});
    }
    // The top ring is ordered so its normal points up; a regular polygon is convex, so it fans
    // correctly.
    poly(top, mat);
  }

  // Horizontal cylinder along x.
  void bar_x(V3 from, double len, double r, int segments, int mat) {
    // The ring lies in the y-z plane with each quad facing outward; both ends are left open.
    for (int i = 0; i < segments; ++i) {
      double a0 = 2 * PI * i / segments, a1 = 2 * PI * (i + 1) / segments;
      V3 p0{from.x, from.y + r * std::sin(a0), from.z + r * std::cos(a0)};
      V3 p1{from.x, from.y + r * std::sin(a1), from.z + r * std::cos(a1)};
      poly({p0, p0 + V3{len, 0, 0}, p1 + V3{len, 0, 0}, p1}, mat);
    }
  }

  // Writes positions, normals and texcoords, then faces grouped by material; vlines receives the
  // position count and flines the triangle count.
  std::string obj(std::size_t& vlines, std::size_t& flines) const {
    std::string out;
    std::size_t line = 0;
    auto end_line = [&] {
      // Mostly CR LF; a few lines end in LF alone, as exported files often do.
      ++line;
      out += (line % 61 == 0) ? "\n" : "\r\n";
    };
    out += "# Quelvar arena kit: " + name_ + " (generated by tools/assetgen)";
    end_line();
    out += "mtllib " + name_ + ".mtl";
    end_line();
    out += "g " + name_;
    end_line();
    out += "g " + name_;
    end_line();
    for (const V3& p : positions_) {
      // Each position line carries three extra 1 values after its coordinates.
      out += "v " + num(p.x, 3) + " " + num(p.y, 3) + " " + num(p.z, 3) + " 1 1 1";
      end_line();
    }
    for (const V3& n : normals_) {
      out += "vn " + num(n.x, 4) + " " + num(n.y, 4) + " " + num(n.z, 4);
      end_line();
    }
    for (const auto& t : texcoords_) {
      out += "vt " + num(t[0], 5) + " " + num(t[1], 5);
      end_line();
    }
    // Two passes put all plain faces before specular ones, so each usemtl appears at most once and
    // an empty group writes nothing.
    for (bool specular_face : {false, true}) {
      bool any =
          std::any_of(faces_.begin(), faces_.end(), [&](const Face& f) { return f.specular_face == specular_face; });
      if (!any) continue;
      out += specular_face ? "usemtl colormap-specular" : "usemtl colormap";
      end_line();
      for (const Face& f : faces_) {
        if (f.specular_face != specular_face) continue;
        out += "f";
        for (int k = 0; k < 3; ++k)
          out += " " + std::to_string(f.p[k] + 1) + "/" + std::to_string(f.t[k] + 1) + "/" +
                 std::to_string(f.n + 1);
        end_line();
      }
    }
    vlines = positions_.size();
    flines = faces_.size();
    return out;
  }

  // What the game's reader makes of it: distinct position/texture pairs.
  std::size_t mesh_vertices() const {
    // Normals are ignored: two triangles meeting at one position with different shade columns
    // count as two vertices, while identical pairs count once.
    std::map<std::array<int, 2>, int> pairs;
    for (const Face& f : faces_)
      for (int k = 0; k < 3; ++k) pairs.emplace(std::array<int, 2>{f.p[k], f.t[k]}, 0);
    return pairs.size();
  }
  std::size_t texcoord_lines() const { return texcoords_.size(); }
  std::size_t normal_lines() const { return normals_.size(); }

 private:
  // p, t and n are 0-based indices into positions_, texcoords_ and normals_.
  struct Face {
    int p[3], t[3], n;
    bool specular_face;
  };
  // lround rounds halves away from zero, so 0.0005 at scale 1e3 keys as 1.
  static long q(double v, double scale) { return std::lround(v * scale); }

  // Points that round to the same millimetre share an index: 0.1004 and 0.0996 both key to 100,
  // and the first value seen is the one written.
  int position(V3 p) {
    std::array<long, 3> k{q(p.x, 1e3), q(p.y, 1e3), q(p.z, 1e3)};
    // emplace leaves an existing key alone; fresh is true only for a new key, which takes the next
    // free index.
    auto [it, fresh] = pos_ix_.emplace(k, static_cast<int>(positions_.size()));
    if (fresh) positions_.push_back(p);
    return it->second;
  }
  // Same merging as position, at a 1e-5 quantum.
  int texcoord(double u, double v) {
    std::array<long, 2> k{q(u, 1e5), q(v, 1e5)};
    auto [it, fresh] = vt_ix_.emplace(k, static_cast<int>(texcoords_.size()));
    if (fresh) texcoords_.push_back({u, v});
    return it->second;
  }
  // Same merging, at a 1e-4 quantum.
  int normal(V3 n) {
    std::array<long, 3> k{q(n.x, 1e4), q(n.y, 1e4), q(n.z, 1e4)};
    auto [it, fresh] = vn_ix_.emplace(k, static_cast<int>(normals_.size()));
    if (fresh) normals_.push_back(n);
    return it->second;
  }

  std::string name_;
  bool one_material_;
  // Read by poly on every call, so only geometry added after turn is rotated.
  bool turned_ = false;
  // Each vector holds values in first-seen order; the map beside it sends the quantised key to
  // that value's index.
  std::vector<V3> positions_;
  std::map<std::array<long, 3>, int> pos_ix_;
  std::vector<std::array<double, 2>> texcoords_;
  std::map<std::array<long, 2>, int> vt_ix_;
  std::vector<V3> normals_;
  std::map<std::array<long, 3>, int> vn_ix_;
  std::vector<Face> faces_;
};

// Must run after all geometry has been added; every triangle has three indices, so mesh_indices is
// f_lines * 3.
std::string finish(const Kit& k, KitModel& out) {
  std::string text = k.obj(out.v_lines, out.f_lines);
  out.vt_lines = k.texcoord_lines();
  out.vn_lines = k.normal_lines();
  out.mesh_vertices = k.mesh_vertices();
  out.mesh_indices = out.f_lines * 3;
  return text;
}

// One wall of a building in its own frame: s along the wall (0..length),
// y up, d outward (0 = outer surface).
struct Side {
  // Only a reference: the Kit must outlive the Side.
  Kit& kit;
  int side;          // 0 front (+z), 1 right (+x), 2 back (-z), 3 left (-x)
  double length;     // along s
  double half_deep;  // distance of the outer surface from the centre

  // s runs left to right seen from outside and d grows outward: for side 0, length 2 and half_deep
  // 0.9, at(0, y, 0) is (-1, y, 0.9).
  V3 at(double s, double y, double d) const {
    double h = length / 2;
    switch (side) {
      case 0:
        return {s - h, y, half_deep + d};
      case 1:
        return {half_deep + d, y, h - s};
      case 2:
        return {h - s, y, -half_deep - d};
      default:
        return {-half_deep - d, y, s - h};
    }
  }
  // The face turned into the building is never seen and is left out.
  void box(double s0, double s1, double y0, double y1, double d0, double d1, int mat) const {
    // The face pointing into the building for each side: -z for the front (bit 5), -x for the
    // right (bit 1), +z for the back (bit 4), +x for the left (bit 0).
    static const unsigned inward[4] = {1u << 5, 1u << 1, 1u << 4, 1u << 0};
    kit.box(at(s0, y0, d0), at(s1, y1, d1), mat, inward[side]);
  }
};

struct FacadeStyle {
  // Material indices for walls, sills and bands, panes, and window frames.
  int wall = BRICK, trim = TRIM, glass = GLASS, frame = TRIM;
  // Wall boxes run from d = -t to d = 0, so the wall is t thick behind the outer surface.
  double t = 0.05;     // wall thickness
  double sill = 0.12;  // window bottom above the floor line
  double win_h = 0.24;
  double win_w = 0.2;
  bool mullion = true;
  bool transom = false;
  bool band = true;  // trim band at each floor line
};

// Facade of `floors` storeys with `cols` windows each; `door` is the column
// of a ground-floor door (-1: none), `door_cols` its width in columns.
void facade(const Side& w, int floors, double floor_h, int cols, const FacadeStyle& st,
            int door = -1, int door_cols = 1) {
  // Each column is pitch wide with its window centred in it: building-a's front is 1.844 long with
  // 5 columns, so pitch is 0.3688 and window 0 spans 0.0844 to 0.2844.
  const double t = st.t;
  const double pitch = w.length / cols;
  for (int f = 0; f < floors; ++f) {
    double yb = f * floor_h;
    // For building-a's ground floor: yb 0, y0 0.12, y1 0.36, yt 0.44.
    double y0 = yb + st.sill, y1 = y0 + st.win_h, yt = yb + floor_h;
    bool has_door = f == 0 && door >= 0;
    // The door runs from the left edge of its first column's window to the right edge of its last
    // one: door 2 on building-a gives 0.822 to 1.022.
    double ds0 = door * pitch + (pitch - st.win_w) / 2;
    double ds1 = (door + door_cols - 1) * pitch + (pitch + st.win_w) / 2;
    // Spandrel below the windows, split around a door.
    if (has_door) {
      // Doors reach down to the floor line, so the strip below the windows is left out across
      // ds0..ds1.
      if (ds0 > 0) w.box(0, ds0, yb, y0, -t, 0, st.wall);
      if (ds1 < w.length) w.box(ds1, w.length, yb, y0, -t, 0, st.wall);
    } else {
      w.box(0, w.length, yb, y0, -t, 0, st.wall);
    }
    // The strip above the openings runs the full length, since the door top equals y1.
    w.box(0, w.length, y1, yt, -t, 0, st.wall);
    // Piers between the openings.
    double prev = 0;
    // prev is the right edge of the previous opening and left the left edge of the next, or the
    // wall end at c == cols; the wall box between them is a pier.
    for (int c = 0; c <= cols; ++c) {
      double left = c < cols ? c * pitch + (pitch - st.win_w) / 2 : w.length;
      if (has_door && c > door && c < door + door_cols) continue;
      // Zero-width piers are skipped.
      if (left > prev + 1e-6) w.box(prev, left, y0, y1, -t, 0, st.wall);
      // At the door column prev jumps to the door's right edge and the loop moves on past the
      // door's columns.
      if (c < cols) prev = (has_door && c == door) ? ds1 : left + st.win_w;
      if (has_door && c == door) c = door + door_cols - 1;
    }
    // Windows, frames and sills for every column that is not part of a door.
    for (int c = 0; c < cols; ++c) {
      double s0 = c * pitch + (pitch - st.win_w) / 2, s1 = s0 + st.win_w;
      if (has_door && c >= door && c < door + door_cols) continue;
      // Panes sit at 70% of the wall depth, behind the outer surface.
      double gd = -0.7 * t;  // glass sits back in the opening
      w.kit.poly({w.at(s0, y0, gd), w.at(s1, y0, gd), w.at(s1, y1, gd), w.at(s0, y1, gd)},
                 st.glass);
      // fw is the visible frame width; fe lets each member run 3 mm into the surrounding wall.
      const double fw = 0.012, fe = 0.003;
      // Left jamb, right jamb and head; the sill box covers the bottom edge.
      w.box(s0 - fe, s0 + fw, y0, y1, gd - 0.004, gd + 0.012, st.frame);
      w.box(s1 - fw, s1 + fe, y0, y1, gd - 0.004, gd + 0.012, st.frame);
      w.box(s0 + fw, s1 - fw, y1 - fw, y1 + fe, gd - 0.004, gd + 0.012, st.frame);
      double sc = (s0 + s1) / 2;
      // The mullion stops under the head rather than overlapping it.
      if (st.mullion) w.box(sc - 0.005, sc + 0.005, y0, y1 - fw, gd - 0.003, gd + 0.009, st.frame);
      if (st.transom) {
        // The transom sits at 68% of the window height.
        double ym = y0 + 0.68 * st.win_h;
        w.box(s0 + fw, s1 - fw, ym - 0.005, ym + 0.005, gd - 0.003, gd + 0.010, st.frame);
      }
      // Sill, standing a little proud of the wall and into the opening.
      w.box(s0 - 0.015, s1 + 0.015, y0 - 0.012, y0 + 0.006, -0.02, 0.022, st.trim);
    }
    // Ground floor only, since has_door requires f == 0.
    if (has_door) {
      double dd = -0.75 * t;
      // A door spanning more than one column is glazed in the style's glass; a single column is
      // wooden.
      w.kit.poly({w.at(ds0, yb, dd), w.at(ds1, yb, dd), w.at(ds1, y1, dd), w.at(ds0, y1, dd)},
                 door_cols > 1 ? st.glass : WOOD);
      const double fw = 0.016;
      w.box(ds0 - 0.003, ds0 + fw, yb, y1, dd - 0.004, dd + 0.014, st.frame);
      w.box(ds1 - fw, ds1 + 0.003, yb, y1, dd - 0.004, dd + 0.014, st.frame);
      w.box(ds0 + fw, ds1 - fw, y1 - fw, y1 + 0.003, dd - 0.004, dd + 0.014, st.frame);
      if (door_cols > 1) {
        double sc = (ds0 + ds1) / 2;
        w.box(sc - 0.008, sc + 0.008, yb, y1 - fw, dd - 0.003, dd + 0.012, st.frame);
      } else {
        // Handle and a panel line on the wooden door.
        double hx = ds1 - 0.04;
        // Handle 0.04 in from the right jamb, 0.15 to 0.17 above the floor line.
        w.box(hx - 0.006, hx + 0.006, yb + 0.15, yb + 0.17, dd, dd + 0.02, METAL);
        w.box(ds0 + fw + 0.02, ds1 - fw - 0.02, yb + 0.22, yb + 0.23, dd, dd + 0.004, st.frame);
      }
      // Canopy on two brackets and a step.
      w.box(ds0 - 0.05, ds1 + 0.05, y1 + 0.03, y1 + 0.05, -0.01, 0.14, st.trim);
      // Brackets under each end of the canopy.
      w.box(ds0 - 0.04, ds0 - 0.025, y1 - 0.05, y1 + 0.03, 0.0, 0.12, METAL);
      w.box(ds1 + 0.025, ds1 + 0.04, y1 - 0.05, y1 + 0.03, 0.0, 0.12, METAL);
      // The step is placed at absolute height 0, which equals yb because doors only occur on the
      // ground floor.
      w.box(ds0 - 0.03, ds1 + 0.03, 0.0, 0.025, -0.02, 0.09, CONCRETE);
    }
    // Bands mark the floor lines above the ground, so a 3-storey building gets two, each 4 mm
    // longer than the wall at both ends.
    if (st.band && f > 0)
      w.box(-0.004, w.length + 0.004, yb - 0.012, yb + 0.012, -0.02, 0.012, st.trim);
  }
}

struct BuildingPlan {
  // Outer size of the wall surfaces: the facades stand at width / 2 and depth / 2 from the centre.
  double width, depth;  // x, z
  int floors;
  double floor_h;
  // cols_x windows on each of front and back, cols_z on each side.
  int cols_x, cols_z;  // windows on the front/back and on the sides
  FacadeStyle style;
  int corner;                                  // material of the corner columns
  // Front door column and its width in columns, and the column of the single side door.
  int door_front, door_front_cols, door_side;  // side door on the side facing the centre
  bool side_door_right;                        // +x side (true) or -x side
};

// Four facades, corner columns, plinth and a flat roof with parapet. Returns
// the roof height.
double shell(Kit& k, const BuildingPlan& p) {
  // Corner columns are c square and stand e proud of both wall surfaces.
  const double c = 0.09, e = 0.012;  // corner column size and how far it stands out
  double H = p.floors * p.floor_h;
  // Facades stop where the corner columns begin: width 2.0 gives lx = 2.0 - 2 * 0.078 = 1.844,
  // ending at ±0.922, exactly the inner face of the columns.
  double lx = p.width - 2 * (c - e), lz = p.depth - 2 * (c - e);
  FacadeStyle st = p.style;
  // Only the front gets the front door; the back has none.
  facade(Side{k, 0, lx, p.depth / 2}, p.floors, p.floor_h, p.cols_x, st, p.door_front,
         p.door_front_cols);
  facade(Side{k, 2, lx, p.depth / 2}, p.floors, p.floor_h, p.cols_x, st);
  // The side door goes on exactly one side: right (+x) when side_door_right, else left (-x).
  facade(Side{k, 1, lz, p.width / 2}, p.floors, p.floor_h, p.cols_z, st,
         p.side_door_right ? p.door_side : -1);
  facade(Side{k, 3, lz, p.width / 2}, p.floors, p.floor_h, p.cols_z, st,
         p.side_door_right ? -1 : p.door_side);
  for (int sx : {-1, 1})
    for (int sz : {-1, 1}) {
      double x0 = sx * (p.width / 2 + e), x1 = sx * (p.width / 2 + e - c);
      double z0 = sz * (p.depth / 2 + e), z1 = sz * (p.depth / 2 + e - c);
      // Bottom faces (bit 3) are dropped throughout, as nothing is seen from below; columns rise 4
      // mm past the roof line.
      k.box({x0, 0.0, z0}, {x1, H + 0.004, z1}, p.corner, 1u << 3);
    }
  // Plinth around the foot, broken nowhere: doors step over it.
  double pw = p.width / 2 + 0.018, pd = p.depth / 2 + 0.018;
  // A full slab under the whole footprint, 18 mm wider on every side.
  k.box({-pw, 0.0, -pd}, {pw, 0.035, pd}, PLINTH, 1u << 3);
  // Roof slab, parapet and coping.
  double rw = p.width / 2 + e, rd = p.depth / 2 + e;
  // The slab is inset 2 mm so its edges do not coincide with the parapet's outer faces.
  k.box({-rw + 0.002, H, -rd + 0.002}, {rw - 0.002, H + 0.03, rd - 0.002}, ROOF, 1u << 3);
  const double pt = 0.035, ph = 0.09;
  int pm = p.style.wall;
  // Front and back parapets run the full width; the side parapets fit between them so no two
  // overlap.
  k.box({-rw, H + 0.03, rd - pt}, {rw, H + ph, rd}, pm, 1u << 3);
  k.box({-rw, H + 0.03, -rd}, {rw, H + ph, -rd + pt}, pm, 1u << 3);
  k.box({-rw, H + 0.03, -rd + pt}, {-rw + pt, H + ph, rd - pt}, pm, 1u << 3);
  k.box({rw - pt, H + 0.03, -rd + pt}, {rw, H + ph, rd - pt}, pm, 1u << 3);
  double co = 0.012;
  // Coping caps the parapet, 12 mm wider on both sides and 18 mm thick.
  k.box({-rw - co, H + ph, rd - pt - co}, {rw + co, H + ph + 0.018, rd + co}, TRIM, 1u << 3);
  k.box({-rw - co, H + ph, -rd - co}, {rw + co, H + ph + 0.018, -rd + pt + co}, TRIM, 1u << 3);
  k.box({-rw - co, H + ph, -rd + pt + co}, {-rw + pt + co, H + ph + 0.018, rd - pt - co}, TRIM,
        1u << 3);
  k.box({rw - pt - co, H + ph, -rd + pt + co}, {rw + co, H + ph + 0.018, rd - pt - co}, TRIM,
        1u << 3);
  // Cornice under the parapet.
  k.box({-rw - 0.006, H - 0.035, rd - 0.02}, {rw + 0.006, H + 0.012, rd + 0.024}, TRIM, 1u << 3);
  // Rooftop items stand on the slab top: building-a gives 3 * 0.44 + 0.03 = 1.35.
  return H + 0.03;
}

// c is the centre of the unit's base; sx and sz its footprint along x and z.
void ac_unit(Kit& k, V3 c, double sx, double sz) {
  double h = 0.09;
  k.box({c.x - sx / 2, c.y, c.z - sz / 2}, {c.x + sx / 2, c.y + h, c.z + sz / 2}, METAL, 1u << 3);
  // Grille slats on the front and a fan on top.
  for (int i = 0; i < 6; ++i) {
    // Six slats on the +z face, 12 mm apart, starting 15 mm above the base.
    double y = c.y + 0.015 + i * 0.012;
    k.box({c.x - sx / 2 + 0.01, y, c.z + sz / 2},
          {c.x + sx / 2 - 0.01, y + 0.005, c.z + sz / 2 + 0.006}, STEEL, 1u << 3);
  }
  // The fan's radius is 0.32 of the smaller footprint side.
  k.cylinder({c.x, c.y + h, c.z}, std::min(sx, sz) * 0.32, 0.012, 16, STEEL);
  // A base skirt 10 mm wider all round, dipping 4 mm below c.y.
  k.box({c.x - sx / 2 - 0.01, c.y - 0.004, c.z - sz / 2 - 0.01},
        {c.x + sx / 2 + 0.01, c.y + 0.006, c.z + sz / 2 + 0.01}, STEEL, 1u << 3);
}

// Legs at 0.7 r from the centre carry a platform; the tank stands on it with three hoops and a
// lid.
void water_tank(Kit& k, V3 c, double r, double h) {
  const double leg = 0.1;
  for (int sx : {-1, 1})
    for (int sz : {-1, 1}) {
      double x = c.x + sx * r * 0.7, z = c.z + sz * r * 0.7;
      k.box({x - 0.008, c.y, z - 0.008}, {x + 0.008, c.y + leg, z + 0.008}, STEEL, 1u << 3);
    }
  k.box({c.x - r * 0.8, c.y + leg - 0.01, c.z - r * 0.8}, {c.x + r * 0.8, c.y + leg, c.z + r * 0.8},
        STEEL, 0);
  k.cylinder({c.x, c.y + leg, c.z}, r, h, 24, METAL);
  for (int i = 0; i < 3; ++i) {
    // Hoops at 20%, 50% and 80% of the tank height, 6 mm wider than the tank.
    double y = c.y + leg + h * (0.2 + 0.3 * i);
    k.cylinder({c.x, y, c.z}, r + 0.006, 0.012, 24, STEEL);
  }
  k.cylinder({c.x, c.y + leg + h, c.z}, r * 0.55, 0.03, 24, METAL);
}

// A box with an overhanging roof slab and a wooden door with a trim lintel on its +z face.
void stair_house(Kit& k, V3 c, double sx, double sz, double h, int wall) {
  k.box({c.x - sx / 2, c.y, c.z - sz / 2}, {c.x + sx / 2, c.y + h, c.z + sz / 2}, wall, 1u << 3);
  k.box({c.x - sx / 2 - 0.015, c.y + h, c.z - sz / 2 - 0.015},
        {c.x + sx / 2 + 0.015, c.y + h + 0.025, c.z + sz / 2 + 0.015}, ROOF, 1u << 3);
  // Door on its +z face.
  double dw = 0.09, dh = 0.2;
  k.box({c.x - dw / 2, c.y, c.z + sz / 2}, {c.x + dw / 2, c.y + dh, c.z + sz / 2 + 0.008}, WOOD,
        1u << 3);
  k.box({c.x - dw / 2 - 0.01, c.y + dh, c.z + sz / 2},
        {c.x + dw / 2 + 0.01, c.y + dh + 0.012, c.z + sz / 2 + 0.012}, TRIM, 1u << 3);
}

void vent_pipes(Kit& k, V3 c, int n) {
  for (int i = 0; i < n; ++i) {
    V3 b{c.x + 0.06 * i, c.y, c.z + 0.025 * (i % 2)};
    k.cylinder(b, 0.012, 0.07 + 0.02 * (i % 3), 12, STEEL);
    k.cylinder(b + V3{0, 0.07 + 0.02 * (i % 3), 0}, 0.018, 0.012, 12, METAL);
  }
}

// Three crossbars at 0.62, 0.79 and 0.96 of the mast height, half-widths 0.07, 0.05 and 0.03.
void antenna(Kit& k, V3 c, double h) {
  k.box({c.x - 0.006, c.y, c.z - 0.006}, {c.x + 0.006, c.y + h, c.z + 0.006}, STEEL, 1u << 3);
  for (int i = 1; i <= 3; ++i) {
    double y = c.y + h * (0.45 + 0.17 * i);
    double w = 0.09 - 0.02 * i;
    k.box({c.x - w, y, c.z - 0.003}, {c.x + w, y + 0.006, c.z + 0.003}, STEEL, 0);
  }
}

std::string building_a(KitModel& out) {
  Kit k("building-a");
  // 2.0 by 1.8, 3 floors of 0.44, 5 and 4 window columns, brick corners, a one-column front door
  // in column 2 and a side door in column 1 on the right.
  BuildingPlan p{2.0, 1.8, 3, 0.44, 5, 4, FacadeStyle{}, BRICK, 2, 1, 1, true};
  p.style.transom = true;
  p.style.mullion = false;
  double top = shell(k, p);
  ac_unit(k, {-0.5, top, 0.3}, 0.22, 0.16);
  ac_unit(k, {-0.15, top, 0.3}, 0.22, 0.16);
  water_tank(k, {0.55, top, -0.4}, 0.13, 0.2);
  stair_house(k, {-0.45, top, -0.45}, 0.36, 0.3, 0.26, BRICK);
  vent_pipes(k, {0.2, top, 0.45}, 4);
  return finish(k, out);
}

std::string building_b(KitModel& out) {
  Kit k("building-b");
  FacadeStyle st;
  st.wall = CONCRETE;
  st.trim = TEAL;
  st.frame = METAL;
  st.win_w = 0.24;
  st.win_h = 0.22;
  st.sill = 0.1;
  st.mullion = false;
  st.transom = true;
  // 4 floors of 0.4 give a roof top of 1.63; the 3-column front door in column 1 is glazed, and
  // the side door is in column 1 on the left.
  BuildingPlan p{2.1, 1.9, 4, 0.4, 5, 3, st, CONCRETE, 1, 3, 1, false};
  double top = shell(k, p);
  // Rooftop sign frame facing the front, on two posts.
  k.box({-0.55, top, 0.62}, {-0.53, top + 0.3, 0.64}, STEEL);
  k.box({0.53, top, 0.62}, {0.55, top + 0.3, 0.64}, STEEL);
  k.box({-0.6, top + 0.14, 0.64}, {0.6, top + 0.34, 0.67}, TEAL);
  // Nine blocks 0.125 apart from x = -0.5 to 0.5; the -z face (bit 5) against the panel is
  // dropped.
  for (int i = 0; i < 9; ++i) {
    double x = -0.5 + i * 0.125;
    k.box({x - 0.03, top + 0.18, 0.67}, {x + 0.03, top + 0.3, 0.678}, TRIM, 1u << 5);
  }
  ac_unit(k, {0.5, top, -0.2}, 0.24, 0.18);
  ac_unit(k, {0.5, top, -0.5}, 0.24, 0.18);
  ac_unit(k, {0.15, top, -0.5}, 0.24, 0.18);
  stair_house(k, {-0.5, top, -0.4}, 0.4, 0.34, 0.26, CONCRETE);
  antenna(k, {-0.15, top, 0.05}, 0.4);
  vent_pipes(k, {0.05, top, 0.3}, 5);
  return finish(k, out);
}

// Warehouse: ribbed metal walls, roll-up doors, a band of high windows and a
// ribbed gable roof running front to back.
std::string building_c(KitModel& out) {
  // over is the roof overhang past the walls on every side.
  Kit k("building-c");
  const double W = 2.0, D = 1.8, H = 0.85, ridge = 0.28, over = 0.05;
  // Wall body and its ribs.
  k.box({-W / 2, 0.03, -D / 2}, {W / 2, H, D / 2}, CORRUGATED, 1u << 3);
  // Concrete base 2 cm wider all round and 6 cm high; the wall body starts at 0.03 inside it.
  k.box({-W / 2 - 0.02, 0.0, -D / 2 - 0.02}, {W / 2 + 0.02, 0.06, D / 2 + 0.02}, CONCRETE, 1u << 3);
  auto ribs = [&](int side, double len, double half) {
    Side s{k, side, len, half};
    // Rib count follows the wall length: 2.0 / 0.045 truncates to 44, giving 43 ribs evenly spaced
    // between the ends.
    int n = static_cast<int>(len / 0.045);
    for (int i = 1; i < n; ++i) {
      double x = len * i / n;
      s.box(x - 0.006, x + 0.006, 0.06, H - 0.01, -0.001, 0.008, CORRUGATED);
    }
    s.box(-0.01, len + 0.01, H - 0.04, H, -0.001, 0.014, STEEL);
  };
  ribs(0, W, D / 2);
  ribs(2, W, D / 2);
  ribs(1, D, W / 2);
  ribs(3, D, W / 2);
  // Roll-up doors: slatted panels in frames, one at the front and one on each side.
  auto roller = [&](int side, double len, double half, double s0, double s1, double h) {
    Side s{k, side, len, half};
    s.box(s0, s1, 0.06, h, 0.008, 0.016, STEEL);
    for (double y = 0.08; y < h - 0.01; y += 0.03)
      s.box(s0 + 0.01, s1 - 0.01, y, y + 0.012, 0.016, 0.021, METAL);
    s.box(s0 - 0.03, s0, 0.0, h + 0.03, 0.008, 0.03, YELLOW);
    s.box(s1, s1 + 0.03, 0.0, h + 0.03, 0.008, 0.03, YELLOW);
    s.box(s0 - 0.03, s1 + 0.03, h, h + 0.06, 0.008, 0.04, STEEL);
    // Bollards in front.
    for (double bx : {s0 - 0.06, s1 + 0.06}) {
      V3 b = s.at(bx, 0.0, 0.09);
      k.cylinder(b, 0.018, 0.1, 12, YELLOW);
    }
  };
  // Two doors on the front; a single 0.55-wide door on each side wall.
  roller(0, W, D / 2, 0.3, 0.9, 0.5);
  roller(0, W, D / 2, 1.15, 1.55, 0.42);
  roller(1, D, W / 2, 0.6, 1.15, 0.5);
  roller(3, D, W / 2, 0.6, 1.15, 0.5);
  // Personnel door and a window band high on every wall.
  {
    // A wooden door near the right end of the front, clear of the second roller door.
    Side s{k, 0, W, D / 2};
    s.box(1.7, 1.82, 0.06, 0.36, 0.008, 0.02, WOOD);
    s.box(1.69, 1.83, 0.36, 0.375, 0.008, 0.028, STEEL);
  }
  // n windows centred at len * (i + 0.5) / n, each with frame, pane, centre bar and sill between
  // heights 0.6 and 0.76.
  auto band = [&](int side, double len, double half, int n) {
    Side s{k, side, len, half};
    for (int i = 0; i < n; ++i) {
      double sc = len * (i + 0.5) / n;
      s.box(sc - 0.08, sc + 0.08, 0.62, 0.76, 0.008, 0.02, STEEL);
      s.box(sc - 0.068, sc + 0.068, 0.632, 0.748, 0.02, 0.024, GLASS);
      s.box(sc - 0.004, sc + 0.004, 0.632, 0.748, 0.024, 0.03, STEEL);
      s.box(sc - 0.09, sc + 0.09, 0.6, 0.615, 0.008, 0.04, STEEL);
    }
  };
  band(0, W, D / 2, 6);
  band(2, W, D / 2, 6);
  band(1, D, W / 2, 5);
  band(3, D, W / 2, 5);
  // Gable roof, ridge along z.
  const double rx = W / 2 + over, rz = D / 2 + over, th = 0.025;
  // Height falls linearly from H + ridge at x = 0 to H at the eave: x = rx / 2 gives 0.85 + 0.14 =
  // 0.99; sx mirrors the point to either slope.
  auto slope_pt = [&](double sx, double x, double z, double lift) {
    double y = H + ridge * (1 - std::abs(x) / rx) + lift;
    return V3{sx * std::abs(x), y, z};
  };
  for (int sx : {-1, 1}) {
    // Slab as a slanted box.
    V3 a = slope_pt(sx, 0, -rz, 0), b = slope_pt(sx, rx, -rz, 0);
    V3 c = slope_pt(sx, rx, rz, 0), d = slope_pt(sx, 0, rz, 0);
    V3 up{0, th, 0};
    // The corners are permuted per slope so that every face of the slanted box stays
    // counter-clockwise from outside after the mirroring in x.
    if (sx > 0)
      k.hexa({b, b + up, a + up, a, c, c + up, d + up, d}, ROOF);
    else
      k.hexa({b, a, a + up, b + up, c, d, d + up, c + up}, ROOF);
    // Ribs running down the slope.
    int n = 34;
    // 35 ribs from i = 0 to 34, spread over the roof length less 3 cm at each end, 14 mm wide and
    // 1 cm tall.
    for (int i = 0; i <= n; ++i) {
      double z = -rz + 0.03 + (2 * rz - 0.06) * i / n;
      V3 p0 = slope_pt(sx, 0.02, z - 0.007, th), p1 = slope_pt(sx, rx, z - 0.007, th);
      V3 p2 = slope_pt(sx, rx, z + 0.007, th), p3 = slope_pt(sx, 0.02, z + 0.007, th);
      V3 r{0, 0.01, 0};
      if (sx > 0)
        k.hexa({p1, p1 + r, p0 + r, p0, p2, p2 + r, p3 + r, p3}, METAL, (1u << 3) | (1u << 0));
      else
        k.hexa({p1, p0, p0 + r, p1 + r, p2, p3, p3 + r, p2 + r}, METAL, (1u << 3) | (1u << 1));
    }
  }
  // Steel ridge cap along z, 1 cm past both roof ends.
  k.box({-0.03, H + ridge + th - 0.01, -rz - 0.01}, {0.03, H + ridge + th + 0.025, rz + 0.01},
        STEEL);
  // Gable ends.
  for (int sz : {-1, 1}) {
    double z = sz * D / 2;
    std::vector<V3> tri = {{-W / 2, H, z}, {W / 2, H, z}, {0, H + ridge * (1 - 0.0), z}};
    double apex = H + ridge * (1 - 0.0) - ridge * over / rx;
    tri[2].y = apex + ridge * over / rx;
    // Reversing the order makes the back triangle face -z instead of +z.
    if (sz < 0) std::reverse(tri.begin(), tri.end());
    k.poly(tri, CORRUGATED);
    // A vent louvre in the gable.
    Side s{k, sz > 0 ? 0 : 2, W, D / 2};
    s.box(W / 2 - 0.08, W / 2 + 0.08, H + 0.06, H + 0.16, 0.0, 0.012, STEEL);
    for (int i = 0; i < 4; ++i)
      s.box(W / 2 - 0.07, W / 2 + 0.07, H + 0.075 + 0.022 * i, H + 0.085 + 0.022 * i, 0.012, 0.02,
            METAL);
  }
  // Gutters and downpipes on the long sides.
  for (int sx : {-1, 1}) {
    // Gutters run along each long side for the full roof length; downpipes stand 6 cm in from each
    // end.
    double x = sx * (W / 2 + 0.03);
    k.box({x - 0.018, H - 0.02, -rz}, {x + 0.018, H + 0.01, rz}, STEEL);
    for (double z : {-D / 2 + 0.06, D / 2 - 0.06})
      k.box({x - 0.01, 0.06, z - 0.01}, {x + 0.01, H - 0.02, z + 0.01}, STEEL);
  }
  // Loading dock and pallets at the main door.
  {
    Side s{k, 0, W, D / 2};
    // Dock slab in front of the main door, which spans 0.3 to 0.9 along the front.
    s.box(0.25, 0.95, 0.0, 0.05, 0.0, 0.16, CONCRETE);
    for (int i = 0; i < 2; ++i) {
      // Both passes use the same x, so the second pallet sits 0.035 above the first.
      double x0 = 1.62 + 0.0 * i, y0 = 0.0 + 0.035 * i;
      s.box(x0 - 0.25, x0 - 0.1, y0, y0 + 0.01, 0.05, 0.17, WOOD);
      s.box(x0 - 0.25, x0 - 0.1, y0 + 0.02, y0 + 0.03, 0.05, 0.17, WOOD);
      for (double xs : {x0 - 0.245, x0 - 0.18, x0 - 0.115})
        s.box(xs, xs + 0.012, y0 + 0.01, y0 + 0.02, 0.05, 0.17, WOOD);
    }
  }
  return finish(k, out);
}

// Workshop house: plastered storeys, a tiled gable roof with overhang, a shop
// window with an awning and a chimney.
std::string building_d(KitModel& out) {
  Kit k("building-d");
  FacadeStyle st;
  st.wall = PLASTER;
  st.trim = TRIM;
  st.frame = WOOD;
  st.win_w = 0.16;
  st.win_h = 0.2;
  st.sill = 0.12;
  st.mullion = true;
  st.transom = true;
  const double W = 1.5, D = 1.4;
  // Only floors and floor_h are read from the plan; shell is not used, since this house has its
  // own gable roof.
  BuildingPlan p{W, D, 2, 0.38, 4, 3, st, BRICK, 1, 2, 1, true};
  // The same corner sizes as shell, so the facades meet the columns exactly.
  const double c = 0.09, e = 0.012;
  double H = p.floors * p.floor_h;
  double lx = W - 2 * (c - e), lz = D - 2 * (c - e);
  // A two-column door in column 1, glazed because it is wider than one column.
  facade(Side{k, 0, lx, D / 2}, 2, p.floor_h, 4, st, 1, 2);
  facade(Side{k, 2, lx, D / 2}, 2, p.floor_h, 4, st);
  // The right side gets a single wooden door in column 1; the left side none.
  facade(Side{k, 1, lz, W / 2}, 2, p.floor_h, 3, st, 1);
  facade(Side{k, 3, lz, W / 2}, 2, p.floor_h, 3, st);
  for (int sx : {-1, 1})
    for (int sz : {-1, 1}) {
      double x0 = sx * (W / 2 + e), x1 = sx * (W / 2 + e - c);
      double z0 = sz * (D / 2 + e), z1 = sz * (D / 2 + e - c);
      k.box({x0, 0.0, z0}, {x1, H + 0.004, z1}, BRICK, 1u << 3);
    }
  k.box({-W / 2 - 0.018, 0.0, -D / 2 - 0.018}, {W / 2 + 0.018, 0.035, D / 2 + 0.018}, PLINTH,
        1u << 3);
  // Striped awning over the shop window.
  {
    Side s{k, 0, lx, D / 2};
    // The awning spans from lx / 4 - 0.05 to 3 lx / 4 + 0.05 and sits 3 cm above the window tops,
    // at y = 0.35.
    double s0 = lx / 4 - 0.05, s1 = 3 * lx / 4 + 0.05, y = st.sill + st.win_h + 0.03;
    int n = 10;
    for (int i = 0; i < n; ++i) {
      double a0 = s0 + (s1 - s0) * i / n, a1 = s0 + (s1 - s0) * (i + 1) / n;
      V3 p0 = s.at(a0, y + 0.06, 0.0), p1 = s.at(a1, y + 0.06, 0.0);
      V3 p2 = s.at(a1, y, 0.16), p3 = s.at(a0, y, 0.16);
      // Each stripe is emitted in both windings so it shows from above and below; stripes
      // alternate TILE and TRIM.
      k.poly({p3, p2, p1, p0}, i % 2 ? TRIM : TILE);
      k.poly({p0, p1, p2, p3}, i % 2 ? TRIM : TILE);
      // A valance hanging 3 cm from the awning's outer edge.
      k.poly({p3, s.at(a0, y - 0.03, 0.16), s.at(a1, y - 0.03, 0.16), p2}, i % 2 ? TRIM : TILE);
    }
  }
  // Gable roof, ridge along x, tiled in rows.
  const double rx = W / 2 + 0.06, rz = D / 2 + 0.08, ridge = 0.34, th = 0.02;
  // Eaves slab on top of the walls; the tiled roof starts from its top.
  k.box({-W / 2 - e, H, -D / 2 - e}, {W / 2 + e, H + 0.02, D / 2 + e}, TRIM, 1u << 3);
  double base = H + 0.02;
  // Height falls linearly from base + ridge at z = 0 to base at the wall line and keeps falling
  // over the overhang: z = rz = 0.78 gives base - 0.0325.
  auto roof_y = [&](double z) { return base + ridge * (1 - std::abs(z) / (D / 2 + e)); };
  for (int sz : {-1, 1}) {
    int rows = 14;
    for (int i = 0; i < rows; ++i) {
      // Rows run from the eave at ±rz inward to ±0.01, each covering 1/14 of that distance.
      double z0 = sz * (rz - (rz - 0.01) * i / rows), z1 = sz * (rz - (rz - 0.01) * (i + 1) / rows);
      double y0 = roof_y(z0), y1 = roof_y(z1);
      // Each row overlaps the next: a slanted box, slightly lifted at its lower edge.
      V3 a{-rx, y0 + th, z0}, b{rx, y0 + th, z0}, cc{rx, y1, z1}, d{-rx, y1, z1};
      V3 dn{0, -th, 0};
      if (sz > 0)
        k.hexa({a + dn, b + dn, cc + dn, d + dn, a, b, cc + V3{0, th * 0.2, 0},
                d + V3{0, th * 0.2, 0}},
               TILE);
      else
        k.hexa({d + dn, cc + dn, b + dn, a + dn, d + V3{0, th * 0.2, 0}, cc + V3{0, th * 0.2, 0}, b,
                a},
               TILE);
    }
  }
  k.box({-rx - 0.01, base + ridge - 0.005, -0.035}, {rx + 0.01, base + ridge + 0.035, 0.035},
        BRICK);
  // Gable walls.
  for (int sx : {-1, 1}) {
    // Gable triangles stand at the wall faces and fill the space under the roof; the -x one is
    // reversed to face outward.
    double x = sx * (W / 2 + e);
    std::vector<V3> tri = {{x, base, D / 2 + e}, {x, base, -D / 2 - e}, {x, base + ridge, 0}};
    if (sx < 0) std::reverse(tri.begin(), tri.end());
    k.poly(tri, PLASTER);
    // Round attic window as a ring of boxes.
    V3 cw{x + sx * 0.004, base + ridge * 0.42, 0};
    for (int i = 0; i < 12; ++i) {
      double a = 2 * PI * i / 12;
      V3 q{cw.x, cw.y + 0.07 * std::sin(a), cw.z + 0.07 * std::cos(a)};
      k.box(q - V3{0.006, 0.014, 0.014}, q + V3{0.006, 0.014, 0.014}, WOOD);
    }
    k.box(cw - V3{0.003, 0.06, 0.06}, cw + V3{0.003, 0.06, 0.06}, GLASS);
  }
  // Chimney.
  k.box({0.35, base + 0.1, -0.35}, {0.5, base + ridge + 0.22, -0.22}, BRICK);
  // Cap slab 2 cm wider all round on top of the chimney.
  k.box({0.33, base + ridge + 0.22, -0.37}, {0.52, base + ridge + 0.25, -0.2}, PLINTH);
  // Bench, barrels and a lamp by the door.
  {
    Side s{k, 0, lx, D / 2};
    // Bench seat on two steel legs at the left end of the front.
    s.box(0.02, 0.2, 0.0, 0.06, 0.03, 0.12, WOOD);
    for (double sx2 : {0.04, 0.18}) s.box(sx2, sx2 + 0.012, 0.0, 0.05, 0.035, 0.115, STEEL);
    // A barrel with a metal lid at the right end of the front.
    k.cylinder(s.at(lx - 0.1, 0.0, 0.1), 0.04, 0.11, 14, STEEL);
    k.cylinder(s.at(lx - 0.1, 0.11, 0.1), 0.042, 0.008, 14, METAL);
    // Lamp bracket and yellow lamp at mid-wall, 0.59 to 0.66 up.
    s.box(lx / 2 - 0.01, lx / 2 + 0.01, 0.62, 0.66, 0.0, 0.05, METAL);
    s.box(lx / 2 - 0.02, lx / 2 + 0.02, 0.59, 0.63, 0.03, 0.07, YELLOW);
  }
  return finish(k, out);
}

// A corrugated shipping container lying along z with its doors at +z, or
// turned to lie along x with its doors at +x.
std::string container(const std::string& name, int body, bool one_material, bool along_x,
                      KitModel& out) {
  // The flag here stops specular faces; it is also passed on as a parameter to pick the bar
  // material.
  Kit k(name, one_material);
  // Must come before any geometry so the whole container is rotated.
  if (along_x) k.turn();
  const double L = 0.5, W = 0.2, H = 0.216;
  const double post = 0.012, rail = 0.014;
  const double hl = L / 2, hw = W / 2;
  // Corner posts and rails.
  for (int sx : {-1, 1})
    for (int sz : {-1, 1}) {
      double x0 = sx * hw, z0 = sz * hl;
      // Corner posts grow inward from each corner; sx and sz flip the direction per corner.
      k.box({x0, 0, z0}, {x0 - sx * post, H, z0 - sz * post}, STEEL);
      // Corner castings.
      k.box({x0 + sx * 0.001, 0, z0 + sz * 0.001}, {x0 - sx * 0.016, 0.012, z0 - sz * 0.02}, STEEL);
      k.box({x0 + sx * 0.001, H - 0.012, z0 + sz * 0.001}, {x0 - sx * 0.016, H, z0 - sz * 0.02},
            STEEL);
    }
  for (int sx : {-1, 1}) {
    double x0 = sx * hw;
    // Bottom side rails are steel; top rails take the body colour.
    k.box({x0, 0.0, -hl + post}, {x0 - sx * 0.01, rail, hl - post}, STEEL);
    k.box({x0, H - rail, -hl + post}, {x0 - sx * 0.01, H, hl - post}, body);
  }
  for (int sz : {-1, 1}) {
    double z0 = sz * hl;
    // The same rails across each end, between the posts.
    k.box({-hw + post, 0.0, z0}, {hw - post, rail, z0 - sz * 0.01}, STEEL);
    k.box({-hw + post, H - rail, z0}, {hw - post, H, z0 - sz * 0.012}, body);
  }
  // Corrugated side walls: trapezoid profile along z.
  const double depth = 0.006;
  // Each side wall is 20 repeats of a trapezoid profile between the rails, alternating between the
  // outer plane xo and the inner plane xi, 6 mm apart.
  auto side_wall = [&](int sx) {
    double xo = sx * (hw - 0.002), xi = sx * (hw - 0.002 - depth);
    double z = -hl + post;
    double z_end = hl - post;
    int n = 20;
    // (0.238 + 0.238) / 20 = 0.0238 per repeat.
    double pitch = (z_end - z) / n;
    for (int i = 0; i < n; ++i) {
      double z0 = z + i * pitch;
      double zs[5] = {z0, z0 + pitch * 0.12, z0 + pitch * 0.5, z0 + pitch * 0.62, z0 + pitch};
      double xs[5] = {xi, xo, xo, xi, xi};
      zs[1] = z0 + pitch * 0.2;
      zs[3] = z0 + pitch * 0.7;
      // Profile breakpoints sit at 0, 0.2, 0.5, 0.7 and 1.0 of the pitch; each segment becomes one
      // vertical quad, wound per side so it faces outward.
      for (int j = 0; j < 4; ++j) {
        V3 a{xs[j], rail, zs[j]}, b{xs[j + 1], rail, zs[j + 1]};
        V3 c{xs[j + 1], H - rail, zs[j + 1]}, d{xs[j], H - rail, zs[j]};
        if (sx > 0)
          k.poly({a, d, c, b}, body);
        else
          k.poly({a, b, c, d}, body);
      }
    }
  };
  side_wall(1);
  side_wall(-1);
  // Roof panels with shallow ribs.
  k.box({-hw + 0.006, H - 0.012, -hl + 0.006}, {hw - 0.006, H - 0.004, hl - 0.006}, body, 1u << 3);
  // Nine ribs evenly spaced between 4 cm from each end.
  for (int i = 0; i < 9; ++i) {
    double z = -hl + 0.04 + i * (L - 0.08) / 8;
    k.box({-hw + 0.012, H - 0.004, z - 0.008}, {hw - 0.012, H - 0.001, z + 0.008}, body, 1u << 3);
  }
  // Back end wall, corrugated across x.
  {
    // Seven repeats across x between the posts, with breakpoints at 0.12 and 0.62 of the pitch;
    // the outline order makes each quad face -z.
    double zo = -hl + 0.002, zi = -hl + 0.002 + depth;
    int n = 7;
    double x = -hw + post, pitch = (2 * hw - 2 * post) / n;
    for (int i = 0; i < n; ++i) {
      double x0 = x + i * pitch;
      double xs[5] = {x0, x0 + pitch * 0.12, x0 + pitch * 0.5, x0 + pitch * 0.62, x0 + pitch};
      double zs[5] = {zi, zo, zo, zi, zi};
      for (int j = 0; j < 4; ++j)
        k.poly({{xs[j], rail, zs[j]},
                {xs[j], H - rail, zs[j]},
                {xs[j + 1], H - rail, zs[j + 1]},
                {xs[j + 1], rail, zs[j + 1]}},
               body);
    }
  }
  // Doors at +z: two leaves with vertical ribs, four locking bars, handles, hinges.
  {
    // Door surfaces sit 4 mm in from the +z end.
    double z = hl - 0.004;
    // Two leaves with a 4 mm gap at x = 0.
    k.box({-hw + post, rail, z - 0.004}, {-0.002, H - rail, z}, body);
    k.box({0.002, rail, z - 0.004}, {hw - post, H - rail, z}, body);
    for (double x : {-0.075, -0.04, 0.04, 0.075})
      k.box({x - 0.006, rail + 0.01, z}, {x + 0.006, H - rail - 0.01, z + 0.003}, body);
    // One-material containers use STEEL for bars and handles; the others use METAL.
    int bar_mat = one_material ? STEEL : METAL;
    // Four locking bars, each an open eight-sided tube of radius 3.2 mm running nearly the full
    // door height.
    for (double x : {-0.062, -0.022, 0.022, 0.062}) {
      for (int i = 0; i < 8; ++i) {
        double a0 = 2 * PI * i / 8, a1 = 2 * PI * (i + 1) / 8;
        double r = 0.0032;
        V3 p0{x + r * std::cos(a0), rail - 0.004, z + 0.008 + r * std::sin(a0)};
        V3 p1{x + r * std::cos(a1), rail - 0.004, z + 0.008 + r * std::sin(a1)};
        V3 up{0, H - 2 * rail + 0.008, 0};
        k.poly({p0, p1, p1 + up, p0 + up}, bar_mat);
      }
      // Handle and bar guides.
      k.box({x - 0.004, 0.085, z + 0.004}, {x + 0.022, 0.094, z + 0.016}, bar_mat);
      for (double y : {0.03, 0.19})
        k.box({x - 0.007, y, z}, {x + 0.007, y + 0.008, z + 0.013}, STEEL);
    }
    // Three hinges on each outer edge of the doors.
    for (int sx : {-1, 1})
      for (double y : {0.035, 0.105, 0.175})
        k.box({sx * (hw - 0.012), y, z - 0.002}, {sx * (hw - 0.003), y + 0.016, z + 0.008}, STEEL);
    // Data plate.
    k.box({0.03, 0.14, z + 0.003}, {0.075, 0.165, z + 0.005}, TRIM);
  }
  // Floor (seen from the doors) and forklift pockets on the sides.
  k.box({-hw + 0.01, 0.004, -hl + 0.01}, {hw - 0.01, rail, hl - 0.01}, WOOD, 1u << 3);
  // Two pockets per side at z = ±0.1, each 6 cm long.
  for (int sx : {-1, 1})
    for (double zc : {-0.1, 0.1})
      k.box({sx * (hw + 0.001), 0.002, zc - 0.03}, {sx * (hw - 0.004), 0.012, zc + 0.03}, PLINTH);
  return finish(k, out);
}

}  // namespace

// The order here is the order of the returned list; each builder writes its counts into the same
// KitModel.
std::vector<KitModel> make_kit_models() {
  std::vector<KitModel> out;
  auto add = [&](const std::string& name, auto fn) {
    KitModel m;
    m.name = name;
    // fn writes the counts into m while producing the OBJ text, which is then stored in m.text.
    m.text = fn(m);
    out.push_back(std::move(m));
  };
  add("building-a", building_a);
  add("building-b", building_b);
  add("building-c", building_c);
  add("building-d", building_d);
  // Red container along z, all faces under the plain material.
  add("shipping-container-a",
      [](KitModel& m) { return container("shipping-container-a", CONTAINER_RED, true, false, m); });
  // Blue container turned to lie along x, with specular faces kept.
  add("shipping-container-b", [](KitModel& m) {
    return container("shipping-container-b", CONTAINER_BLUE, false, true, m);
  });
  return out;
}

}  // namespace gen

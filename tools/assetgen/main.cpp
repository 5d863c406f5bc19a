// Writes every built-in asset into the given folder and reports what it made.
//   assetgen <assets-dir>
#include <cstdio>
#include <string>

#include "common.hpp"
#include "kit.hpp"
#include "logo.hpp"
#include "weapon.hpp"

// Needs exactly the output folder, else prints usage and exits 2; writes each kit OBJ, then the
// weapon OBJ, colour map and logo, one report line per asset.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <assets-dir>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  for (const gen::KitModel& m : gen::make_kit_models()) {
    gen::write_file(dir + "/" + m.name + ".obj", m.text);
    // Columns are text size, counts of v, vt, vn and f lines, then the built mesh's vertex and
    // index counts.
    std::printf(
        "%-22s %7zu bytes  v %5zu  vt %3zu  vn %3zu  f %5zu  mesh vertices %5zu  indices %6zu\n",
        m.name.c_str(), m.text.size(), m.v_lines, m.vt_lines, m.vn_lines, m.f_lines,
        m.mesh_vertices, m.mesh_indices);
  }
  gen::WeaponModel w = gen::make_weapon_model();
  gen::write_file(dir + "/hyper-sniper.obj", w.text);
  std::printf("%-22s %7zu bytes  vertices %zu  triangles %zu\n", "hyper-sniper", w.text.size(),
              w.vertices, w.triangles);
  std::printf("%-22s %7zu bytes\n", "colormap.png", gen::write_colour_map(dir + "/colormap.png"));
  std::printf("%-22s %7zu bytes\n", "logo.png", gen::write_logo(dir + "/logo.png"));
  return 0;
}

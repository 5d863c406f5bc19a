/*
 * Declares KitModel, a named model's OBJ text with its per-type line counts and mesh sizes, plus
 * the kit builder and colour map writer.
 */
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace gen {

struct KitModel {
  std::string name;
  std::string text;
  std::size_t v_lines = 0;
  std::size_t f_lines = 0;
  std::size_t vt_lines = 0;
  std::size_t vn_lines = 0;
  std::size_t mesh_vertices = 0;
  std::size_t mesh_indices = 0;
};

std::size_t write_colour_map(const std::string& path);
std::vector<KitModel> make_kit_models();

}  // namespace gen

/*
 * Declares the weapon record, OBJ text with vertex and triangle counts, and its builder.
 */
#pragma once

#include <cstddef>
#include <string>

namespace gen {

struct WeaponModel {
  std::string text;
  std::size_t vertices = 0;
  std::size_t triangles = 0;
};

WeaponModel make_weapon_model();

}  // namespace gen

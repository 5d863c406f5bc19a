#pragma once

#include <cstdint>
#include <vector>

#include "platform/types.hpp"

namespace qv {

// Floor, grid, walls, the map's content and the light bar, in the current
// 3D camera.
void draw_arena(std::uint8_t map_id, float t, const std::vector<MeshData>& kit_meshes);
// An idle player figure standing on `position`, facing +z.
void draw_figure(Vec3 position, Rgba body_colour, float t);
// The arena from a fixed camera with two figures, then a veil over the view.
// Leaves the screen camera current.
void draw_menu_backdrop(float t, std::uint8_t map_id, const std::vector<MeshData>& kit_meshes);

}  // namespace qv

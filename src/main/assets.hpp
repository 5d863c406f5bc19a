// The built-in assets, compiled into the program (see cmake/assets.cmake).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qv {

std::span<const std::uint8_t> asset_lato_font();  // Lato Regular, TrueType
std::span<const std::uint8_t> asset_logo_png();
std::span<const std::uint8_t> asset_colour_map_png();

// OBJ texts.
std::string_view asset_building_a_obj();
std::string_view asset_building_b_obj();
std::string_view asset_building_c_obj();
std::string_view asset_building_d_obj();
std::string_view asset_shipping_container_a_obj();
std::string_view asset_shipping_container_b_obj();
std::string_view asset_sniper_obj();

}  // namespace qv

/*
 * Exposes the assets linked into the program as views over their bytes. Each asset has a start
 * symbol and an end symbol. The accessors turn that pair into a string_view for OBJ text, or a
 * byte span for font and PNG data, without copying, so the views stay valid for the whole run.
 */
#include "main/assets.hpp"

#include <cstddef>

// Defined in the generated assets.S.
#define QV_ASSET_SYMBOLS(name)             \
  extern "C" const char qv_asset_##name[]; \
  extern "C" const char qv_asset_##name##_end[];

// Declares the start and one-past-end symbols for each asset; the accessors below take each length
// as end minus start.
QV_ASSET_SYMBOLS(lato_regular)
QV_ASSET_SYMBOLS(logo)
QV_ASSET_SYMBOLS(colour_map)
QV_ASSET_SYMBOLS(building_a)
QV_ASSET_SYMBOLS(building_b)
QV_ASSET_SYMBOLS(building_c)
QV_ASSET_SYMBOLS(building_d)
QV_ASSET_SYMBOLS(shipping_container_a)
QV_ASSET_SYMBOLS(shipping_container_b)
QV_ASSET_SYMBOLS(hyper_sniper)

namespace qv {
namespace {

// The length is end - begin, so equal symbols give an empty view.
std::string_view text(const char* begin, const char* end) {
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}
std::span<const std::uint8_t> bytes(const char* begin, const char* end) {
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(begin),
                                       static_cast<std::size_t>(end - begin));
}

}  // namespace

std::span<const std::uint8_t> asset_lato_font() {
  return bytes(qv_asset_lato_regular, qv_asset_lato_regular_end);
}
std::span<const std::uint8_t> asset_logo_png() { return bytes(qv_asset_logo, qv_asset_logo_end); }
std::span<const std::uint8_t> asset_colour_map_png() {
  return bytes(qv_asset_colour_map, qv_asset_colour_map_end);
}
std::string_view asset_building_a_obj() {
  return text(qv_asset_building_a, qv_asset_building_a_end);
}
std::string_view asset_building_b_obj() {
  return text(qv_asset_building_b, qv_asset_building_b_end);
}
std::string_view asset_building_c_obj() {
  return text(qv_asset_building_c, qv_asset_building_c_end);
}
std::string_view asset_building_d_obj() {
  return text(qv_asset_building_d, qv_asset_building_d_end);
}
std::string_view asset_shipping_container_a_obj() {
  return text(qv_asset_shipping_container_a, qv_asset_shipping_container_a_end);
}
std::string_view asset_shipping_container_b_obj() {
  return text(qv_asset_shipping_container_b, qv_asset_shipping_container_b_end);
}
// The weapon's OBJ is stored under the hyper_sniper symbols.
std::string_view asset_sniper_obj() {
  return text(qv_asset_hyper_sniper, qv_asset_hyper_sniper_end);
}

}  // namespace qv

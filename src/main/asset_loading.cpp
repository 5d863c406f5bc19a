/*
 * Turns the embedded assets into what the renderer draws. load_kit_models parses each OBJ row,
 * scales its vertices and moves them into the arena, and gives every mesh the same colour map.
 * load_sniper_model re-places the weapon's vertices and colours them in two tones.
 * load_builtin_assets installs the font first, then calls these, and ends the program through
 * fatal on any failure.
 */
#include "main/asset_loading.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "main/obj_reader.hpp"
#include "platform/fatal.hpp"
#include "platform/text.hpp"
#include "platform/texture.hpp"

namespace qv {

// Offsets are arena positions, and the scale grows the model: building-d's vertex (1, 0, 0) lands
// at (30, 0, -48).
const std::array<ModelSpec, 6> KIT_MODELS = {{
    {"building-a", asset_building_a_obj(), Vec3(-22, 0, -25), 6},
    {"building-b", asset_building_b_obj(), Vec3(22, 0, -25), 6},
    {"building-c", asset_building_c_obj(), Vec3(-22, 0, -48), 6},
    {"building-d", asset_building_d_obj(), Vec3(22, 0, -48), 8},
    {"shipping-container-a", asset_shipping_container_a_obj(), Vec3(-8, 0, -32), 12},
    {"shipping-container-b", asset_shipping_container_b_obj(), Vec3(8, 0, -43), 12},
}};

Result<std::vector<MeshData>> load_kit_models(const TextureHandle& colour_map,
                                              std::span<const ModelSpec> specs) {
  std::vector<MeshData> meshes;
  meshes.reserve(specs.size());
  for (const ModelSpec& row : specs) {
    auto obj = parse_obj_model(row.obj_text);
    // The first bad row ends the load, and the meshes already built go with the local vector. The
    // message names the row.
    if (!obj.ok())
      return make_err("Model Vintrel " + std::string(row.name) + " tidak valid: " + obj.error());
    MeshData mesh;
    mesh.vertices = std::move(obj->vertices);
    mesh.indices = std::move(obj->indices);
    for (MeshVertex& v : mesh.vertices) {
      v.position[0] = v.position[0] * row.scale + row.offset.x;
      v.position[1] = v.position[1] * row.scale + row.offset.y;
      v.position[2] = v.position[2] * row.scale + row.offset.z;
    }
    mesh.texture = colour_map;
    meshes.push_back(std::move(mesh));
  }
  return meshes;
}

namespace {
constexpr std::uint8_t LIGHT[4] = {105, 117, 134, 255};
constexpr std::uint8_t DARK[4] = {54, 65, 81, 255};
}  // namespace

Result<SniperModel> load_sniper_model(std::string_view obj_text) {
  auto obj = parse_obj_model(obj_text);
  if (!obj.ok()) return make_err("Model Radiv Azidud tidak valid: " + obj.error());
  SniperModel out;
  out.mesh.vertices.reserve(obj->vertices.size());
  out.base_positions.reserve(obj->vertices.size());
  for (const MeshVertex& read : obj->vertices) {
    const float x = read.position[0], y = read.position[1], z = read.position[2];
    // The new x is 0.65x + 0.3y + 0.26, the new y is 0.55z - 0.22 and the new z is 0.55 - 0.8y, so
    // the read origin lands at (0.26, -0.22, 0.55). A vertex with x exactly 0 gets the dark
    // colour.
    const Vec3 p(0.65f * x + (0.3f * y + 0.26f), 0.55f * z - 0.22f, 0.55f - 0.8f * y);
    // The half on the read +x side is the light one.
    const std::uint8_t* c = x > 0 ? LIGHT : DARK;
    MeshVertex v;
    v.position[0] = p.x;
    v.position[1] = p.y;
    v.position[2] = p.z;
    std::copy(c, c + 4, v.color);
    out.mesh.vertices.push_back(v);
    out.base_positions.push_back(p);
  }
  // The indices stay valid unchanged because one vertex is pushed for each read vertex, in read
  // order.
  out.mesh.indices = std::move(obj->indices);
  return out;
}

void install_interface_font() {
  auto font = text_load_font(asset_lato_font());
  if (!font.ok()) fatal("Gagal memuat font antarmuka Lato: " + font.error());
  // Each basic glyph is rasterised now, at size 15, before the font becomes the default.
  for (char32_t cp : text_charset_basic()) text_cache_glyph(*font, cp, 15.0f);
  text_set_atlas_filter(*font, TextureFilter::Linear);
  text_install_default(*font);
}

BuiltinAssets load_builtin_assets() {
  install_interface_font();

  BuiltinAssets out;
  out.logo_texture = tex_load_png(asset_logo_png());
  // Held here only until the kit meshes take their copies of the handle.
  TextureHandle colour_map = tex_load_png(asset_colour_map_png());

  auto kit = load_kit_models(colour_map);
  if (!kit.ok()) fatal(kit.error());
  out.kit_meshes = std::move(*kit);
  colour_map.reset();  // the six meshes keep it alive

  auto sniper = load_sniper_model();
  if (!sniper.ok()) fatal(sniper.error());
  out.sniper_mesh = std::move(sniper->mesh);
  out.sniper_base_positions = std::move(sniper->base_positions);
  return out;
}

}  // namespace qv

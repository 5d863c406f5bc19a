// Loading of the built-in assets at the start of the first resumption: the
// interface font, the logo, the arena kit meshes and the weapon mesh.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "main/assets.hpp"
#include "platform/result.hpp"
#include "platform/types.hpp"

namespace qv {

// One row of the kit-model catalogue: placed as p x scale + offset.
struct ModelSpec {
  std::string_view name;
  std::string_view obj_text;
  Vec3 offset;
  float scale;
};

// Loaded in this order; arena map 1 draws them.
extern const std::array<ModelSpec, 6> KIT_MODELS;

// Every mesh holds its placed vertices, the indices as read and the colour
// map (one shared handle). The error is the player-facing fatal text.
Result<std::vector<MeshData>> load_kit_models(const TextureHandle& colour_map,
                                              std::span<const ModelSpec> specs = KIT_MODELS);

struct SniperModel {
  MeshData mesh;                     // re-placed vertices, two colours, no texture
  std::vector<Vec3> base_positions;  // camera units, one per mesh vertex
};

// Re-places the weapon model into camera units (x right, y up, z forward).
Result<SniperModel> load_sniper_model(std::string_view obj_text = asset_sniper_obj());

struct BuiltinAssets {
  TextureHandle logo_texture;
  std::vector<MeshData> kit_meshes;
  MeshData sniper_mesh;
  std::vector<Vec3> sniper_base_positions;
};

// The interface font, pre-rendered at size 15 with linear filtering,
// installed as the default for every later text_draw and text_measure.
// Failure is fatal.
void install_interface_font();

// Font (install_interface_font), logo, colour map, kit meshes, weapon mesh,
// in that order. Any failure is fatal.
BuiltinAssets load_builtin_assets();

}  // namespace qv

#pragma once

#include <cstdint>
#include <span>

#include "platform/types.hpp"

namespace qv {

// Every texture holds its image's first row at the top: texture coordinate
// v = 0 addresses that row, v = 1 the last one; u = 0 is the left column.
// Textures clamp at their edges (no repeat).

// Decodes PNG bytes into an RGBA8 texture with linear filtering. A decoding
// failure is fatal ("Gagal memuat gambar PNG: {}").
TextureHandle tex_load_png(std::span<const std::uint8_t> bytes);
// A texture from raw RGBA8 pixels, rows from the top.
TextureHandle tex_from_rgba(int width, int height, const std::uint8_t* rgba,
                            TextureFilter filter = TextureFilter::Linear);
void tex_set_filter(const TextureHandle& texture, TextureFilter filter);

}  // namespace qv

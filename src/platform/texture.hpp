#pragma once

#include <cstdint>
#include <span>

#include "platform/types.hpp"

namespace qv {

// Decodes PNG bytes into an RGBA8 texture with linear filtering. A decoding
// failure is fatal ("Gagal memuat gambar PNG: {}").
TextureHandle tex_load_png(std::span<const std::uint8_t> bytes);
// A texture from raw RGBA8 pixels, rows from the top.
TextureHandle tex_from_rgba(int width, int height, const std::uint8_t* rgba,
                            TextureFilter filter = TextureFilter::Linear);
void tex_set_filter(const TextureHandle& texture, TextureFilter filter);

}  // namespace qv

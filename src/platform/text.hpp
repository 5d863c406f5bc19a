// TrueType text over a glyph atlas. The font and its atlas live on the CPU;
// the atlas reaches the GPU through the installed backend's textures.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/types.hpp"

namespace qv {

// Parses TrueType bytes (copied) and makes an empty 512 x 512 atlas with
// nearest filtering. The error is the loader's own text.
Result<FontHandle> text_load_font(std::span<const std::uint8_t> ttf);
// U+0000 to U+00FE in ascending order.
std::vector<char32_t> text_charset_basic();
// Renders one glyph into the font's atlas at a pixel size; the atlas grows
// (doubles) when full, up to 1024 x 1024, and is cleared when full at that
// size. Sizes are rounded to whole pixels everywhere, so a glyph cached at
// 15 serves every text drawn at 15.
void text_cache_glyph(const FontHandle& font, char32_t code_point, float pixel_size);
// Filter of the atlas texture now and of every larger atlas it grows into.
void text_set_atlas_filter(const FontHandle& font, TextureFilter filter);
// The font every later text_draw and text_measure uses.
void text_install_default(const FontHandle& font);
const FontHandle& text_default_font();

// Position is the left end of the baseline; size is the font's pixel size
// (pixels per em). Glyphs not cached yet are cached when drawn. Nothing is
// drawn while no default font is installed.
void text_draw(std::string_view text, float x, float y, float size, Rgba colour);
// Width of a text at a size, in logical pixels: advances plus kerning, the
// same width text_draw covers; 0 while no default font is installed. UTF-8
// errors count as U+FFFD.
float text_measure(std::string_view text, float size);

}  // namespace qv

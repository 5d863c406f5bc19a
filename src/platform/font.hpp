// A TrueType font with its glyph atlas in CPU memory. The atlas texture is
// made and refreshed through the installed backend only when a draw needs it.
#pragma once

#include <stb/stb_truetype.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/backend.hpp"
#include "platform/result.hpp"
#include "platform/types.hpp"
#include "platform/unicode.hpp"

namespace qv {

// One rendered glyph: where its bitmap sits in the atlas and how it is placed
// relative to the pen on the baseline (y down).
struct Glyph {
  int atlas_x = 0, atlas_y = 0;
  int width = 0, height = 0;
  int offset_x = 0, offset_y = 0;
  float advance = 0;
};

// A glyph of laid-out text: screen rectangle and atlas coordinates (0..1).
struct GlyphQuad {
  float x0, y0, x1, y1;
  float u0, v0, u1, v1;
};

class Font {
 public:
  static constexpr int INITIAL_ATLAS_SIZE = 512;
  // The atlas grows no further: a full one is cleared and refilled from
  // what is drawn next. Every glyph of the interface font at the chat's
  // size takes about half of it, so a screenful of text fits.
  static constexpr int MAX_ATLAS_SIZE = 1024;

  // Handed the quads laid out so far just before a full atlas is cleared:
  // they sample the atlas as it is now and must be drawn with it.
  using BeforeClear = std::function<void(std::span<const GlyphQuad>)>;
  // A piece of laid-out text and the atlas texture it samples.
  using GlyphSink = std::function<void(std::span<const GlyphQuad>, std::uint32_t atlas)>;

  static Result<FontHandle> load(std::span<const std::uint8_t> ttf);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // Text sizes are rendered at whole pixel sizes (at least 1).
  static int pixel_size_of(float size);

  // The glyph of a code point at a pixel size, rendered into the atlas first
  // when it is not there yet (a full atlas is cleared for it). Glyphs are
  // kept per glyph of the font: every code point it lacks shares its
  // missing-glyph box.
  const Glyph& glyph(char32_t code_point, int pixel_size);
  const Glyph* find_glyph(char32_t code_point, int pixel_size) const;
  std::size_t glyph_count() const { return glyphs_.size(); }
  // How often a full atlas has been cleared.
  std::uint64_t atlas_clears() const { return clears_; }

  // Advance width of a code point and the kerning between two, in pixels.
  float advance(char32_t code_point, int pixel_size) const;
  float kerning(char32_t left, char32_t right, int pixel_size) const;
  float measure(std::string_view utf8, int pixel_size) const;

  // Appends one quad per visible glyph, pen starting at (x, y) on the
  // baseline; returns the advance width, equal to measure(). When the atlas
  // fills up on the way, everything in `out` goes to `before_clear` (or is
  // dropped, without one) and `out` starts over after the clear.
  float layout(std::string_view utf8, float x, float y, float size, std::vector<GlyphQuad>& out,
               const BeforeClear& before_clear = {});
  // Lays out a text and hands it to `sink` with the texture of backend `b`
  // it samples, in more than one piece when the atlas is refilled on the
  // way. A texture handed out never has the pixels under its quads changed:
  // a refilled atlas gets a texture of its own.
  void queue(Backend& b, std::string_view utf8, float x, float y, float size,
             std::vector<GlyphQuad>& scratch, const GlyphSink& sink);

  // Atlas in CPU memory: RGBA8, white with coverage in alpha, rows from the top.
  int atlas_width() const { return atlas_w_; }
  int atlas_height() const { return atlas_h_; }
  const std::vector<std::uint8_t>& atlas_pixels() const { return atlas_; }

  TextureFilter filter() const { return filter_; }
  // Remembers the filter and applies it to the atlas texture if one exists.
  void set_filter(TextureFilter filter);

  // The atlas as a texture of backend `b`, created or refreshed as needed.
  std::uint32_t texture(Backend& b);

 private:
  Font() = default;
  int glyph_index(char32_t code_point) const;
  float scale(int pixel_size) const;
  // The glyph at a size, rendered and placed when new; none when a full
  // atlas has no room left for it.
  const Glyph* cached(int index, int pixel_size);
  bool place(int w, int h, int& x, int& y);
  void grow();
  void clear_atlas();
  void mark_dirty(int x, int y, int w, int h);
  void release_texture();

  std::vector<std::uint8_t> ttf_;
  stbtt_fontinfo info_{};
  // Keyed by glyph index and pixel size; emptied with the atlas.
  std::unordered_map<std::uint64_t, Glyph> glyphs_;
  // Lookups of the font's tables, in slots of fixed number so text from
  // outside cannot grow them: a slot keeps the last key that landed there.
  struct IndexSlot {
    char32_t code_point = 0xFFFFFFFF;
    int index = 0;
  };
  struct KernSlot {
    std::uint64_t pair = ~std::uint64_t{0};
    int advance = 0;
  };
  mutable std::array<IndexSlot, 4096> index_cache_{};
  mutable std::array<KernSlot, 4096> kern_cache_{};

  std::vector<std::uint8_t> atlas_;
  int atlas_w_ = 0, atlas_h_ = 0;
  int shelf_x_ = 0, shelf_y_ = 0, shelf_h_ = 0;  // shelf packing cursor
  std::uint64_t clears_ = 0;
  TextureFilter filter_ = TextureFilter::Nearest;

  // GPU side: the texture lives in one backend; its size and clear count
  // tell a regrown or refilled atlas.
  Backend* owner_ = nullptr;
  std::uint32_t texture_id_ = 0;
  int texture_w_ = 0, texture_h_ = 0;
  std::uint64_t texture_clears_ = 0;
  bool dirty_ = false;
  int dirty_x0_ = 0, dirty_y0_ = 0, dirty_x1_ = 0, dirty_y1_ = 0;
};

}  // namespace qv

/*
 * Loads TrueType bytes into a CPU-side font that rasterises glyphs on demand into one RGBA atlas,
 * lays UTF-8 text out as quads over that atlas, and copies the atlas into a backend texture.
 * Glyphs are cached by glyph index and whole pixel size. cached() packs each new glyph onto a
 * shelf and doubles the atlas until MAX_ATLAS_SIZE; when even that is full, the caller clears the
 * whole atlas and tries again. mark_dirty records the changed rectangle, so texture() can upload
 * only those rows, while an atlas that has grown or been cleared gets a new texture.
 */
#include "platform/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/font.hpp"

namespace qv {

namespace {

// Gap between glyphs in the atlas, so linear filtering never bleeds.
constexpr int PAD = 1;

// Reads four bytes as a big-endian value, the byte order of sfnt fields; the caller must make sure
// four bytes are there.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// The glyph index goes in the high 32 bits and the pixel size in the low 32 bits, so one glyph at
// two sizes gets two cache entries. For example, index 3 at 15 px gives 0x0000000300000000 | 15.
std::uint64_t glyph_key(int index, int pixel_size) {
  return (std::uint64_t{static_cast<std::uint32_t>(index)} << 32) |
         static_cast<std::uint32_t>(pixel_size);
}

// Makes every pixel white with zero alpha. Glyph coverage is later written into alpha only, so the
// drawn pixels stay white and can be tinted. The buffer size must be a multiple of 4.
void fill_empty(std::vector<std::uint8_t>& rgba) {
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    std::memset(&rgba[i], 255, 3);
    rgba[i + 3] = 0;
  }
}

// stb_truetype trusts its input; check the table directory before handing
// the bytes over so garbage cannot make it read outside the buffer.
const char* check_sfnt(std::span<const std::uint8_t> ttf) {
  // The table records start at byte 12, so shorter data cannot hold even the header.
  if (ttf.size() < 12) return "not a TrueType font (too short)";
  const std::uint32_t tag = be32(ttf.data());
  if (tag != 0x00010000u && tag != 0x74727565u /* true */ && tag != 0x4F54544Fu /* OTTO */)
    return "not a TrueType font (unknown file signature)";
  const std::size_t tables = be16(ttf.data() + 4);
  // Each table record is 16 bytes. For example, 3 tables need 12 + 48 = 60 bytes.
  if (tables == 0 || 12 + 16 * tables > ttf.size()) return "damaged font (bad table directory)";
  for (std::size_t i = 0; i < tables; ++i) {
    const std::uint8_t* rec = ttf.data() + 12 + 16 * i;
    // Widening to 64 bits keeps offset + length from wrapping when both are near 2^32.
    const std::uint64_t offset = be32(rec + 8);
    const std::uint64_t length = be32(rec + 12);
    if (offset + length > ttf.size()) return "damaged font (table outside the data)";
  }
  // A null result means no problem was found; load() uses any non-null result as its error text.
  return nullptr;
}

// A function-local static, so the slot exists on first use whatever the start-up order.
FontHandle& default_font_slot() {
  static FontHandle font;
  return font;
}

// The pen's walk along a text: each code point is kerned against the one
// before it, then `place(code_point, pen)` says how far it moves the pen.
// Returns where the pen ends.
template <class Place>
float walk_pen(const Font& font, std::string_view utf8, int pixel_size, Place place) {
  float pen = 0;
  char32_t prev = 0;
  bool has_prev = false;
  for (std::size_t pos = 0; pos < utf8.size();) {
    // utf8_next_lossy always moves pos forward by at least one byte, so the loop ends, and broken
    // bytes count as U+FFFD.
    const char32_t cp = utf8_next_lossy(utf8, pos);
    // Kerning goes onto the pen before place() is called, so place() gets the already-kerned
    // position; the first code point has no previous one to kern against.
    if (has_prev) pen += font.kerning(prev, cp, pixel_size);
    pen += place(cp, pen);
    prev = cp;
    has_prev = true;
  }
  return pen;
}

}  // namespace

Result<FontHandle> Font::load(std::span<const std::uint8_t> ttf) {
  if (const char* problem = check_sfnt(ttf)) return make_err(problem);
  FontHandle font(new Font());
  // The font keeps its own copy because stbtt_InitFont keeps pointing into the buffer it is given
  // rather than copying it.
  font->ttf_.assign(ttf.begin(), ttf.end());
  if (stbtt_InitFont(&font->info_, font->ttf_.data(), 0) == 0)
    return make_err("stb_truetype cannot read the font (missing tables)");
  // No texture exists yet; the first texture() call creates one from this empty atlas.
  font->atlas_w_ = INITIAL_ATLAS_SIZE;
  font->atlas_h_ = INITIAL_ATLAS_SIZE;
  font->atlas_.resize(static_cast<std::size_t>(font->atlas_w_) * font->atlas_h_ * 4);
  fill_empty(font->atlas_);
  return font;
}

Font::~Font() { release_texture(); }

// Clamps to 1..512 and rounds to whole pixels. NaN fails the first test and gives 1. For example,
// 14.5 gives 15 (lround rounds halves away from zero), 0.3 gives 1 and 900 gives 512.
int Font::pixel_size_of(float size) {
  if (!(size >= 1.0f)) return 1;
  if (size >= 512.0f) return 512;
  return static_cast<int>(std::lround(size));
}

// A direct-mapped cache indexed by code point modulo the cache size. A collision just overwrites
// the slot, so each lookup costs at most one stbtt call.
int Font::glyph_index(char32_t code_point) const {
  IndexSlot& slot = index_cache_[code_point % index_cache_.size()];
  if (slot.code_point != code_point)
    slot = {code_point, stbtt_FindGlyphIndex(&info_, static_cast<int>(code_point))};
  return slot.index;
}

float Font::scale(int pixel_size) const {
  return stbtt_ScaleForMappingEmToPixels(&info_, static_cast<float>(pixel_size));
}

float Font::advance(char32_t code_point, int pixel_size) const {
  int adv = 0, lsb = 0;
  stbtt_GetGlyphHMetrics(&info_, glyph_index(code_point), &adv, &lsb);
  return static_cast<float>(adv) * scale(pixel_size);
}

float Font::kerning(char32_t left, char32_t right, int pixel_size) const {
  const int a = glyph_index(left), b = glyph_index(right);
  const std::uint64_t pair = (std::uint64_t(std::uint32_t(a)) << 32) | std::uint32_t(b);
  // pair packs both glyph indices. It is multiplied by a constant and its high bits pick the slot.
  // The slot keeps the unscaled kern value, so one entry serves every pixel size.
  KernSlot& slot = kern_cache_[(pair * 0x9E3779B97F4A7C15u >> 40) % kern_cache_.size()];
  if (slot.pair != pair) slot = {pair, stbtt_GetGlyphKernAdvance(&info_, a, b)};
  return static_cast<float>(slot.advance) * scale(pixel_size);
}

// Uses the same pen walk as layout(), so the width equals the pen value that layout() returns for
// the same text and size.
float Font::measure(std::string_view utf8, int pixel_size) const {
  return walk_pen(*this, utf8, pixel_size,
                  [&](char32_t cp, float) { return advance(cp, pixel_size); });
}

// Looks the glyph up only and never rasterises it; the result is null while the glyph is not
// cached at that size.
const Glyph* Font::find_glyph(char32_t code_point, int pixel_size) const {
  auto it = glyphs_.find(glyph_key(glyph_index(code_point), pixel_size));
  return it == glyphs_.end() ? nullptr : &it->second;
}

// When the glyph does not fit even after the atlas has grown, the whole atlas is cleared and the
// glyph is cached into the empty atlas.
const Glyph& Font::glyph(char32_t code_point, int pixel_size) {
  const int index = glyph_index(code_point);
  if (const Glyph* g = cached(index, pixel_size)) return *g;
  clear_atlas();
  return *cached(index, pixel_size);
}

// Returns the cached glyph, or rasterises and inserts it. The result is null only when place()
// finds no room, and in that case nothing is inserted.
const Glyph* Font::cached(int index, int pixel_size) {
  const std::uint64_t key = glyph_key(index, pixel_size);
  if (auto it = glyphs_.find(key); it != glyphs_.end()) return &it->second;

  const float s = scale(pixel_size);
  Glyph g;
  int adv = 0, lsb = 0;
  stbtt_GetGlyphHMetrics(&info_, index, &adv, &lsb);
  g.advance = static_cast<float>(adv) * s;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // An empty glyph, such as a space, keeps a zero box: it gets an advance but no atlas space.
  if (!stbtt_IsGlyphEmpty(&info_, index))
    stbtt_GetGlyphBitmapBox(&info_, index, s, s, &x0, &y0, &x1, &y1);
  g.offset_x = x0;
  g.offset_y = y0;
  g.width = std::max(0, x1 - x0);
  g.height = std::max(0, y1 - y0);
  // Larger than the whole atlas: it keeps its advance and is not drawn.
  if (g.width > MAX_ATLAS_SIZE || g.height > MAX_ATLAS_SIZE) g.width = g.height = 0;
  if (g.width > 0 && g.height > 0) {
    // place() may call grow(), which reallocates atlas_, so the row pointers below are computed
    // only after this call.
    if (!place(g.width, g.height, g.atlas_x, g.atlas_y)) return nullptr;
    std::vector<std::uint8_t> coverage(static_cast<std::size_t>(g.width) * g.height);
    stbtt_MakeGlyphBitmap(&info_, coverage.data(), g.width, g.height, g.width, s, s, index);
    for (int row = 0; row < g.height; ++row) {
      std::uint8_t* dst =
          &atlas_[(static_cast<std::size_t>(g.atlas_y + row) * atlas_w_ + g.atlas_x) * 4];
      const std::uint8_t* src = &coverage[static_cast<std::size_t>(row) * g.width];
      // Only the alpha byte is written; the colour channels stay white from fill_empty.
      for (int col = 0; col < g.width; ++col) dst[col * 4 + 3] = src[col];
    }
    mark_dirty(g.atlas_x, g.atlas_y, g.width, g.height);
  }
  return &glyphs_.emplace(key, g).first->second;
}

// Shelf packing: glyphs go left to right along a shelf as tall as its
// tallest glyph; a glyph that fits nowhere doubles the atlas, up to its
// largest size.
bool Font::place(int w, int h, int& x, int& y) {
  for (;;) {
    // A shelf that already holds a glyph and cannot take w more pixels is closed, and the next
    // shelf starts PAD below its tallest glyph. For example, at width 256 with shelf_x_ 250 and w
    // 10, 260 > 256 starts a new shelf. An empty shelf is never closed, so a glyph that is too
    // wide grows the atlas instead.
    if (shelf_x_ > 0 && shelf_x_ + w > atlas_w_) {
      shelf_y_ += shelf_h_ + PAD;
      shelf_x_ = 0;
      shelf_h_ = 0;
    }
    if (shelf_x_ + w <= atlas_w_ && shelf_y_ + h <= atlas_h_) break;
    // Growth stops once either side reaches MAX_ATLAS_SIZE; the false result tells the caller to
    // clear the atlas.
    if (atlas_w_ >= MAX_ATLAS_SIZE || atlas_h_ >= MAX_ATLAS_SIZE) return false;
    grow();
  }
  x = shelf_x_;
  y = shelf_y_;
  // PAD is left to the right of each glyph. shelf_h_ becomes the height of the tallest glyph on
  // the shelf, which sets where the next shelf starts.
  shelf_x_ += w + PAD;
  shelf_h_ = std::max(shelf_h_, h);
  return true;
}

// The old atlas becomes the top-left quarter, so every glyph keeps its pixel
// position and the shelf cursor stays valid.
void Font::grow() {
  const int new_w = atlas_w_ * 2, new_h = atlas_h_ * 2;
  std::vector<std::uint8_t> bigger(static_cast<std::size_t>(new_w) * new_h * 4);
  fill_empty(bigger);
  const std::size_t old_row = static_cast<std::size_t>(atlas_w_) * 4;
  for (int row = 0; row < atlas_h_; ++row)
    std::memcpy(&bigger[static_cast<std::size_t>(row) * new_w * 4], &atlas_[row * old_row],
                old_row);
  atlas_ = std::move(bigger);
  atlas_w_ = new_w;
  atlas_h_ = new_h;
  // The size change already makes texture() build a new texture; marking the whole atlas dirty
  // keeps the dirty rectangle inside the new bounds.
  mark_dirty(0, 0, new_w, new_h);
}

// Every glyph goes; the next texture() makes a new texture, so what was
// queued with the old one still finds its pixels there.
void Font::clear_atlas() {
  fill_empty(atlas_);
  glyphs_.clear();
  shelf_x_ = shelf_y_ = shelf_h_ = 0;
  // The next texture() call rebuilds the texture from the whole atlas, because clears_ no longer
  // matches, so there is nothing left to upload piece by piece.
  dirty_ = false;
  ++clears_;
}

// Grows the dirty rectangle to cover the new one. For example, (0,0,10,10) followed by (20,5,4,4)
// gives x 0..24 and y 0..10.
void Font::mark_dirty(int x, int y, int w, int h) {
  if (!dirty_) {
    dirty_ = true;
    dirty_x0_ = x;
    dirty_y0_ = y;
    dirty_x1_ = x + w;
    dirty_y1_ = y + h;
    return;
  }
  dirty_x0_ = std::min(dirty_x0_, x);
  dirty_y0_ = std::min(dirty_y0_, y);
  dirty_x1_ = std::max(dirty_x1_, x + w);
  dirty_y1_ = std::max(dirty_y1_, y + h);
}

// Appends one quad per visible glyph to out, in pixels with the baseline at y. The result is the
// pen's final offset from x, not an absolute position.
float Font::layout(std::string_view utf8, float x, float y, float size, std::vector<GlyphQuad>& out,
                   const BeforeClear& before_clear) {
  const int px = pixel_size_of(size);
  // Quads from index first onward still hold atlas coordinates in pixels; quads that were already
  // in out are not touched.
  std::size_t first = out.size();
  // Atlas coordinates are normalised last: a glyph may have grown the atlas.
  const auto normalise = [&] {
    const float iw = 1.0f / static_cast<float>(atlas_w_), ih = 1.0f / static_cast<float>(atlas_h_);
    for (std::size_t i = first; i < out.size(); ++i) {
      out[i].u0 *= iw;
      out[i].u1 *= iw;
      out[i].v0 *= ih;
      out[i].v1 *= ih;
    }
    first = out.size();
  };
  const float base_y = std::round(y);
  const float end = walk_pen(*this, utf8, px, [&](char32_t cp, float pen) {
    const int index = glyph_index(cp);
    const Glyph* g = cached(index, px);
    // The atlas is full. The quads so far are normalised against the current atlas and handed to
    // before_clear, so they can be drawn before their glyphs are wiped. Then out is emptied, the
    // atlas is cleared and the glyph is cached again.
    if (g == nullptr) {
      normalise();
      if (before_clear) before_clear(out);
      out.clear();
      first = 0;
      clear_atlas();
      g = cached(index, px);
    }
    if (g->width > 0 && g->height > 0) {
      // Whole pixels keep nearest-filtered glyphs crisp.
      const float gx = std::round(x + pen) + static_cast<float>(g->offset_x);
      const float gy = base_y + static_cast<float>(g->offset_y);
      out.push_back(GlyphQuad{
          gx, gy, gx + static_cast<float>(g->width), gy + static_cast<float>(g->height),
          static_cast<float>(g->atlas_x), static_cast<float>(g->atlas_y),
          static_cast<float>(g->atlas_x + g->width), static_cast<float>(g->atlas_y + g->height)});
    }
    // The advance is returned even for glyphs with no quad, so spaces still move the pen.
    return g->advance;
  });
  // The last normalisation uses the atlas size after the final glyph.
  normalise();
  return end;
}

// Lays the text out into scratch and hands the quads to sink together with the texture id. Calling
// texture(b) first uploads the dirty rows or creates the texture.
void Font::queue(Backend& b, std::string_view utf8, float x, float y, float size,
                 std::vector<GlyphQuad>& scratch, const GlyphSink& sink) {
  scratch.clear();
  // The quads before a clear go out with the texture as it is now, filled
  // with their glyphs first.
  const auto hand_over = [this, &b, &sink](std::span<const GlyphQuad> quads) {
    if (!quads.empty()) sink(quads, texture(b));
  };
  // hand_over runs as before_clear, ahead of clear_atlas. It uploads the glyphs those quads need
  // while they are still in the atlas. After the clear, clears_ has changed, so the next hand_over
  // gets a new texture.
  layout(utf8, x, y, size, scratch, hand_over);
  hand_over(scratch);
}

void Font::set_filter(TextureFilter filter) {
  filter_ = filter;
  // The GPU texture is touched only if it belongs to the backend installed now. In every case
  // filter_ is stored, and the next texture_create uses it.
  if (texture_id_ != 0 && backend_installed() && &backend() == owner_)
    owner_->texture_set_filter(texture_id_, filter);
}

// Builds a new texture when there is none, when the backend is different, when the atlas has
// changed size, or when it has been cleared since. Otherwise it uploads only the dirty rows.
std::uint32_t Font::texture(Backend& b) {
  if (texture_id_ == 0 || owner_ != &b || texture_w_ != atlas_w_ || texture_h_ != atlas_h_ ||
      texture_clears_ != clears_) {
    release_texture();
    texture_id_ = b.texture_create(atlas_w_, atlas_h_, atlas_.data(), filter_);
    owner_ = &b;
    texture_w_ = atlas_w_;
    texture_h_ = atlas_h_;
    texture_clears_ = clears_;
    dirty_ = false;
  } else if (dirty_) {
    // Whole rows: the source stays one contiguous block of the atlas.
    const int y0 = std::max(0, dirty_y0_), y1 = std::min(atlas_h_, dirty_y1_);
    if (y1 > y0)
      b.texture_update(texture_id_, 0, y0, atlas_w_, y1 - y0,
                       &atlas_[static_cast<std::size_t>(y0) * atlas_w_ * 4]);
    dirty_ = false;
  }
  return texture_id_;
}

void Font::release_texture() {
  // The texture is released only through the backend that owns it, and only if that backend is
  // still the installed one; otherwise the id is just dropped.
  if (texture_id_ != 0 && owner_ != nullptr && backend_installed() && &backend() == owner_)
    owner_->texture_release(texture_id_);
  texture_id_ = 0;
  owner_ = nullptr;
  texture_w_ = texture_h_ = 0;
}

Result<FontHandle> text_load_font(std::span<const std::uint8_t> ttf) { return Font::load(ttf); }

std::vector<char32_t> text_charset_basic() {
  std::vector<char32_t> set;
  // 0xFF entries: U+0000 through U+00FE.
  set.reserve(0xFF);
  for (char32_t c = 0; c <= 0xFE; ++c) set.push_back(c);
  return set;
}

void text_cache_glyph(const FontHandle& font, char32_t code_point, float pixel_size) {
  // Rounds the size the same way layout() does, so text drawn later at that size finds this glyph.
  if (font) font->glyph(code_point, Font::pixel_size_of(pixel_size));
}

void text_set_atlas_filter(const FontHandle& font, TextureFilter filter) {
  if (font) font->set_filter(filter);
}

void text_install_default(const FontHandle& font) { default_font_slot() = font; }

const FontHandle& text_default_font() { return default_font_slot(); }

void text_draw(std::string_view text, float x, float y, float size, Rgba colour) {
  backend().text(text, x, y, size, colour);
}

// Measures with the default font, and gives 0 when none is installed.
float text_measure(std::string_view text, float size) {
  const FontHandle& font = default_font_slot();
  return font ? font->measure(text, Font::pixel_size_of(size)) : 0.0f;
}

}  // namespace qv

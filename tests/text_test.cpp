// Font loading, measuring, layout and the glyph atlas, on the CPU only.
#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "main/assets.hpp"
#include "platform/font.hpp"
#include "platform/recording_backend.hpp"
#include "platform/unicode.hpp"
#include "support/texture_spy.hpp"

namespace qv {
namespace {

// Every test that calls load_lato needs this system font file. A missing file reads as an empty
// byte vector, and loading that vector fails.
const char* const LATO = "/usr/share/fonts/truetype/lato/Lato-Regular.ttf";

std::vector<std::uint8_t> lato_bytes() {
  std::ifstream in(LATO, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// If loading fails, this records a test failure with the loader's message and returns a null
// handle, so callers must assert on the result.
FontHandle load_lato() {
  auto bytes = lato_bytes();
  auto font = text_load_font(bytes);
  if (!font) ADD_FAILURE() << font.error();
  return font ? *font : nullptr;
}

// The glyph's pixels as they sit in the atlas now.
std::vector<std::uint8_t> glyph_pixels(const Font& font, const Glyph& g) {
  std::vector<std::uint8_t> out;
  // Reads channel 3 (alpha) of each texel in the glyph's rectangle. The atlas is RGBA with
  // atlas_width texels per row.
  for (int row = 0; row < g.height; ++row)
    for (int col = 0; col < g.width; ++col)
      out.push_back(
          font.atlas_pixels()[(static_cast<std::size_t>(g.atlas_y + row) * font.atlas_width() +
                               g.atlas_x + col) *
                                  4 +
                              3]);
  return out;
}

// A new font already has its 512 x 512 atlas, but no glyph has been rasterised into it yet.
TEST(FontLoad, LatoGivesAnEmptyNearestFilteredAtlas) {
  FontHandle font = load_lato();
  ASSERT_TRUE(font);
  EXPECT_EQ(font->atlas_width(), 512);
  EXPECT_EQ(font->atlas_height(), 512);
  EXPECT_EQ(font->filter(), TextureFilter::Nearest);
  EXPECT_EQ(font->glyph_count(), 0u);
}

TEST(FontLoad, KeepsItsOwnCopyOfTheBytes) {
  auto bytes = lato_bytes();
  auto font = text_load_font(bytes);
  ASSERT_TRUE(font) << font.error();
  // The caller's buffer is zeroed after loading, yet the W still renders and measures. This shows
  // the font does not read from the buffer it was given.
  std::fill(bytes.begin(), bytes.end(), 0);
  const Glyph& g = (*font)->glyph(U'W', 20);
  EXPECT_GT(g.width, 0);
  EXPECT_GT((*font)->measure("W", 20), 10.0f);
}

TEST(FontLoad, RejectsDataThatIsNoFont) {
  const auto lato = lato_bytes();
  std::vector<std::uint8_t> cut(lato.begin(), lato.begin() + 4096);  // tables run past the end
  std::vector<std::uint8_t> no_tables = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  const std::string words = "this is plainly not a TrueType font at all";
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"empty", {}},      {"text", {words.begin(), words.end()}},
      {"png", png},       {"no tables", no_tables},
      {"cut short", cut},
  };
  // Every case must return an error carrying a message, not a font.
  for (const Case& c : cases) {
    auto font = text_load_font(c.bytes);
    ASSERT_FALSE(font) << c.name;
    EXPECT_FALSE(font.error().empty()) << c.name;
  }
}

TEST(Charset, BasicIsU0000ToU00FEAscending) {
  const auto set = text_charset_basic();
  ASSERT_EQ(set.size(), 255u);
  // Code point i sits at index i, so the set runs from 0 to 254.
  for (std::size_t i = 0; i < set.size(); ++i) ASSERT_EQ(set[i], static_cast<char32_t>(i));
}

TEST(Utf8, MalformedSequencesBecomeReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::u32string code_points;
  } cases[] = {
      {"A\xC3\xA9", U"A\u00E9"},
      {"\xE2\x82\xAC", U"\u20AC"},
      {"\xF0\x9F\x98\x80", U"\U0001F600"},
      {"\x80", U"\uFFFD"},                                // stray continuation
      {"\xC0\x80", U"\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xE2\x82"
       "A",
       U"\uFFFDA"},  // cut short, next one kept
      {"\xFF"
       "b",
       U"\uFFFDb"},
  };
  for (const Case& c : cases) {
    std::u32string got;
    // utf8_next_lossy advances pos itself, and the loop needs it to move forward on bad bytes too.
    // The cases show that each byte of a rejected sequence becomes its own U+FFFD. A sequence cut
    // short gives one U+FFFD and keeps the byte that follows it.
    for (std::size_t pos = 0; pos < c.bytes.size();) got += utf8_next_lossy(c.bytes, pos);
    EXPECT_EQ(got, c.code_points) << testing::PrintToString(c.bytes);
  }
}

class TextWithLato : public testing::Test {
 protected:
  // Lato becomes the default font for the free text_ functions. TearDown uninstalls it so that
  // later tests find no default font.
  void SetUp() override {
    font_ = load_lato();
    ASSERT_TRUE(font_);
    text_install_default(font_);
  }
  void TearDown() override { text_install_default(nullptr); }
  FontHandle font_;
};

TEST_F(TextWithLato, MeasureAddsAdvancesAndKerningAtTheSize) {
  EXPECT_EQ(text_measure("", 15), 0.0f);
  EXPECT_LT(text_measure("ii", 15), text_measure("WW", 15));
  const float at15 = text_measure("RONDE SELESAI", 15);
  // Doubling the size doubles the width to within 1%, so measured widths scale linearly with size.
  EXPECT_NEAR(text_measure("RONDE SELESAI", 30) / at15, 2.0f, 0.01f);
  // Lato kerns "AV": the pair is narrower than its two letters alone.
  EXPECT_LT(text_measure("AV", 40), text_measure("A", 40) + text_measure("V", 40) - 0.5f);
  // One code point, whatever its byte length; a bad byte measures as U+FFFD.
  EXPECT_FLOAT_EQ(text_measure("\xC3\xA9", 20), font_->advance(U'\u00E9', 20));
  EXPECT_FLOAT_EQ(text_measure("\xFF", 20), font_->advance(U'\uFFFD', 20));
  // The frame's text sizes are whole pixels: 15.4 is drawn and measured as 15.
  EXPECT_EQ(text_measure("QUELVAR", 15.4f), text_measure("QUELVAR", 15));
}

TEST_F(TextWithLato, MeasureNeedsNoDefaultFontToBeCached) {
  // The string is 26 code points long. Measuring uses font metrics only, so the glyph cache stays
  // empty afterwards.
  text_measure("Ronde yang sedang berjalan", 29);
  EXPECT_EQ(font_->glyph_count(), 0u);
  text_install_default(nullptr);
  // With no default font installed, measuring returns 0 instead of failing.
  EXPECT_EQ(text_measure("anything", 15), 0.0f);
}

TEST_F(TextWithLato, LayoutAgreesWithMeasureAndPointsIntoTheAtlas) {
  std::vector<GlyphQuad> quads;
  const std::string text = "SKOR  00300 \xC3\xA9";
  // The arguments are pen x 32.3, baseline y 49 and size 25. The returned advance width must equal
  // text_measure at the same size.
  const float width = font_->layout(text, 32.3f, 49, 25, quads);
  EXPECT_FLOAT_EQ(width, text_measure(text, 25));
  // The text has 13 code points: SKOR, two spaces, 00300, a space and the accented letter. Taking
  // away the 3 spaces leaves 10 quads.
  ASSERT_EQ(quads.size(), 10u) << "spaces leave no quad";
  for (const GlyphQuad& q : quads) {
    EXPECT_GE(q.u0, 0.0f);
    EXPECT_LE(q.u1, 1.0f);
    EXPECT_GE(q.v0, 0.0f);
    EXPECT_LE(q.v1, 1.0f);
    // A quad's width in pixels equals its texel width, so glyphs are drawn unscaled.
    EXPECT_EQ(q.x1 - q.x0, (q.u1 - q.u0) * font_->atlas_width()) << "one texel per pixel";
    // x0 must land on a whole pixel even though the pen started at 32.3.
    EXPECT_EQ(q.x0, static_cast<float>(static_cast<int>(q.x0))) << "glyphs sit on whole pixels";
  }
  // A flat-bottomed capital (the K) stands on the baseline at y = 49.
  EXPECT_EQ(quads[1].y1, 49.0f);
  // At size 25 the K's top lies more than 15 pixels above the baseline.
  EXPECT_LT(quads[1].y0, 49.0f - 15.0f);
  // The pixels under the first quad are the rendered S.
  const Glyph* s = font_->find_glyph(U'S', 25);
  ASSERT_NE(s, nullptr);
  const auto pixels = glyph_pixels(*font_, *s);
  // An alpha above 200 somewhere in the S's rectangle shows the glyph was really rasterised, not
  // left blank.
  EXPECT_GT(*std::max_element(pixels.begin(), pixels.end()), 200);
}

TEST_F(TextWithLato, GlyphsCachedAtFifteenServeTextAtFifteen) {
  // Caches the basic set at size 15 before any layout happens.
  for (char32_t c : text_charset_basic()) text_cache_glyph(font_, c, 15);
  const std::size_t cached = font_->glyph_count();
  // Lato has no glyph for the 65 control characters: they share its box.
  EXPECT_EQ(cached, 255u - 65u + 1u);
  std::vector<GlyphQuad> quads;
  // Every character of this line lies in the basic set, so laying it out at size 15 adds no cache
  // entry.
  font_->layout("Gagal memuat font: \xC3\xBE\xC3\x97 ~", 0, 20, 15, quads);
  EXPECT_EQ(font_->glyph_count(), cached);
  font_->layout("Ab", 0, 20, 16, quads);
  // Size is part of the cache key, so A and b at size 16 are new entries even though they are
  // cached at size 15.
  EXPECT_EQ(font_->glyph_count(), cached + 2) << "other sizes are cached on demand";
}

TEST_F(TextWithLato, AtlasGrowthKeepsGlyphsAndTheRememberedFilter) {
  test::TextureSpy gpu;
  // The first texture() call creates the GPU texture from the 512-wide atlas.
  const std::uint32_t first = font_->texture(gpu);
  EXPECT_EQ(gpu.textures.at(first).width, 512);
  EXPECT_EQ(gpu.textures.at(first).filter, TextureFilter::Nearest);
  // Setting the filter changes the live texture at once and is also remembered for textures
  // created later.
  text_set_atlas_filter(font_, TextureFilter::Linear);
  EXPECT_EQ(gpu.textures.at(first).filter, TextureFilter::Linear) << "current texture switched";

  struct Seen {
    char32_t cp;
    int size;
    std::vector<std::uint8_t> pixels;
  };
  std::vector<Seen> seen;
  int size = 40;
  // Caches A to Z at sizes 40, 41 and upward until one glyph no longer fits and the atlas doubles
  // to 1024. Pixels are recorded only for glyphs cached while the atlas was still 512.
  while (font_->atlas_width() == 512) {
    for (char32_t c = U'A'; c <= U'Z' && font_->atlas_width() == 512; ++c) {
      text_cache_glyph(font_, c, static_cast<float>(size));
      if (font_->atlas_width() == 512) {
        const Glyph* g = font_->find_glyph(c, size);
        seen.push_back({c, size, glyph_pixels(*font_, *g)});
      }
    }
    ++size;
  }
  ASSERT_GT(seen.size(), 20u);
  EXPECT_EQ(font_->atlas_width(), 1024);
  EXPECT_EQ(font_->atlas_height(), 1024);
  for (const Seen& s : seen) {
    const Glyph* g = font_->find_glyph(s.cp, s.size);
    ASSERT_NE(g, nullptr);
    // Each glyph cached before the growth still has the same alpha pixels, read from wherever it
    // sits in the grown atlas.
    EXPECT_EQ(glyph_pixels(*font_, *g), s.pixels)
        << "glyph " << static_cast<int>(s.cp) << " at " << s.size;
  }
  // No two glyphs share atlas pixels.
  std::vector<std::uint8_t> owner(1024 * 1024, 0);
  for (const Seen& s : seen) {
    const Glyph* g = font_->find_glyph(s.cp, s.size);
    for (int row = 0; row < g->height; ++row)
      for (int col = 0; col < g->width; ++col)
        ASSERT_EQ(owner[(g->atlas_y + row) * 1024 + g->atlas_x + col]++, 0);
  }

  // The bigger texture replaces the old one and keeps the filter set earlier.
  const std::uint32_t second = font_->texture(gpu);
  EXPECT_NE(second, first);
  // The spy no longer holds the old id, so the texture was released rather than kept alongside the
  // new one.
  EXPECT_EQ(gpu.textures.count(first), 0u);
  EXPECT_EQ(gpu.textures.at(second).width, 1024);
  EXPECT_EQ(gpu.textures.at(second).filter, TextureFilter::Linear);
  // The new texture holds the whole grown atlas, byte for byte.
  EXPECT_EQ(gpu.textures.at(second).rgba, font_->atlas_pixels());
}

TEST_F(TextWithLato, AtlasTextureIsRefreshedOnlyWhenGlyphsWereAdded) {
  test::TextureSpy gpu;
  const std::uint32_t id = font_->texture(gpu);
  // A call with nothing newly cached uploads nothing.
  font_->texture(gpu);
  text_cache_glyph(font_, U'Q', 56);
  EXPECT_EQ(font_->texture(gpu), id);
  font_->texture(gpu);
  // The log shows one create, then one update after the Q was cached. The calls made with nothing
  // new added nothing to the log.
  EXPECT_EQ(gpu.log, (std::vector<std::string>{"create 1", "update 1"}));
  EXPECT_EQ(gpu.textures.at(id).rgba, font_->atlas_pixels());
}

// Chat lines of 280 code points each, `count` of them, from the code points
// from U+0020 on that the built-in font has (or lacks), none used twice.
std::vector<std::string> chat_lines(bool with_glyph, std::size_t count) {
  // The font info is built once from the built-in Lato bytes and shared by every call; it is used
  // only to ask whether a code point has a glyph.
  static const stbtt_fontinfo info = [] {
    stbtt_fontinfo i{};
    EXPECT_NE(stbtt_InitFont(&i, asset_lato_font().data(), 0), 0);
    return i;
  }();
  std::vector<std::string> lines;
  std::string line;
  std::size_t in_line = 0;
  for (char32_t c = 0x20; c <= 0x10FFFF && lines.size() < count; ++c) {
    // Skips U+007F to U+009F and the UTF-16 surrogate range.
    if ((c >= 0x7F && c <= 0x9F) || (c >= 0xD800 && c <= 0xDFFF)) continue;
    if ((stbtt_FindGlyphIndex(&info, static_cast<int>(c)) != 0) != with_glyph) continue;
    utf8_append(line, c);
    // Only complete 280-code-point lines are kept; a partial last line is dropped.
    if (++in_line == 280) {
      lines.push_back(std::move(line));
      line.clear();
      in_line = 0;
    }
  }
  return lines;
}

// The alpha of the texels under a quad of a texture (or of an atlas).
std::vector<std::uint8_t> texels(const std::vector<std::uint8_t>& rgba, int width, int height,
                                 const GlyphQuad& q) {
  // Turns UV bounds into texel bounds by rounding: u0 = 0.25 on a 512-wide texture gives x = 128.
  const int x0 = static_cast<int>(std::lround(q.u0 * width));
  const int x1 = static_cast<int>(std::lround(q.u1 * width));
  const int y0 = static_cast<int>(std::lround(q.v0 * height));
  const int y1 = static_cast<int>(std::lround(q.v1 * height));
  std::vector<std::uint8_t> out;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      out.push_back(rgba[(static_cast<std::size_t>(y) * width + x) * 4 + 3]);
  return out;
}

TEST(FontAtlas, CodePointsWithoutAGlyphShareOneBoxAndTheAtlasStaysWithinItsSize) {
  FontHandle font = *text_load_font(asset_lato_font());
  // 1400 lines of 280 code points make 392000 code points that have no glyph.
  const std::vector<std::string> missing = chat_lines(false, 1400);
  ASSERT_EQ(missing.size(), 1400u);
  test::TextureSpy gpu;
  std::vector<GlyphQuad> scratch;
  std::size_t quads = 0;
  for (const std::string& line : missing) {
    // queue takes the text, pen x 32, baseline y 100 and size 16. It calls back with each batch of
    // quads and the texture the batch uses; here only the quads are counted.
    font->queue(gpu, line, 32, 100, 16, scratch,
                [&](std::span<const GlyphQuad> q, std::uint32_t) { quads += q.size(); });
    // Ending the frame after each line lets the spy drop the textures released during it.
    gpu.end_frame();
  }
  EXPECT_EQ(quads, 1400u * 280u) << "every one is drawn, as the box";
  // All those code points resolve to one cached entry, the box, so the atlas never grows.
  EXPECT_EQ(font->glyph_count(), 1u);
  EXPECT_EQ(font->atlas_width(), Font::INITIAL_ATLAS_SIZE);
  // These compare pointers: glyphless code points and control characters resolve to the same Glyph
  // entry.
  EXPECT_EQ(font->find_glyph(U'\U0010FFFD', 16), font->find_glyph(U'\U00020000', 16));
  EXPECT_EQ(font->find_glyph(U'\x01', 16), font->find_glyph(U'\U00020000', 16));

  // However many distinct glyphs come, the atlas and its texture stop at
  // their largest size.
  const std::vector<std::string> real = chat_lines(true, 30);
  // Fewer than 30 lines come back if Lato runs out of code points that have glyphs, hence the
  // weaker check.
  ASSERT_GT(real.size(), 6u);
  // Every real glyph at three sizes overflows even the largest atlas, which forces it to be
  // cleared and refilled, as atlas_clears confirms.
  for (int size : {16, 29, 42})
    for (const std::string& line : real) {
      font->queue(gpu, line, 32, 100, static_cast<float>(size), scratch,
                  [](std::span<const GlyphQuad>, std::uint32_t) {});
      ASSERT_LE(font->atlas_width(), Font::MAX_ATLAS_SIZE);
      ASSERT_LE(font->atlas_height(), Font::MAX_ATLAS_SIZE);
      for (const auto& [id, t] : gpu.textures) ASSERT_LE(t.width, Font::MAX_ATLAS_SIZE);
      gpu.end_frame();
    }
  EXPECT_GT(font->atlas_clears(), 0u);
  // At most one texture is live, so every atlas texture that was replaced has been released.
  EXPECT_LE(gpu.textures.size(), 1u);
}

// A chat panel flooded with lines of distinct glyphs, too large for the
// atlas to hold one frame's text: it is refilled in the middle of frames
// and of lines. Every quad queued in a frame must still show, at the end of
// the frame, the glyph a fresh font gives the same text at the same place.
TEST(FontAtlas, TextQueuedBeforeARefillStillShowsItsGlyphsAtTheFramesEnd) {
  FontHandle font = *text_load_font(asset_lato_font());
  const std::vector<std::string> lines = chat_lines(true, 7);
  ASSERT_EQ(lines.size(), 7u);
  constexpr float SIZE = 40;
  // What each line looks like laid out alone by a font of its own.
  struct Reference {
    FontHandle font;
    std::vector<GlyphQuad> quads;
  };
  std::vector<Reference> refs;
  for (const std::string& line : lines) {
    // Each reference gets a font of its own, so its atlas holds only that line's glyphs; the
    // assert below checks it never had to refill.
    Reference r{*text_load_font(asset_lato_font()), {}};
    r.font->layout(line, 20, 60, SIZE, r.quads);
    ASSERT_EQ(r.font->atlas_clears(), 0u);
    refs.push_back(std::move(r));
  }

  test::TextureSpy gpu;
  std::vector<GlyphQuad> scratch;
  struct Piece {
    std::size_t line;
    std::vector<GlyphQuad> quads;
    std::uint32_t atlas;
  };
  std::deque<std::size_t> panel;
  bool line_split = false, frame_split = false;
  for (std::size_t next = 0; next < lines.size(); ++next) {
    panel.push_back(next);
    // The panel keeps the last six lines, and every frame queues each of them again.
    if (panel.size() > 6) panel.pop_front();
    std::vector<Piece> frame;
    for (std::size_t line : panel) {
      const std::size_t before = frame.size();
      // Each callback is one piece: quads drawn from a single atlas texture. More than one piece
      // for a line means the atlas was refilled while that line was laid out.
      font->queue(gpu, lines[line], 20, 60, SIZE, scratch,
                  [&](std::span<const GlyphQuad> q, std::uint32_t atlas) {
                    frame.push_back({line, {q.begin(), q.end()}, atlas});
                  });
      line_split |= frame.size() > before + 1;
    }
    std::set<std::uint32_t> atlases;
    for (const Piece& p : frame) atlases.insert(p.atlas);
    // Pieces of one frame that use different textures mean a refill happened between lines.
    frame_split |= atlases.size() > 1;

    std::vector<std::vector<GlyphQuad>> shown(lines.size());
    for (const Piece& p : frame) {
      SCOPED_TRACE("line " + std::to_string(p.line));
      auto it = gpu.textures.find(p.atlas);
      const test::TextureSpy::Tex* t = it != gpu.textures.end() ? &it->second : nullptr;
      // A texture replaced earlier in the frame is looked up in released, where the spy keeps it
      // until end_frame.
      if (t == nullptr && gpu.released.count(p.atlas)) t = &gpu.released.at(p.atlas);
      ASSERT_NE(t, nullptr) << "texture " << p.atlas << " gone before the frame's end";
      const Reference& ref = refs[p.line];
      for (const GlyphQuad& q : p.quads) {
        // A line's pieces arrive in order, so the number of quads shown so far indexes the
        // matching reference quad.
        const std::size_t i = shown[p.line].size();
        ASSERT_LT(i, ref.quads.size());
        const GlyphQuad& want = ref.quads[i];
        ASSERT_EQ(std::tie(q.x0, q.y0, q.x1, q.y1), std::tie(want.x0, want.y0, want.x1, want.y1))
            << "glyph " << i;
        // Compares the alpha under the quad in the texture it was queued with against the alpha
        // under the matching quad in the reference font's atlas.
        ASSERT_EQ(texels(t->rgba, t->width, t->height, q),
                  texels(ref.font->atlas_pixels(), ref.font->atlas_width(),
                         ref.font->atlas_height(), want))
            << "glyph " << i;
        shown[p.line].push_back(q);
      }
    }
    // Every line in the panel must be fully drawn within this frame.
    for (std::size_t line : panel)
      EXPECT_EQ(shown[line].size(), refs[line].quads.size()) << "line " << line;
    gpu.end_frame();
  }
  EXPECT_TRUE(line_split) << "no line was refilled in its middle";
  EXPECT_TRUE(frame_split) << "no frame was refilled";
  EXPECT_LE(font->atlas_width(), Font::MAX_ATLAS_SIZE);
}

TEST(TextDraw, ForwardsToTheInstalledBackend) {
  RecordingBackend rb;
  // The call reaches the recording backend as a single Text draw, with the string unchanged,
  // double space included.
  text_draw("HP  100", 32, 98, 16, rgba8(255, 142, 153));
  ASSERT_EQ(rb.draws().size(), 1u);
  EXPECT_EQ(rb.draws()[0].op, DrawOp::Text);
  EXPECT_EQ(rb.draws()[0].text, "HP  100");
}

}  // namespace
}  // namespace qv

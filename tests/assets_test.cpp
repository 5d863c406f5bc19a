// The built-in assets: embedded bytes, model counts, placing and loading.
#include "main/assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "main/asset_loading.hpp"
#include "main/obj_reader.hpp"
#include "platform/font.hpp"
#include "platform/recording_backend.hpp"
#include "platform/text.hpp"
#include "platform/texture.hpp"

namespace qv {
namespace {

// Figures reported by tools/assetgen for the committed models.
struct ModelCounts {
  const char* name;
  std::size_t vertices;
  std::size_t indices;
};
// Rows are in the same order as KIT_MODELS, and the parse test indexes both with the same i. Each
// row's name is compared, so reordering either list fails that test instead of silently comparing
// the wrong counts.
constexpr ModelCounts KIT_COUNTS[6] = {
    {"building-a", 9384, 15012},          {"building-b", 10696, 16842},
    {"building-c", 8752, 13326},          {"building-d", 6286, 9690},
    {"shipping-container-a", 2086, 3414}, {"shipping-container-b", 2216, 3414},
};
// The sniper model is read from asset_sniper_obj, not from KIT_MODELS, so its figures live apart.
// The generator reports it in triangles, and the reader gives three indices per triangle.
constexpr std::size_t SNIPER_VERTICES = 51866;
constexpr std::size_t SNIPER_TRIANGLES = 102344;

TEST(EmbeddedAssets, HoldTheFontAndImagesWhole) {
  auto font = asset_lato_font();
  // An ASSERT rather than an EXPECT, so a short buffer stops the test before the byte reads below.
  ASSERT_EQ(font.size(), 661592u);  // Lato-Regular.ttf of fonts-lato 2.007
  EXPECT_EQ(font[0], 0x00);
  EXPECT_EQ(font[1], 0x01);
  // A RecordingBackend is alive around every tex_load_png call in this file. The geometry-only
  // test passes nullptr for the texture and creates no backend.
  RecordingBackend rb;
  TextureHandle logo = tex_load_png(asset_logo_png());
  EXPECT_EQ(logo->width(), 2000);
  EXPECT_EQ(logo->height(), 2000);
  EXPECT_EQ(asset_logo_png()[25], 2);  // colour type: RGB, no alpha
  TextureHandle map = tex_load_png(asset_colour_map_png());
  EXPECT_EQ(map->width(), 512);
  EXPECT_EQ(map->height(), 512);
  EXPECT_EQ(asset_colour_map_png()[25], 6);  // RGBA
}

TEST(EmbeddedAssets, EveryModelParsesToTheGeneratorsCounts) {
  ASSERT_EQ(KIT_MODELS.size(), 6u);
  for (std::size_t i = 0; i < KIT_MODELS.size(); ++i) {
    SCOPED_TRACE(KIT_COUNTS[i].name);
    EXPECT_EQ(KIT_MODELS[i].name, KIT_COUNTS[i].name);
    auto mesh = parse_obj_model(KIT_MODELS[i].obj_text);
    ASSERT_TRUE(mesh.ok()) << mesh.error();
    EXPECT_EQ(mesh->vertices.size(), KIT_COUNTS[i].vertices);
    EXPECT_EQ(mesh->indices.size(), KIT_COUNTS[i].indices);
    // Kit form: CR LF line ends with a few LF alone.
    std::size_t crlf = 0, lf_alone = 0;
    const std::string_view t = KIT_MODELS[i].obj_text;
    // Visits each '\n' in turn. The at > 0 guard keeps a newline at offset 0 from reading t[-1];
    // such a newline counts as LF alone.
    for (std::size_t at = t.find('\n'); at != std::string_view::npos; at = t.find('\n', at + 1)) {
      // The conditional chooses which counter to bump. For "a\r\nb\n" this gives crlf 1 and
      // lf_alone 1.
      ++(at > 0 && t[at - 1] == '\r' ? crlf : lf_alone);
    }
    // Both conditions must hold. There must be at least one bare LF, so the reader cannot get by
    // with CR LF alone, and CR LF must be more than ten times as common: 3 bare LFs need 31 or
    // more CR LF lines.
    EXPECT_GT(lf_alone, 0u);
    EXPECT_GT(crlf, 10 * lf_alone);
  }
  auto sniper = parse_obj_model(asset_sniper_obj());
  ASSERT_TRUE(sniper.ok()) << sniper.error();
  EXPECT_EQ(sniper->vertices.size(), SNIPER_VERTICES);
  EXPECT_EQ(sniper->indices.size(), SNIPER_TRIANGLES * 3);
  // The sniper text is pure LF. The object line is searched with an LF on both sides, which also
  // shows that it is not the first line.
  EXPECT_EQ(asset_sniper_obj().find('\r'), std::string_view::npos);
  EXPECT_NE(asset_sniper_obj().find("\no Hyper_Sniper\n"), std::string_view::npos);
}

TEST(KitModels, ArePlacedByScaleAndOffsetAndShareOneTexture) {
  // Where each model stands in the arena and how much it is enlarged.
  struct Placement {
    const char* name;
    Vec3 offset;
    float scale;
  };
  const Placement placements[6] = {
      {"building-a", {-22, 0, -25}, 6},           {"building-b", {22, 0, -25}, 6},
      {"building-c", {-22, 0, -48}, 6},           {"building-d", {22, 0, -48}, 8},
      {"shipping-container-a", {-8, 0, -32}, 12}, {"shipping-container-b", {8, 0, -43}, 12},
  };
  RecordingBackend rb;
  TextureHandle map = tex_load_png(asset_colour_map_png());
  auto meshes = load_kit_models(map);
  ASSERT_TRUE(meshes.ok()) << meshes.error();
  ASSERT_EQ(meshes->size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const Placement& p = placements[i];
    SCOPED_TRACE(p.name);
    EXPECT_EQ(KIT_MODELS[i].name, p.name);
    const MeshData& m = (*meshes)[i];
    // Compared by pointer: all six meshes hold the one texture passed in, not copies of it.
    EXPECT_EQ(m.texture.get(), map.get());
    auto read = parse_obj_model(KIT_MODELS[i].obj_text);
    ASSERT_TRUE(read.ok());
    // Indices and UVs pass through unchanged. Only positions are transformed.
    EXPECT_EQ(m.indices, read->indices);
    ASSERT_EQ(m.vertices.size(), read->vertices.size());
    for (std::size_t v = 0; v < m.vertices.size(); ++v) {
      const MeshVertex& a = m.vertices[v];
      const MeshVertex& r = read->vertices[v];
      // Exact equality holds only if the loader computes the same float expression, read value
      // times scale then plus offset, in that order. For example, a read x of 0.5 in building-a
      // must give 0.5*6 - 22 = -19.
      ASSERT_EQ(a.position[0], r.position[0] * p.scale + p.offset.x) << v;
      ASSERT_EQ(a.position[1], r.position[1] * p.scale + p.offset.y) << v;
      ASSERT_EQ(a.position[2], r.position[2] * p.scale + p.offset.z) << v;
      ASSERT_EQ(a.uv[0], r.uv[0]);
      ASSERT_EQ(a.uv[1], r.uv[1]);
    }
  }
  // Held by this test and by each of the six meshes, nothing else.
  EXPECT_EQ(map.use_count(), 7);
}

// The bounds start inverted, so the first vertex replaces both lo and hi. A mesh with no vertices
// would keep these sentinels and fail the floor check.
struct Bounds {
  Vec3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
};

TEST(KitModels, StandOnTheFloorInsideTheArenaWithoutOverlapping) {
  // No texture is needed, because only positions are inspected here.
  auto meshes = load_kit_models(nullptr);
  ASSERT_TRUE(meshes.ok());
  std::vector<Bounds> b(6);
  for (std::size_t i = 0; i < 6; ++i)
    for (const MeshVertex& v : (*meshes)[i].vertices)
      for (int k = 0; k < 3; ++k) {
        b[i].lo[k] = std::min(b[i].lo[k], v.position[k]);
        b[i].hi[k] = std::max(b[i].hi[k], v.position[k]);
      }
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(std::string(KIT_MODELS[i].name));
    // With every placement's y offset at 0, a lowest point near 0 means the read model's base sits
    // at y 0.
    EXPECT_NEAR(b[i].lo.y, 0.0f, 1e-4f);
    EXPECT_GT(b[i].lo.x, -32.0f);
    EXPECT_LT(b[i].hi.x, 32.0f);
    EXPECT_GT(b[i].lo.z, -58.0f);
    EXPECT_LT(b[i].hi.z, 12.0f);
    // Height is hi.y alone because lo.y is near 0. The size is the larger of the x and z spans of
    // the footprint.
    float height = b[i].hi.y, size = std::max(b[i].hi.x - b[i].lo.x, b[i].hi.z - b[i].lo.z);
    // The first four entries of KIT_MODELS are buildings and the last two are containers, in the
    // order of the placement table.
    if (i < 4) {
      EXPECT_GT(height, 6.0f);  // two storeys or more
      EXPECT_GT(size, 10.0f);
    } else {
      EXPECT_NEAR(height, 2.6f, 0.2f);  // a shipping container
      EXPECT_NEAR(size, 6.0f, 0.3f);
    }
    for (std::size_t j = i + 1; j < 6; ++j) {
      // Two boxes are apart if a gap separates them on x or on z; y is ignored since all stand on
      // the floor. The comparisons are strict, so boxes that exactly touch count as overlapping.
      bool apart = b[i].hi.x < b[j].lo.x || b[j].hi.x < b[i].lo.x || b[i].hi.z < b[j].lo.z ||
                   b[j].hi.z < b[i].lo.z;
      EXPECT_TRUE(apart) << "overlaps " << KIT_MODELS[j].name;
    }
  }
}

TEST(KitModels, ReportTheRowOfTheFirstInvalidModel) {
  // The second row fails on its third row, because the blank second line is counted. The reported
  // name shows that loading stops at the first bad row and does not go on to the third spec.
  const std::array<ModelSpec, 3> specs = {{
      {"ok", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", Vec3(0, 0, 0), 1},
      {"building-x", "v 0 0 0\n\nv 1 2\n", Vec3(0, 0, 0), 1},
      {"building-y", "f 1 2 3\n", Vec3(0, 0, 0), 1},
  }};
  auto r = load_kit_models(nullptr, specs);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Model Vintrel building-x tidak valid: baris 3: koordinat z tidak lengkap");
}

TEST(SniperModel, IsPlacedInCameraUnitsWithTwoColours) {
  // From these expectations, a read (x, y, z) becomes (0.65x + 0.3y + 0.26, 0.55z - 0.22, 0.55 -
  // 0.8y): read z turns into height and read y into depth. For example, (0.1, 0, 0) gives (0.325,
  // -0.22, 0.55).
  auto r = load_sniper_model("v 0 0 0\nv 0.1 0 0\nv -0.2 0.5 1\nf 1 2 3\n");
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& v = r->mesh.vertices;
  ASSERT_EQ(v.size(), 3u);
  ASSERT_EQ(r->base_positions.size(), 3u);
  EXPECT_EQ(r->mesh.indices, (std::vector<std::uint16_t>{0, 1, 2}));
  EXPECT_FALSE(r->mesh.texture);
  struct Expect {
    Vec3 p;
    std::uint8_t c[4];
  } expect[3] = {
      {Vec3(0.26f, -0.22f, 0.55f), {54, 65, 81, 255}},
      {Vec3(0.325f, -0.22f, 0.55f), {105, 117, 134, 255}},
      {Vec3(0.65f * -0.2f + (0.3f * 0.5f + 0.26f), 0.55f * 1.0f - 0.22f, 0.55f - 0.8f * 0.5f),
       {54, 65, 81, 255}},
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    for (int k = 0; k < 3; ++k) {
      // FLOAT_EQ allows a few ulps because the expected values are computed here, possibly in
      // another order than the loader's.
      EXPECT_FLOAT_EQ(v[i].position[k], expect[i].p[k]);
      // base_positions must match the transformed positions exactly, not the read ones.
      EXPECT_EQ(r->base_positions[i][k], v[i].position[k]);
    }
    EXPECT_EQ(std::memcmp(v[i].color, expect[i].c, 4), 0);
    EXPECT_EQ(v[i].uv[0], 0.0f);
    EXPECT_EQ(v[i].uv[1], 0.0f);
    for (float n : v[i].normal) EXPECT_EQ(n, 0.0f);
  }
  // The exact 32-bit results for the read (0, 0, 0) and (0.1, 0, 0).
  EXPECT_EQ(v[0].position[0], 0.26f);
  // Pins the single-precision result of multiply-then-add, a difference that EXPECT_FLOAT_EQ above
  // would let through.
  EXPECT_EQ(v[1].position[0], 0.65f * 0.1f + 0.26f);
}

TEST(SniperModel, ReportsTheReadersError) {
  auto r = load_sniper_model("v 0 0 0\nf 1 2 3\n");
  ASSERT_FALSE(r.ok());
  // The face names vertices 2 and 3, but only one vertex was read. The error carries the reader's
  // row number.
  EXPECT_EQ(r.error(), "Model Radiv Azidud tidak valid: baris 2: indeks posisi di luar jangkauan");
}

TEST(SniperModel, BuiltInOneSitsAtTheLowerRightPointingIntoTheView) {
  auto r = load_sniper_model();
  ASSERT_TRUE(r.ok()) << r.error();
  Vec3 lo(1e9f), hi(-1e9f);
  for (const Vec3& p : r->base_positions) {
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }
  EXPECT_GT(lo.z, 0.01f);          // in front of the near plane
  // The deepest point lies within 0.02 of z = 1.
  EXPECT_NEAR(hi.z, 1.0f, 0.02f);  // the muzzle where the flash shows
  EXPECT_GT(hi.z - lo.z, 0.8f);    // long
  EXPECT_LT(hi.y, 0.0f);           // below the eye
  EXPECT_GT(lo.x, 0.0f);           // right of the centre
}

TEST(BuiltinAssets, HoldEveryAssetAndInstallThePreRenderedFont) {
  RecordingBackend rb;
  BuiltinAssets a = load_builtin_assets();
  ASSERT_TRUE(a.logo_texture);
  EXPECT_EQ(a.logo_texture->width(), 2000);
  ASSERT_EQ(a.kit_meshes.size(), 6u);
  for (const MeshData& m : a.kit_meshes) EXPECT_EQ(m.texture.get(), a.kit_meshes[0].texture.get());
  // No handle to the texture is kept outside the assets, so the six meshes are its only holders.
  EXPECT_EQ(a.kit_meshes[0].texture.use_count(), 6);
  EXPECT_EQ(a.sniper_mesh.vertices.size(), SNIPER_VERTICES);
  EXPECT_EQ(a.sniper_base_positions.size(), SNIPER_VERTICES);
  EXPECT_FALSE(a.sniper_mesh.texture);

  const FontHandle& font = text_default_font();
  ASSERT_TRUE(font);
  EXPECT_EQ(font->filter(), TextureFilter::Linear);
  std::size_t glyphs = font->glyph_count();
  // Every code point from 0 through 0xFE already has a glyph at size 15 before any text is drawn.
  for (char32_t cp = 0; cp <= 0xFE; ++cp)
    EXPECT_NE(font->find_glyph(cp, 15), nullptr) << static_cast<int>(cp);
  // Measuring text that includes non-ASCII UTF-8 sequences leaves the glyph count unchanged, so no
  // glyph is rendered on demand for these characters.
  text_measure("Selamat datang \xC3\xA9\xC3\xBE", 15);
  EXPECT_EQ(font->glyph_count(), glyphs);
}

}  // namespace
}  // namespace qv

// PNG decoding into backend textures: pixel order, filter, lifetime, failures.
#include "platform/texture.hpp"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cstdint>
#include <vector>

#include "support/texture_spy.hpp"

namespace qv {
namespace {

// Encodes the pixels to PNG in memory with stb_image_write. The callback appends each chunk to the
// vector passed as context, and rows are w * channels bytes apart.
std::vector<std::uint8_t> encode_png(int w, int h, int channels,
                                     const std::vector<std::uint8_t>& pixels) {
  std::vector<std::uint8_t> out;
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) {
        auto* bytes = static_cast<std::uint8_t*>(data);
        static_cast<std::vector<std::uint8_t>*>(ctx)->insert(
            static_cast<std::vector<std::uint8_t>*>(ctx)->end(), bytes, bytes + size);
      },
      &out, w, h, channels, pixels.data(), w * channels);
  return out;
}

TEST(TexLoadPng, DecodesToRgbaRowsFromTheTopWithLinearFiltering) {
  test::TextureSpy gpu;
  // 2 x 2 RGB without alpha: top row red, green; bottom row blue, white.
  const std::vector<std::uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  TextureHandle t = tex_load_png(encode_png(2, 2, 3, rgb));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->width(), 2);
  EXPECT_EQ(t->height(), 2);
  const auto& tex = gpu.textures.at(t->id());
  EXPECT_EQ(tex.filter, TextureFilter::Linear);
  // Each RGB texel gains an alpha of 255, and the first four bytes are the top-left red texel.
  EXPECT_EQ(tex.rgba, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 255,  //
                                                 0, 0, 255, 255, 255, 255, 255, 255}));
}

TEST(TexLoadPng, KeepsAlpha) {
  test::TextureSpy gpu;
  const std::vector<std::uint8_t> rgba = {10, 20, 30, 0, 40, 50, 60, 128, 70, 80, 90, 255};
  TextureHandle t = tex_load_png(encode_png(1, 3, 4, rgba));
  EXPECT_EQ(t->width(), 1);
  EXPECT_EQ(t->height(), 3);
  // A texel with alpha 0 keeps its colour bytes, so colour is not multiplied by alpha.
  EXPECT_EQ(gpu.textures.at(t->id()).rgba, rgba);
}

TEST(TexLoadPng, UndecodableBytesAreFatal) {
  auto png = encode_png(4, 4, 3, std::vector<std::uint8_t>(48, 7));
  // The first 30 bytes of a valid PNG.
  const std::vector<std::uint8_t> truncated(png.begin(), png.begin() + 30);
  const std::vector<std::uint8_t> garbage = {'G', 'I', 'F', '8', '9', 'a', 1, 2, 3};
  const std::vector<std::uint8_t> empty;
  for (const auto* bytes : {&truncated, &garbage, &empty}) {
    // Each input must end the process with exit code 101 and a stderr message that starts with the
    // shown prefix. The spy is created inside the death-test block so the child process has a
    // backend.
    EXPECT_EXIT(
        {
          test::TextureSpy gpu;
          tex_load_png(*bytes);
        },
        testing::ExitedWithCode(101), "^Gagal memuat gambar PNG: .+");
  }
}

TEST(Textures, FilterAndReleaseReachTheBackend) {
  test::TextureSpy gpu;
  const std::vector<std::uint8_t> px(4 * 4 * 4, 200);
  TextureHandle t = tex_from_rgba(4, 4, px.data(), TextureFilter::Nearest);
  const std::uint32_t id = t->id();
  EXPECT_EQ(gpu.textures.at(id).filter, TextureFilter::Nearest);
  tex_set_filter(t, TextureFilter::Linear);
  EXPECT_EQ(gpu.textures.at(id).filter, TextureFilter::Linear);
  // Handles share ownership: the backend texture is released only when the last copy is reset.
  TextureHandle shared = t;
  t.reset();
  EXPECT_EQ(gpu.textures.count(id), 1u) << "still held";
  shared.reset();
  EXPECT_EQ(gpu.textures.count(id), 0u) << "released with its last handle";
}

}  // namespace
}  // namespace qv

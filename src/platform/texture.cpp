/*
 * Creates backend textures from PNG bytes or raw RGBA pixels and changes their filtering. Each
 * texture is made through the installed backend and wrapped in a shared Texture handle. PNG
 * decoding checks the file signature itself and treats any failure as fatal.
 */
#include "platform/texture.hpp"

#include <stb/stb_image.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/backend.hpp"
#include "platform/fatal.hpp"

namespace qv {

namespace {

constexpr std::uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Frees the decoded buffer with stbi_image_free when pixels goes out of scope.
struct StbiFree {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

}  // namespace

TextureHandle tex_load_png(std::span<const std::uint8_t> bytes) {
  // stb_image reads other formats too; only PNG is promised.
  if (bytes.size() < sizeof PNG_SIGNATURE ||
      std::memcmp(bytes.data(), PNG_SIGNATURE, sizeof PNG_SIGNATURE) != 0)
    fatal("Gagal memuat gambar PNG: not a PNG image");
  // stb_image takes the length as an int, so a larger input is rejected before the cast.
  if (bytes.size() > 0x7FFFFFFF) fatal("Gagal memuat gambar PNG: image data too large");
  int w = 0, h = 0, channels = 0;
  std::unique_ptr<stbi_uc, StbiFree> pixels(stbi_load_from_memory(
      bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, STBI_rgb_alpha));
  if (!pixels) {
    const char* reason = stbi_failure_reason();
    fatal(std::string("Gagal memuat gambar PNG: ") + (reason ? reason : "unknown error"));
  }
  return tex_from_rgba(w, h, pixels.get(), TextureFilter::Linear);
}

TextureHandle tex_from_rgba(int width, int height, const std::uint8_t* rgba, TextureFilter filter) {
  const std::uint32_t id = backend().texture_create(width, height, rgba, filter);
  return std::make_shared<Texture>(id, width, height);
}

void tex_set_filter(const TextureHandle& texture, TextureFilter filter) {
  if (texture) backend().texture_set_filter(texture->id(), filter);
}

}  // namespace qv

// A backend that only keeps textures, pixels included, and logs what was done
// to them; every other operation does nothing. Installed while it lives.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/backend.hpp"

namespace qv::test {

// The constructor installs the spy and remembers the backend it displaced. The destructor
// reinstalls that backend only while this spy is still the installed one, so a backend installed
// later is not undone.
class TextureSpy final : public Backend {
 public:
  // rgba holds width * height * 4 bytes, one row after another.
  struct Tex {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    TextureFilter filter = TextureFilter::Nearest;
  };

  TextureSpy() { previous_ = install_backend(this); }
  ~TextureSpy() override {
    if (backend_installed() && &backend() == this) install_backend(previous_);
  }

  std::map<std::uint32_t, Tex> textures;
  // Released this frame: kept to the frame's end, as the renderer keeps them
  // for the draws queued with them.
  std::map<std::uint32_t, Tex> released;
  std::vector<std::string> log;  // "create 1", "update 1", "filter 1", "release 1"

  std::uint32_t texture_create(int width, int height, const std::uint8_t* rgba,
                               TextureFilter filter) override {
    // Ids start at 1 and only count up, so a released id is never handed out again by the same
    // spy.
    const std::uint32_t id = next_++;
    Tex& t = textures[id];
    t.width = width;
    t.height = height;
    // Copies exactly width * height * 4 bytes, so the caller's buffer must be at least that long;
    // a 4 x 4 texture copies 64.
    t.rgba.assign(rgba, rgba + static_cast<std::size_t>(width) * height * 4);
    t.filter = filter;
    log.push_back("create " + std::to_string(id));
    return id;
  }
  void texture_update(std::uint32_t id, int x, int y, int width, int height,
                      const std::uint8_t* rgba) override {
    Tex& t = textures.at(id);
    // Writes the width x height block row by row at (x, y). For example, row 1 of an update at x =
    // 3, y = 5 into a 512-wide texture starts at byte ((5 + 1) * 512 + 3) * 4 = 12300. at() throws
    // if the id is unknown.
    for (int row = 0; row < height; ++row)
      for (int col = 0; col < width * 4; ++col)
        t.rgba[(static_cast<std::size_t>(y + row) * t.width + x) * 4 + col] =
            rgba[static_cast<std::size_t>(row) * width * 4 + col];
    log.push_back("update " + std::to_string(id));
  }
  void texture_set_filter(std::uint32_t id, TextureFilter filter) override {
    textures.at(id).filter = filter;
    log.push_back("filter " + std::to_string(id));
  }
  void texture_release(std::uint32_t id) override {
    auto it = textures.find(id);
    // The texture is moved into released rather than dropped, so a test can still read the pixels
    // of a texture replaced in mid-frame.
    if (it != textures.end()) released[id] = std::move(it->second);
    textures.erase(id);
    log.push_back("release " + std::to_string(id));
  }

  void begin_frame() override {}
  // The end of the frame is the only point where released textures are discarded.
  void end_frame() override { released.clear(); }
  bool key_held(Key) const override { return false; }
  bool key_tapped(Key) const override { return false; }
  bool button_tapped(MouseButton) const override { return false; }
  Vec2 pointer_pos() const override { return {}; }
  Vec2 pointer_motion() const override { return {}; }
  Vec2 wheel() const override { return {}; }
  std::optional<char32_t> next_char() override { return std::nullopt; }
  // The view is a fixed 960 x 540 and each frame is 1/60 s; every input query reports nothing.
  Vec2 view_size() const override { return {960, 540}; }
  std::optional<std::string> clipboard_read() override { return std::nullopt; }
  void clipboard_write(std::string_view) override {}
  void cursor_grab(bool) override {}
  void cursor_show(bool) override {}
  float frame_dt() const override { return 1.0f / 60.0f; }
  double since_start() const override { return 0; }
  void clear(Rgba, float) override {}
  void fill_rect(float, float, float, float, Rgba) override {}
  void outline_rect(float, float, float, float, float, Rgba) override {}
  void line(float, float, float, float, float, Rgba) override {}
  void fill_circle(float, float, float, Rgba) override {}
  void texture_quad(const TextureHandle&, float, float, float, float, Rgba) override {}
  void text(std::string_view, float, float, float, Rgba) override {}
  void use_camera(const Camera3dParams&) override {}
  void screen_camera() override {}
  void box(Vec3, Vec3, Rgba) override {}
  void segment(Vec3, Vec3, Rgba) override {}
  void sphere(Vec3, float, int, int, Rgba, bool) override {}
  void mesh(const MeshData&) override {}

 private:
  Backend* previous_ = nullptr;
  std::uint32_t next_ = 1;
};

}  // namespace qv::test

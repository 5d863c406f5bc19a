// The one installed platform backend. The game calls the free functions of
// window.hpp, gfx.hpp and text.hpp; they forward here. The real backend draws
// with OpenGL in a GLFW window; the recording backend (tests) scripts input
// and records every draw call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/types.hpp"

namespace qv {

class Backend {
 public:
  virtual ~Backend() = default;

  // Frame boundaries, driven by the frame loop (see frame_loop.hpp).
  virtual void begin_frame() = 0;  // input of this frame applied, draw batch emptied
  virtual void end_frame() = 0;    // queued draws drawn and presented, per-frame input reset

  // Input state of the current frame.
  virtual bool key_held(Key key) const = 0;
  virtual bool key_tapped(Key key) const = 0;
  virtual bool button_tapped(MouseButton button) const = 0;
  virtual Vec2 pointer_pos() const = 0;     // logical pixels from the top left
  virtual Vec2 pointer_motion() const = 0;  // previous minus current, normalised view units
  virtual Vec2 wheel() const = 0;           // raw delta of this frame, 120 per notch
  virtual std::optional<char32_t> next_char() = 0;
  virtual Vec2 view_size() const = 0;  // logical pixels
  virtual std::optional<std::string> clipboard_read() = 0;
  virtual void clipboard_write(std::string_view text) = 0;
  virtual void cursor_grab(bool on) = 0;
  virtual void cursor_show(bool on) = 0;
  virtual float frame_dt() const = 0;
  virtual double since_start() const = 0;

  // Drawing, queued in call order and drawn at the end of the frame.
  virtual void clear(Rgba colour, float depth) = 0;
  virtual void fill_rect(float x, float y, float w, float h, Rgba colour) = 0;
  virtual void outline_rect(float x, float y, float w, float h, float thickness, Rgba colour) = 0;
  virtual void line(float x1, float y1, float x2, float y2, float thickness, Rgba colour) = 0;
  virtual void fill_circle(float x, float y, float radius, Rgba colour) = 0;
  virtual void texture_quad(const TextureHandle& texture, float x, float y, float w, float h,
                            Rgba tint) = 0;
  virtual void text(std::string_view text, float x, float y, float size, Rgba colour) = 0;
  virtual void use_camera(const Camera3dParams& camera) = 0;
  virtual void screen_camera() = 0;
  virtual void box(Vec3 centre, Vec3 size, Rgba colour) = 0;
  virtual void segment(Vec3 from, Vec3 to, Rgba colour) = 0;
  virtual void sphere(Vec3 centre, float radius, int rings, int slices, Rgba colour,
                      bool wire) = 0;
  virtual void mesh(const MeshData& mesh) = 0;

  // Textures: RGBA8 pixels, rows from the top.
  virtual std::uint32_t texture_create(int width, int height, const std::uint8_t* rgba,
                                       TextureFilter filter) = 0;
  virtual void texture_update(std::uint32_t id, int x, int y, int width, int height,
                              const std::uint8_t* rgba) = 0;
  virtual void texture_set_filter(std::uint32_t id, TextureFilter filter) = 0;
  virtual void texture_release(std::uint32_t id) = 0;
};

// The installed backend; fatal when none is installed.
Backend& backend();
// Installs a backend (not owned) and returns the previous one.
Backend* install_backend(Backend* backend);
bool backend_installed();

}  // namespace qv

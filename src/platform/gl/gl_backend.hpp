// The real backend: a GLFW window with its input state and the OpenGL renderer.
#pragma once

#include <array>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend.hpp"
#include "platform/font.hpp"
#include "platform/gl/gl.hpp"
#include "platform/gl/renderer.hpp"

namespace qv {

// GLFW key code to our key; Key::Unknown for keys the game does not read.
Key key_from_glfw(int glfw_key);

// Its address is stored as the window's user pointer and reached by every callback, so it has to
// stay where it was constructed while the callbacks are installed.
class GlBackend final : public Backend {
 public:
  // Takes a window whose context is current; installs the input callbacks.
  explicit GlBackend(GLFWwindow* window);
  ~GlBackend() override;

  // Before each frame: the cursor mode last asked for, again.
  void apply_cursor_mode();
  // Deletes the GL objects; the context must still be current.
  void shutdown();

  void begin_frame() override;
  void end_frame() override;

  bool key_held(Key key) const override;
  bool key_tapped(Key key) const override;
  bool button_tapped(MouseButton button) const override;
  Vec2 pointer_pos() const override { return pointer_; }
  Vec2 pointer_motion() const override;
  Vec2 wheel() const override { return wheel_; }
  std::optional<char32_t> next_char() override;
  Vec2 view_size() const override { return view_; }
  std::optional<std::string> clipboard_read() override;
  void clipboard_write(std::string_view text) override;
  void cursor_grab(bool on) override { grab_ = on; }
  void cursor_show(bool on) override { show_ = on; }
  float frame_dt() const override { return frame_dt_; }
  double since_start() const override;

  void clear(Rgba colour, float depth) override { renderer_.clear(colour, depth); }
  void fill_rect(float x, float y, float w, float h, Rgba c) override;
  void outline_rect(float x, float y, float w, float h, float thickness, Rgba c) override;
  void line(float x1, float y1, float x2, float y2, float thickness, Rgba c) override;
  void fill_circle(float x, float y, float radius, Rgba c) override;
  void texture_quad(const TextureHandle& texture, float x, float y, float w, float h,
                    Rgba tint) override;
  void text(std::string_view text, float x, float y, float size, Rgba colour) override;
  void use_camera(const Camera3dParams& camera) override { renderer_.use_camera(camera); }
  void screen_camera() override { renderer_.screen_camera(); }
  void box(Vec3 centre, Vec3 size, Rgba c) override;
  void segment(Vec3 from, Vec3 to, Rgba c) override;
  void sphere(Vec3 centre, float radius, int rings, int slices, Rgba c, bool wire) override;
  void mesh(const MeshData& mesh) override;

  std::uint32_t texture_create(int width, int height, const std::uint8_t* rgba,
                               TextureFilter filter) override;
  void texture_update(std::uint32_t id, int x, int y, int width, int height,
                      const std::uint8_t* rgba) override;
  void texture_set_filter(std::uint32_t id, TextureFilter filter) override;
  void texture_release(std::uint32_t id) override;

 private:
  // Recovers the instance from the window user pointer set by the constructor.
  static GlBackend& of(GLFWwindow* window);
  static void on_key(GLFWwindow* w, int key, int scancode, int action, int mods);
  static void on_char(GLFWwindow* w, unsigned int code_point);
  static void on_button(GLFWwindow* w, int button, int action, int mods);
  static void on_cursor(GLFWwindow* w, double x, double y);
  static void on_scroll(GLFWwindow* w, double dx, double dy);
  static void on_window_size(GLFWwindow* w, int width, int height);
  static void on_framebuffer_size(GLFWwindow* w, int width, int height);

  GLFWwindow* window_;
  GlRenderer renderer_;
  bool shut_down_ = false;

  // Key::Count and MouseButton::Count size the arrays, so every key and button read here must come
  // before them.
  static constexpr std::size_t KEYS = static_cast<std::size_t>(Key::Count);
  static constexpr std::size_t BUTTONS = static_cast<std::size_t>(MouseButton::Count);
  // held_ follows presses and releases; tapped_ is set on a press and cleared at each end_frame.
  std::array<bool, KEYS> held_{};
  std::array<bool, KEYS> tapped_{};
  std::array<bool, BUTTONS> button_tapped_{};
  Vec2 pointer_{0, 0};
  // Empty until the first end_frame, so pointer_motion reports zero on the first frame.
  std::optional<Vec2> previous_pointer_;  // at the previous frame end
  // Scroll for the current frame at 120 per notch, reset at end_frame.
  Vec2 wheel_{0, 0};
  // Typed code points waiting for next_char, oldest first.
  std::deque<char32_t> chars_;
  // Logical window size; the constructor replaces the 1×1 default.
  Vec2 view_{1, 1};
  // Framebuffer size in device pixels. While either side is zero or less, the renderer drops its
  // submissions.
  int fb_w_ = 0, fb_h_ = 0;

  // What the game last asked for; it reaches GLFW only through apply_cursor_mode.
  bool grab_ = false, show_ = true;
  // The GLFW cursor mode last applied, compared against to notice a change and rebase the pointer.
  int applied_mode_ = 0;

  double start_time_ = 0;
  double last_frame_end_ = 0;
  // Used as the first frame_dt, before any frame has ended, assuming 60 frames per second.
  float frame_dt_ = 1.0f / 60.0f;

  // Kept across text() calls for the font to fill.
  std::vector<GlyphQuad> glyph_scratch_;
};

}  // namespace qv

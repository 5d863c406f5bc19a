// A backend for tests: input is scripted frame by frame, every draw call is
// recorded with its arguments, and the clock advances by a fixed dt. The game
// cannot tell it from the real backend.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/backend.hpp"
#include "platform/task.hpp"

namespace qv {

// Input of one scripted frame.
struct FrameInput {
  std::set<Key> held;                // keys down during the frame
  std::vector<Key> tapped;           // pressed since the previous frame end
  std::vector<MouseButton> clicked;  // buttons pressed since the previous frame end
  std::optional<Vec2> pointer;       // pointer position; none keeps the last one
  Vec2 wheel{0, 0};                  // raw wheel delta, 120 per notch
  std::u32string typed;              // appended to the typed-character queue
  std::optional<Vec2> view_size;     // none keeps the last one
};

enum class DrawOp : std::uint8_t {
  FillRect, OutlineRect, Line, FillCircle, TextureQuad, Text,
  UseCamera, ScreenCamera, Box, Segment, Sphere, WireSphere, Mesh
};

struct DrawCall {
  DrawOp op;
  std::array<float, 6> f{};  // the shape's numbers in argument order
  Rgba colour{};
  std::string text;           // Text
  std::uint32_t texture = 0;  // TextureQuad, Mesh
  std::size_t vertices = 0;   // Mesh
  std::size_t indices = 0;    // Mesh
  int rings = 0, slices = 0;  // Sphere
  Camera3dParams camera{};    // UseCamera
};

struct CursorEvent {
  enum Kind : std::uint8_t { Grab, Show } kind;
  bool on;
  friend bool operator==(const CursorEvent&, const CursorEvent&) = default;
};

class RecordingBackend final : public Backend {
 public:
  RecordingBackend();
  ~RecordingBackend() override;  // uninstalls itself when installed

  // Scripting: inputs are consumed one per frame; frames without a script
  // get no input. dt is what clock_frame_dt reports once a frame has ended.
  void script(FrameInput input) { script_.push_back(std::move(input)); }
  void set_dt(float dt) { dt_ = dt; }
  void set_clipboard(std::optional<std::string> text) { clipboard_ = std::move(text); }
  const std::optional<std::string>& clipboard() const { return clipboard_; }

  // Runs n frames of the task (the first resumption is frame one).
  void run_frames(MainTask& task, int n);

  // What the last frame drew (since its last clear).
  const std::vector<DrawCall>& draws() const { return draws_; }
  std::size_t count(DrawOp op) const;
  // Cursor requests in the order made, since the last take.
  std::vector<CursorEvent> take_cursor_events();
  bool grabbed() const { return grab_; }
  bool cursor_visible() const { return visible_; }
  int frames_run() const { return frames_; }
  std::size_t live_textures() const { return textures_.size(); }
  TextureFilter texture_filter(std::uint32_t id) const;

  // Backend
  void begin_frame() override;
  void end_frame() override;
  bool key_held(Key key) const override { return cur_.held.count(key) != 0; }
  bool key_tapped(Key key) const override;
  bool button_tapped(MouseButton b) const override;
  Vec2 pointer_pos() const override { return pointer_; }
  Vec2 pointer_motion() const override;
  Vec2 wheel() const override { return cur_.wheel; }
  std::optional<char32_t> next_char() override;
  Vec2 view_size() const override { return view_; }
  std::optional<std::string> clipboard_read() override { return clipboard_; }
  void clipboard_write(std::string_view text) override { clipboard_ = std::string(text); }
  void cursor_grab(bool on) override;
  void cursor_show(bool on) override;
  float frame_dt() const override { return frames_ended_ == 0 ? 1.0f / 60.0f : dt_; }
  double since_start() const override { return clock_; }

  void clear(Rgba colour, float depth) override;
  void fill_rect(float x, float y, float w, float h, Rgba c) override;
  void outline_rect(float x, float y, float w, float h, float thickness, Rgba c) override;
  void line(float x1, float y1, float x2, float y2, float thickness, Rgba c) override;
  void fill_circle(float x, float y, float radius, Rgba c) override;
  void texture_quad(const TextureHandle& t, float x, float y, float w, float h,
                    Rgba tint) override;
  void text(std::string_view text, float x, float y, float size, Rgba c) override;
  void use_camera(const Camera3dParams& camera) override;
  void screen_camera() override;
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

  Rgba clear_colour() const { return clear_colour_; }

 private:
  DrawCall& push(DrawOp op, Rgba c);

  Backend* previous_ = nullptr;
  std::deque<FrameInput> script_;
  FrameInput cur_;
  Vec2 pointer_{0, 0};
  std::optional<Vec2> prev_pointer_;
  Vec2 view_{960, 540};
  std::deque<char32_t> chars_;
  std::optional<std::string> clipboard_;
  bool grab_ = false;
  bool visible_ = true;
  std::vector<CursorEvent> cursor_events_;
  float dt_ = 1.0f / 60.0f;
  double clock_ = 0;
  int frames_ = 0;
  int frames_ended_ = 0;
  std::vector<DrawCall> draws_;
  Rgba clear_colour_{};
  std::uint32_t next_texture_ = 1;
  std::map<std::uint32_t, TextureFilter> textures_;
};

}  // namespace qv

/*
 * Stands in for the real backend in tests by replaying scripted per-frame input and recording draw
 * calls. Construction installs it as the active backend and remembers the previous one.
 * begin_frame takes the next FrameInput or an empty one, carries its pointer, view size and typed
 * characters into lasting state, and clears the draw list; end_frame advances the counters and the
 * clock and drops one-frame input. Textures exist only as id-to-filter entries.
 */
#include "platform/recording_backend.hpp"

#include <algorithm>

#include "platform/frame_loop.hpp"

namespace qv {

RecordingBackend::RecordingBackend() { previous_ = install_backend(this); }

RecordingBackend::~RecordingBackend() {
  // Restores the previous backend only if this one is still installed, so a backend installed
  // after it is not replaced.
  if (backend_installed() && &backend() == this) install_backend(previous_);
}

void RecordingBackend::run_frames(MainTask& task, int n) {
  for (int i = 0; i < n; ++i) run_one_frame(*this, task);
}

std::size_t RecordingBackend::count(DrawOp op) const {
  return static_cast<std::size_t>(
      std::count_if(draws_.begin(), draws_.end(), [op](const DrawCall& d) { return d.op == op; }));
}

// Swapping hands the recorded events to the caller and leaves the member empty for the next batch.
std::vector<CursorEvent> RecordingBackend::take_cursor_events() {
  std::vector<CursorEvent> out;
  out.swap(cursor_events_);
  return out;
}

TextureFilter RecordingBackend::texture_filter(std::uint32_t id) const {
  auto it = textures_.find(id);
  // An unknown or released id reports Nearest.
  return it == textures_.end() ? TextureFilter::Nearest : it->second;
}

void RecordingBackend::begin_frame() {
  if (script_.empty()) {
    // Without a script the frame gets empty input, yet the pointer, view size and queued
    // characters carry over because they live outside cur_.
    cur_ = FrameInput{};
  } else {
    cur_ = std::move(script_.front());
    script_.pop_front();
  }
  if (cur_.view_size) view_ = *cur_.view_size;
  if (cur_.pointer) pointer_ = *cur_.pointer;
  for (char32_t c : cur_.typed) chars_.push_back(c);
  draws_.clear();
}

void RecordingBackend::end_frame() {
  ++frames_;
  ++frames_ended_;
  clock_ += dt_;
  // Recording the pointer here makes the next frame's motion measure from where this frame ended.
  prev_pointer_ = pointer_;
  // Per-frame input ends with the frame; held keys and the pointer stay.
  cur_.tapped.clear();
  cur_.clicked.clear();
  cur_.wheel = Vec2{0, 0};
}

bool RecordingBackend::key_tapped(Key key) const {
  return std::find(cur_.tapped.begin(), cur_.tapped.end(), key) != cur_.tapped.end();
}

bool RecordingBackend::button_tapped(MouseButton b) const {
  return std::find(cur_.clicked.begin(), cur_.clicked.end(), b) != cur_.clicked.end();
}

Vec2 RecordingBackend::pointer_motion() const {
  // There is no motion before the first frame ends. Otherwise it is previous minus current, scaled
  // by 2/view: in a 960-wide view, x moving from 480 to 500 gives about -0.042.
  if (!prev_pointer_) return Vec2{0, 0};
  return Vec2{(prev_pointer_->x - pointer_.x) * 2.0f / view_.x,
              (prev_pointer_->y - pointer_.y) * 2.0f / view_.y};
}

std::optional<char32_t> RecordingBackend::next_char() {
  if (chars_.empty()) return std::nullopt;
  char32_t c = chars_.front();
  chars_.pop_front();
  return c;
}

void RecordingBackend::cursor_grab(bool on) {
  grab_ = on;
  cursor_events_.push_back({CursorEvent::Grab, on});
}

void RecordingBackend::cursor_show(bool on) {
  visible_ = on;
  cursor_events_.push_back({CursorEvent::Show, on});
}

// The returned reference points into draws_ and is valid only until the next push.
DrawCall& RecordingBackend::push(DrawOp op, Rgba c) {
  DrawCall& d = draws_.emplace_back();
  d.op = op;
  d.colour = c;
  return d;
}

// The depth is ignored; clearing also drops the draws recorded so far in the frame.
void RecordingBackend::clear(Rgba colour, float) {
  clear_colour_ = colour;
  draws_.clear();
}

void RecordingBackend::fill_rect(float x, float y, float w, float h, Rgba c) {
  push(DrawOp::FillRect, c).f = {x, y, w, h, 0, 0};
}

void RecordingBackend::outline_rect(float x, float y, float w, float h, float t, Rgba c) {
  push(DrawOp::OutlineRect, c).f = {x, y, w, h, t, 0};
}

void RecordingBackend::line(float x1, float y1, float x2, float y2, float t, Rgba c) {
  push(DrawOp::Line, c).f = {x1, y1, x2, y2, t, 0};
}

void RecordingBackend::fill_circle(float x, float y, float r, Rgba c) {
  push(DrawOp::FillCircle, c).f = {x, y, r, 0, 0, 0};
}

void RecordingBackend::texture_quad(const TextureHandle& t, float x, float y, float w, float h,
                                    Rgba tint) {
  DrawCall& d = push(DrawOp::TextureQuad, tint);
  d.f = {x, y, w, h, 0, 0};
  // A null handle is recorded as texture 0.
  d.texture = t ? t->id() : 0;
}

void RecordingBackend::text(std::string_view text, float x, float y, float size, Rgba c) {
  DrawCall& d = push(DrawOp::Text, c);
  d.f = {x, y, size, 0, 0, 0};
  d.text = std::string(text);
}

void RecordingBackend::use_camera(const Camera3dParams& camera) {
  push(DrawOp::UseCamera, Rgba{}).camera = camera;
}

void RecordingBackend::screen_camera() { push(DrawOp::ScreenCamera, Rgba{}); }

void RecordingBackend::box(Vec3 centre, Vec3 size, Rgba c) {
  push(DrawOp::Box, c).f = {centre.x, centre.y, centre.z, size.x, size.y, size.z};
}

void RecordingBackend::segment(Vec3 a, Vec3 b, Rgba c) {
  push(DrawOp::Segment, c).f = {a.x, a.y, a.z, b.x, b.y, b.z};
}

void RecordingBackend::sphere(Vec3 centre, float radius, int rings, int slices, Rgba c,
                              bool wire) {
  DrawCall& d = push(wire ? DrawOp::WireSphere : DrawOp::Sphere, c);
  d.f = {centre.x, centre.y, centre.z, radius, 0, 0};
  d.rings = rings;
  d.slices = slices;
}

void RecordingBackend::mesh(const MeshData& mesh) {
  DrawCall& d = push(DrawOp::Mesh, Rgba{1, 1, 1, 1});
  // The colour is fixed at opaque white; f keeps the first vertex's position, or zeros for an
  // empty mesh.
  d.texture = mesh.texture ? mesh.texture->id() : 0;
  d.vertices = mesh.vertices.size();
  d.indices = mesh.indices.size();
  if (!mesh.vertices.empty()) {
    const auto& p = mesh.vertices.front().position;
    d.f = {p[0], p[1], p[2], 0, 0, 0};
  }
}

std::uint32_t RecordingBackend::texture_create(int, int, const std::uint8_t*, TextureFilter filter) {
  // Ids start at 1 and are never reused, so 0 can mean no texture in DrawCall.
  const std::uint32_t id = next_texture_++;
  textures_[id] = filter;
  return id;
}

void RecordingBackend::texture_update(std::uint32_t, int, int, int, int, const std::uint8_t*) {}

void RecordingBackend::texture_set_filter(std::uint32_t id, TextureFilter filter) {
  auto it = textures_.find(id);
  if (it != textures_.end()) it->second = filter;
}

void RecordingBackend::texture_release(std::uint32_t id) { textures_.erase(id); }

}  // namespace qv

/*
 * Connects a GLFW window to the game's Backend interface. win_run creates the window and its
 * OpenGL 3.3 core context, builds a GlBackend and installs it. It then loops: poll events, reapply
 * the cursor mode, run one frame, until the window closes or a frame reports stop. GLFW callbacks
 * find their GlBackend through the window user pointer and record input state (keys, buttons,
 * pointer, wheel, typed characters, sizes), which the query methods read during the frame.
 * end_frame swaps buffers, measures the frame time and resets the per-frame taps, wheel and
 * pointer baseline. Drawing calls go to the GlRenderer's batch, with its white texture used when
 * no texture is given.
 */
#include "platform/gl/gl_backend.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/fatal.hpp"
#include "platform/frame_loop.hpp"
#include "platform/text.hpp"
#include "platform/window.hpp"

namespace qv {

namespace {

// GLFW reports errors through this callback only. Some are expected (an
// empty clipboard), so they are kept for the messages of fatal errors and
// otherwise dropped.
std::string& last_glfw_error() {
  // A function-local static holds the text; each GLFW error overwrites it, so only the latest one
  // survives.
  static std::string text;
  return text;
}

void on_glfw_error(int /*code*/, const char* description) {
  // A null description becomes an empty string, because assigning a null pointer to std::string is
  // undefined.
  last_glfw_error() = description ? description : "";
}

}  // namespace

Key key_from_glfw(int k) {
  if (k >= GLFW_KEY_A && k <= GLFW_KEY_Z)
    return static_cast<Key>(static_cast<int>(Key::A) + (k - GLFW_KEY_A));
  if (k >= GLFW_KEY_0 && k <= GLFW_KEY_9)
    return static_cast<Key>(static_cast<int>(Key::Num0) + (k - GLFW_KEY_0));
  if (k >= GLFW_KEY_F1 && k <= GLFW_KEY_F12)
    return static_cast<Key>(static_cast<int>(Key::F1) + (k - GLFW_KEY_F1));
  switch (k) {
    case GLFW_KEY_SPACE:
      return Key::Space;
    case GLFW_KEY_ENTER:
      return Key::Enter;
    case GLFW_KEY_KP_ENTER:
      return Key::KpEnter;
    case GLFW_KEY_ESCAPE:
      return Key::Escape;
    case GLFW_KEY_BACKSPACE:
      return Key::Backspace;
    case GLFW_KEY_TAB:
      return Key::Tab;
    case GLFW_KEY_DELETE:
      return Key::Delete;
    case GLFW_KEY_LEFT:
      return Key::Left;
    case GLFW_KEY_RIGHT:
      return Key::Right;
    case GLFW_KEY_UP:
      return Key::Up;
    case GLFW_KEY_DOWN:
      return Key::Down;
    case GLFW_KEY_LEFT_SHIFT:
      return Key::LeftShift;
    case GLFW_KEY_RIGHT_SHIFT:
      return Key::RightShift;
    case GLFW_KEY_LEFT_CONTROL:
      return Key::LeftControl;
    case GLFW_KEY_RIGHT_CONTROL:
      return Key::RightControl;
    case GLFW_KEY_LEFT_ALT:
      return Key::LeftAlt;
    case GLFW_KEY_RIGHT_ALT:
      return Key::RightAlt;
    default:
      return Key::Unknown;
  }
}

// The user pointer is set before any callback is installed, because each callback dereferences it
// through of(). The sizes, pointer, cursor mode and clock read afterwards give the first frame
// real values instead of the field defaults.
GlBackend::GlBackend(GLFWwindow* window) : window_(window) {
  renderer_.init();
  glfwSetWindowUserPointer(window_, this);
  glfwSetKeyCallback(window_, on_key);
  glfwSetCharCallback(window_, on_char);
  glfwSetMouseButtonCallback(window_, on_button);
  glfwSetCursorPosCallback(window_, on_cursor);
  glfwSetScrollCallback(window_, on_scroll);
  glfwSetWindowSizeCallback(window_, on_window_size);
  glfwSetFramebufferSizeCallback(window_, on_framebuffer_size);

  int w = 0, h = 0;
  glfwGetWindowSize(window_, &w, &h);
  view_ = Vec2{static_cast<float>(w), static_cast<float>(h)};
  glfwGetFramebufferSize(window_, &fb_w_, &fb_h_);
  double x = 0, y = 0;
  glfwGetCursorPos(window_, &x, &y);
  pointer_ = Vec2{static_cast<float>(x), static_cast<float>(y)};
  // Starting from the window's actual mode means apply_cursor_mode only rebases the pointer on a
  // real change.
  applied_mode_ = glfwGetInputMode(window_, GLFW_CURSOR);
  start_time_ = glfwGetTime();
  last_frame_end_ = start_time_;
}

GlBackend::~GlBackend() {
  if (!shut_down_) shutdown();
}

// Runs once, guarded by shut_down_; the destructor calls it only if win_run has not. Clearing the
// user pointer and callbacks keeps later GLFW events from reaching a backend that is gone.
void GlBackend::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  renderer_.shutdown();
  glfwSetWindowUserPointer(window_, nullptr);
  glfwSetKeyCallback(window_, nullptr);
  glfwSetCharCallback(window_, nullptr);
  glfwSetMouseButtonCallback(window_, nullptr);
  glfwSetCursorPosCallback(window_, nullptr);
  glfwSetScrollCallback(window_, nullptr);
  glfwSetWindowSizeCallback(window_, nullptr);
  glfwSetFramebufferSizeCallback(window_, nullptr);
}

// Relies on the pointer set by the constructor; after shutdown it is null, which is why shutdown
// also removes the callbacks.
GlBackend& GlBackend::of(GLFWwindow* window) {
  return *static_cast<GlBackend*>(glfwGetWindowUserPointer(window));
}

// GLFW_REPEAT changes nothing. A press sets tapped_, which stays true until end_frame even if the
// key is released within the same frame.
void GlBackend::on_key(GLFWwindow* w, int key, int /*scancode*/, int action, int /*mods*/) {
  const Key k = key_from_glfw(key);
  if (k == Key::Unknown) return;
  GlBackend& b = of(w);
  const auto i = static_cast<std::size_t>(k);
  if (action == GLFW_PRESS) {
    b.held_[i] = true;
    b.tapped_[i] = true;
  } else if (action == GLFW_RELEASE) {
    b.held_[i] = false;
  }
}

void GlBackend::on_char(GLFWwindow* w, unsigned int code_point) {
  // Characters queue in arrival order until next_char takes them; end_frame does not drop them.
  of(w).chars_.push_back(static_cast<char32_t>(code_point));
}

void GlBackend::on_button(GLFWwindow* w, int button, int action, int /*mods*/) {
  // Only presses of the left, right and middle buttons are recorded; releases and other buttons
  // are ignored.
  if (action != GLFW_PRESS) return;
  std::size_t i;
  switch (button) {
    case GLFW_MOUSE_BUTTON_LEFT:
      i = static_cast<std::size_t>(MouseButton::Left);
      break;
    case GLFW_MOUSE_BUTTON_RIGHT:
      i = static_cast<std::size_t>(MouseButton::Right);
      break;
    case GLFW_MOUSE_BUTTON_MIDDLE:
      i = static_cast<std::size_t>(MouseButton::Middle);
      break;
    default:
      return;
  }
  of(w).button_tapped_[i] = true;
}

void GlBackend::on_cursor(GLFWwindow* w, double x, double y) {
  of(w).pointer_ = Vec2{static_cast<float>(x), static_cast<float>(y)};
}

// One notch is 1.0 in GLFW and 120 in the game's units; the latest event wins.
void GlBackend::on_scroll(GLFWwindow* w, double dx, double dy) {
  // For example, a trackpad step of 0.25 becomes 30.
  of(w).wheel_ = Vec2{static_cast<float>(dx * 120.0), static_cast<float>(dy * 120.0)};
}

void GlBackend::on_window_size(GLFWwindow* w, int width, int height) {
  of(w).view_ = Vec2{static_cast<float>(width), static_cast<float>(height)};
}

// This is in device pixels and can differ from the logical window size on high-DPI screens; the
// renderer uses it for the viewport.
void GlBackend::on_framebuffer_size(GLFWwindow* w, int width, int height) {
  GlBackend& b = of(w);
  b.fb_w_ = width;
  b.fb_h_ = height;
}

void GlBackend::apply_cursor_mode() {
  // Grab wins over show: a grabbed cursor is disabled whatever show_ says.
  const int mode = grab_ ? GLFW_CURSOR_DISABLED : (show_ ? GLFW_CURSOR_NORMAL : GLFW_CURSOR_HIDDEN);
  // Raw motion is on only while grabbed, and is touched only where the platform supports it.
  if (glfwRawMouseMotionSupported())
    glfwSetInputMode(window_, GLFW_RAW_MOUSE_MOTION, grab_ ? GLFW_TRUE : GLFW_FALSE);
  glfwSetInputMode(window_, GLFW_CURSOR, mode);
  if (mode != applied_mode_) {
    // Switching modes moves the reported position (GLFW keeps a virtual
    // position while disabled); that jump is not the player's motion.
    applied_mode_ = mode;
    double x = 0, y = 0;
    glfwGetCursorPos(window_, &x, &y);
    pointer_ = Vec2{static_cast<float>(x), static_cast<float>(y)};
    // Moving an existing baseline to the new position makes pointer_motion report zero for this
    // frame instead of the jump.
    if (previous_pointer_) previous_pointer_ = pointer_;
  }
}

void GlBackend::begin_frame() { renderer_.begin_frame(view_, fb_w_, fb_h_); }

void GlBackend::end_frame() {
  renderer_.end_frame();
  glfwSwapBuffers(window_);
  const double now = glfwGetTime();
  // Measured from the previous end_frame (the constructor for the first frame), so it includes the
  // wait in the swap; with vsync at 60 Hz this is about 0.0167.
  frame_dt_ = static_cast<float>(now - last_frame_end_);
  last_frame_end_ = now;
  // Resetting after the frame means events polled before the next frame count for that frame.
  tapped_.fill(false);
  button_tapped_.fill(false);
  wheel_ = Vec2{0, 0};
  previous_pointer_ = pointer_;
}

bool GlBackend::key_held(Key key) const {
  const auto i = static_cast<std::size_t>(key);
  // The bound check turns Count, or anything past it, into false instead of reading past the
  // array.
  return i < KEYS && held_[i];
}

bool GlBackend::key_tapped(Key key) const {
  const auto i = static_cast<std::size_t>(key);
  return i < KEYS && tapped_[i];
}

bool GlBackend::button_tapped(MouseButton button) const {
  const auto i = static_cast<std::size_t>(button);
  return i < BUTTONS && button_tapped_[i];
}

// Width and height of the view each span 2.0.
Vec2 GlBackend::pointer_motion() const {
  // There is no baseline before the first end_frame, so the first frame reports no motion.
  if (!previous_pointer_) return Vec2{0, 0};
  // Clamping to 1 avoids dividing by zero while the view is zero-sized.
  const Vec2 size{std::max(view_.x, 1.0f), std::max(view_.y, 1.0f)};
  // Previous minus current, so moving right or down gives negative values. Example: in an 800-wide
  // view, going from x 400 to 440 gives (400 − 440) × 2 / 800 = −0.1.
  return (*previous_pointer_ - pointer_) * 2.0f / size;
}

std::optional<char32_t> GlBackend::next_char() {
  if (chars_.empty()) return std::nullopt;
  const char32_t c = chars_.front();
  chars_.pop_front();
  return c;
}

std::optional<std::string> GlBackend::clipboard_read() {
  // Null, for an empty or non-text clipboard, becomes none; GLFW's error for it only lands in
  // last_glfw_error.
  const char* text = glfwGetClipboardString(window_);
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

void GlBackend::clipboard_write(std::string_view text) {
  // Copied into a std::string because GLFW needs a null-terminated string.
  glfwSetClipboardString(window_, std::string(text).c_str());
}

double GlBackend::since_start() const { return glfwGetTime() - start_time_; }

void GlBackend::fill_rect(float x, float y, float w, float h, Rgba c) {
  renderer_.batch().fill_rect(x, y, w, h, c, renderer_.white());
}

void GlBackend::outline_rect(float x, float y, float w, float h, float thickness, Rgba c) {
  renderer_.batch().outline_rect(x, y, w, h, thickness, c, renderer_.white());
}

void GlBackend::line(float x1, float y1, float x2, float y2, float thickness, Rgba c) {
  renderer_.batch().line(x1, y1, x2, y2, thickness, c, renderer_.white());
}

void GlBackend::fill_circle(float x, float y, float radius, Rgba c) {
  renderer_.batch().fill_circle(x, y, radius, c, renderer_.white());
}

void GlBackend::texture_quad(const TextureHandle& texture, float x, float y, float w, float h,
                             Rgba tint) {
  // A null handle draws with the white texture, so the tint becomes a flat colour.
  renderer_.batch().texture_quad(x, y, w, h, tint, texture ? texture->id() : renderer_.white());
}

void GlBackend::text(std::string_view text, float x, float y, float size, Rgba colour) {
  const FontHandle& font = text_default_font();
  // Without a default font, or with empty text, nothing is drawn.
  if (!font || text.empty()) return;
  // A texture the batch holds keeps its pixels until the frame's end, even
  // when the atlas outgrows it or is refilled.
  font->queue(*this, text, x, y, size, glyph_scratch_,
              [this, &colour](std::span<const GlyphQuad> quads, std::uint32_t atlas) {
                // The font calls this once per group of quads that share one atlas texture.
                renderer_.batch().glyphs(quads, colour, atlas);
              });
}

void GlBackend::box(Vec3 centre, Vec3 size, Rgba c) {
  renderer_.batch().box(centre, size, c, renderer_.white());
}

void GlBackend::segment(Vec3 from, Vec3 to, Rgba c) {
  renderer_.batch().segment(from, to, c, renderer_.white());
}

void GlBackend::sphere(Vec3 centre, float radius, int rings, int slices, Rgba c, bool wire) {
  renderer_.batch().sphere(centre, radius, rings, slices, c, wire, renderer_.white());
}

void GlBackend::mesh(const MeshData& mesh) {
  renderer_.batch().mesh(mesh, mesh.texture ? mesh.texture->id() : renderer_.white());
}

std::uint32_t GlBackend::texture_create(int width, int height, const std::uint8_t* rgba,
                                        TextureFilter filter) {
  return renderer_.texture_create(width, height, rgba, filter);
}

void GlBackend::texture_update(std::uint32_t id, int x, int y, int width, int height,
                               const std::uint8_t* rgba) {
  renderer_.texture_update(id, x, y, width, height, rgba);
}

void GlBackend::texture_set_filter(std::uint32_t id, TextureFilter filter) {
  renderer_.texture_set_filter(id, filter);
}

void GlBackend::texture_release(std::uint32_t id) {
  // After shutdown the renderer's GL objects are gone, so releases from handles that outlive the
  // loop are ignored.
  if (!shut_down_) renderer_.texture_release(id);
}

void win_run(const WindowConf& conf, MainTask task) {
  // Installed before glfwInit so that errors from initialisation itself reach the fatal message.
  glfwSetErrorCallback(on_glfw_error);
  if (!glfwInit()) {
    const char* display = std::getenv("DISPLAY");
    // An unset or empty DISPLAY gets its own message naming the variable instead of GLFW's text.
    if (display == nullptr || *display == '\0')
      fatal("Gagal membuka jendela: tidak ada layar (variabel DISPLAY tidak diatur)");
    fatal("Gagal membuka jendela: " + last_glfw_error());
  }

  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_RESIZABLE, conf.resizable ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, conf.high_dpi ? GLFW_TRUE : GLFW_FALSE);
  // A sample count of 0 or 1 asks for no multisampling.
  glfwWindowHint(GLFW_SAMPLES, conf.sample_count > 1 ? conf.sample_count : 0);
  glfwWindowHint(GLFW_DEPTH_BITS, 24);
  glfwWindowHint(GLFW_VISIBLE, GLFW_TRUE);

  // Fullscreen takes the primary monitor's current video size; windowed mode uses conf.width and
  // conf.height.
  GLFWmonitor* monitor = conf.fullscreen ? glfwGetPrimaryMonitor() : nullptr;
  int width = conf.width, height = conf.height;
  if (monitor != nullptr) {
    if (const GLFWvidmode* mode = glfwGetVideoMode(monitor)) {
      width = mode->width;
      height = mode->height;
    }
  }
  GLFWwindow* window = glfwCreateWindow(width, height, conf.title.c_str(), monitor, nullptr);
  if (window == nullptr) {
    const std::string why = last_glfw_error();
    glfwTerminate();
    fatal("Gagal membuat jendela dengan OpenGL 3.3: " + why);
  }
  glfwMakeContextCurrent(window);
  // Swap interval 1 ties glfwSwapBuffers to vertical sync, so frame_dt follows the display rate.
  glfwSwapInterval(1);

  std::vector<GLFWimage> icons;
  std::vector<std::vector<unsigned char>> icon_pixels;
  // Images with a non-positive size, or with a byte count other than width × height × 4, are
  // skipped; a 16×16 icon needs 1024 bytes.
  for (const IconImage& image : conf.icon) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
      continue;
    // GLFWimage keeps only a raw pointer. Moving the inner vectors when icon_pixels grows keeps
    // their buffers, so earlier pointers stay valid until glfwSetWindowIcon.
    icon_pixels.emplace_back(image.rgba.begin(), image.rgba.end());
    icons.push_back(GLFWimage{image.width, image.height, icon_pixels.back().data()});
  }
  if (!icons.empty()) glfwSetWindowIcon(window, static_cast<int>(icons.size()), icons.data());

  {
    // The scope ends the backend before the window and GLFW are destroyed.
    GlBackend backend(window);
    // The earlier backend is put back after the loop.
    Backend* previous = install_backend(&backend);
    glfwShowWindow(window);
    while (!glfwWindowShouldClose(window)) {
      glfwPollEvents();
      backend.apply_cursor_mode();
      if (!run_one_frame(backend, task)) break;
    }
    // The game's textures and meshes go while their context still exists.
    task.reset();
    // Done while the context is still current; the destructor then does nothing.
    backend.shutdown();
    install_backend(previous);
  }
  glfwDestroyWindow(window);
  glfwTerminate();
}

}  // namespace qv

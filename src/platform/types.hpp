// Drawing and input types shared by the game and the platform layers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace qv {

using Vec2 = glm::vec2;
using Vec3 = glm::vec3;

// Colour with channels 0..1.
struct Rgba {
  float r = 0, g = 0, b = 0, a = 1;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// Colour given in 1/255 units.
constexpr Rgba rgba8(int r, int g, int b, int a = 255) {
  return Rgba{static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
              static_cast<float>(b) / 255.0f, static_cast<float>(a) / 255.0f};
}

// The drawing layer's byte conversion: x 255, clamped, truncated.
constexpr std::uint8_t color_byte(float c) {
  float v = c * 255.0f;
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v);
}

struct MeshVertex {
  float position[3] = {0, 0, 0};
  float uv[2] = {0, 0};
  std::uint8_t color[4] = {255, 255, 255, 255};
  float normal[4] = {0, 0, 0, 0};
};

enum class TextureFilter : std::uint8_t { Linear, Nearest };

// A GPU texture owned by the installed backend. Shared ownership: the texture
// is released when the last handle goes away.
class Texture {
 public:
  Texture(std::uint32_t id, int width, int height) : id_(id), width_(width), height_(height) {}
  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;
  std::uint32_t id() const { return id_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  std::uint32_t id_;
  int width_;
  int height_;
};
using TextureHandle = std::shared_ptr<Texture>;

struct MeshData {
  std::vector<MeshVertex> vertices;
  std::vector<std::uint16_t> indices;  // three per triangle
  TextureHandle texture;               // empty: untextured
};

struct Camera3dParams {
  Vec3 position{0, 0, 0};
  Vec3 target{0, 0, -1};
  Vec3 up{0, 1, 0};
  float fovy = 1.0f;  // radians
  std::optional<float> aspect;  // none: from the view size
  float near_plane = 0.01f;
  float far_plane = 10000.0f;
};

class Font;
using FontHandle = std::shared_ptr<Font>;

// Keys the game reads. Values are our own; each backend maps its key codes.
enum class Key : std::uint16_t {
  Unknown = 0,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
  Space, Enter, KpEnter, Escape, Backspace, Tab, Delete,
  Left, Right, Up, Down,
  LeftShift, RightShift, LeftControl, RightControl, LeftAlt, RightAlt,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Count
};

enum class MouseButton : std::uint8_t { Left, Right, Middle, Count };

}  // namespace qv

// OpenGL 3.3 side of the renderer: one shader (vertex colour x texture), one
// vertex and index buffer orphaned and refilled per submission, one draw
// call per run.
#pragma once

#include <cstdint>
#include <glm/mat4x4.hpp>
#include <optional>
#include <unordered_set>
#include <vector>

#include "platform/draw_batch.hpp"
#include "platform/gl/gl.hpp"
#include "platform/types.hpp"

namespace qv {

class GlRenderer {
 public:
  GlRenderer();
  GlRenderer(const GlRenderer&) = delete;
  GlRenderer& operator=(const GlRenderer&) = delete;

  // Needs the context current; fatal when the shader cannot be built.
  void init();
  // Deletes every GL object; the context must still be current.
  void shutdown();

  DrawBatch& batch() { return batch_; }
  std::uint32_t white() const { return white_; }

  // view: logical size for the 2D camera; framebuffer: pixels for the viewport.
  void begin_frame(Vec2 view, int framebuffer_w, int framebuffer_h);
  void clear(Rgba colour, float depth);
  void use_camera(const Camera3dParams& camera);
  void screen_camera();
  // Draws what is left of the frame; textures released during the frame are
  // deleted only now, after every draw that may still sample them.
  void end_frame();

  std::uint32_t texture_create(int width, int height, const std::uint8_t* rgba,
                               TextureFilter filter);
  void texture_update(std::uint32_t id, int x, int y, int width, int height,
                      const std::uint8_t* rgba);
  void texture_set_filter(std::uint32_t id, TextureFilter filter);
  void texture_release(std::uint32_t id);
  // A texture this renderer made and has not released; others draw white.
  std::uint32_t usable(std::uint32_t id) const;

 private:
  void submit(const Submission& s);
  void apply_pending_clear();

  DrawBatch batch_;
  GLuint program_ = 0, vao_ = 0, vbo_ = 0, ibo_ = 0;
  GLsizeiptr vbo_bytes_ = 0, ibo_bytes_ = 0;  // a full submission
  GLint mvp_location_ = -1;
  GLuint white_ = 0;
  std::unordered_set<std::uint32_t> textures_;
  std::vector<std::uint32_t> doomed_;

  struct Camera {
    glm::mat4 matrix;
    bool depth;
  };
  std::vector<Camera> cameras_;  // [0] is the screen camera
  Vec2 view_{1, 1};
  int fb_w_ = 0, fb_h_ = 0;
  struct Clear {
    Rgba colour;
    float depth;
  };
  std::optional<Clear> pending_clear_;
};

}  // namespace qv

/*
 * Draws the batch's submissions with one shader program, one vertex array and one pair of streamed
 * buffers. begin_frame resets the camera list to a screen-space orthographic camera at index 0;
 * use_camera appends perspective cameras that draw runs pick by index. The batch calls submit
 * through the sink set in the constructor; each submission carries vertices, indices, and runs
 * that each choose a camera, texture and primitive. A clear is held pending and applied just
 * before the first submission, or at end_frame if nothing was drawn. Textures are tracked in a
 * set; released ones are deleted at end_frame, and unknown ids draw as the 1×1 white texture.
 */
#include "platform/gl/renderer.hpp"

#include <cstddef>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <string>

#include "platform/fatal.hpp"

namespace qv {

namespace {

// Every position goes through the one matrix u_mvp. The fragment shader multiplies vertex colour
// by the texture sample, so the white texture yields the plain vertex colour.
constexpr const char* VERTEX_SHADER = R"(#version 330 core
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_colour;
uniform mat4 u_mvp;
out vec2 v_uv;
out vec4 v_colour;
void main() {
  gl_Position = u_mvp * vec4(a_position, 1.0);
  v_uv = a_uv;
  v_colour = a_colour;
}
)";

constexpr const char* FRAGMENT_SHADER = R"(#version 330 core
in vec2 v_uv;
in vec4 v_colour;
uniform sampler2D u_texture;
out vec4 frag_colour;
void main() { frag_colour = v_colour * texture(u_texture, v_uv); }
)";

// A shader or a program that did not build ends the program with GL's log.
template <class GetStatus, class GetLog>
void require_built(GLuint id, GLenum status, GetStatus get_status, GetLog get_log,
                   const char* failure) {
  // Passing the status and log getters lets one check serve both shaders (glGetShaderiv) and
  // programs (glGetProgramiv).
  GLint ok = 0;
  get_status(id, status, &ok);
  if (ok) return;
  // A longer log is cut to 1023 characters plus the terminator.
  char log[1024] = {};
  get_log(id, sizeof log, nullptr, log);
  fatal(std::string(failure) + log);
}

GLuint compile(GLenum kind, const char* source) {
  GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  require_built(shader, GL_COMPILE_STATUS, glGetShaderiv, glGetShaderInfoLog,
                "Gagal menyusun shader OpenGL: ");
  return shader;
}

void apply_filter(TextureFilter filter) {
  const bool linear = filter == TextureFilter::Linear;
  // Linear minification samples mipmaps, which is why texture_create and texture_update regenerate
  // them; nearest uses only level 0.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                  linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
}

}  // namespace

GlRenderer::GlRenderer() {
  // The lambda captures this, so the renderer must stay at this address for as long as the batch
  // can flush.
  batch_.set_sink([this](const Submission& s) { submit(s); });
}

void GlRenderer::init() {
  const GLuint vs = compile(GL_VERTEX_SHADER, VERTEX_SHADER);
  const GLuint fs = compile(GL_FRAGMENT_SHADER, FRAGMENT_SHADER);
  program_ = glCreateProgram();
  glAttachShader(program_, vs);
  glAttachShader(program_, fs);
  glLinkProgram(program_);
  // Shaders that are still attached are only flagged for deletion; the linked program keeps
  // working.
  glDeleteShader(vs);
  glDeleteShader(fs);
  require_built(program_, GL_LINK_STATUS, glGetProgramiv, glGetProgramInfoLog,
                "Gagal menautkan shader OpenGL: ");
  mvp_location_ = glGetUniformLocation(program_, "u_mvp");
  glUseProgram(program_);
  // The sampler reads unit 0, which submit activates before binding textures.
  glUniform1i(glGetUniformLocation(program_, "u_texture"), 0);

  glGenVertexArrays(1, &vao_);
  glGenBuffers(1, &vbo_);
  glGenBuffers(1, &ibo_);
  glBindVertexArray(vao_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo_);
  // Sized once for a full submission; each submission orphans them.
  vbo_bytes_ = static_cast<GLsizeiptr>(batch_.max_vertices() * sizeof(MeshVertex));
  // The batch's maximum vertex and index counts size these buffers, so a submission can never hold
  // more than they fit.
  ibo_bytes_ = static_cast<GLsizeiptr>(batch_.max_indices() * sizeof(std::uint32_t));
  glBufferData(GL_ARRAY_BUFFER, vbo_bytes_, nullptr, GL_STREAM_DRAW);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, ibo_bytes_, nullptr, GL_STREAM_DRAW);
  constexpr GLsizei stride = sizeof(MeshVertex);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<void*>(offsetof(MeshVertex, position)));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<void*>(offsetof(MeshVertex, uv)));
  glEnableVertexAttribArray(2);
  // Colour is four normalised bytes, so 255 reaches the shader as 1.0.
  glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                        reinterpret_cast<void*>(offsetof(MeshVertex, color)));

  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glEnable(GL_BLEND);
  // Alpha uses ONE and ONE_MINUS_SRC_ALPHA, so destination alpha accumulates coverage instead of
  // being scaled by source alpha twice.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glDepthFunc(GL_LESS);
  glDisable(GL_CULL_FACE);

  const std::uint8_t white_pixel[4] = {255, 255, 255, 255};
  // Created through texture_create so it is in textures_ and is deleted with the rest in shutdown.
  white_ = texture_create(1, 1, white_pixel, TextureFilter::Nearest);
}

void GlRenderer::shutdown() {
  // Every texture still in the set is deleted, including white_ and any waiting in doomed_.
  for (std::uint32_t id : textures_) glDeleteTextures(1, &id);
  textures_.clear();
  doomed_.clear();
  if (ibo_) glDeleteBuffers(1, &ibo_);
  if (vbo_) glDeleteBuffers(1, &vbo_);
  if (vao_) glDeleteVertexArrays(1, &vao_);
  if (program_) glDeleteProgram(program_);
  // Zeroed handles make a second call skip the buffer, array and program deletes.
  ibo_ = vbo_ = vao_ = program_ = white_ = 0;
  vbo_bytes_ = ibo_bytes_ = 0;
}

void GlRenderer::begin_frame(Vec2 view, int framebuffer_w, int framebuffer_h) {
  view_ = view;
  fb_w_ = framebuffer_w;
  fb_h_ = framebuffer_h;
  cameras_.clear();
  // Bottom and top are swapped so y grows downward from the top left, as 2D drawing expects; the
  // −1..1 depth range keeps z = 0 visible.
  cameras_.push_back(Camera{glm::ortho(0.0f, view.x, view.y, 0.0f, -1.0f, 1.0f), false});
  batch_.discard();
  batch_.set_camera(0);
  // Unless the game clears, each frame starts opaque black with depth 1.
  pending_clear_ = Clear{Rgba{0, 0, 0, 1}, 1.0f};
}

// Draws queued so far are dropped; if part of the frame already went out,
// the clear at the next submission paints over it.
void GlRenderer::clear(Rgba colour, float depth) {
  batch_.discard();
  pending_clear_ = Clear{colour, depth};
}

void GlRenderer::use_camera(const Camera3dParams& c) {
  // Without an explicit aspect, width over height is used: 1280×720 gives about 1.78. Zero,
  // negative or NaN falls back to 1.
  float aspect = c.aspect.value_or(view_.y > 0 ? view_.x / view_.y : 1.0f);
  if (!(aspect > 0)) aspect = 1.0f;
  const glm::mat4 m = glm::perspective(c.fovy, aspect, c.near_plane, c.far_plane) *
                      glm::lookAt(c.position, c.target, c.up);
  // Reusing the last camera when its matrix is equal keeps repeated calls with the same parameters
  // from growing the list.
  if (cameras_.back().depth && cameras_.back().matrix == m) {
    batch_.set_camera(static_cast<std::uint32_t>(cameras_.size() - 1));
    return;
  }
  cameras_.push_back(Camera{m, true});
  batch_.set_camera(static_cast<std::uint32_t>(cameras_.size() - 1));
}

// Index 0 is the screen camera that begin_frame always pushes.
void GlRenderer::screen_camera() { batch_.set_camera(0); }

void GlRenderer::apply_pending_clear() {
  // The viewport is set on every call, even without a clear, so it follows framebuffer resizes.
  glViewport(0, 0, fb_w_, fb_h_);
  if (!pending_clear_) return;
  // A screen-camera run may have turned depth writes off, and glClear respects the depth mask, so
  // writes are turned back on.
  glDepthMask(GL_TRUE);
  glClearColor(pending_clear_->colour.r, pending_clear_->colour.g, pending_clear_->colour.b,
               pending_clear_->colour.a);
  glClearDepth(pending_clear_->depth);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  pending_clear_.reset();
}

void GlRenderer::submit(const Submission& s) {
  // The pending clear stays pending while submissions are dropped.
  if (fb_w_ <= 0 || fb_h_ <= 0) return;  // minimised: nothing to draw into
  apply_pending_clear();
  glUseProgram(program_);
  glBindVertexArray(vao_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  // A frame holds many submissions (the large meshes alone take dozens):
  // orphaning gives each fresh storage, so the upload never waits for the
  // GPU to finish drawing from the previous one.
  glBufferData(GL_ARRAY_BUFFER, vbo_bytes_, nullptr, GL_STREAM_DRAW);
  glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(s.vertices.size_bytes()),
                  s.vertices.data());
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, ibo_bytes_, nullptr, GL_STREAM_DRAW);
  glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(s.indices.size_bytes()),
                  s.indices.data());
  glActiveTexture(GL_TEXTURE0);

  // Values no run carries, so the first run always sets the matrix, the depth state and the
  // texture.
  std::uint32_t camera = UINT32_MAX;
  std::uint32_t texture = UINT32_MAX;
  int depth = -1;
  for (const DrawRun& run : s.runs) {
    // A run whose camera index is out of range keeps whatever matrix is already set.
    if (run.camera != camera && run.camera < cameras_.size()) {
      camera = run.camera;
      const Camera& c = cameras_[camera];
      glUniformMatrix4fv(mvp_location_, 1, GL_FALSE, glm::value_ptr(c.matrix));
      // Depth state changes only when the kind of camera changes: screen runs draw without depth
      // test or writes, 3D runs with both.
      if (int(c.depth) != depth) {
        depth = c.depth;
        if (c.depth) {
          glEnable(GL_DEPTH_TEST);
          glDepthMask(GL_TRUE);
        } else {
          glDisable(GL_DEPTH_TEST);
          glDepthMask(GL_FALSE);
        }
      }
    }
    if (run.texture != texture) {
      texture = run.texture;
      // usable() turns an unknown or already deleted id into white_.
      glBindTexture(GL_TEXTURE_2D, usable(texture));
    }
    // The offset is in bytes, four per uint32 index: first_index 6 becomes offset 24.
    glDrawElements(run.primitive == Primitive::Lines ? GL_LINES : GL_TRIANGLES,
                   static_cast<GLsizei>(run.index_count), GL_UNSIGNED_INT,
                   reinterpret_cast<void*>(std::uintptr_t{run.first_index} * 4));
  }
}

void GlRenderer::end_frame() {
  // The flush may still call submit. If nothing was submitted, the clear is still pending and is
  // applied here, so the frame shows the clear colour.
  batch_.flush();
  if (fb_w_ > 0 && fb_h_ > 0) apply_pending_clear();
  // Deleting only here lets draws already queued with the texture still use it. erase returns 0
  // for ids that are already gone, so an id queued twice is deleted once.
  for (std::uint32_t id : doomed_) {
    if (textures_.erase(id)) glDeleteTextures(1, &id);
  }
  doomed_.clear();
}

std::uint32_t GlRenderer::texture_create(int width, int height, const std::uint8_t* rgba,
                                         TextureFilter filter) {
  // 0 is never a name GL generates, so a texture of non-positive size draws as white.
  if (width <= 0 || height <= 0) return 0;
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  // Row 0 of the pixels is the image's top row and lands at v = 0.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  apply_filter(filter);
  // Mipmaps keep large images (the logo) calm when drawn small.
  glGenerateMipmap(GL_TEXTURE_2D);
  textures_.insert(id);
  return id;
}

void GlRenderer::texture_update(std::uint32_t id, int x, int y, int width, int height,
                                const std::uint8_t* rgba) {
  // Ids this renderer did not create are ignored.
  if (!textures_.count(id) || width <= 0 || height <= 0) return;
  glBindTexture(GL_TEXTURE_2D, id);
  glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  // Mipmaps are rebuilt after every update so minified draws show the new pixels.
  glGenerateMipmap(GL_TEXTURE_2D);
}

void GlRenderer::texture_set_filter(std::uint32_t id, TextureFilter filter) {
  if (!textures_.count(id)) return;
  glBindTexture(GL_TEXTURE_2D, id);
  apply_filter(filter);
}

void GlRenderer::texture_release(std::uint32_t id) {
  // white_ is never released, and ids not in the set are not queued.
  if (id != white_ && textures_.count(id)) doomed_.push_back(id);
}

std::uint32_t GlRenderer::usable(std::uint32_t id) const {
  return textures_.count(id) ? id : white_;
}

}  // namespace qv

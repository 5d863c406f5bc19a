// Any text read as a model: reading never crashes; a mesh that reads is one
// the drawing layer can draw (whole triangles, every index inside, at most
// 65,536 vertices, white and without normals); an error names a line of the
// text. The same text with CR LF line ends reads to the same result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "main/obj_reader.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::size_t line_count(std::string_view text) {
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines + (text.empty() || text.back() != '\n');
}

void check_error(const std::string& error, std::string_view text) {
  constexpr std::string_view prefix = "baris ";
  check(error.starts_with(prefix));
  std::size_t line = 0;
  std::size_t i = prefix.size();
  for (; i < error.size() && error[i] >= '0' && error[i] <= '9'; ++i) {
    line = line * 10 + static_cast<std::size_t>(error[i] - '0');
  }
  check(i > prefix.size() && i < error.size() && error[i] == ':');
  check(line >= 1 && line <= line_count(text));
}

void check_mesh(const qv::ObjMesh& mesh) {
  check(mesh.vertices.size() <= 65536);
  check(mesh.indices.size() % 3 == 0);
  for (std::uint16_t index : mesh.indices) check(index < mesh.vertices.size());
  for (const auto& v : mesh.vertices) {
    check(v.color[0] == 255 && v.color[1] == 255 && v.color[2] == 255 && v.color[3] == 255);
    check(v.normal[0] == 0 && v.normal[1] == 0 && v.normal[2] == 0 && v.normal[3] == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto mesh = qv::parse_obj_model(text);
  if (mesh) {
    check_mesh(*mesh);
  } else {
    check_error(mesh.error(), text);
  }

  if (text.find('\r') != std::string_view::npos) return 0;
  std::string crlf;
  crlf.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  auto again = qv::parse_obj_model(crlf);
  check(again.ok() == mesh.ok());
  if (!mesh) {
    check(again.error() == mesh.error());
    return 0;
  }
  // Bit for bit: NaN coordinates are allowed.
  check(again->indices == mesh->indices && again->vertices.size() == mesh->vertices.size());
  check(mesh->vertices.empty() || std::memcmp(again->vertices.data(), mesh->vertices.data(),
                                              mesh->vertices.size() * sizeof(qv::MeshVertex)) == 0);
  return 0;
}

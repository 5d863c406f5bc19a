// Reader for the Wavefront OBJ text of the built-in models.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/types.hpp"

namespace qv {

struct ObjMesh {
  std::vector<MeshVertex> vertices;   // at most 65,536
  std::vector<std::uint16_t> indices;  // three per triangle
};

Result<ObjMesh> parse_obj_model(std::string_view text);
Result<float> parse_obj_coordinate(std::optional<std::string_view> token, std::size_t line,
                                   std::string_view label);
Result<std::size_t> parse_obj_index(std::string_view token, std::size_t count, std::size_t line,
                                    std::string_view label);

}  // namespace qv

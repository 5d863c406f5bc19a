#pragma once

#include <optional>
#include <string>

#include "platform/result.hpp"

namespace qv {

struct Profile {
  Result<std::string> path = make_err("");
  std::string nickname;
  std::optional<std::string> message;
};

// Reads the saved nickname, falling back to "Player".
Profile load_profile();

}  // namespace qv

// The saved nickname: "nickname.txt" in the folder "Quelvar" under LOCALAPPDATA.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.hpp"
#include "platform/result.hpp"

namespace qv {

struct Profile {
  Result<std::string> path = make_err("");  // the error when no base folder is known
  std::string nickname;
  std::optional<std::string> message;  // red menu line, none when all is well
};

// Reads the saved nickname once at start-up; never fails the start: falls
// back to "Player" with a message.
Profile load_profile();

// Saves the nickname, creating the folders it needs.
std::optional<FsError> write_profile_file(const std::string& path, std::string_view nickname);

}  // namespace qv

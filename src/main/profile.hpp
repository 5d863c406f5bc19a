// The saved nickname: "nickname.txt" in the folder "Quelvar" under the
// user's local application-data folder (LOCALAPPDATA; on Linux the XDG data
// home, ~/.local/share by default).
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

// LOCALAPPDATA when set, else an absolute XDG_DATA_HOME, else
// $HOME/.local/share; the error when none of them is known.
Result<std::string> profile_base_folder();

// Reads the saved nickname once at start-up; never fails the start: falls
// back to "Player" with a message.
Profile load_profile();

// Saves the nickname, creating the folders it needs; a failed save leaves the
// earlier file as it was.
std::optional<FsError> write_profile_file(const std::string& path, std::string_view nickname);

}  // namespace qv

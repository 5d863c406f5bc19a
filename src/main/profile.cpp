#include "main/profile.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "network/room_limits.hpp"
#include "platform/unicode.hpp"

namespace qv {

namespace {

constexpr const char* PLAYER = "Player";
constexpr const char* NO_BASE = "LOCALAPPDATA environment variable is not set";
// Far more than any nickname; a bound so that a huge or endless file cannot
// stall the start.
constexpr std::size_t MAX_FILE_BYTES = 64 * 1024;

std::string read_failed(const std::string& text) { return "Gagal membaca profil: " + text; }

// The nickname in the file, or the message to show.
void read_nickname(const std::string& path, Profile& p) {
  p.nickname = PLAYER;
  const auto fail = [&p](const FsError& e) {
    if (e.kind != FsErrorKind::NotFound) p.message = read_failed(e.text);  // first run: silent
  };
  const auto opened = fs_open(path, FsOpenMode::Read);
  if (!opened) return fail(opened.error());
  const FsFile& file = *opened;
  // A FIFO or a device in its place would block the start or never end.
  const auto type = fs_file_type(file);
  if (!type) return fail(type.error());
  if (*type != FsType::File) {
    return fail(fs_error_new(FsErrorKind::InvalidData, "nickname profile is not a regular file"));
  }
  std::string text;
  if (const auto size = fs_file_size(file)) {
    text.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*size, MAX_FILE_BYTES + 1)));
  }
  if (auto e = fs_read_to_end(file, text, MAX_FILE_BYTES + 1)) return fail(*e);
  if (text.size() > MAX_FILE_BYTES) {
    return fail(fs_error_new(FsErrorKind::InvalidData, "nickname profile is larger than 64 KiB"));
  }
  if (!utf8_valid(text))
    return fail(fs_error_new(FsErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  const std::string_view name = trim_white_space(text);
  const std::size_t chars = utf8_length(name);
  // The text states the limit; the assert keeps the two together.
  static_assert(MAX_NAME_CHARS == 16);
  if (chars < 1 || chars > MAX_NAME_CHARS) {
    return fail(
        fs_error_new(FsErrorKind::InvalidData, "saved nickname must contain 1 to 16 characters"));
  }
  p.nickname = std::string(name);
}

}  // namespace

Result<std::string> profile_base_folder() {
  // LOCALAPPDATA wins whenever it is set, even empty (then relative to the
  // working folder); Linux desktops keep such data in the XDG data home.
  if (auto local = fs_env_var("LOCALAPPDATA")) return *local;
  if (auto xdg = fs_env_var("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return *xdg;  // a relative value is to be ignored
  }
  if (auto home = fs_env_var("HOME"); home && !home->empty()) {
    return fs_path_join(fs_path_join(*home, ".local"), "share");
  }
  return make_err(NO_BASE);
}

Profile load_profile() {
  Profile p;
  Result<std::string> base = profile_base_folder();
  if (!base) {
    p.path = make_err(base.error());
    p.nickname = PLAYER;
    p.message = "Gagal membuka profil: " + base.error();
    return p;
  }
  const std::string path = fs_path_join(fs_path_join(*base, "Quelvar"), "nickname.txt");
  p.path = path;
  read_nickname(path, p);
  return p;
}

std::optional<FsError> write_profile_file(const std::string& path, std::string_view nickname) {
  auto parent = fs_path_parent(path);
  if (!parent) {
    return fs_error_new(FsErrorKind::InvalidInput, "nickname profile path has no parent directory");
  }
  std::vector<std::string> made;
  if (auto e = fs_create_dir_all(*parent, &made)) return e;
  // Never cut the old file first: a full disk or a crash would leave part of
  // a name, or none, for the next start.
  if (auto e = fs_replace_file(path, nickname)) return e;
  // A new folder is only found again after a crash once the folder above it
  // is synced too, up to the first that was already there.
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    fs_sync_folder(fs_path_parent(*it).value_or(""));
  }
  return std::nullopt;
}

}  // namespace qv

#include "main/profile.hpp"

#include "platform/unicode.hpp"

namespace qv {

namespace {

constexpr const char* kPlayer = "Player";

std::string read_failed(const std::string& text) { return "Gagal membaca profil: " + text; }

// The nickname in the file, or the message to show.
void read_nickname(const std::string& path, Profile& p) {
  p.nickname = kPlayer;
  const auto fail = [&p](const FsError& e) {
    if (e.kind != FsErrorKind::NotFound) p.message = read_failed(e.text);  // first run: silent
  };
  auto opened = fs_open(path, FsOpenMode::Read);
  if (auto* e = std::get_if<FsError>(&opened)) return fail(*e);
  const FsFile& file = std::get<FsFile>(opened);
  std::string text;
  if (auto size = fs_file_size(file); auto* n = std::get_if<std::uint64_t>(&size)) {
    if (*n < (1u << 20)) text.reserve(static_cast<std::size_t>(*n));
  }
  if (auto e = fs_read_to_end(file, text)) return fail(*e);
  if (!utf8_valid(text))
    return fail(fs_error_new(FsErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  const std::string_view name = trim_white_space(text);
  const std::size_t chars = utf8_length(name);
  if (chars < 1 || chars > 16) {
    return fail(
        fs_error_new(FsErrorKind::InvalidData, "saved nickname must contain 1 to 16 characters"));
  }
  p.nickname = std::string(name);
}

}  // namespace

Profile load_profile() {
  Profile p;
  auto base = fs_env_var("LOCALAPPDATA");
  if (!base) {
    const std::string text = "LOCALAPPDATA environment variable is not set";
    p.path = make_err(text);
    p.nickname = kPlayer;
    p.message = "Gagal membuka profil: " + text;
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
  if (auto e = fs_create_dir_all(*parent)) return e;
  auto opened = fs_open(path, FsOpenMode::WriteTruncate);
  if (auto* e = std::get_if<FsError>(&opened)) return *e;
  return fs_write(std::get<FsFile>(opened), nickname);
}

}  // namespace qv

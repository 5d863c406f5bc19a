#include "platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace qv {

FsError fs_error_new(FsErrorKind kind, std::string text) { return FsError{kind, std::move(text)}; }

FsError fs_error_from_errno(int err) {
  const FsErrorKind kind = err == ENOENT ? FsErrorKind::NotFound : FsErrorKind::Other;
  return FsError{kind, std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"};
}

std::optional<std::string> fs_env_var(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string fs_path_join(std::string_view base, std::string_view name) {
  if (!name.empty() && name.front() == '/') return std::string(name);
  std::string out(base);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::optional<std::string> fs_path_parent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return std::nullopt;
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string();  // relative: the working folder
  if (slash == 0) return std::string("/");
  return std::string(path.substr(0, slash));
}

Result<FsType, FsError> fs_metadata(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fs_error_from_errno(errno);
  if (S_ISDIR(st.st_mode)) return FsType::Dir;
  if (S_ISREG(st.st_mode)) return FsType::File;
  return FsType::Other;
}

std::optional<FsError> fs_create_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return fs_error_from_errno(errno);
  return std::nullopt;
}

std::optional<FsError> fs_create_dir_all(const std::string& path, std::vector<std::string>* made) {
  if (path.empty() || path == "/") return std::nullopt;
  if (const auto meta = fs_metadata(path)) {
    if (*meta == FsType::Dir) return std::nullopt;
    return fs_error_from_errno(EEXIST);
  }
  if (auto parent = fs_path_parent(path)) {
    if (auto err = fs_create_dir_all(*parent, made)) return err;
  }
  if (auto err = fs_create_dir(path)) {
    // Made meanwhile by someone else: that counts as made (and is theirs to sync).
    if (const auto again = fs_metadata(path); again && *again == FsType::Dir) return std::nullopt;
    return err;
  }
  if (made) made->push_back(path);
  return std::nullopt;
}

void fs_sync_folder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

FsFile& FsFile::operator=(FsFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

FsFile::~FsFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FsFile, FsError> fs_open(const std::string& path, FsOpenMode mode) {
  const int flags =
      mode == FsOpenMode::Read ? (O_RDONLY | O_NONBLOCK) : (O_WRONLY | O_CREAT | O_TRUNC);
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return fs_error_from_errno(errno);
  return FsFile(fd);
}

Result<std::uint64_t, FsError> fs_file_size(const FsFile& f) {
  struct stat st {};
  if (::fstat(f.fd(), &st) != 0) return fs_error_from_errno(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

Result<FsType, FsError> fs_file_type(const FsFile& f) {
  struct stat st {};
  if (::fstat(f.fd(), &st) != 0) return fs_error_from_errno(errno);
  if (S_ISDIR(st.st_mode)) return FsType::Dir;
  if (S_ISREG(st.st_mode)) return FsType::File;
  return FsType::Other;
}

std::optional<FsError> fs_read_to_end(const FsFile& f, std::string& out, std::size_t max_bytes) {
  char buf[4096];
  for (std::size_t left = max_bytes; left > 0;) {
    const ssize_t n = ::read(f.fd(), buf, std::min(sizeof buf, left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fs_error_from_errno(errno);
    }
    if (n == 0) return std::nullopt;
    out.append(buf, static_cast<std::size_t>(n));
    left -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

std::optional<FsError> fs_write(const FsFile& f, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(f.fd(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fs_error_from_errno(errno);
    }
    if (n == 0) return fs_error_new(FsErrorKind::WriteZero, "failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

std::optional<FsError> fs_close(FsFile& f) {
  const int fd = f.release();
  if (fd >= 0 && ::close(fd) != 0) return fs_error_from_errno(errno);
  return std::nullopt;
}

namespace {

// Where a chain of symbolic links at path ends: a path that is no link, or
// does not exist yet. Each relative target counts from its own link's folder,
// as the system reads it.
Result<std::string, FsError> follow_links(std::string path) {
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;  // a dangling link: its file is made
      return fs_error_from_errno(errno);
    }
    if (!S_ISLNK(st.st_mode)) return path;
    if (hops == 40) return fs_error_from_errno(ELOOP);  // the system's own limit
    std::string target(std::max<std::size_t>(static_cast<std::size_t>(st.st_size), 64) + 1, '\0');
    for (;;) {
      const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
      if (n < 0) return fs_error_from_errno(errno);
      if (static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        break;
      }
      target.resize(target.size() * 2);  // changed meanwhile, or a size the system does not know
    }
    path = fs_path_join(fs_path_parent(path).value_or(""), target);
  }
}

// The digits at the front of text, taken off it; none when there are none
// or they run past what a pid can be.
std::optional<std::uint32_t> take_number(std::string_view& text) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || value > 0x7fffffff) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

// name is "<file>.new-<pid>-<n>", the new file of a save of ours; pid is that
// save's process.
bool is_new_file_of(std::string_view name, std::string_view file, long long& pid) {
  const std::string prefix = std::string(file) + ".new-";
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  const auto process = take_number(name);
  if (!process || *process < 1 || !name.starts_with('-')) return false;
  name.remove_prefix(1);
  pid = *process;
  return take_number(name) && name.empty();
}

// Removes what saves that never finished left beside path: only regular files
// of exactly that name pattern, and none of a process still running, which
// may be saving right now.
void remove_leftovers(const std::string& path) {
  std::string folder = fs_path_parent(path).value_or("");
  if (folder.empty()) folder = ".";
  const std::size_t slash = path.rfind('/');
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const pid_t self = ::getpid();
  while (const dirent* e = ::readdir(dir)) {
    long long pid = 0;
    if (!is_new_file_of(e->d_name, file, pid)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    if (pid != self && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) continue;
    ::unlinkat(::dirfd(dir), e->d_name, 0);
  }
  ::closedir(dir);
}

// A new file of our own beside path; an earlier crash's leftover is not reused.
Result<FsFile, FsError> create_beside(const std::string& path, std::string& made, mode_t mode) {
  for (int n = 0; n < 100; ++n) {
    made = path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(n);
    const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return FsFile(fd);
    if (errno != EEXIST) return fs_error_from_errno(errno);
  }
  return fs_error_from_errno(EEXIST);
}

}  // namespace

std::optional<FsError> fs_replace_file(const std::string& path, std::string_view bytes) {
  const auto followed = follow_links(path);
  if (!followed) return followed.error();
  const std::string& target = *followed;
  remove_leftovers(target);
  // The old file's bits from the start (the umask can only take some away),
  // so that a private name is never readable by others, not even for a moment.
  struct stat old {};
  const bool had_file = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  const mode_t mode = had_file ? (old.st_mode & 0777) : 0666;
  std::string temp;
  auto made = create_beside(target, temp, mode);
  if (!made) return made.error();
  FsFile& file = *made;
  // Puts back what the umask took; where the system keeps no modes the
  // narrower file is still safe, so this never fails the save.
  if (had_file) (void)::fchmod(file.fd(), mode);
  std::optional<FsError> err = fs_write(file, bytes);
  if (!err && ::fsync(file.fd()) != 0) err = fs_error_from_errno(errno);
  if (!err) err = fs_close(file);
  if (!err && ::rename(temp.c_str(), target.c_str()) != 0) err = fs_error_from_errno(errno);
  if (err) {
    fs_close(file);
    ::unlink(temp.c_str());
    return err;
  }
  // Makes the rename itself survive a crash; the content is already safe, so
  // a failure here is not the caller's concern.
  fs_sync_folder(fs_path_parent(target).value_or(""));
  return std::nullopt;
}

}  // namespace qv

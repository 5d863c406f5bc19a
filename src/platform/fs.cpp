#include "platform/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

FsResult<FsType> fs_metadata(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fs_error_from_errno(errno);
  if (S_ISDIR(st.st_mode)) return FsType::Dir;
  if (S_ISREG(st.st_mode)) return FsType::File;
  return FsType::Other;
}

std::optional<FsError> fs_create_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return fs_error_from_errno(errno);
  return std::nullopt;
}

std::optional<FsError> fs_create_dir_all(const std::string& path) {
  if (path.empty() || path == "/") return std::nullopt;
  auto meta = fs_metadata(path);
  if (auto* t = std::get_if<FsType>(&meta)) {
    if (*t == FsType::Dir) return std::nullopt;
    return fs_error_from_errno(EEXIST);
  }
  if (auto parent = fs_path_parent(path)) {
    if (auto err = fs_create_dir_all(*parent)) return err;
  }
  if (auto err = fs_create_dir(path)) {
    // Made meanwhile by someone else: that counts as made.
    auto again = fs_metadata(path);
    if (auto* t = std::get_if<FsType>(&again); t && *t == FsType::Dir) return std::nullopt;
    return err;
  }
  return std::nullopt;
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

FsResult<FsFile> fs_open(const std::string& path, FsOpenMode mode) {
  const int flags =
      mode == FsOpenMode::Read ? (O_RDONLY | O_NONBLOCK) : (O_WRONLY | O_CREAT | O_TRUNC);
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return fs_error_from_errno(errno);
  return FsFile(fd);
}

FsResult<std::uint64_t> fs_file_size(const FsFile& f) {
  struct stat st {};
  if (::fstat(f.fd(), &st) != 0) return fs_error_from_errno(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

FsResult<FsType> fs_file_type(const FsFile& f) {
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

// A new file of our own beside path; an earlier crash's leftover is not reused.
FsResult<FsFile> create_beside(const std::string& path, std::string& made) {
  for (int n = 0; n < 100; ++n) {
    made = path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(n);
    const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return FsFile(fd);
    if (errno != EEXIST) return fs_error_from_errno(errno);
  }
  return fs_error_from_errno(EEXIST);
}

// Makes the rename itself survive a crash; the content is already safe, so a
// failure here is not the caller's concern.
void sync_folder_of(const std::string& path) {
  std::string folder = fs_path_parent(path).value_or(".");
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::optional<FsError> fs_replace_file(const std::string& path, std::string_view bytes) {
  std::string temp;
  FsResult<FsFile> made = create_beside(path, temp);
  if (auto* e = std::get_if<FsError>(&made)) return *e;
  FsFile& file = std::get<FsFile>(made);
  std::optional<FsError> err = fs_write(file, bytes);
  if (!err && ::fsync(file.fd()) != 0) err = fs_error_from_errno(errno);
  if (!err) err = fs_close(file);
  if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = fs_error_from_errno(errno);
  if (err) {
    fs_close(file);
    ::unlink(temp.c_str());
    return err;
  }
  sync_folder_of(path);
  return std::nullopt;
}

}  // namespace qv

// Files, folders and environment variables: a thin layer over POSIX.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace qv {

enum class FsErrorKind : std::uint8_t { NotFound, InvalidData, InvalidInput, WriteZero, Other };

struct FsError {
  FsErrorKind kind = FsErrorKind::Other;
  std::string text;
};

FsError fs_error_new(FsErrorKind kind, std::string text);
// The error of the last failed system call (errno).
FsError fs_error_from_errno(int err);

std::optional<std::string> fs_env_var(const char* name);
std::string fs_path_join(std::string_view base, std::string_view name);
// The folder part of a path; none for a path without one ("" or "/").
std::optional<std::string> fs_path_parent(std::string_view path);

enum class FsType : std::uint8_t { File, Dir, Other };
Result<FsType, FsError> fs_metadata(const std::string& path);
// Creates one folder, private to the user (0700, as the XDG base directory
// rules ask); an existing one is an error of its own (see fs_create_dir_all).
std::optional<FsError> fs_create_dir(const std::string& path);
// Creates the folder and every missing one above it, outermost first; made,
// when given, gets the folders created, in that order.
std::optional<FsError> fs_create_dir_all(const std::string& path,
                                         std::vector<std::string>* made = nullptr);
// Makes the folder's entries survive a crash ("" is the working folder);
// best effort, like the sync after a rename.
void fs_sync_folder(const std::string& folder);

// An open file, closed when it goes away.
class FsFile {
 public:
  FsFile() = default;
  explicit FsFile(int fd) : fd_(fd) {}
  FsFile(FsFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FsFile& operator=(FsFile&& o) noexcept;
  FsFile(const FsFile&) = delete;
  FsFile& operator=(const FsFile&) = delete;
  ~FsFile();
  int fd() const { return fd_; }
  // Gives up ownership: the caller closes the descriptor.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Read opens without waiting: a FIFO without a writer or a device opens at
// once, so the caller can look at its kind before reading.
enum class FsOpenMode : std::uint8_t { Read, WriteTruncate };
Result<FsFile, FsError> fs_open(const std::string& path, FsOpenMode mode);
Result<std::uint64_t, FsError> fs_file_size(const FsFile& f);
// The kind of what is open (a symlink is already followed).
Result<FsType, FsError> fs_file_type(const FsFile& f);
// Appends to out until the end of the file or until max_bytes were read.
std::optional<FsError> fs_read_to_end(const FsFile& f, std::string& out, std::size_t max_bytes);
std::optional<FsError> fs_write(const FsFile& f, std::string_view bytes);
// Closes now, reporting what the system says (a late write error shows here).
std::optional<FsError> fs_close(FsFile& f);

// Replaces the whole file at once: the bytes go to a new file in the same
// folder, which is flushed and renamed over path. Readers see the old or the
// new content, never a part; on any failure the new file is removed and path
// is left as it was.
// A symbolic link at path (or a chain of them) stays: the file it points to
// is replaced, and made when missing. The new file has the old one's
// permission bits. New files that earlier saves left there (a crash) are
// removed, but not those of a process still running.
std::optional<FsError> fs_replace_file(const std::string& path, std::string_view bytes);

}  // namespace qv

#include "main/profile.hpp"

#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <vector>

#include "platform/unicode.hpp"
#include "support/test_profile.hpp"

namespace qv {
namespace {

namespace stdfs = std::filesystem;

// What fsync was given while a test listens (see fsync at the end of this file).
std::vector<std::string>* g_synced = nullptr;
struct SyncRecorder {
  std::vector<std::string> paths;
  SyncRecorder() { g_synced = &paths; }
  ~SyncRecorder() { g_synced = nullptr; }
  SyncRecorder(const SyncRecorder&) = delete;
  SyncRecorder& operator=(const SyncRecorder&) = delete;
};

struct Umask {
  mode_t saved;
  explicit Umask(mode_t m) : saved(::umask(m)) {}
  ~Umask() { ::umask(saved); }
};

struct WorkingFolder {
  stdfs::path saved = stdfs::current_path();
  explicit WorkingFolder(const stdfs::path& p) {
    stdfs::create_directories(p);
    stdfs::current_path(p);
  }
  ~WorkingFolder() { stdfs::current_path(saved); }
};

// The permission bits of path itself (a link is not followed).
mode_t mode_of(const stdfs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

std::string read_all(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> entries(const stdfs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : stdfs::directory_iterator(dir)) names.insert(e.path().filename());
  return names;
}

// Runs fn in a child process that is killed after a few seconds, so that a
// read which blocks or never ends fails the test instead of hanging it. The
// child's answer comes back through a pipe; none when it did not finish.
std::optional<std::string> in_child(const std::function<std::string()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(5);
    const std::string out = fn();
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) ::_exit(3);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
  ::close(fds[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

std::string describe(const Profile& p) { return p.nickname + "|" + p.message.value_or("-"); }

// LOCALAPPDATA is the test's own temporary folder (support/test_profile).
struct ProfileFixture : ::testing::Test {
  stdfs::path base = test::test_profile_base();

  stdfs::path folder() const { return base / "Quelvar"; }
  stdfs::path file() const { return folder() / "nickname.txt"; }
  void put(const std::string& bytes) {
    stdfs::create_directories(folder());
    std::ofstream(file(), std::ios::binary) << bytes;
  }
  std::string contents() const { return read_all(file()); }
  std::set<std::string> folder_entries() const { return entries(folder()); }
  // Only HOME known, as on a usual desktop: the profile goes to ~/.local/share.
  stdfs::path home_only() const {
    const stdfs::path home = base / "home";
    ::unsetenv("LOCALAPPDATA");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", home.c_str(), 1);
    return home;
  }
};

TEST_F(ProfileFixture, FirstRunIsPlayerWithoutMessage) {
  ASSERT_FALSE(base.empty());
  Profile p = load_profile();
  ASSERT_TRUE(p.path.ok());
  EXPECT_EQ(*p.path, file().string());
  EXPECT_EQ(p.nickname, "Player");
  EXPECT_FALSE(p.message.has_value());
}

TEST_F(ProfileFixture, FileContents) {
  const std::string bad_len =
      "Gagal membaca profil: saved nickname must contain 1 to 16 characters";
  struct Case {
    const char* name;
    std::string bytes;
    std::string nickname;
    std::optional<std::string> message;
  };
  std::string sixteen_two_byte, seventeen_two_byte;
  for (int i = 0; i < 16; ++i) sixteen_two_byte += "\xC3\xA9";  // é
  seventeen_two_byte = sixteen_two_byte + "\xC3\xA9";
  const Case cases[] = {
      {"plain", "Budi", "Budi", std::nullopt},
      {"spaces and CR LF around 16 letters", "  ABCDEFGHIJKLMNOP\r\n", "ABCDEFGHIJKLMNOP",
       std::nullopt},
      {"17 letters", "ABCDEFGHIJKLMNOPQ", "Player", bad_len},
      {"16 two-byte letters", sixteen_two_byte, sixteen_two_byte, std::nullopt},
      {"17 two-byte letters", seventeen_two_byte, "Player", bad_len},
      {"only white space", " \t\n\xC2\xA0", "Player", bad_len},
      {"empty", "", "Player", bad_len},
      {"not UTF-8",
       "Bu\xFF"
       "di",
       "Player", "Gagal membaca profil: stream did not contain valid UTF-8"},
      {"inner spaces kept", " a b ", "a b", std::nullopt},
      {"64 KiB, mostly white space", std::string(64 * 1024 - 4, ' ') + "Budi", "Budi",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.bytes);
    Profile p = load_profile();
    EXPECT_EQ(p.nickname, c.nickname);
    EXPECT_EQ(p.message, c.message);
    EXPECT_EQ(contents(), c.bytes) << "a failed load leaves the file alone";
  }
}

// What cannot be a saved nickname: the start goes on at once with "Player".
TEST_F(ProfileFixture, SomethingElseInPlaceOfTheFile) {
  const std::string not_regular = "Gagal membaca profil: nickname profile is not a regular file";
  const std::string too_large = "Gagal membaca profil: nickname profile is larger than 64 KiB";
  struct Case {
    const char* name;
    std::function<void(const stdfs::path&)> make;
    std::string message;
  };
  const Case cases[] = {
      {"FIFO without a writer",
       [](const stdfs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, not_regular},
      {"symlink to /dev/zero", [](const stdfs::path& f) { stdfs::create_symlink("/dev/zero", f); },
       not_regular},
      {"folder", [](const stdfs::path& f) { stdfs::create_directory(f); }, not_regular},
      {"1 MiB file",
       [](const stdfs::path& f) {
         std::ofstream(f, std::ios::binary) << std::string(1 << 20, 'a');
       },
       too_large},
      {"64 KiB and one byte",
       [](const stdfs::path& f) {
         std::ofstream(f, std::ios::binary) << std::string(64 * 1024 - 3, ' ') << "Budi";
       },
       too_large},
      {"symlink to itself: the system's text",
       [](const stdfs::path& f) { stdfs::create_symlink(f.filename(), f); },
       "Gagal membaca profil: " + fs_error_from_errno(ELOOP).text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(folder());
    stdfs::create_directories(folder());
    c.make(file());
    const std::optional<std::string> got = in_child([] { return describe(load_profile()); });
    ASSERT_TRUE(got.has_value()) << "the load did not finish";
    EXPECT_EQ(*got, "Player|" + c.message);
  }
}

TEST_F(ProfileFixture, WriteCreatesFoldersAndReplacesTheWholeFile) {
  Profile p = load_profile();
  ASSERT_TRUE(p.path.ok());
  EXPECT_FALSE(write_profile_file(*p.path, "Budiman_Panjang").has_value());
  EXPECT_EQ(contents(), "Budiman_Panjang");
  EXPECT_FALSE(write_profile_file(*p.path, "Abi").has_value());
  EXPECT_EQ(contents(), "Abi") << "no trace of the longer name";
  EXPECT_EQ(folder_entries(), std::set<std::string>{"nickname.txt"}) << "nothing left beside it";
  EXPECT_EQ(load_profile().nickname, "Abi");
}

TEST_F(ProfileFixture, WriteFailures) {
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string path;
    std::optional<std::string> text;  // none: the system's own, not checked word for word
  };
  const Case cases[] = {
      {"a file where the folder should be", [&] { std::ofstream(folder()) << "x"; },
       file().string(), fs_error_from_errno(EEXIST).text},
      {"a folder where the file should be", [&] { stdfs::create_directories(file()); },
       file().string(), std::nullopt},
      {"no folder part", [] {}, "/", "nickname profile path has no parent directory"},
      {"a link into a folder that is not there",
       [&] {
         stdfs::create_directories(folder());
         stdfs::create_symlink(base / "missing" / "nick.txt", file());
       },
       file().string(), fs_error_from_errno(ENOENT).text},
      {"a link to itself",
       [&] {
         stdfs::create_directories(folder());
         stdfs::create_symlink("nickname.txt", file());
       },
       file().string(), fs_error_from_errno(ELOOP).text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(folder());
    c.make();
    auto err = write_profile_file(c.path, "Abi");
    ASSERT_TRUE(err.has_value());
    if (c.text) {
      EXPECT_EQ(err->text, *c.text);
    } else {
      EXPECT_FALSE(err->text.empty());
    }
    if (stdfs::is_directory(folder())) {
      EXPECT_EQ(folder_entries(), std::set<std::string>{"nickname.txt"})
          << "nothing left beside it";
    }
  }
}

// A save that runs out of room (a real file-size limit in a child process)
// keeps the earlier name byte for byte and leaves nothing beside it.
TEST_F(ProfileFixture, FailedSaveKeepsTheOldName) {
  for (const rlim_t limit : {rlim_t{0}, rlim_t{3}}) {
    SCOPED_TRACE(limit);
    put("OldName");
    const std::string path = file().string();
    const std::optional<std::string> got = in_child([&] {
      ::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead of killing us
      const rlimit lim{limit, limit};
      if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return std::string("no limit");
      const std::optional<FsError> err = write_profile_file(path, "LongerName");
      return err ? err->text : std::string("saved");
    });
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, fs_error_from_errno(EFBIG).text);
    EXPECT_EQ(contents(), "OldName");
    EXPECT_EQ(folder_entries(), std::set<std::string>{"nickname.txt"});
    EXPECT_EQ(load_profile().nickname, "OldName");
  }
}

// A nickname.txt kept as a link (dotfile managers keep it so) stays one: the
// save replaces the file at the end of the chain, which the next start reads.
TEST_F(ProfileFixture, SaveThroughLinksKeepsTheLinks) {
  struct Link {
    stdfs::path at;
    std::string target;
  };
  struct Case {
    const char* name;
    std::vector<Link> links;  // nickname.txt's first
    stdfs::path real;         // where the name goes
    bool real_there;
  };
  const stdfs::path dot = base / "dotfiles", deep = base / "chain" / "deep";
  const Case cases[] = {
      {"absolute", {{file(), (dot / "nick.txt").string()}}, dot / "nick.txt", true},
      {"relative to the link's folder", {{file(), "../dotfiles/nick.txt"}}, dot / "nick.txt", true},
      {"beside the link", {{file(), "real.txt"}}, folder() / "real.txt", true},
      {"a chain, each relative to its own link",
       {{file(), "../chain/deep/hop"}, {deep / "hop", "../real/nick.txt"}},
       base / "chain" / "real" / "nick.txt",
       true},
      {"dangling: the file is made", {{file(), "../dotfiles/new.txt"}}, dot / "new.txt", false},
  };
  // A relative target taken from the working folder would point nowhere.
  const WorkingFolder cwd(base / "elsewhere" / "deeper");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const stdfs::path& p : {folder(), dot, base / "chain"}) stdfs::remove_all(p);
    stdfs::create_directories(folder());
    stdfs::create_directories(c.real.parent_path());
    if (c.real_there) std::ofstream(c.real, std::ios::binary) << "LamaSekali";
    std::set<std::string> beside_real{c.real.filename()};
    for (const Link& l : c.links) {
      stdfs::create_directories(l.at.parent_path());
      stdfs::create_symlink(l.target, l.at);
      if (l.at.parent_path() == c.real.parent_path()) beside_real.insert(l.at.filename());
    }
    const std::optional<FsError> err = write_profile_file(file().string(), "Abi");
    ASSERT_FALSE(err.has_value()) << err->text;
    EXPECT_EQ(read_all(c.real), "Abi");
    for (const Link& l : c.links) {
      ASSERT_TRUE(stdfs::is_symlink(l.at)) << l.at;
      EXPECT_EQ(stdfs::read_symlink(l.at).string(), l.target);
    }
    EXPECT_EQ(entries(c.real.parent_path()), beside_real) << "nothing left beside it";
    EXPECT_EQ(load_profile().nickname, "Abi");
  }
}

// The file keeps the permission bits the user gave it, whatever the umask; a
// new file gets the usual 0666 less the umask.
TEST_F(ProfileFixture, SaveKeepsTheFilesMode) {
  struct Case {
    const char* name;
    std::optional<mode_t> before;
    mode_t umask;
    mode_t after;
    bool through_link;
  };
  const Case cases[] = {
      {"private", 0600, 022, 0600, false},
      {"group may read", 0640, 022, 0640, false},
      {"group may write, which the umask would take", 0664, 022, 0664, false},
      {"read only", 0400, 022, 0400, false},
      {"private behind a link: the linked file's bits", 0600, 022, 0600, true},
      {"new file", std::nullopt, 022, 0644, false},
      {"new file, strict umask", std::nullopt, 077, 0600, false},
  };
  const stdfs::path linked = base / "dotfiles" / "nick.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(folder());
    stdfs::remove_all(linked.parent_path());
    stdfs::create_directories(folder());
    const stdfs::path real = c.through_link ? linked : file();
    if (c.through_link) {
      stdfs::create_directories(linked.parent_path());
      stdfs::create_symlink(linked, file());
    }
    if (c.before) {
      std::ofstream(real, std::ios::binary) << "Lama";
      ASSERT_EQ(::chmod(real.c_str(), *c.before), 0);
    }
    const Umask mask(c.umask);
    const std::optional<FsError> err = write_profile_file(file().string(), "Abi");
    ASSERT_FALSE(err.has_value()) << err->text;
    EXPECT_EQ(read_all(real), "Abi");
    EXPECT_EQ(mode_of(real), c.after) << std::oct << mode_of(real);
  }
}

// Folders a save makes are the user's alone (0700, whatever the umask), as
// the XDG base directory rules ask; folders already there keep their mode.
TEST_F(ProfileFixture, NewFoldersArePrivate) {
  const stdfs::path home = home_only();
  const stdfs::path local = home / ".local", share = local / "share", quelvar = share / "Quelvar";
  struct Case {
    const char* name;
    mode_t umask;
    std::vector<std::pair<stdfs::path, mode_t>> there;  // outermost first
  };
  const Case cases[] = {
      {"a fresh home", 022, {{home, 0755}}},
      {"a fresh home, no umask", 0, {{home, 0755}}},
      {"~/.local there already", 022, {{home, 0751}, {local, 0711}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(home);
    for (const auto& [dir, mode] : c.there) {
      stdfs::create_directory(dir);
      ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
    }
    const Umask mask(c.umask);
    const std::optional<FsError> err =
        write_profile_file((quelvar / "nickname.txt").string(), "Abi");
    ASSERT_FALSE(err.has_value()) << err->text;
    for (const stdfs::path& dir : {home, local, share, quelvar}) {
      mode_t want = 0700;
      for (const auto& [there, mode] : c.there) {
        if (there == dir) want = mode;
      }
      EXPECT_EQ(mode_of(dir), want) << dir << ": " << std::oct << mode_of(dir);
    }
  }
}

// After the new file's own sync, the save syncs its folder and then every
// folder that gained a new folder, up to the first that was there before, so
// that a crash right after a first save cannot lose the name.
TEST_F(ProfileFixture, SaveSyncsEachFolderThatGainedAnEntry) {
  const stdfs::path home = home_only();
  const stdfs::path local = home / ".local", share = local / "share", quelvar = share / "Quelvar";
  const stdfs::path path = quelvar / "nickname.txt";
  struct Case {
    const char* name;
    stdfs::path there;  // with every folder above it
    bool file_there;
    std::vector<stdfs::path> synced_folders;
  };
  const Case cases[] = {
      {"a fresh home", home, false, {quelvar, share, local, home}},
      {"~/.local/share there", share, false, {quelvar, share}},
      {"Quelvar there", quelvar, false, {quelvar}},
      {"the file there", quelvar, true, {quelvar}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(home);
    stdfs::create_directories(c.there);
    if (c.file_there) std::ofstream(path) << "Lama";
    SyncRecorder synced;
    ASSERT_FALSE(write_profile_file(path.string(), "Abi").has_value());
    std::vector<std::string> want{
        (stdfs::canonical(quelvar) / ("nickname.txt.new-" + std::to_string(::getpid()) + "-0"))
            .string()};
    for (const stdfs::path& dir : c.synced_folders) want.push_back(stdfs::canonical(dir).string());
    EXPECT_EQ(synced.paths, want);
  }
}

// Files that crashed saves left beside the name go at the next save; nothing
// else does: no other name, no link or folder, none of a save still running.
TEST_F(ProfileFixture, SaveRemovesLeftoversOfCrashedSaves) {
  // A process that has ended, and one that runs until the test is done.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  int hold[2];
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t running = ::fork();
  if (running == 0) {
    ::close(hold[1]);
    char c;
    (void)!::read(hold[0], &c, 1);
    ::_exit(0);
  }
  ::close(hold[0]);
  struct Release {
    int fd;
    pid_t pid;
    ~Release() {
      ::close(fd);
      if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
  } release{hold[1], running};
  ASSERT_GT(running, 0);

  enum class Kind { File, Link, Folder };
  struct Entry {
    std::string name;
    Kind kind;
    bool kept;
  };
  const std::string dead = std::to_string(ended), self = std::to_string(::getpid());
  const std::string temp = "nickname.txt.new-";
  const Entry made[] = {
      {temp + dead + "-0", Kind::File, false},
      {temp + dead + "-12345", Kind::File, false},
      {temp + self + "-7", Kind::File, false},
      {temp + std::to_string(running) + "-0", Kind::File, true},
      {temp + dead + "-1.bak", Kind::File, true},
      {temp + dead + "-", Kind::File, true},
      {temp + "-" + dead + "-1", Kind::File, true},
      {temp + "x-1", Kind::File, true},
      {temp, Kind::File, true},
      {"nickname.txt.old", Kind::File, true},
      {"other.txt.new-" + dead + "-0", Kind::File, true},
      {"xnickname.txt.new-" + dead + "-0", Kind::File, true},
      {temp + dead + "-2", Kind::Link, true},
      {temp + dead + "-3", Kind::Folder, true},
  };
  put("Lama");
  const stdfs::path outside = base / "outside.txt";
  std::ofstream(outside) << "x";
  std::set<std::string> kept{"nickname.txt"};
  for (const Entry& e : made) {
    const stdfs::path p = folder() / e.name;
    if (e.kind == Kind::File) std::ofstream(p) << "x";
    if (e.kind == Kind::Link) stdfs::create_symlink(outside, p);
    if (e.kind == Kind::Folder) {
      stdfs::create_directory(p);
      std::ofstream(p / "x") << "x";
    }
    if (e.kept) kept.insert(e.name);
  }
  ASSERT_FALSE(write_profile_file(file().string(), "Abi").has_value());
  EXPECT_EQ(contents(), "Abi");
  EXPECT_EQ(folder_entries(), kept);
  EXPECT_TRUE(stdfs::exists(outside)) << "a link's file is not touched";

  // Behind a link, the leftovers are beside the linked file.
  const stdfs::path dot = base / "dotfiles";
  stdfs::remove_all(folder());
  stdfs::create_directories(folder());
  stdfs::create_directories(dot);
  stdfs::create_symlink(dot / "nick.txt", file());
  std::ofstream(dot / ("nick.txt.new-" + dead + "-0")) << "x";
  ASSERT_FALSE(write_profile_file(file().string(), "Abi").has_value());
  EXPECT_EQ(entries(dot), std::set<std::string>{"nick.txt"});
}

// Which folder holds the profile, from the environment; each candidate holds
// a different name, so the nickname read shows which one was taken.
TEST_F(ProfileFixture, ProfileFolderFromTheEnvironment) {
  const stdfs::path local = base / "local", xdg = base / "xdg", home = base / "home";
  const stdfs::path home_share = home / ".local" / "share";
  const std::pair<stdfs::path, const char*> seeds[] = {
      {local, "Lokal"}, {xdg, "Xdg"}, {home_share, "Rumah"}, {base / "work", "Relatif"}};
  for (const auto& [dir, name] : seeds) {
    stdfs::create_directories(dir / "Quelvar");
    std::ofstream(dir / "Quelvar" / "nickname.txt") << name;
  }
  // An empty LOCALAPPDATA means the working folder.
  std::optional<WorkingFolder> cwd;
  cwd.emplace(base / "work");

  using Var = std::optional<std::string>;
  const std::string no_base = "LOCALAPPDATA environment variable is not set";
  struct Case {
    const char* name;
    Var local_app_data, xdg_data_home, home_dir;
    std::string path;  // the error's text when there is none
    std::string nickname;
  };
  const auto in = [](const stdfs::path& d) { return (d / "Quelvar" / "nickname.txt").string(); };
  const Case cases[] = {
      {"LOCALAPPDATA first", local.string(), xdg.string(), home.string(), in(local), "Lokal"},
      {"LOCALAPPDATA empty", "", xdg.string(), home.string(), "Quelvar/nickname.txt", "Relatif"},
      {"XDG_DATA_HOME absolute", {}, xdg.string(), home.string(), in(xdg), "Xdg"},
      {"XDG_DATA_HOME relative", {}, "xdg", home.string(), in(home_share), "Rumah"},
      {"XDG_DATA_HOME empty", {}, "", home.string(), in(home_share), "Rumah"},
      {"only HOME", {}, {}, home.string(), in(home_share), "Rumah"},
      {"HOME empty", {}, {}, "", no_base, "Player"},
      {"nothing", {}, {}, {}, no_base, "Player"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::pair<const char*, const Var*> vars[] = {{"LOCALAPPDATA", &c.local_app_data},
                                                       {"XDG_DATA_HOME", &c.xdg_data_home},
                                                       {"HOME", &c.home_dir}};
    for (const auto& [var, value] : vars) {
      if (*value) {
        ::setenv(var, (*value)->c_str(), 1);
      } else {
        ::unsetenv(var);
      }
    }
    Profile p = load_profile();
    EXPECT_EQ(p.nickname, c.nickname);
    if (c.path == no_base) {
      ASSERT_FALSE(p.path.ok());
      EXPECT_EQ(p.path.error(), no_base);
      EXPECT_EQ(p.message, "Gagal membuka profil: " + no_base);
    } else {
      ASSERT_TRUE(p.path.ok()) << p.path.error();
      EXPECT_EQ(*p.path, c.path);
      EXPECT_FALSE(p.message.has_value()) << *p.message;
    }
  }
  cwd.reset();

  // With only HOME known the first save makes ~/.local/share/Quelvar.
  stdfs::remove_all(home);
  ::unsetenv("LOCALAPPDATA");
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", home.c_str(), 1);
  Profile first = load_profile();
  ASSERT_TRUE(first.path.ok());
  EXPECT_FALSE(first.message.has_value());
  EXPECT_FALSE(write_profile_file(*first.path, "Baru").has_value());
  EXPECT_EQ(load_profile().nickname, "Baru");
  EXPECT_TRUE(stdfs::is_regular_file(home_share / "Quelvar" / "nickname.txt"));
}

TEST(TrimWhiteSpace, UnicodeWhiteSpaceOnBothEnds) {
  EXPECT_EQ(trim_white_space("\xC2\xA0\xE3\x80\x80 x y\t\r\n"), "x y");
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space(""), "");
}

}  // namespace
}  // namespace qv

// Takes the C library's place for the whole test binary, so that a test can
// see which files and folders a save syncs, and in what order.
extern "C" int fsync(int fd) {
  if (qv::g_synced != nullptr) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
    qv::g_synced->push_back(n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "?");
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

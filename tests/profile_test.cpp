#include "main/profile.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "platform/unicode.hpp"
#include "support/test_profile.hpp"

namespace qv {
namespace {

namespace stdfs = std::filesystem;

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
  std::string contents() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::set<std::string> folder_entries() const {
    std::set<std::string> names;
    for (const auto& e : stdfs::directory_iterator(folder())) names.insert(e.path().filename());
    return names;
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
  struct WorkingFolder {
    stdfs::path saved = stdfs::current_path();
    explicit WorkingFolder(const stdfs::path& p) { stdfs::current_path(p); }
    ~WorkingFolder() { stdfs::current_path(saved); }
  };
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

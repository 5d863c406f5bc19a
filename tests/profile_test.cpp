#include "main/profile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/unicode.hpp"

namespace qv {
namespace {

namespace stdfs = std::filesystem;

// A private LOCALAPPDATA for each test.
struct ProfileFixture : ::testing::Test {
  stdfs::path base;
  std::optional<std::string> saved_env = fs_env_var("LOCALAPPDATA");

  void SetUp() override {
    base = stdfs::temp_directory_path() /
           ("quelvar-profile-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(base);
    stdfs::create_directories(base);
    ::setenv("LOCALAPPDATA", base.c_str(), 1);
  }
  void TearDown() override {
    if (saved_env) {
      ::setenv("LOCALAPPDATA", saved_env->c_str(), 1);
    } else {
      ::unsetenv("LOCALAPPDATA");
    }
    stdfs::remove_all(base);
  }
  stdfs::path file() const { return base / "Quelvar" / "nickname.txt"; }
  void put(const std::string& bytes) {
    stdfs::create_directories(base / "Quelvar");
    std::ofstream(file(), std::ios::binary) << bytes;
  }
  std::string contents() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(ProfileFixture, FirstRunIsPlayerWithoutMessage) {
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

TEST_F(ProfileFixture, UnreadableFileGivesTheSystemText) {
  stdfs::create_directories(file());  // a folder where the file should be
  Profile p = load_profile();
  EXPECT_EQ(p.nickname, "Player");
  ASSERT_TRUE(p.message.has_value());
  EXPECT_EQ(p.message->rfind("Gagal membaca profil: ", 0), 0u) << *p.message;
}

TEST_F(ProfileFixture, WriteCreatesFoldersAndReplacesTheWholeFile) {
  Profile p = load_profile();
  ASSERT_TRUE(p.path.ok());
  EXPECT_FALSE(write_profile_file(*p.path, "Budiman_Panjang").has_value());
  EXPECT_EQ(contents(), "Budiman_Panjang");
  EXPECT_FALSE(write_profile_file(*p.path, "Abi").has_value());
  EXPECT_EQ(contents(), "Abi") << "no trace of the longer name";
  EXPECT_EQ(load_profile().nickname, "Abi");
}

TEST_F(ProfileFixture, WriteFailures) {
  // A file where the folder should be.
  std::ofstream(base / "Quelvar") << "x";
  auto err = write_profile_file(file().string(), "Abi");
  ASSERT_TRUE(err.has_value());
  EXPECT_FALSE(err->text.empty());
  auto none = write_profile_file("/", "Abi");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->text, "nickname profile path has no parent directory");
}

TEST_F(ProfileFixture, NoBaseFolder) {
  ::unsetenv("LOCALAPPDATA");
  Profile p = load_profile();
  EXPECT_FALSE(p.path.ok());
  EXPECT_EQ(p.path.error(), "LOCALAPPDATA environment variable is not set");
  EXPECT_EQ(p.nickname, "Player");
  EXPECT_EQ(p.message, "Gagal membuka profil: LOCALAPPDATA environment variable is not set");
}

TEST(TrimWhiteSpace, UnicodeWhiteSpaceOnBothEnds) {
  EXPECT_EQ(trim_white_space("\xC2\xA0\xE3\x80\x80 x y\t\r\n"), "x y");
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space(""), "");
}

}  // namespace
}  // namespace qv

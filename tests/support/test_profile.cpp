/*
 * Gives each test a fresh temporary folder as LOCALAPPDATA through a gtest listener that is
 * appended before main runs. At each test's start the listener saves HOME, XDG_DATA_HOME and
 * LOCALAPPDATA, creates the folder and points LOCALAPPDATA at it. At the test's end it restores or
 * unsets the three variables and deletes the folder. The folder's path is kept in a function-local
 * static, which test_profile_base returns.
 */
#include "test_profile.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace qv::test {

namespace {

constexpr const char* VARS[] = {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"};

std::filesystem::path& current_base() {
  static std::filesystem::path base;
  return base;
}

class TestProfiles : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    for (std::size_t i = 0; i < std::size(VARS); ++i) {
      const char* v = ::getenv(VARS[i]);
      saved_[i] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    // mkdtemp overwrites the trailing XXXXXX in place, so the string's own buffer becomes the
    // created path.
    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-test-profile-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      ADD_FAILURE() << "no temporary profile folder";
      return;
    }
    current_base() = tmpl;
    ::setenv("LOCALAPPDATA", tmpl.c_str(), 1);
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    for (std::size_t i = 0; i < std::size(VARS); ++i) {
      if (saved_[i]) {
        ::setenv(VARS[i], saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(VARS[i]);
      }
    }
    std::error_code ec;
    // An empty base means mkdtemp failed at the start, so nothing is removed; removal errors go
    // into ec and are ignored.
    if (!current_base().empty()) std::filesystem::remove_all(current_base(), ec);
    current_base().clear();
  }

  std::optional<std::string> saved_[std::size(VARS)];
};

// Registered before main runs, so that no test starts without it.
const bool REGISTERED = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TestProfiles);
  return true;
}();

}  // namespace

const std::filesystem::path& test_profile_base() { return current_base(); }

}  // namespace qv::test

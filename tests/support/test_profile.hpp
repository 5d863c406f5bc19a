// Every test of the binary runs with LOCALAPPDATA at an empty folder of its
// own, so that no test reads or writes the player's real nickname. HOME,
// XDG_DATA_HOME and LOCALAPPDATA are put back as they were after each test,
// whatever the test did to them.
#pragma once

#include <filesystem>

namespace qv::test {

// The current test's folder (LOCALAPPDATA when the test began); removed after the test.
const std::filesystem::path& test_profile_base();

}  // namespace qv::test

#include <gtest/gtest.h>

#include "platform/fatal.hpp"

namespace qv {
namespace {

TEST(Fatal, OneLineOnStderrAndStatus101) {
  EXPECT_EXIT(fatal("Model Radiv Azidud tidak valid: baris 3: model terlalu besar"),
              ::testing::ExitedWithCode(101),
              "^Model Radiv Azidud tidak valid: baris 3: model terlalu besar\n$");
  // A message with line breaks still makes one line.
  EXPECT_EXIT(fatal("a\nb"), ::testing::ExitedWithCode(101), "^a b\n$");
}

}  // namespace
}  // namespace qv

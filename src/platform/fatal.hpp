#pragma once

#include <string_view>

namespace qv {

// Writes one line holding the message to stderr and ends the process with 101.
[[noreturn]] void fatal(std::string_view message);

}  // namespace qv

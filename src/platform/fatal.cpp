#include "platform/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qv {

void fatal(std::string_view message) {
  std::string line(message);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // No destructors: other threads may still hold game objects.
  std::_Exit(101);
}

}  // namespace qv

// What this process holds right now, read from /proc: its threads, and the
// memory it has resident.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace qv::test {

inline int thread_count() {
  int n = 0;
  for (auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)task;
    ++n;
  }
  return n;
}

inline long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 12, '\n');
  }
  return value;
}

}  // namespace qv::test

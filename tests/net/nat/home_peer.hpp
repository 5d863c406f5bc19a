// One player's session in a process of its own inside a namespace of the
// test's (peer.cpp), and the scripts that build those namespaces.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.hpp"

namespace qv::test {

class HomePeer {
 public:
  // `stun`: the STUN URL its connections use, "" for none.
  HomePeer(const std::string& home, bool host, const std::string& stun,
           std::vector<std::string> extra = {})
      : process_(argv(home, host, stun, std::move(extra))) {}

  void say(const std::string& line) { ASSERT_TRUE(process_.write_line(line)); }

  // The next line that starts with one of `words`: that word and the rest
  // of the line. Every line read is kept in `seen`.
  std::optional<std::pair<std::string, std::string>> await_any(
      const std::vector<std::string>& words, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = process_.await_line(std::chrono::milliseconds(10));
      if (!line) continue;
      seen.push_back(*line);
      for (const std::string& word : words) {
        if (line->rfind(word + " ", 0) == 0) return std::pair{word, line->substr(word.size() + 1)};
        if (*line == word) return std::pair{word, std::string()};
      }
    }
    return std::nullopt;
  }
  // The rest of the next line that starts with `word`.
  std::optional<std::string> await(const std::string& word, std::chrono::milliseconds limit) {
    auto got = await_any({word}, limit);
    if (!got) return std::nullopt;
    return got->second;
  }
  // The next line it has already printed, if any, kept in `seen` too.
  std::optional<std::string> next_line() {
    auto line = process_.next_line();
    if (line) seen.push_back(*line);
    return line;
  }

  std::vector<std::string> seen;

 private:
  static std::vector<std::string> argv(const std::string& home, bool host, const std::string& stun,
                                       std::vector<std::string> extra) {
    std::vector<std::string> a{"/usr/bin/env", "ip", "netns", "exec", home, QV_NET_PEER};
    a.push_back(host ? "host" : "guest");
    a.push_back(stun);
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  ChildProcess process_;
};

inline std::string seen_lines(const HomePeer& p) {
  std::string out;
  for (auto& l : p.seen) out += "  " + l.substr(0, 120) + "\n";
  return out;
}

// Runs a shell command; its output goes into the failure. Callers assert
// on it: a test must not go on without its network.
inline ::testing::AssertionResult run_script(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return ::testing::AssertionFailure() << "cannot run " << command;
  std::string output;
  std::array<char, 512> chunk{};
  while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) output += chunk.data();
  const int status = pclose(pipe);
  if (status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << command << " failed (status " << status << "):\n"
                                       << output;
}

}  // namespace qv::test

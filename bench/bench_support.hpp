// What the room benchmarks share: a network namespace of their own that
// holds only loopback, and the process's own figures.
#pragma once

#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace qv::bench {

// True when no interface but loopback is up: nothing sent can leave.
inline bool only_loopback_up() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool only_lo = true;
  for (ifaddrs* a = list; a; a = a->ifa_next)
    if ((a->ifa_flags & IFF_UP) && !(a->ifa_flags & IFF_LOOPBACK)) only_lo = false;
  freeifaddrs(list);
  return only_lo;
}

inline bool write_text(const char* path, const std::string& text) {
  std::ofstream f(path);
  f << text;
  return static_cast<bool>(f.flush());
}

inline bool bring_loopback_up() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq r{};
  std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &r) == 0;
  if (ok) {
    r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP);
    ok = ioctl(fd, SIOCSIFFLAGS, &r) == 0;
  }
  close(fd);
  return ok;
}

enum class Isolation { AlreadyInside, Entered, None, Broken };

// Must run before any thread starts: a user namespace can only be entered
// by a single-threaded process.
inline Isolation enter_loopback_namespace() {
  if (only_loopback_up()) return Isolation::AlreadyInside;
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (unshare(CLONE_NEWNET) != 0) {
    // Without privileges: a user namespace of our own owns the new one.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return Isolation::None;
    write_text("/proc/self/setgroups", "deny");
    write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  // Inside a fresh namespace; without loopback nothing could connect.
  if (!bring_loopback_up() || !only_loopback_up()) return Isolation::Broken;
  return Isolation::Entered;
}

// ---- process figures --------------------------------------------------------

struct ProcessFigures {
  long rss_kib = 0;
  long peak_kib = 0;
  long threads = 0;
};

inline ProcessFigures read_process_figures() {
  ProcessFigures f;
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") in >> f.rss_kib;
    if (key == "VmHWM:") in >> f.peak_kib;
    if (key == "Threads:") in >> f.threads;
    in.ignore(1 << 12, '\n');
  }
  return f;
}

inline std::string describe(const ProcessFigures& f) {
  char line[128];
  std::snprintf(line, sizeof line, "rss %.1f MiB, %ld threads", f.rss_kib / 1024.0, f.threads);
  return line;
}

}  // namespace qv::bench

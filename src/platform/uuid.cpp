/*
 * Makes random version-4 UUIDs from the kernel's getrandom and formats them as lowercase hex split
 * by hyphens.
 */
#include "platform/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/fatal.hpp"

namespace qv {

Uuid uuid_new_random() {
  Uuid u;
  std::size_t got = 0;
  // getrandom may fill fewer bytes than asked or be interrupted, so the loop runs until every byte
  // is filled and retries on EINTR.
  while (got < u.bytes.size()) {
    const ssize_t n = getrandom(u.bytes.data() + got, u.bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal(std::string("getrandom: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);  // version 4
  u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return u;
}

std::string uuid_to_text(const Uuid& u) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (std::size_t i = 0; i < u.bytes.size(); ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, and each byte becomes two hex digits, high nibble
    // first.
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += HEX[u.bytes[i] >> 4];
    s += HEX[u.bytes[i] & 0x0F];
  }
  return s;
}

}  // namespace qv

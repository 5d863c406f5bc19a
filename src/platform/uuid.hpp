#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qv {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
};

// A version-4 UUID from the operating system's random source (getrandom).
Uuid uuid_new_random();
// 36 lower-case characters: 8-4-4-4-12 hexadecimal digits.
std::string uuid_to_text(const Uuid& uuid);

}  // namespace qv

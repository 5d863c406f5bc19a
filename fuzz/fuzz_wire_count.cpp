// What the far peer sends, as the close's probes read it: any bytes are read
// without a crash, and no count exceeds what the bytes could hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/webrtc/wire_count.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto resets = qv::detail::count_resets(data, size);
  // Each parameter takes at least four bytes, after a chunk header and the
  // common header.
  const std::size_t room = size > 16 ? (size - 16) / 4 : 0;
  if (resets.asks + resets.answers > room) std::abort();
  if (qv::detail::count_records(data, size) > size / 13) std::abort();
  return 0;
}

#include "network/offer_rules.hpp"

#include <charconv>
#include <cstdint>

#include "network/channel_handlers.hpp"

namespace qv {

namespace {
constexpr std::string_view MAX_SIZE = "a=max-message-size:";
}  // namespace

std::optional<std::string> offer_fault(std::string_view sdp) {
  while (!sdp.empty()) {
    const auto end = sdp.find('\n');
    std::string_view line = sdp.substr(0, end);
    sdp = end == std::string_view::npos ? std::string_view{} : sdp.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with(MAX_SIZE)) continue;
    const std::string_view value = line.substr(MAX_SIZE.size());
    // Plain digits only: webrtcbin would read "1x" as 1 and "-1" as huge.
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
      return "a=max-message-size bukan bilangan";
    std::uint64_t size = 0;
    const auto read = std::from_chars(value.data(), value.data() + value.size(), size);
    if (read.ec == std::errc::result_out_of_range) continue;  // larger than any message
    if (size != 0 && size < MAX_MESSAGE_BYTES)
      return "a=max-message-size:" + std::to_string(size) + " di bawah " +
             std::to_string(MAX_MESSAGE_BYTES) + " byte, pesan permainan terbesar";
  }
  return std::nullopt;
}

}  // namespace qv

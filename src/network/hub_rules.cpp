#include "network/hub_rules.hpp"

#include <charconv>
#include <cstdint>

#include "network/channel_map.hpp"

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

bool speaks_for_another_player(const JsonValue& value, std::string_view peer_key,
                               std::string_view display_name) {
  const JsonValue* type = json_object_get(value, "type");
  const auto kind = type ? json_as_str(*type) : std::nullopt;
  if (!kind) return false;
  // An id that is there at all must be the channel's own, whatever its kind.
  auto other_id = [peer_key](const JsonValue* id) {
    if (id == nullptr) return false;
    const auto text = json_as_str(*id);
    return !text || *text != peer_key;
  };
  if (*kind == "player_state") {
    const JsonValue* player = json_object_get(value, "player");
    if (player == nullptr) return false;
    const JsonValue* id = json_object_get(*player, "id");
    // Receivers drop a state without an id, whatever name it carries.
    if (id == nullptr) return false;
    if (other_id(id)) return true;
    const JsonValue* name = json_object_get(*player, "name");
    const auto shown = name ? json_as_str(*name) : std::nullopt;
    return shown && *shown != display_name;
  }
  if (*kind == "damage") {
    // Receivers take health off for a hit that credits nobody, so an honest
    // guest always names itself.
    const JsonValue* attacker = json_object_get(value, "attackerId");
    return attacker == nullptr || other_id(attacker);
  }
  if (*kind == "chat") {
    // Receivers show a line without a text name as "Player", which is what a
    // guest of that nickname sends: an honest guest always sends its own.
    const JsonValue* username = json_object_get(value, "username");
    const auto name = username ? json_as_str(*username) : std::nullopt;
    return !name || *name != display_name;
  }
  return false;
}

}  // namespace qv

// The hub's relay, and when it lets a guest go. Every message a guest sends
// goes on to every other guest (broadcast_message): a guest whose link is too
// slow to take what the room sends is let go there. A guest that sends far
// more than play needs is let go before its flood is read (intake_admits), or
// before the copies the hub would send on for it fill the hub's uplink
// (relay_admits), against the budgets in send_budget.hpp.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "network/channel_map.hpp"
#include "network/send_budget.hpp"
#include "platform/json.hpp"
#include "platform/webrtc.hpp"

namespace qv {

// What a channel may owe its peer. The bytes waiting to go out are what its
// queue costs the sender's memory: an honest room sends a guest some 20 kB a
// second, so this is a long stall, and at a flood's rate it still gives a
// busy machine's fast peer a moment. The wait is how far a player on a slow
// link may lag behind the others: a peer that keeps acknowledging yet falls
// ever further behind is let go at either bound.
inline constexpr std::size_t MAX_QUEUED_BYTES = 1024 * 1024;
inline constexpr std::chrono::milliseconds MAX_QUEUED_WAIT{4000};
// A line that was dark for a while owes everything sent meanwhile when it
// comes back, and an ordinary link drains that in well under a second. So
// lag counts only once acknowledgements have flowed this long; a line that
// stays dark is let go by its transport instead, once consent lapses.
inline constexpr std::chrono::milliseconds LAG_JUDGED_AFTER{3000};

// Whether a peer that keeps acknowledging still falls too far behind.
bool lags_too_far(const SendLag& lag);

// What a hub keeps of one guest's channel while reading it: a guest whose
// messages, or the copies sent on for it, run past their budget is let go,
// and what it sent after that is dropped unread.
struct ChannelIntake {
  std::weak_ptr<RTCDataChannel> channel;
  SendBudget budget;
  SendBudget relayed{GUEST_RELAY_BUDGET};
  bool let_go = false;
};

// Whether a hub reads a guest's message of `bytes`. One past the budget
// closes the guest's channel and tells the game; from then on none is read.
bool intake_admits(ChannelIntake& intake, std::size_t bytes, const EventSender& events);

// Whether a hub passes on a guest's message, `bytes` as written again, to
// `copies` other guests. Past the relay budget the guest is let go as by
// intake_admits, and the message is neither shown nor passed on.
bool relay_admits(ChannelIntake& intake, std::size_t bytes, std::size_t copies,
                  const EventSender& events);

// How many channels broadcast_message would send to when it leaves out
// `excluded`: the open ones.
std::size_t relay_copies(const ChannelMap& channels, const std::string& excluded);

// Writes the value once as compact JSON and sends it to every open channel
// but the excluded one. A channel that would have more than
// MAX_QUEUED_BYTES waiting to go out, or whose peer lags too far behind
// (lags_too_far), is closed instead, and so
// is one whose send fails; the others still get the value. The result holds
// each fault's text once, empty when nothing went wrong. The value must
// outlive the wait.
asio::awaitable<std::vector<std::string>> broadcast_message(ChannelMap channels,
                                                            std::optional<std::string> excluded,
                                                            const JsonValue& value);

}  // namespace qv

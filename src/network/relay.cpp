#include "network/relay.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

namespace qv {

namespace {
constexpr std::string_view TOO_SLOW =
    "Koneksi P2P dengan seorang pemain ditutup: data untuknya menumpuk melebihi batas "
    "(jaringannya terlalu lambat).";
constexpr std::string_view FLOODS =
    "Koneksi P2P dengan seorang pemain ditutup: ia mengirim data jauh melebihi batas permainan "
    "(membanjiri room).";

// Each cause once, however many channels it let go.
void add_fault(std::vector<std::string>& faults, std::string text) {
  if (std::find(faults.begin(), faults.end(), text) == faults.end())
    faults.push_back(std::move(text));
}

void let_go_as_flooding(ChannelIntake& intake, const EventSender& events) {
  intake.let_go = true;
  if (auto channel = intake.channel.lock()) channel->close();
  send_event(events, ev::Status{std::string(FLOODS)});
}
}  // namespace

bool lags_too_far(const SendLag& lag) {
  return lag.oldest > MAX_QUEUED_WAIT && lag.flowing >= LAG_JUDGED_AFTER;
}

bool intake_admits(ChannelIntake& intake, std::size_t bytes, const EventSender& events) {
  // What it sent after it was let go is still on its way: none of it counts.
  if (intake.let_go) return false;
  if (intake.budget.take(SendBudget::Clock::now(), bytes)) return true;
  let_go_as_flooding(intake, events);
  return false;
}

bool relay_admits(ChannelIntake& intake, std::size_t bytes, std::size_t copies,
                  const EventSender& events) {
  if (intake.let_go) return false;
  if (intake.relayed.take(SendBudget::Clock::now(), bytes, copies)) return true;
  let_go_as_flooding(intake, events);
  return false;
}

std::size_t relay_copies(const ChannelMap& channels, const std::string& excluded) {
  auto table = sync_mutex_lock(*channels);
  if (!table) return 0;
  std::size_t copies = 0;
  for (const auto& [key, channel] : **table)
    copies += key != excluded && channel && channel->ready_state() == RTCDataChannelState::Open;
  return copies;
}

asio::awaitable<std::vector<std::string>> broadcast_message(ChannelMap channels,
                                                            std::optional<std::string> excluded,
                                                            const JsonValue& value) {
  std::vector<std::shared_ptr<RTCDataChannel>> targets;
  {
    auto table = sync_mutex_lock(*channels);
    if (!table) co_return std::vector<std::string>{std::string(CHANNEL_LOCK_BROKEN)};
    for (const auto& [key, channel] : **table) {
      if (excluded && key == *excluded) continue;
      if (channel && channel->ready_state() == RTCDataChannelState::Open)
        targets.push_back(channel);
    }
  }
  std::string text = json_write_compact(value);
  if (text.size() > MAX_MESSAGE_BYTES)
    co_return std::vector<std::string>{"Pesan P2P melebihi batas ukuran."};
  std::vector<std::string> faults;
  for (const auto& channel : targets) {
    // Its peer takes less than the room sends, as browsers close a channel
    // whose send queue is full: closing stops the queue growing, and the
    // peer hears the close once what is queued has reached it.
    if (channel->buffered_amount() + text.size() > MAX_QUEUED_BYTES ||
        lags_too_far(channel->send_lag())) {
      channel->close();
      add_fault(faults, std::string(TOO_SLOW));
      continue;
    }
    // A channel that refuses what the room sends would miss the game from
    // here on: it goes, and the others are still served.
    auto sent = channel->send_text(text);
    if (!sent) {
      channel->close();
      add_fault(faults, with_rtc_error("Gagal mengirim data P2P: ", sent.error()));
    }
  }
  co_return faults;
}

}  // namespace qv

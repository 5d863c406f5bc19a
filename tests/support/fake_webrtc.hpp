// Stand-ins for the WebRTC layer: channels, connections and a factory whose
// every step can be made to fail, wait or never finish. Nothing touches
// GStreamer or a socket; everything runs on the test's own run time.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/webrtc.hpp"

namespace qv::test {

// A channel that records what is sent on it. Sends fail when it is not open
// or when `fail_send` holds a text.
struct FakeChannel : RTCDataChannel {
  RTCDataChannelState state = RTCDataChannelState::Open;
  std::string name = "quelvar-p2p";
  // What waits to go out, as a peer that does not keep up leaves it.
  std::size_t buffered = 0;
  std::chrono::milliseconds waited{0};
  // How long its acknowledgements have come without a pause: a peer on a
  // slow link keeps acknowledging.
  std::chrono::milliseconds flowing{std::chrono::hours(1)};
  std::optional<std::string> fail_send;
  std::vector<std::string> sent;
  // Shared by several channels to see the order of their sends.
  std::shared_ptr<std::vector<const FakeChannel*>> send_order;
  OpenHandler onopen;
  MessageHandler onmessage;
  CloseHandler onclose;

  explicit FakeChannel(RTCDataChannelState s = RTCDataChannelState::Open) : state(s) {}

  std::string label() const override { return name; }
  RTCDataChannelState ready_state() const override { return state; }
  std::size_t buffered_amount() const override { return buffered; }
  SendLag send_lag() const override { return {waited, flowing}; }
  void set_onopen(OpenHandler h) override { onopen = std::move(h); }
  void set_onmessage(MessageHandler h) override { onmessage = std::move(h); }
  void set_onclose(CloseHandler h) override { onclose = std::move(h); }
  Result<Unit> send_text(std::string_view text) override {
    if (send_order) send_order->push_back(this);
    if (fail_send) return Err{*fail_send};
    if (state != RTCDataChannelState::Open) return Err{"not open"};
    sent.emplace_back(text);
    return Unit{};
  }
  Result<Unit> send_binary(std::string_view bytes) override { return send_text(bytes); }
  void close() override { state = RTCDataChannelState::Closed; }

  // Handlers often hold their own channel; the real layer lets go of them
  // once the channel has closed.
  void drop_handlers() {
    onopen = nullptr;
    onmessage = nullptr;
    onclose = nullptr;
  }
  // The far side closed it: the close handler runs, then every handler goes.
  void closed_by_peer() {
    state = RTCDataChannelState::Closed;
    if (auto h = onclose) h();
    drop_handlers();
  }
};

// How a connection's steps go. An empty `fail_*` succeeds.
struct FakeScript {
  std::optional<std::string> fail_channel, fail_offer, fail_answer, fail_local, fail_remote;
  // Each step's result comes this much later.
  std::chrono::milliseconds offer_delay{0}, local_delay{0};
  // After the local description is applied: when gathering completes (none:
  // never), and when the thread is held up for `stall_for`, as on a busy
  // machine, so that timers due meanwhile all come due together.
  std::optional<std::chrono::milliseconds> gather_after = std::chrono::milliseconds{0};
  std::optional<std::chrono::milliseconds> stall_at;
  std::chrono::milliseconds stall_for{0};
  bool local_description_missing = false;
  // The outcome of each remote description in turn ("" applies it, a text
  // fails with it); once they run out, `fail_remote` decides.
  std::vector<std::string> remote_outcomes;
  // Appended to the SDP of every description made.
  std::string sdp_extra;
  // How long a close takes, as one to a peer that does not answer.
  std::chrono::milliseconds close_delay{0};
};

// What a connection went through; outlives the connection.
struct FakeLog {
  std::size_t remote_descriptions = 0;
  bool local_applied = false;
  bool closing = false;  // its close has begun
  bool closed = false;
  bool released = false;
  std::shared_ptr<FakeChannel> channel;  // the one it made
  // What the connection reports until it is closed.
  RTCPeerConnectionState state = RTCPeerConnectionState::New;
  RTCIceConnectionState ice_state = RTCIceConnectionState::New;
};

struct FakeConnection : RTCPeerConnection {
  asio::io_context& io;
  FakeScript script;
  std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
  std::function<void(std::shared_ptr<RTCDataChannel>)> ondatachannel;
  std::optional<RTCSessionDescription> local, remote;
  RtcGatheringSignal gathered;
  // Runs once the local description is applied, and once its close is done.
  std::function<void()> on_local_applied, on_closed;

  FakeConnection(asio::io_context& io, FakeScript s)
      : io(io), script(std::move(s)), gathered(RtcGatheringSignal::unfired(io)) {}
  ~FakeConnection() override { log->released = true; }

  asio::awaitable<void> pause(std::chrono::milliseconds d) {
    if (d.count() == 0) co_return;
    asio::steady_timer t(io, d);
    co_await t.async_wait(asio::use_awaitable);
  }
  RTCSessionDescription made(RTCSdpType type) {
    return {type, "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n" + script.sdp_extra};
  }

  asio::awaitable<Result<RTCSessionDescription>> create_offer() override {
    co_await pause(script.offer_delay);
    if (script.fail_offer) co_return Err{*script.fail_offer};
    co_return made(RTCSdpType::Offer);
  }
  asio::awaitable<Result<RTCSessionDescription>> create_answer() override {
    if (script.fail_answer) co_return Err{*script.fail_answer};
    co_return made(RTCSdpType::Answer);
  }
  asio::awaitable<Result<Unit>> set_local_description(RTCSessionDescription d) override {
    co_await pause(script.local_delay);
    if (script.fail_local) co_return Err{*script.fail_local};
    d.sdp += "a=candidate:1 1 UDP 1 127.0.0.1 9 typ host\r\n";
    local = std::move(d);
    log->local_applied = true;
    if (script.stall_at) {
      auto timer = std::make_shared<asio::steady_timer>(io, *script.stall_at);
      timer->async_wait(
          [timer, d = script.stall_for](std::error_code) { std::this_thread::sleep_for(d); });
    }
    if (script.gather_after) {
      auto timer = std::make_shared<asio::steady_timer>(io, *script.gather_after);
      timer->async_wait([timer, signal = gathered](std::error_code) mutable { signal.fire(); });
    }
    if (on_local_applied) on_local_applied();
    co_return Unit{};
  }
  asio::awaitable<Result<Unit>> set_remote_description(RTCSessionDescription d) override {
    const std::size_t turn = log->remote_descriptions++;
    if (turn < script.remote_outcomes.size()) {
      if (!script.remote_outcomes[turn].empty()) co_return Err{script.remote_outcomes[turn]};
    } else if (script.fail_remote) {
      co_return Err{*script.fail_remote};
    }
    remote = std::move(d);
    co_return Unit{};
  }
  std::optional<RTCSessionDescription> local_description() const override {
    if (script.local_description_missing) return std::nullopt;
    return local;
  }
  std::optional<RTCSessionDescription> remote_description() const override { return remote; }
  Result<std::shared_ptr<RTCDataChannel>> create_data_channel(std::string_view label) override {
    if (script.fail_channel) return Err{*script.fail_channel};
    log->channel = std::make_shared<FakeChannel>(RTCDataChannelState::Connecting);
    log->channel->name = label;
    return std::shared_ptr<RTCDataChannel>(log->channel);
  }
  void set_ondatachannel(std::function<void(std::shared_ptr<RTCDataChannel>)> h) override {
    ondatachannel = std::move(h);
  }
  RtcGatheringSignal gathering_complete_signal() override { return gathered; }
  RTCIceGatheringState ice_gathering_state() const override {
    return gathered.fired() ? RTCIceGatheringState::Complete : RTCIceGatheringState::New;
  }
  RTCPeerConnectionState connection_state() const override {
    return log->closed ? RTCPeerConnectionState::Closed : log->state;
  }
  RTCIceConnectionState ice_connection_state() const override {
    return log->closed ? RTCIceConnectionState::Closed : log->ice_state;
  }
  asio::awaitable<Result<Unit>> close() override {
    log->closing = true;
    co_await pause(script.close_delay);
    log->closed = true;
    if (on_closed) on_closed();
    co_return Unit{};
  }
};

// Makes connections that follow `script` (or fails with `fail_connection`)
// and keeps the log of each, in the order they were made.
struct FakeFactory : RtcFactory {
  FakeScript script;
  std::optional<std::string> fail_connection;
  std::vector<std::shared_ptr<FakeLog>> made;
  std::vector<RTCConfiguration> configurations;
  // Runs on each new connection before it is handed out.
  std::function<void(FakeConnection&)> prepare;

  FakeFactory() = default;
  ~FakeFactory() override {
    for (auto& log : made)
      if (log->channel) log->channel->drop_handlers();
  }

  asio::awaitable<Result<std::shared_ptr<RTCPeerConnection>>> new_peer_connection(
      RTCConfiguration configuration, asio::io_context& io) override {
    configurations.push_back(std::move(configuration));
    if (fail_connection) co_return Err{*fail_connection};
    auto c = std::make_shared<FakeConnection>(io, script);
    made.push_back(c->log);
    if (prepare) prepare(*c);
    co_return std::shared_ptr<RTCPeerConnection>(std::move(c));
  }
};

}  // namespace qv::test

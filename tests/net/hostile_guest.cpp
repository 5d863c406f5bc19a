// A guest that does what the game never does, for the tests of what a hub
// must withstand: it speaks the WebRTC layer directly, in a process of its
// own so that its threads and memory are not the hub's. Lines on stdin and
// stdout:
//   argv: its peer id and name          out: its room code
//   in: the hub's answer code           out: "open" once its channel is open
//   in: "channels N LABEL"              opens N more channels, announced in band
//   in: "negotiated"                    sends one message on each pre-negotiated
//                                       channel once it is open; out: "negotiated SENT"
//   in: "close"                         out: "closed N" once every extra channel that
//                                       opened is closed (N: those it closed itself)
//   in: "send TEXT"                     sends TEXT on its own channel
//                                       out: "message TEXT" for each message on it
//                                       out: "lost" when its own channel closes
//   in: "quiet"                         from now on counts the messages on its
//                                       own channel instead of writing them out
//   in: "stats"                         out: "stats COUNT LARGEST_LAG_MS STATES", the
//                                       lag read from a "t=MS " mark in a message,
//                                       STATES the player states among them
//   in: "flood SECONDS RATE SIZE [BURST]"
//                                       sends BURST chat lines at once (none by
//                                       default), then RATE a second, under its own
//                                       name, each SIZE bytes with a "t=MS " mark,
//                                       for SECONDS, whatever its channel has
//                                       queued; out: "flooded N"
//   in: "exit"                          closes its connection and exits 0
// An optional third argument is the one address its candidates come from
// (127.0.0.1 by default), so that a link to it can be shaped. A fourth,
// "N:FIRST", makes N pre-negotiated channels on streams FIRST.. before the
// offer (no open request, as a browser's negotiated: true; webrtcbin takes
// them only before its SCTP transport is set up).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "network/connection_code.hpp"
#include "platform/webrtc.hpp"
#include "support/signal_code.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

struct Extra {
  std::shared_ptr<qv::RTCDataChannel> channel;
  bool opened = false;
  bool closed = false;
};

class Guest {
 public:
  explicit Guest(asio::io_context& io) : io_(io) {}

  void take_line(std::string line) {
    lines_.push_back(std::move(line));
    wake_.cancel();
  }
  void input_ended() {
    ended_ = true;
    wake_.cancel();
  }

  asio::awaitable<int> run(std::string peer_id, std::string name, std::string address,
                           std::size_t negotiated, std::uint16_t first) {
    name_ = name;
    auto options = qv::rtc_loopback_options();
    options.local_addresses = {address};
    auto factory = qv::rtc_factory_new(options);
    auto made = co_await factory->new_peer_connection({}, io_);
    if (!made) co_return fail("no connection: " + made.error());
    connection_ = made.value();
    auto channel = connection_->create_data_channel("quelvar-p2p");
    if (!channel) co_return fail("no channel");
    own_ = channel.value();
    own_->set_onopen([] { say("open"); });
    own_->set_onmessage([this](qv::RtcMessage m) -> asio::awaitable<void> {
      if (quiet_)
        count(m.data);
      else
        say("message " + m.data);
      co_return;
    });
    own_->set_onclose([] { say("lost"); });
    for (std::size_t i = 0; i < negotiated; ++i) {
      auto made =
          connection_->create_negotiated_channel("lain", static_cast<std::uint16_t>(first + i));
      if (!made) co_return fail("no pre-negotiated channel");
      negotiated_.push_back(keep(made.value()));
    }
    extras_.clear();  // counted apart

    auto offer = co_await connection_->create_offer();
    if (!offer) co_return fail("no offer");
    auto signal = connection_->gathering_complete_signal();
    if (!co_await connection_->set_local_description(offer.value())) co_return fail("no local");
    co_await signal.wait();
    auto local = connection_->local_description();
    if (!local) co_return fail("no local description");
    auto text = qv::encode_connection_code(
        qv::test::signal_code("offer", std::move(peer_id), std::move(name), 0, std::move(*local)));
    if (!text) co_return fail("no code");
    say(text.value());

    for (;;) {
      auto line = co_await next_line();
      if (!line || *line == "exit") break;
      std::istringstream words(*line);
      std::string verb;
      words >> verb;
      if (verb == "channels") {
        std::size_t n = 0;
        std::string label;
        words >> n >> label;
        open_channels(n, label);
      } else if (verb == "negotiated") {
        co_await send_on_negotiated();
      } else if (verb == "close") {
        co_await close_channels();
      } else if (verb == "quiet") {
        quiet_ = true;
      } else if (verb == "stats") {
        say("stats " + std::to_string(received_) + " " + std::to_string(largest_lag_ms_) + " " +
            std::to_string(states_));
      } else if (verb == "flood") {
        int seconds = 0, rate = 0;
        std::size_t size = 0;
        long burst = 0;
        words >> seconds >> rate >> size >> burst;
        co_await flood(seconds, rate, size, burst);
      } else if (verb == "send") {
        (void)own_->send_text(line->substr(5));
      } else {
        auto answer = qv::decode_connection_code(*line);
        if (!answer) co_return fail("bad answer: " + answer.error());
        if (!co_await connection_->set_remote_description(answer.value().description))
          co_return fail("answer refused");
      }
    }
    (void)co_await connection_->close();
    co_return 0;
  }

 private:
  int fail(const std::string& why) {
    say("error " + why);
    return 1;
  }

  asio::awaitable<std::optional<std::string>> next_line() {
    while (lines_.empty() && !ended_) {
      wake_.expires_at(Clock::time_point::max());
      std::error_code ec;
      co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    if (lines_.empty()) co_return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    co_return line;
  }

  asio::awaitable<void> pause(std::chrono::milliseconds d) {
    asio::steady_timer t(io_, d);
    co_await t.async_wait(asio::use_awaitable);
  }

  // Waits, at most `limit`, until `done` holds.
  template <class Cond>
  asio::awaitable<void> wait_for(Cond done, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (!done() && Clock::now() < deadline) co_await pause(2ms);
  }

  static long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
  }

  void count(const std::string& text) {
    ++received_;
    if (text.find("\"type\":\"player_state\"") != std::string::npos) ++states_;
    auto at = text.find("t=");
    if (at == std::string::npos) return;
    const long long sent = std::atoll(text.c_str() + at + 2);
    largest_lag_ms_ = std::max(largest_lag_ms_, now_ms() - sent);
  }

  // Chat lines on a schedule counted from the start, sent every 10 ms: a
  // pause of the process is made up for at once, so over any stretch from
  // the start it sends the burst and RATE a second, never more.
  asio::awaitable<void> flood(int seconds, int rate, std::size_t size, long burst) {
    const std::string tail = "\",\"type\":\"chat\",\"username\":\"" + name_ + "\"}";
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    long due = 0, sent = 0;
    while (Clock::now() < end && own_->ready_state() == qv::RTCDataChannelState::Open) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      for (const long until = burst + static_cast<long>(elapsed * rate); due < until; ++due) {
        std::string text = "{\"text\":\"t=" + std::to_string(now_ms()) + " ";
        text.append(size > text.size() + tail.size() ? size - text.size() - tail.size() : 1, 'x');
        text += tail;
        if (own_->send_text(text)) ++sent;
      }
      co_await pause(10ms);
    }
    say("flooded " + std::to_string(sent));
  }

  std::shared_ptr<Extra> keep(std::shared_ptr<qv::RTCDataChannel> channel) {
    auto extra = std::make_shared<Extra>();
    extra->channel = std::move(channel);
    std::weak_ptr<Extra> w = extra;
    extra->channel->set_onopen([w] {
      if (auto e = w.lock()) e->opened = true;
    });
    extra->channel->set_onclose([w] {
      if (auto e = w.lock()) e->closed = true;
    });
    extras_.push_back(extra);
    return extra;
  }

  void open_channels(std::size_t n, const std::string& label) {
    for (std::size_t i = 0; i < n; ++i) {
      auto made = connection_->create_data_channel(label);
      if (!made) break;
      keep(made.value());
    }
  }

  asio::awaitable<void> send_on_negotiated() {
    auto all_open = [&] {
      for (auto& e : negotiated_)
        if (!e->opened && !e->closed) return false;
      return true;
    };
    co_await wait_for(all_open, 20s);
    std::size_t sent = 0;
    for (auto& e : negotiated_)
      sent += static_cast<bool>(e->channel->send_text("{\"type\":\"ping\"}"));
    say("negotiated " + std::to_string(sent));
  }

  asio::awaitable<void> close_channels() {
    std::size_t closed_here = 0;
    for (auto& e : extras_) {
      if (e->closed) continue;
      e->channel->close();
      ++closed_here;
    }
    // One that never opened has nothing to close.
    auto all_closed = [&] {
      for (auto& e : extras_)
        if (e->opened && !e->closed) return false;
      return true;
    };
    co_await wait_for(all_closed, 20s);
    extras_.clear();
    say("closed " + std::to_string(closed_here));
  }

  asio::io_context& io_;
  std::deque<std::string> lines_;
  asio::steady_timer wake_{io_, Clock::time_point::max()};
  bool ended_ = false;
  std::shared_ptr<qv::RTCPeerConnection> connection_;
  std::shared_ptr<qv::RTCDataChannel> own_;
  std::vector<std::shared_ptr<Extra>> extras_, negotiated_;
  std::string name_;
  bool quiet_ = false;
  long received_ = 0;
  long states_ = 0;
  long long largest_lag_ms_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) return 2;
  const std::string address = argc >= 4 ? argv[3] : "127.0.0.1";
  std::size_t negotiated = 0;
  unsigned first = 0;
  if (argc == 5 && std::sscanf(argv[4], "%zu:%u", &negotiated, &first) != 2) return 2;
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  Guest guest(io);
  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) asio::post(io, [&guest, line] { guest.take_line(line); });
    asio::post(io, [&guest] { guest.input_ended(); });
  });
  reader.detach();
  int status = 1;
  asio::co_spawn(
      io, guest.run(argv[1], argv[2], address, negotiated, static_cast<std::uint16_t>(first)),
      [&](std::exception_ptr e, int s) {
        status = e ? 1 : s;
        guard.reset();
        io.stop();
      });
  io.run();
  // The connection's teardown has nothing to say to a hub under test.
  std::fflush(stdout);
  _exit(status);
}

// WebRTC peer connections and data channels, W3C-shaped, over GStreamer's
// webrtcbin. Every handler and every completion runs on the asio::io_context
// the connection was made with (the network thread), never on a GStreamer
// thread. Handles are shared and used on that thread only; the io_context
// must outlive every connection made on it.
#pragma once

// The game reaches WebRTC only through the network layer.
#ifdef QV_NO_WEBRTC_HEADERS
#error "WebRTC headers are the network layer's; the game uses network/net_session.hpp"
#endif

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/result.hpp"
#include "platform/webrtc_types.hpp"

namespace qv {

struct RTCIceServer {
  std::vector<std::string> urls;  // "stun:host:port"; only the first STUN URL is used
};

struct RTCConfiguration {
  std::vector<RTCIceServer> ice_servers;
};

// How a factory gathers candidates. The defaults are the game's; tests pin
// loopback so that nothing leaves the machine.
struct RtcFactoryOptions {
  // Host candidates only from these addresses; empty: every interface.
  std::vector<std::string> local_addresses;
  // Replaces every configured ICE server URL: "" gathers without STUN, a
  // "stun:127.0.0.1:port" URL points at a local port.
  std::optional<std::string> stun_url_override;
  // Tests only: every stream reset this side sends, or answers, waits this
  // long on its way out, as on a machine too busy to run the send threads.
  std::chrono::milliseconds reset_delay{0};
  // How long a connection that has not connected yet keeps waiting for the
  // far side's checks (RTC_ICE_PATIENCE unless a test shortens it).
  std::optional<std::chrono::milliseconds> ice_patience;
};

// A connection that has not connected yet keeps its routers' mappings
// towards the far side open this long, so that an answer pasted minutes
// after it was made still gets through; ICE failing before then is not
// final, since the far side may not have started its checks yet.
inline constexpr std::chrono::milliseconds RTC_ICE_PATIENCE{180000};
// What a connection made with `options` waits.
std::chrono::milliseconds rtc_ice_patience(const RtcFactoryOptions& options);

// The most a channel hands to the transport before the far side has
// acknowledged it; what is sent beyond waits in the channel, where a close
// can still drop it. SCTP would take a megabyte, seconds of a slow link.
inline constexpr std::size_t RTC_SEND_WINDOW = 128 * 1024;

// The longest a connection's close waits for the far side to confirm its
// channels' resets and for our answers to leave; it covers one lost reset
// and its retransmission (SCTP waits at least a second) on a busy machine.
inline constexpr std::chrono::milliseconds RTC_CLOSE_LIMIT{3000};

// Acknowledgements that stop this long while the far side owes some are a
// pause: its line went dark, or SCTP waits out a lost packet (a second at
// least), rather than a link that is merely slow.
inline constexpr std::chrono::milliseconds RTC_ACK_PAUSE{1000};

// How a channel's far side keeps up with what is sent to it.
struct SendLag {
  // How long the oldest byte not yet acknowledged, or still held back, has
  // waited; zero when none waits.
  std::chrono::milliseconds oldest{0};
  // How long acknowledgements have come without an RTC_ACK_PAUSE; zero
  // during one.
  std::chrono::milliseconds flowing{0};
};
// The most the program's end waits for its sessions' closes: those run side
// by side, each within RTC_CLOSE_LIMIT, and are then torn down.
inline constexpr std::chrono::milliseconds RTC_EXIT_LIMIT =
    RTC_CLOSE_LIMIT + std::chrono::seconds(1);

// Waits until no connection of this process that carried a channel is still
// up or closing, at most `limit`; true when none is left. Meant for the
// program's end: sessions dropped with the window close on their own thread.
bool rtc_wait_for_closes(std::chrono::milliseconds limit);

// 127.0.0.1 only, and the given STUN URL (none by default) in place of any
// configured one.
RtcFactoryOptions rtc_loopback_options(std::string stun_url = "");

// What rtc_factory_new() without arguments uses from now on in this process.
// Without a call it uses the game's defaults. The game reads no settings, so
// only tests call this.
void rtc_set_factory_defaults(RtcFactoryOptions options);

class RTCPeerConnection;
class RTCDataChannel;
class RtEvent;

namespace detail {
struct RtcFactoryState;
struct RtcPeerState;
struct RtcChannelState;
}  // namespace detail

// Shared by every connection of a session. Initialises GStreamer once per
// process (the first time costs a plugin scan). The connection, channel and
// factory operations are virtual so that tests can stand in for the network.
class RtcFactory {
 public:
  explicit RtcFactory(RtcFactoryOptions options);
  virtual ~RtcFactory();
  RtcFactory(const RtcFactory&) = delete;
  RtcFactory& operator=(const RtcFactory&) = delete;

  // Fails on a STUN URL it cannot read or when GStreamer cannot build the
  // connection. A STUN host name is looked up meanwhile (webrtc/stun_lookup.hpp);
  // gathering waits for it, and goes without STUN when it does not resolve.
  virtual asio::awaitable<Result<std::shared_ptr<RTCPeerConnection>>> new_peer_connection(
      RTCConfiguration configuration, asio::io_context& io);

 protected:
  // For stand-ins: no GStreamer.
  RtcFactory() = default;

 private:
  std::shared_ptr<detail::RtcFactoryState> s_;
};

std::shared_ptr<RtcFactory> rtc_factory_new();
std::shared_ptr<RtcFactory> rtc_factory_new(RtcFactoryOptions options);

// One-shot: fires when the connection's ICE gathering is complete (at once if
// it already is), or when the connection is torn down or released.
class RtcGatheringSignal {
 public:
  RtcGatheringSignal() = default;
  explicit RtcGatheringSignal(std::shared_ptr<RtEvent> s) : s_(std::move(s)) {}
  // One that only fire() fires: what stand-in connections hand out.
  static RtcGatheringSignal unfired(asio::io_context& io);

  bool fired() const;
  // Fires every copy; later calls do nothing.
  void fire();
  // Completes once fired; cancellable (per-operation cancellation).
  asio::awaitable<void> wait();

 private:
  std::shared_ptr<RtEvent> s_;
};

enum class RTCIceGatheringState { New, Gathering, Complete };
enum class RTCPeerConnectionState { New, Connecting, Connected, Disconnected, Failed, Closed };
enum class RTCIceConnectionState {
  New,
  Checking,
  Connected,
  Completed,
  Disconnected,
  Failed,
  Closed
};
enum class RTCDataChannelState { Connecting, Open, Closing, Closed };

// "connecting", "open", "closing", "closed".
std::string_view rtc_state_word(RTCDataChannelState state);

class RTCPeerConnection {
 public:
  explicit RTCPeerConnection(std::shared_ptr<detail::RtcPeerState> s);
  // Releasing the last handle without close() still tears down; open
  // channels are closed first as close() does, blocking this thread.
  virtual ~RTCPeerConnection();
  RTCPeerConnection(const RTCPeerConnection&) = delete;
  RTCPeerConnection& operator=(const RTCPeerConnection&) = delete;

  virtual asio::awaitable<Result<RTCSessionDescription>> create_offer();
  virtual asio::awaitable<Result<RTCSessionDescription>> create_answer();
  // Applying a local description starts candidate gathering; a STUN host
  // still being looked up is waited for first, at most the look-up's limit.
  virtual asio::awaitable<Result<Unit>> set_local_description(RTCSessionDescription description);
  virtual asio::awaitable<Result<Unit>> set_remote_description(RTCSessionDescription description);
  // With every candidate gathered so far.
  virtual std::optional<RTCSessionDescription> local_description() const;
  virtual std::optional<RTCSessionDescription> remote_description() const;

  // Ordered, reliable, announced in band.
  virtual Result<std::shared_ptr<RTCDataChannel>> create_data_channel(std::string_view label);
  // Pre-negotiated on stream `id` (the W3C negotiated: true): no open
  // request, open once the association is up. The game makes none; a
  // browser can, and the tests of what a hub withstands do.
  Result<std::shared_ptr<RTCDataChannel>> create_negotiated_channel(std::string_view label,
                                                                    std::uint16_t id);
  // Runs for each channel the remote side announces. Such a channel usually
  // arrives already open: its open handler still runs once, once set.
  virtual void set_ondatachannel(std::function<void(std::shared_ptr<RTCDataChannel>)> handler);

  virtual RtcGatheringSignal gathering_complete_signal();
  virtual RTCIceGatheringState ice_gathering_state() const;
  // Failed only once it is final: the DTLS handshake failed, ICE failed
  // after being connected, or ICE failed and RTC_ICE_PATIENCE has passed.
  virtual RTCPeerConnectionState connection_state() const;
  virtual RTCIceConnectionState ice_connection_state() const;

  // Closes the channels, waits until the far side has confirmed every
  // channel's reset and our answers to its resets have left (or the
  // transport is gone), at most RTC_CLOSE_LIMIT, then tears the connection
  // down. Later operations fail.
  virtual asio::awaitable<Result<Unit>> close();

 protected:
  // For stand-ins, which override every operation.
  RTCPeerConnection() = default;

 private:
  friend asio::awaitable<void> rtc_release_together(
      std::vector<std::shared_ptr<RTCPeerConnection>> connections);
  std::shared_ptr<detail::RtcPeerState> s_;
};

// Lets go of connections the way releasing each one would, but side by
// side: their channels close and what they owe the far side goes out within
// one RTC_CLOSE_LIMIT for all of them, then each is torn down. Connections
// held elsewhere too, and stand-ins, are only released.
asio::awaitable<void> rtc_release_together(
    std::vector<std::shared_ptr<RTCPeerConnection>> connections);

struct RtcMessage {
  bool binary = false;
  std::string data;
};

class RTCDataChannel {
 public:
  using OpenHandler = std::function<void()>;
  // The next message of this channel comes only after the handler's task
  // has finished.
  using MessageHandler = std::function<asio::awaitable<void>(RtcMessage)>;
  using CloseHandler = std::function<void()>;

  explicit RTCDataChannel(std::shared_ptr<detail::RtcChannelState> s);
  virtual ~RTCDataChannel();
  RTCDataChannel(const RTCDataChannel&) = delete;
  RTCDataChannel& operator=(const RTCDataChannel&) = delete;

  virtual std::string label() const;
  virtual RTCDataChannelState ready_state() const;
  // What the sends have taken and the transport not yet (the W3C
  // bufferedAmount): it grows while the far side takes less than is sent.
  // Past RTC_SEND_WINDOW unacknowledged bytes the channel holds messages
  // back and hands them on as the far side acknowledges.
  virtual std::size_t buffered_amount() const;
  // How far behind the far side is, also while SCTP holds what it owes in
  // flight, and whether its acknowledgements still come.
  virtual SendLag send_lag() const;

  // Runs once when the channel opens; set on a channel that is already open,
  // it runs right after the current work yields.
  virtual void set_onopen(OpenHandler handler);
  // Messages that arrive while no message handler is set are dropped.
  virtual void set_onmessage(MessageHandler handler);
  // Runs once when the channel closes, also when the transport dies (a peer
  // that vanished). Every handler is released after it.
  virtual void set_onclose(CloseHandler handler);

  // One text (or binary) message; fails unless the channel is open.
  virtual Result<Unit> send_text(std::string_view text);
  virtual Result<Unit> send_binary(std::string_view bytes);

  // What the channel still holds back is dropped; what the transport has
  // taken still goes out before the far side hears the close.
  virtual void close();

 protected:
  // For stand-ins, which override every operation.
  RTCDataChannel() = default;

 private:
  std::shared_ptr<detail::RtcChannelState> s_;
};

}  // namespace qv

// What a session may be started with besides its role and player id. The
// game always uses the defaults; tests pin ICE to loopback, shorten the
// gathering wait, stand in for WebRTC or make the run time fail.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "network/room_connection.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "platform/webrtc.hpp"

namespace qv {

struct NetworkOptions {
  // None: the factory's own defaults.
  std::optional<RtcFactoryOptions> rtc;
  // Set: the session's connections come from it instead (tests stand in for
  // the WebRTC layer), and `rtc` is not looked at.
  std::shared_ptr<RtcFactory> factory;
  std::chrono::steady_clock::duration gather_timeout = ICE_GATHER_TIMEOUT;
  // None: ANSWER_WAIT and CONNECT_LIMIT.
  std::optional<std::chrono::steady_clock::duration> answer_wait;
  std::optional<std::chrono::steady_clock::duration> connect_limit;
  // None: rt_new_single_thread.
  std::function<Result<std::unique_ptr<Runtime>>()> make_runtime;
};

}  // namespace qv

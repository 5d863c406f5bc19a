// The ICE and STUN settings every connection gets.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/webrtc.hpp"
#include "platform/webrtc/stun_lookup.hpp"

namespace qv::detail {

// The STUN server connections of this configuration use: the first URL of
// the configuration (every one must be readable), or the options' override.
Result<std::optional<StunTarget>> stun_target(const RTCConfiguration& configuration,
                                              const RtcFactoryOptions& options);

// Points `webrtc` and its agent at a STUN server given by numeric address.
void set_stun_server(GstElement* webrtc, const std::string& address, std::uint16_t port);

// Host addresses, no TCP, no UPnP, keep-alive checks, short STUN retries.
void configure_ice(GstElement* webrtc, const RtcFactoryOptions& options);

}  // namespace qv::detail

// How long a test waits for an event unless it says otherwise. Generous: on
// a loaded machine GStreamer's start, ICE and a child process's start take
// many times what they take on an idle one, and a wait that succeeds ends at
// once. A bound that is what a test proves is written out where it is.
#pragma once

#include <chrono>

namespace qv::test {

inline constexpr std::chrono::milliseconds EVENT_LIMIT{60'000};

}  // namespace qv::test

// The match's game logic: instant shots at the training targets and the other
// players, the round clock and the counters behind score and accuracy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "main/game_state.hpp"
#include "platform/types.hpp"

namespace qv {

struct RayHit {
  bool hit = false;
  float distance = 0;  // to where the ray enters; negative from inside; only with hit
};

// The ray against a sphere of the hit radius 0.6; direction of unit length.
RayHit ray_hits_sphere(Vec3 origin, Vec3 direction, Vec3 centre);

// The id of the remote player an online shot hits: the nearest within range,
// aimed 0.35 below the reported eye; none when nobody is in the line of fire.
// A player quiet at `now` (not heard from for REMOTE_PLAYER_QUIET) is not
// there for the shot: it goes on to whoever stands behind.
std::optional<std::string> player_in_line_of_fire(
    const std::unordered_map<std::string, RemotePlayer>& players, Vec3 origin, Vec3 direction,
    double now);

// One shot from the eye along `direction` at the game's clock `now`: counts
// it, starts the flash, and scores against the targets (offline) or the other
// players (online, sending the damage message).
void fire_shot(GameState& g, Vec3 direction, double now);

// Runs the round clock down by dt; at zero the round ends.
void run_round_clock(GameState& g, float dt);

// Hits per hundred shots, truncated; 0 before the first shot. The HUD and the
// results screen both show this one figure. All in 32 bits: hits x 100 wraps
// past 2^32, as it always has.
std::uint32_t accuracy(std::uint32_t hits, std::uint32_t shots);

}  // namespace qv

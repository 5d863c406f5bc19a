#include "main/firing.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <glm/geometric.hpp>
#include <limits>

#include "main/targets.hpp"
#include "network/game_messages.hpp"
#include "platform/gfx.hpp"

namespace qv {

namespace {

// 0.6 squared, as the float the hit test has always used.
constexpr float HIT_RADIUS_SQ = 0.35999995f;
constexpr float ONLINE_RANGE = 40.0f;
constexpr float AIM_BELOW_EYE = 0.35f;
constexpr std::uint32_t POINTS_PER_HIT = 100;
constexpr std::uint32_t DAMAGE_PER_HIT = 34;
constexpr float FLASH_TIME = 0.16f;

// A key that orders floats the IEEE total order way: -0 before +0, and any
// negative distance before every positive one.
std::int32_t total_order_key(float f) {
  auto bits = std::bit_cast<std::int32_t>(f);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

std::uint32_t add_points(std::uint32_t score) {
  constexpr std::uint32_t MAX_SCORE = std::numeric_limits<std::uint32_t>::max();
  return score > MAX_SCORE - POINTS_PER_HIT ? MAX_SCORE : score + POINTS_PER_HIT;
}

void shoot_targets(GameState& g, Vec3 direction) {
  for (std::size_t i = 0; i < g.targets.size(); ++i) {
    const TrainingTarget& t = g.targets[i];
    // First in the list wins, even when a later one is nearer.
    if (!ray_hits_sphere(g.position, direction, {t.x, t.y, t.z}).hit) continue;
    g.hits += 1;
    g.score = add_points(g.score);
    g.targets[i] = spawn_target(static_cast<float>(i) + g.elapsed);
    return;
  }
}

void shoot_players(GameState& g, Vec3 direction, double now) {
  std::optional<std::string> victim =
      player_in_line_of_fire(g.remote_players, g.position, direction, now);
  if (!victim || !g.session) return;
  g.score = add_points(g.score);
  g.hits += 1;
  // The victim lowers its own health when the message reaches it.
  send_broadcast(*g.session, damage_message(*victim, g.player_id, DAMAGE_PER_HIT, g.score));
}

}  // namespace

RayHit ray_hits_sphere(Vec3 origin, Vec3 direction, Vec3 centre) {
  const Vec3 v = centre - origin;
  const float b = glm::dot(direction, v);
  if (b < 0) return {};
  const float d2 = glm::dot(v, v) - b * b;
  if (d2 > HIT_RADIUS_SQ) return {};
  return {true, b - std::sqrt(HIT_RADIUS_SQ - d2)};
}

std::optional<std::string> player_in_line_of_fire(
    const std::unordered_map<std::string, RemotePlayer>& players, Vec3 origin, Vec3 direction,
    double now) {
  std::optional<std::string> best;
  std::int32_t best_key = 0;
  for (const auto& [id, p] : players) {
    // A figure left standing by a player who is gone, or whose line stalls.
    if (silent_for(p, now, REMOTE_PLAYER_QUIET)) continue;
    const RayHit h = ray_hits_sphere(origin, direction, {p.x, p.y - AIM_BELOW_EYE, p.z});
    if (!h.hit || !(h.distance <= ONLINE_RANGE)) continue;
    const std::int32_t key = total_order_key(h.distance);
    // On a tie the one met first stays.
    if (!best || key < best_key) {
      best = id;
      best_key = key;
    }
  }
  return best;
}

void fire_shot(GameState& g, Vec3 direction, double now) {
  g.flash_timer = FLASH_TIME;
  g.shots += 1;
  if (g.online) {
    shoot_players(g, direction, now);
  } else {
    shoot_targets(g, direction);
  }
}

void run_round_clock(GameState& g, float dt) {
  g.round_time_left = std::max(g.round_time_left - dt, 0.0f);
  if (g.round_time_left > 0) return;
  // Last in the frame: it overrides a pause asked for earlier in it.
  cursor_release();
  g.screen = Screen::RoundEnd;
}

std::uint32_t accuracy(std::uint32_t hits, std::uint32_t shots) {
  return shots == 0 ? 0 : hits * 100u / shots;
}

}  // namespace qv

/*
 * Builds the game's main coroutine, which owns a single GameState, fills it once with assets and
 * profile, then runs one frame per resumption. Each frame clamps the frame time, applies the
 * network events gathered since the last frame and drops silent players. It then hands control to
 * the current screen's step, which may switch the screen for the next frame.
 */
#include "main/game_main.hpp"

#include <algorithm>

#include "main/asset_loading.hpp"
#include "main/end_screens.hpp"
#include "main/match.hpp"
#include "main/menu.hpp"
#include "main/net_events.hpp"
#include "main/profile.hpp"
#include "platform/gfx.hpp"
#include "platform/window.hpp"

namespace qv {

void load_assets_into(GameState& g) {
  BuiltinAssets a = load_builtin_assets();
  g.logo_texture = std::move(a.logo_texture);
  g.kit_meshes = std::move(a.kit_meshes);
  g.sniper_mesh = std::move(a.sniper_mesh);
  g.sniper_base_positions = std::move(a.sniper_base_positions);
}

void init_game_state(GameState& g) {
  g.screen = Screen::Menu;
  Profile p = load_profile();
  g.profile_path = std::move(p.path);
  g.nickname = std::move(p.nickname);
  g.profile_message = std::move(p.message);
  g.name_field = g.nickname;
  g.player_id = new_player_id();
}

void run_frame(GameState& g) {
  // A long stall counts as at most 0.05 s, so a 0.3 s hitch advances movement and timers by 0.05 s
  // only.
  const float dt = std::min(clock_frame_dt(), 0.05f);
  g.flash_timer = std::max(g.flash_timer - dt, 0.0f);
  const double t = clock_since_start();
  gfx_clear(rgba8(14, 20, 27, 255), 1.0f);
  drain_net_events(g);
  // Every event is handled, even after one has dropped the session or
  // changed the screen.
  for (NetEvent& e : g.pending_events) handle_net_event(g, e, t);
  // On every screen, so that the list and the arena never show them.
  forget_silent_players(g, t);
  const FrameTime ft{dt, t};
  switch (g.screen) {
    case Screen::Menu:
      menu_step(g, ft);
      break;
    case Screen::Match:
      match_step(g, ft);
      break;
    case Screen::Pause:
      pause_step(g, ft);
      break;
    case Screen::RoundEnd:
      round_end_step(g, ft);
      break;
  }
}

MainTask game_task(AssetLoader load_assets, GameState** view) {
  // As a local of the coroutine it stays alive across each co_await, so the pointer handed out
  // through view stays valid while the task lives.
  GameState g;
  if (view != nullptr) *view = &g;
  load_assets(g);
  init_game_state(g);
  for (;;) {
    run_frame(g);
    co_await win_end_frame();
  }
}

MainTask game_main() { return game_task(&load_assets_into, nullptr); }

}  // namespace qv

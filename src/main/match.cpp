#include "main/match.hpp"

#include "main/arena.hpp"
#include "main/chat.hpp"
#include "main/firing.hpp"
#include "main/game_messages_apply.hpp"
#include "main/hud.hpp"
#include "main/movement.hpp"
#include "main/targets.hpp"
#include "main/view_model.hpp"
#include "network/game_messages.hpp"
#include "platform/gfx.hpp"
#include "platform/window.hpp"

namespace qv {

namespace {
constexpr float BROADCAST_INTERVAL = 0.1f;
}  // namespace

void player_state_timer(GameState& g, float dt) {
  if (!g.online) return;
  g.broadcast_timer += dt;
  if (g.broadcast_timer < BROADCAST_INTERVAL) return;
  if (!g.player_id.empty() && g.session) {
    send_broadcast(*g.session,
                   player_state_message(g.session->peer_id, g.nickname, g.position.x, g.position.y,
                                        g.position.z, g.yaw, g.pitch, g.health, g.score));
  }
  g.broadcast_timer = 0;
}

void draw_remote_players(const GameState& g) {
  for (const auto& [id, p] : g.remote_players) {
    const float feet = p.y - 1.7f;
    g3d_box({p.x, feet + 0.9f, p.z}, {0.75f, 1.5f, 0.5f}, rgba8(80, 175, 220, 255));
    g3d_sphere({p.x, feet + 1.85f, p.z}, 0.32f, 16, 16, rgba8(235, 198, 155, 255));
  }
}

void match_step(GameState& g, const FrameTime& ft) {
  // Keys that open and close things. Esc pauses, but the rest of this frame
  // still runs as a match frame.
  if (g.chat_open) {
    chat_line_keys(g);
  } else {
    // Keys pressed to play (W, A, S, D, digits, T itself) are not text: they
    // must not turn up later in the chat line or the name field.
    win_discard_chars();
    chat_try_open(g);
    if (win_key_tapped(Key::Escape)) {
      cursor_release();
      g.screen = Screen::Pause;
    }
  }

  // An open chat line freezes the player, in the air too.
  if (!g.chat_open) move_player(g, read_move_input(), ft.dt);

  const Camera3dParams camera = match_camera(g);
  // The shot flies along the camera's own view direction.
  const Vec3 aim = view_direction(g.yaw, g.pitch);
  g3d_use_camera(camera);

  draw_arena(g.map_id, static_cast<float>(ft.t), g.kit_meshes);

  if (g.online) {
    draw_remote_players(g);
  } else {
    move_and_draw_targets(g.targets, g.elapsed);
  }

  if (!g.chat_open && win_button_tapped(MouseButton::Left)) fire_shot(g, aim, ft.t);

  draw_view_model(g, camera);

  g3d_screen_camera();
  draw_hud(g);

  if (g.online) {
    draw_player_list(g);
    player_state_timer(g, ft.dt);
    draw_chat_panel(g);
  } else {
    g.elapsed += ft.dt;
  }

  run_round_clock(g, ft.dt);
}

}  // namespace qv

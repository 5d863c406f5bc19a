#include "main/arena.hpp"
#include "main/firing.hpp"
#include "main/match_parts.hpp"
#include "main/movement.hpp"
#include "main/screens.hpp"
#include "platform/gfx.hpp"
#include "platform/window.hpp"

namespace qv {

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

  if (!g.chat_open && win_button_tapped(MouseButton::Left)) fire_shot(g, aim);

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

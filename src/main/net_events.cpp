#include "main/net_events.hpp"

#include <type_traits>
#include <variant>

#include "main/match_parts.hpp"

namespace qv {

void drain_net_events(GameState& g) {
  g.pending_events.clear();
  if (!g.session) return;
  for (;;) {
    auto r = sync_queue_try_recv(g.session->events);
    auto* event = std::get_if<NetEvent>(&r);
    if (event == nullptr) break;  // empty and disconnected end the drain alike
    g.pending_events.push_back(std::move(*event));
  }
}

namespace {

void back_to_menu_common(GameState& g) {
  g.online = false;
  g.chat_open = false;
}

void last_peer_gone(GameState& g) {
  back_to_menu_common(g);
  if (g.session) {
    send_close(*g.session);
    g.session.reset();
  }
  g.remote_players.clear();
  g.role = RoomRole::NoRoom;
  g.code_input.clear();
  g.local_code.clear();
  g.status = "Koneksi P2P terputus. Buat atau gabung room lagi untuk mencoba ulang.";
  cursor_release();
  g.screen = Screen::Menu;
}

void close_down(GameState& g) {
  back_to_menu_common(g);
  g.status = "Sesi P2P telah ditutup.";
  g.remote_players.clear();
  g.peer_names.clear();
  g.role = RoomRole::NoRoom;
  g.code_input.clear();
  g.local_code.clear();
  g.session.reset();  // already ended: no Close
  cursor_release();
  g.screen = Screen::Menu;
}

}  // namespace

void handle_net_event(GameState& g, NetEvent& event) {
  std::visit(
      [&g](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ev::Ready>) {
        } else if constexpr (std::is_same_v<E, ev::LocalCode>) {
          g.local_code = std::move(e.code);
          g.copied = 2;
          g.status.reset();
        } else if constexpr (std::is_same_v<E, ev::MapSelected>) {
          g.map_id = e.map_id < 4 ? e.map_id : 0;
        } else if constexpr (std::is_same_v<E, ev::PeerConnected>) {
          g.status.reset();
          g.peer_names[e.peer_id] = e.name;
          if (g.role == RoomRole::Creator) creator_start(g);
        } else if constexpr (std::is_same_v<E, ev::PeerDisconnected>) {
          g.peer_names.erase(e.peer_id);
          g.remote_players.erase(e.peer_id);
          if (g.online && g.peer_names.empty()) last_peer_gone(g);
        } else if constexpr (std::is_same_v<E, ev::Message>) {
          apply_game_message(g, e.value);
        } else if constexpr (std::is_same_v<E, ev::Status>) {
          g.status = std::move(e.text);
        } else if constexpr (std::is_same_v<E, ev::Closed>) {
          close_down(g);
        }
      },
      event);
}

}  // namespace qv

/*
 * Moves session events into GameState and acts on each one by type. drain_net_events copies the
 * queue into pending_events, and handle_net_event applies one event at a time. A closed session
 * and the last peer leaving a running match both route through back_to_menu. forget_silent_players
 * then drops remote figures that have gone quiet.
 */
#include "main/net_events.hpp"

#include <type_traits>
#include <unordered_map>
#include <variant>

#include "main/game_messages_apply.hpp"
#include "network/room_limits.hpp"

namespace qv {

void drain_net_events(GameState& g) {
  // Cleared first, even without a session, so events from an earlier frame are never handled
  // twice.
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

// The copied mark, the score and the chat log stay as they were.
void back_to_menu(GameState& g, const char* status) {
  g.online = false;
  g.chat_open = false;
  close_room(g);
  g.remote_players.clear();
  g.status = status;
  cursor_release();
  g.screen = Screen::Menu;
}

void last_peer_gone(GameState& g) {
  back_to_menu(g, "Koneksi P2P terputus. Buat atau gabung room lagi untuk mencoba ulang.");
}

void close_down(GameState& g) {
  g.session.reset();  // already ended: no Close
  back_to_menu(g, "Sesi P2P telah ditutup.");
}

}  // namespace

void handle_net_event(GameState& g, NetEvent& event, double now) {
  std::visit(
      [&g, now](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ev::Ready>) {
        } else if constexpr (std::is_same_v<E, ev::LocalCode>) {
          g.local_code = std::move(e.code);
          g.copied = 2;
          g.status.reset();
        } else if constexpr (std::is_same_v<E, ev::MapSelected>) {
          // An id at or above MAP_COUNT falls back to map 0.
          g.map_id = e.map_id < MAP_COUNT ? e.map_id : 0;
        } else if constexpr (std::is_same_v<E, ev::PeerConnected>) {
          g.status.reset();
          g.peer_names[e.peer_id] = e.name;
          // Called on every PeerConnected while the role is Creator, not only on the first one.
          if (g.role == RoomRole::Creator) creator_start(g);
        } else if constexpr (std::is_same_v<E, ev::PeerDisconnected>) {
          g.peer_names.erase(e.peer_id);
          g.remote_players.erase(e.peer_id);
          // Only a running online match returns to the menu here; during room setup, losing every
          // peer does not leave this screen.
          if (g.online && g.peer_names.empty()) last_peer_gone(g);
        } else if constexpr (std::is_same_v<E, ev::Message>) {
          apply_game_message(g, e.value, now);
        } else if constexpr (std::is_same_v<E, ev::Status>) {
          g.status = std::move(e.text);
        } else if constexpr (std::is_same_v<E, ev::Closed>) {
          close_down(g);
        }
      },
      event);
}

void forget_silent_players(GameState& g, double now) {
  // Only the figure goes: the peer itself is the transport's to drop.
  std::erase_if(g.remote_players, [now](const auto& entry) {
    // peer_names is left alone, so this never triggers last_peer_gone.
    return silent_for(entry.second, now, REMOTE_PLAYER_SILENCE);
  });
}

}  // namespace qv

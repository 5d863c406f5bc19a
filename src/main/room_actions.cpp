/*
 * Turns menu and room-setup input into changes of the GameState. Every start first passes
 * accept_nickname, which checks the name and saves it. The two room starts then clear the room
 * fields and open a session through the swappable starters. room_action maps a button index to
 * copy, submit, restart or start according to the role. Refusals show up only as text in g.status.
 * Room codes reach the network side only as commands sent on g.session.
 */
#include "main/room_actions.hpp"

#include <utility>

#include "main/profile.hpp"
#include "platform/unicode.hpp"
#include "platform/window.hpp"

namespace qv {

// A function-local static, built on first call and shared by the whole program, so a test that
// swaps a member changes every later room start.
SessionStarters& session_starters() {
  static SessionStarters starters;
  return starters;
}

namespace {

// Only ASCII letters, digits, '-' and '_' pass, and any other code point is refused, so the cast
// to char in paste_code never cuts a character short.
bool code_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Everything a new room starts without.
void clear_room(GameState& g) {
  g.peer_names.clear();
  g.remote_players.clear();
  g.code_input.clear();
  g.local_code.clear();
  g.status.reset();
  // 2 matches neither mark that copy_local_code sets (1 for the creator, 0 for the joiner).
  g.copied = 2;
}

// With no code yet, the given text becomes the status and the mark keeps its old value.
void copy_local_code(GameState& g, std::uint8_t copied_mark, const char* not_ready) {
  if (g.local_code.empty()) {
    g.status = not_ready;
    return;
  }
  // A failed clipboard write goes unnoticed: the label changes all the same.
  os_clipboard_write(g.local_code);
  g.copied = copied_mark;
}

template <class Command>
void submit_code(GameState& g, bool needs_host, const char* wrong_side) {
  // A blank or all-space field, or no session at all, sends nothing and leaves the status alone.
  if (trim_white_space(g.code_input).empty()) return;
  if (!g.session) return;
  // AcceptAnswer is passed false and so needs a guest session; AcceptOffer is passed true and
  // needs a hub session.
  if (g.session->is_host != needs_host) {
    g.status = wrong_side;
    return;
  }
  // A truthy result from send is a failure; the field is kept so the player need not paste again.
  if (g.session->commands.send(Command{g.code_input})) {
    g.status = "Sesi P2P sudah ditutup.";  // the network side is gone; keep the code
    return;
  }
  // Cleared only after a send that went through.
  g.code_input.clear();
}

// The old session is closed before anything else, then a fresh player id goes to the new creator
// session.
void restart_room(GameState& g) {
  close_session(g);
  g.code_input.clear();
  g.peer_names.clear();
  g.remote_players.clear();
  g.online = false;
  g.player_id = new_player_id();
  g.copied = 2;
  g.status = "Room baru dibuat. Bagikan kode baru dan tukarkan kode balasan.";
  // The old room code stays shown and copyable until the new one arrives.
  g.session = session_starters().creator(g.player_id, g.nickname, g.map_id);
}

// The start is refused while no peer name has arrived; otherwise joiner_start runs.
void start_online_match(GameState& g) {
  if (g.peer_names.empty()) {
    g.status = "Tunggu sampai pembuat room terhubung.";
    return;
  }
  joiner_start(g);
}

}  // namespace

// The nickname is set before the save, so a failed save still keeps the new name and returns true.
// Only an empty name returns false.
bool accept_nickname(GameState& g, std::string_view trimmed_name) {
  if (trimmed_name.empty()) {
    g.profile_message = "Nickname tidak boleh kosong.";
    return false;
  }
  g.nickname = std::string(trimmed_name);
  // Without a base folder nothing is saved and the load's message stays.
  if (g.profile_path.ok()) {
    // On success any earlier profile message is cleared, including one left by the load.
    if (auto err = write_profile_file(*g.profile_path, g.nickname)) {
      g.profile_message = "Gagal menyimpan profil: " + err->text;
    } else {
      g.profile_message.reset();
    }
  }
  return true;
}

void menu_offline_start(GameState& g, std::string_view trimmed_name) {
  if (!accept_nickname(g, trimmed_name)) return;
  offline_start(g);
}

// clear_room runs before the session is made, so nothing from an earlier room lingers. The
// assignment replaces any earlier session.
void create_room(GameState& g, std::string_view trimmed_name) {
  if (!accept_nickname(g, trimmed_name)) return;
  g.player_id = new_player_id();
  clear_room(g);
  g.session = session_starters().creator(g.player_id, g.nickname, g.map_id);
  g.role = RoomRole::Creator;
}

// The joiner's session is started with is_host true, which makes it the hub that accepts offers.
void join_room(GameState& g, std::string_view trimmed_name) {
  if (!accept_nickname(g, trimmed_name)) return;
  g.player_id = new_player_id();
  clear_room(g);
  g.session = session_starters().network(true, g.player_id);
  g.role = RoomRole::Joiner;
}

void paste_code(GameState& g) {
  const std::optional<std::string> text = os_clipboard_read();
  if (!text) return;
  // Nothing happens when the field is already full or the clipboard is empty. For example, with 3
  // slots left and "ab c-d" pasted, a, b and c are added, the space is skipped, and the loop ends
  // with no room left.
  if (g.code_input.size() >= MAX_CODE_CHARS || text->empty()) return;
  std::size_t room = MAX_CODE_CHARS - g.code_input.size();
  std::size_t i = 0;
  while (i < text->size() && room > 0) {
    // The loop relies on utf8_next moving i past each character it decodes; an undecodable byte is
    // stepped over here instead.
    const std::optional<char32_t> c = utf8_next(*text, i);
    if (!c) {
      ++i;  // a stray byte is skipped like any other unusable character
      continue;
    }
    if (code_char(*c)) {
      g.code_input += static_cast<char>(*c);
      --room;
    }
  }
}

// Creator: 0 copies the code, 1 submits an answer, 2 restarts. Joiner: 0 submits an offer, 1
// copies, 2 starts. Any other index or role does nothing.
void room_action(GameState& g, RoomRole role, int index) {
  if (role == RoomRole::Creator) {
    switch (index) {
      case 0:
        copy_local_code(g, 1, "Kode room belum siap; tunggu sebentar.");
        break;
      case 1:
        submit_code<cmd::AcceptAnswer>(g, false, "Host menerima offer, bukan answer.");
        break;
      case 2:
        restart_room(g);
        break;
      default:
        break;
    }
  } else if (role == RoomRole::Joiner) {
    switch (index) {
      case 0:
        submit_code<cmd::AcceptOffer>(g, true, "Hanya host room yang dapat menerima kode offer.");
        break;
      case 1:
        copy_local_code(g, 0, "Belum ada kode balasan untuk disalin.");
        break;
      case 2:
        start_online_match(g);
        break;
      default:
        break;
    }
  }
}

// The figures and the copied mark stay: the next room start clears them.
void leave_room_setup(GameState& g) { close_room(g); }

}  // namespace qv

// Room setup from the menu: starting the two kinds of room, paste, copy,
// submitting codes, COBA LAGI, MULAI MAIN and Esc, driven frame by frame with
// the test playing the far end of every session.
#include <gtest/gtest.h>

#include "main/net_events.hpp"
#include "network/room_connection.hpp"
#include "support/menu_driver.hpp"

namespace qv {
namespace {

using test::FarEnd;
using test::MenuDriver;
using test::started_sessions;

// Cursor events a match start must produce: grab the pointer, then hide it.
// MulaiMainNeedsAConnectedPeer compares the recorded events to this exact list, order included.
const std::vector<CursorEvent> CAPTURE{{CursorEvent::Grab, true}, {CursorEvent::Show, false}};

// Leftovers of an earlier room that a new room must not keep.
void leave_traces(GameState& g) {
  g.peer_names["old"] = "Old";
  g.remote_players["old"] = RemotePlayer{};
  g.code_input = "oldcode";
  g.local_code = "oldlocal";
  g.status = "lama";
  // copied is set to 1 so the tests can watch a room start put it back to 2, the value seen when
  // nothing has been copied in the current room.
  g.copied = 1;
}

// Button 1 in the main menu starts a creator room. The name is trimmed ("  Budi " becomes "Budi"),
// a new 36-character player id is made, and every trace left by leave_traces is cleared. The
// screen stays on the menu, the session is not a hub, and no cursor events are sent because no
// match has begun.
TEST_F(MenuDriver, BuatRoomStartsAGuestSessionForTheChosenArena) {
  leave_traces(*g);
  g->map_id = 2;
  g->name_field = "  Budi ";
  const std::string old_id = g->player_id;
  click_button(1);
  ASSERT_EQ(started_sessions().size(), 1u);
  const test::StartedSession& s = started_sessions().front();
  EXPECT_TRUE(s.creator);
  EXPECT_EQ(s.nickname, "Budi");
  EXPECT_EQ(s.map_id, 2);
  EXPECT_EQ(s.player_id, g->player_id);
  EXPECT_NE(g->player_id, old_id);
  EXPECT_EQ(g->player_id.size(), 36u);
  ASSERT_TRUE(g->session.has_value());
  EXPECT_FALSE(g->session->is_host);
  EXPECT_EQ(g->role, RoomRole::Creator);
  EXPECT_EQ(g->screen, Screen::Menu);
  EXPECT_EQ(g->nickname, "Budi");
  EXPECT_TRUE(g->peer_names.empty());
  EXPECT_TRUE(g->remote_players.empty());
  EXPECT_TRUE(g->code_input.empty());
  EXPECT_TRUE(g->local_code.empty());
  EXPECT_FALSE(g->status.has_value());
  EXPECT_EQ(g->copied, 2);
  EXPECT_TRUE(rb.take_cursor_events().empty());
  // One frame later the waiting text is drawn, because the far end has not sent a LocalCode yet.
  frame();
  EXPECT_NE(text_at(66, 268), nullptr);
  EXPECT_EQ(text_at(66, 268)->text, "Menyiapkan kode room...");
}

// Button 2 starts a joiner room on a hub session. Unlike the creator, nothing goes to the far end
// until a code is pasted and submitted.
TEST_F(MenuDriver, GabungRoomStartsAHubSession) {
  leave_traces(*g);
  const std::string old_id = g->player_id;
  click_button(2);
  ASSERT_EQ(started_sessions().size(), 1u);
  test::StartedSession& s = started_sessions().front();
  EXPECT_FALSE(s.creator);
  EXPECT_TRUE(s.is_host);
  EXPECT_EQ(s.player_id, g->player_id);
  EXPECT_NE(g->player_id, old_id);
  EXPECT_TRUE(g->session->is_host);
  EXPECT_EQ(g->role, RoomRole::Joiner);
  EXPECT_TRUE(g->peer_names.empty());
  EXPECT_TRUE(g->code_input.empty());
  EXPECT_FALSE(g->status.has_value());
  EXPECT_EQ(g->copied, 2);
  EXPECT_TRUE(s.far.take_commands().empty()) << "no code until one is pasted";
}

// Both room buttons refuse a name made only of whitespace: no session starts, the role stays
// NoRoom and the profile message is set. profile_message is reset on each pass so every button is
// checked on its own.
TEST_F(MenuDriver, RoomStartsNeedANameAndSaveIt) {
  for (int button : {1, 2}) {
    SCOPED_TRACE(button);
    g->name_field = " \t ";
    g->profile_message.reset();
    click_button(button);
    EXPECT_TRUE(started_sessions().empty());
    EXPECT_EQ(g->role, RoomRole::NoRoom);
    EXPECT_EQ(g->profile_message, "Nickname tidak boleh kosong.");
  }
  // A profile path that cannot be written: the room starts all the same.
  g->profile_path = std::string("/proc/qv-no-such-folder/Quelvar/nickname.txt");
  // Writing the profile under /proc fails, yet the room still starts. The message only has to
  // begin with the failure prefix, which rfind at position 0 returning 0 confirms.
  g->name_field = "Budi";
  click_button(1);
  EXPECT_EQ(g->role, RoomRole::Creator);
  ASSERT_TRUE(g->profile_message.has_value());
  EXPECT_EQ(g->profile_message->rfind("Gagal menyimpan profil: ", 0), 0u);
}

// The real session starts must not run in a unit test: they would reach for
// a STUN server. The starters used by default are the real ones.
TEST(SessionStarters, DefaultsAreTheNetworksOwnStarts) {
  // Only the function pointers are compared. Neither start function is called, so no network is
  // reached.
  const SessionStarters defaults;
  EXPECT_EQ(defaults.network, &start_network);
  EXPECT_EQ(defaults.creator, &start_creator_session);
}

TEST_F(MenuDriver, PasteTakesOnlyCodeCharactersUpToTheLimit) {
  struct Case {
    const char* name;
    std::string start;
    std::optional<std::string> clipboard;
    std::string expected;
  };
  // Only letters, digits, '-' and '_' are kept; spaces, commas, '!', newline, '.', the accented
  // letter and stray bytes are dropped. The limit is 24000 characters: 23990 plus the first 10 of
  // 20 pasted gives 24000. With 23998, the skipped spaces and dots take no room, so 'x' and 'y'
  // fill the last two places and 'z' is cut.
  const Case cases[] = {
      {"letters among spaces and punctuation", "x", "ab cd, e-f_g!\n\u00e9h.9", "xabcde-f_gh9"},
      {"no text on the clipboard", "x", std::nullopt, "x"},
      {"empty text", "x", "", "x"},
      {"stray bytes skipped", "",
       std::string("a\xff\xfe"
                   "b"),
       "ab"},
      {"near the limit", std::string(23990, 'c'), "0123456789abcdefghij",
       std::string(23990, 'c') + "0123456789"},
      {"skipped characters do not use up room", std::string(23998, 'c'), "  . x y z",
       std::string(23998, 'c') + "xy"},
      {"full", std::string(24000, 'c'), "abc", std::string(24000, 'c')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Focus 1 is the code box; the next test shows that paste does nothing with focus 0.
    g->focus = 1;
    g->code_input = c.start;
    paste(c.clipboard);
    EXPECT_EQ(g->code_input, c.expected);
    EXPECT_FALSE(g->status.has_value()) << "paste shows no message";
  }
}

// Ctrl+V pastes only when the code box has focus, either control key is held and V is tapped in
// that frame. A V that is merely held does nothing, and the name field is never touched.
TEST_F(MenuDriver, PasteNeedsTheCodeFocusControlAndATappedV) {
  rb.set_clipboard("abc");
  struct Case {
    const char* name;
    unsigned focus;
    std::set<Key> held;
    bool tap_v;
    std::string expected;
  };
  const Case cases[] = {
      {"right control", 1, {Key::RightControl}, true, "abc"},
      {"name field focused", 0, {Key::LeftControl}, true, ""},
      {"no control", 1, {}, true, ""},
      {"V held, not tapped", 1, {Key::LeftControl, Key::V}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g->focus = c.focus;
    g->code_input.clear();
    g->name_field = "Nina";
    FrameInput in;
    in.held = c.held;
    if (c.tap_v) in.tapped = {Key::V};
    frame(in);
    EXPECT_EQ(g->code_input, c.expected);
    EXPECT_EQ(g->name_field, "Nina");
  }
  // Works the same in a room, where the box is on screen.
  enter_room(RoomRole::Creator);
  // Inside a room the same Ctrl+V path fills code_input.
  g->focus = 1;
  g->code_input.clear();
  paste("answer-1");
  EXPECT_EQ(g->code_input, "answer-1");
}

// A joiner submits code_input with button 0 and a creator with button 1. A joiner on a hub session
// sends AcceptOffer, a creator on a non-hub session sends AcceptAnswer, and the box is cleared
// only when something is sent. The wrong session kind or a closed command channel sets a status
// and keeps the code. An empty box sends nothing and sets no status.
TEST_F(MenuDriver, SubmittingPastedCodes) {
  struct Case {
    const char* name;
    RoomRole role;
    bool hub;  // the session's hub flag
    std::string code;
    bool gone;  // the network side has let go of its commands
    bool sent;
    std::optional<std::string> status;
  };
  const Case cases[] = {
      {"joiner sends the room code", RoomRole::Joiner, true, "room-code_1", false, true, {}},
      {"creator sends the answer", RoomRole::Creator, false, "answer", false, true, {}},
      {"empty box", RoomRole::Joiner, true, "", false, false, {}},
      {"joiner on a guest session", RoomRole::Joiner, false, "room", false, false,
       "Hanya host room yang dapat menerima kode offer."},
      {"creator on a hub session", RoomRole::Creator, true, "answer", false, false,
       "Host menerima offer, bukan answer."},
      {"network side gone", RoomRole::Joiner, true, "room", true, false, "Sesi P2P sudah ditutup."},
      {"network side gone, creator", RoomRole::Creator, false, "answer", true, false,
       "Sesi P2P sudah ditutup."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    started_sessions().clear();
    // Each case starts with no session and an empty status, then builds its own session on a fresh
    // far end, so commands from earlier cases are never counted.
    leave_session(*g);
    g->status.reset();
    test::StartedSession& s = started_sessions().emplace_back();
    g->session = test::make_session(s.far, c.hub);
    g->role = c.role;
    g->code_input = c.code;
    // Assigning an empty receiver lets go of the old one, so the menu finds the network side gone
    // when it tries to send.
    if (c.gone) s.far.commands = QueueReceiver<NetCommand>{};
    click_button(c.role == RoomRole::Joiner ? 0 : 1);
    EXPECT_EQ(g->status, c.status);
    EXPECT_EQ(g->code_input.empty(), c.sent || c.code.empty()) << "the code stays unless taken";
    // With the receiver gone there are no commands left to read.
    if (c.gone) continue;
    const auto cmds = s.far.take_commands();
    ASSERT_EQ(cmds.size(), c.sent ? 1u : 0u);
    if (!c.sent) continue;
    if (c.role == RoomRole::Joiner) {
      ASSERT_TRUE(std::holds_alternative<cmd::AcceptOffer>(cmds[0]));
      EXPECT_EQ(std::get<cmd::AcceptOffer>(cmds[0]).code, c.code);
    } else {
      ASSERT_TRUE(std::holds_alternative<cmd::AcceptAnswer>(cmds[0]));
      EXPECT_EQ(std::get<cmd::AcceptAnswer>(cmds[0]).code, c.code);
    }
  }
  // Without a session nothing happens.
  leave_session(*g);
  // With no session at all, button 0 neither takes the code nor sets a status.
  g->status.reset();
  g->role = RoomRole::Joiner;
  g->code_input = "room";
  click_button(0);
  EXPECT_EQ(g->code_input, "room");
  EXPECT_FALSE(g->status.has_value());
}

// Enter in the code box acts as button 0 for the current role. A joiner submits the code as
// AcceptOffer. A creator copies local_code to the clipboard and sets copied to 1 without sending
// the pasted answer. With the name field focused, Enter does nothing in a room.
TEST_F(MenuDriver, EnterWithTheCodeFocusedIsButtonZero) {
  // Joiner: submits the room code.
  FarEnd& hub = enter_room(RoomRole::Joiner);
  g->focus = 1;
  g->code_input = "room";
  tap(Key::Enter);
  auto cmds = hub.take_commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<cmd::AcceptOffer>(cmds[0]));
  EXPECT_EQ(g->screen, Screen::Menu);

  // Name field focused: nothing in a room.
  g->focus = 0;
  g->code_input = "room";
  tap(Key::Enter);
  EXPECT_TRUE(hub.take_commands().empty());
  EXPECT_EQ(g->code_input, "room");

  // Creator: copies the room code; the pasted answer is not submitted.
  leave_room_setup(*g);
  // leave_room_setup above closes the joiner room, so this creator room starts from a fresh setup.
  FarEnd& guest = enter_room(RoomRole::Creator);
  g->focus = 1;
  g->code_input = "answer";
  g->local_code = "my-room-code";
  tap(Key::Enter);
  EXPECT_TRUE(guest.take_commands().empty());
  EXPECT_EQ(rb.clipboard(), "my-room-code");
  EXPECT_EQ(g->copied, 1);
  EXPECT_EQ(g->code_input, "answer");
}

// Copy is button 0 for a creator and button 1 for a joiner. Before any LocalCode arrives it shows
// the not-ready line and leaves both the clipboard and copied at 2. After a code arrives it writes
// the clipboard and sets copied to 1 (creator) or 0 (joiner), and the label changes to the copied
// text.
TEST_F(MenuDriver, CopyingOurOwnCode) {
  struct Case {
    RoomRole role;
    int button;
    const char* not_ready;
    std::uint8_t copied;
    const char* copied_label;
    const char* idle_label;
  };
  const Case cases[] = {
      {RoomRole::Creator, 0, "Kode room belum siap; tunggu sebentar.", 1, "KODE ROOM TERSALIN",
       "SALIN KODE ROOM"},
      {RoomRole::Joiner, 1, "Belum ada kode balasan untuk disalin.", 0, "BALASAN TERSALIN",
       "SALIN BALASAN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.role));
    leave_session(*g);
    g->status.reset();
    rb.set_clipboard("before");
    FarEnd& far = enter_room(c.role);
    click_button(c.button);
    EXPECT_EQ(g->status, c.not_ready);
    EXPECT_EQ(rb.clipboard(), "before");
    EXPECT_EQ(g->copied, 2);

    // LocalCode reaches the game state only on the next frame, and that frame also clears the
    // not-ready status.
    far.send(ev::LocalCode{"the-code"});
    frame();
    EXPECT_FALSE(g->status.has_value());
    g->status = "earlier text";
    click_button(c.button);
    EXPECT_EQ(rb.clipboard(), "the-code");
    EXPECT_EQ(g->copied, c.copied);
    EXPECT_EQ(g->status, "earlier text") << "a successful copy leaves the line alone";
    frame();
    EXPECT_NE(find_text(c.copied_label), nullptr);

    // A newer code drops the copied mark, so the label goes back to the idle text until the new
    // code is copied.
    far.send(ev::LocalCode{"newer-code"});
    frame();
    EXPECT_NE(find_text(c.idle_label), nullptr) << "a new code is not copied yet";
  }
}

// COBA LAGI is button 2 in a creator room. It closes the first session (Close is its last command)
// and starts a new creator session with the same name and map under a new player id. The room
// traces are cleared, but local_code keeps the old code until the new session sends its own.
TEST_F(MenuDriver, CobaLagiRestartsTheRoomKeepingTheOldCodeOnScreen) {
  g->name_field = "Budi";
  g->map_id = 1;
  click_button(1);
  ASSERT_EQ(started_sessions().size(), 1u);
  FarEnd& first = started_sessions().front().far;
  first.send(ev::LocalCode{"old-room-code"});
  frame();
  g->code_input = "half-pasted";
  g->peer_names["x"] = "X";
  g->remote_players["x"] = RemotePlayer{};
  g->online = true;
  g->copied = 1;
  const std::string old_id = g->player_id;
  // online was set to true above only to show that the restart turns it off.
  click_button(2);

  const auto cmds = first.take_commands();
  ASSERT_FALSE(cmds.empty());
  EXPECT_TRUE(std::holds_alternative<cmd::Close>(cmds.back()));
  ASSERT_EQ(started_sessions().size(), 2u);
  const test::StartedSession& second = started_sessions().back();
  EXPECT_TRUE(second.creator);
  EXPECT_EQ(second.nickname, "Budi");
  EXPECT_EQ(second.map_id, 1);
  EXPECT_NE(g->player_id, old_id);
  EXPECT_EQ(second.player_id, g->player_id);
  EXPECT_EQ(g->role, RoomRole::Creator);
  EXPECT_TRUE(g->code_input.empty());
  EXPECT_TRUE(g->peer_names.empty());
  EXPECT_TRUE(g->remote_players.empty());
  EXPECT_FALSE(g->online);
  EXPECT_EQ(g->copied, 2);
  EXPECT_EQ(g->status, "Room baru dibuat. Bagikan kode baru dan tukarkan kode balasan.");
  EXPECT_EQ(g->local_code, "old-room-code");

  // The old session is gone: what it still says is never seen.
  first.send(ev::Status{"dari sesi lama"});
  // Events from the closed session are no longer read, so its Status never reaches the status
  // line, and the copy still uses the kept old code.
  click_button(0);  // the old code is still what gets copied
  EXPECT_EQ(rb.clipboard(), "old-room-code");
  EXPECT_NE(g->status, "dari sesi lama");
  // After a frame the restart message is still the drawn status line, so the old session's Status
  // was dropped, not just delayed.
  frame();
  ASSERT_NE(text_at(66, 488), nullptr);
  EXPECT_EQ(text_at(66, 488)->text,
            "Room baru dibuat. Bagikan kode baru dan tukarkan kode balasan.");
}

// For a joiner, button 2 starts the match only after PeerConnected; before that it sets a waiting
// status. Starting resets health to 100 and clears score and chat. It keeps remote players, the
// status line, the session and the role, grabs and hides the cursor, and sends nothing to the far
// end.
TEST_F(MenuDriver, MulaiMainNeedsAConnectedPeer) {
  FarEnd& far = enter_room(RoomRole::Joiner);
  click_button(2);
  EXPECT_EQ(g->screen, Screen::Menu);
  EXPECT_EQ(g->status, "Tunggu sampai pembuat room terhubung.");
  EXPECT_TRUE(rb.take_cursor_events().empty());

  // PeerConnected takes effect on the next frame, which clears the waiting status and shows the
  // connected banner.
  far.send(ev::PeerConnected{"peer-1", "Sari"});
  frame();
  EXPECT_NE(find_text("ROOM TERHUBUNG \u2022 SIAP MULAI"), nullptr);
  EXPECT_FALSE(g->status.has_value()) << "the connect clears the waiting line";
  EXPECT_EQ(find_text("Tunggu sampai pembuat room terhubung."), nullptr);
  g->status = "tetap";
  g->health = 40;
  g->chat_log = {"a: b"};
  g->remote_players["peer-1"] = RemotePlayer{};
  g->score = 9;
  click_button(2);
  EXPECT_EQ(g->screen, Screen::Match);
  EXPECT_TRUE(g->online);
  EXPECT_EQ(g->health, 100u);
  EXPECT_TRUE(g->chat_log.empty());
  EXPECT_EQ(g->score, 0u);
  EXPECT_EQ(g->remote_players.size(), 1u);
  EXPECT_EQ(g->status, "tetap");
  EXPECT_TRUE(g->session.has_value()) << "the session keeps running";
  EXPECT_EQ(g->role, RoomRole::Joiner);
  EXPECT_EQ(rb.take_cursor_events(), CAPTURE);
  EXPECT_TRUE(far.take_commands().empty());
}

// In either room, Escape sends Close, drops the session, sets the role to NoRoom and clears peer
// names and both codes. copied, remote_players, focus and the status line are left as they were.
// In the main menu Escape changes nothing.
TEST_F(MenuDriver, EscapeLeavesTheRoomSetup) {
  for (RoomRole role : {RoomRole::Joiner, RoomRole::Creator}) {
    SCOPED_TRACE(int(role));
    FarEnd& far = enter_room(role);
    g->peer_names = {{"a", "A"}, {"b", "B"}};
    g->remote_players["a"] = RemotePlayer{};
    g->code_input = "pasted";
    g->local_code = "ours";
    g->copied = role == RoomRole::Joiner ? 0 : 1;
    g->status = "Tunggu sampai pembuat room terhubung.";
    g->focus = 1;
    tap(Key::Escape);
    const auto cmds = far.take_commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<cmd::Close>(cmds[0]));
    EXPECT_FALSE(g->session.has_value());
    EXPECT_EQ(g->role, RoomRole::NoRoom);
    EXPECT_EQ(g->screen, Screen::Menu);
    EXPECT_TRUE(g->peer_names.empty());
    EXPECT_TRUE(g->code_input.empty());
    EXPECT_TRUE(g->local_code.empty());
    // Left as they were:
    EXPECT_EQ(g->copied, role == RoomRole::Joiner ? 0 : 1);
    EXPECT_EQ(g->remote_players.size(), 1u);
    EXPECT_EQ(g->focus, 1u);
    frame();
    ASSERT_NE(text_at(66, 488), nullptr);
    EXPECT_EQ(text_at(66, 488)->text, "Tunggu sampai pembuat room terhubung.");
    EXPECT_NE(find_text("LATIHAN OFFLINE"), nullptr);
    // Escape leaves remote_players in place, so it is cleared by hand and the next role's size-1
    // check starts from empty.
    g->remote_players.clear();
  }
  // In the main menu Escape does nothing.
  g->status.reset();
  tap(Key::Escape);
  EXPECT_EQ(g->screen, Screen::Menu);
  EXPECT_EQ(g->role, RoomRole::NoRoom);
  EXPECT_FALSE(g->status.has_value());
}

// A direct connection that cannot be made: both players read why on the
// status line, in red, in full; the creator gets a new room code from COBA
// LAGI, the host's lobby keeps its count and takes the next room code.
TEST_F(MenuDriver, AConnectionThatCannotBeMadeIsShownAndEachPlayerGoesOn) {
  // Every failure line must be drawn in this colour.
  const Rgba red = rgba8(255, 135, 135, 255);
  // Draws a frame, then checks that the whole text is found as one draw call, in red, and at most
  // 100 bytes long.
  auto shown_in_red = [&](const std::string& text) {
    frame();
    const DrawCall* line = find_text(text);
    ASSERT_NE(line, nullptr) << "not on screen whole: " << text;
    EXPECT_EQ(line->colour, red);
    EXPECT_LE(text.size(), 100u);
  };
  {
    SCOPED_TRACE("creator");
    g->name_field = "Budi";
    click_button(1);
    ASSERT_EQ(started_sessions().size(), 1u);
    FarEnd& far = started_sessions().front().far;
    far.send(ev::LocalCode{"room-code"});
    far.send(ev::MapSelected{1});
    // Each reason goes through connection_failed_text with false for the creator. Each new Status
    // replaces the one before it on the status line.
    for (const char* reason : {"ICE failed", "DTLS failed", "timed out"}) {
      far.send(ev::Status{connection_failed_text(false, reason)});
      shown_in_red(connection_failed_text(false, reason));
    }
    // Its channel's close comes as well; the creator stays in its room.
    far.send(ev::PeerDisconnected{"host"});
    // After the channel closes the creator is still in room setup, so button 2 can start a second
    // creator session.
    frame();
    EXPECT_EQ(g->role, RoomRole::Creator);
    EXPECT_EQ(g->screen, Screen::Menu);
    click_button(2);
    ASSERT_EQ(started_sessions().size(), 2u);
    EXPECT_TRUE(started_sessions().back().creator);
    EXPECT_EQ(g->role, RoomRole::Creator);
    // Escape closes the creator room so the host part starts from the main menu.
    tap(Key::Escape);
  }
  {
    SCOPED_TRACE("host");
    started_sessions().clear();
    // In the main menu, button 2 now starts a joiner hub session.
    click_button(2);
    ASSERT_EQ(started_sessions().size(), 1u);
    FarEnd& far = started_sessions().front().far;
    far.send(ev::PeerConnected{"a", "Ani"});
    // true selects the host form of the failure text.
    far.send(ev::Status{connection_failed_text(true, "timed out")});
    shown_in_red(connection_failed_text(true, "timed out"));
    // The connected count stays at one despite the failure, and button 0 still sends the next room
    // code as AcceptOffer.
    EXPECT_NE(find_text("Pemain terhubung: 1 / 7"), nullptr);
    EXPECT_EQ(g->role, RoomRole::Joiner);
    g->code_input = "next-room-code";
    click_button(0);
    const auto cmds = far.take_commands();
    ASSERT_EQ(cmds.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<cmd::AcceptOffer>(cmds[0]));
  }
}

}  // namespace
}  // namespace qv

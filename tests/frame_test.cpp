// Frame-level behaviour of the main task through the recording backend.
#include <gtest/gtest.h>

#include <cmath>

#include "main/game_main.hpp"
#include "main/net_events.hpp"
#include "platform/recording_backend.hpp"
#include "support/session_pair.hpp"

namespace qv {
namespace {

using test::FarEnd;

// Start-up without the built-in assets: these tests are about the frame.
void no_assets(GameState&) {}

// Fixture that runs the task from game_task on a RecordingBackend. rb and g are declared before
// task, and members are initialised in declaration order. So game_task gets the address of a g
// that is already nullptr, and g is only set once the task's first frame runs.
struct FrameFixture : ::testing::Test {
  RecordingBackend rb;
  GameState* g = nullptr;
  MainTask task = game_task(&no_assets, &g);

  void frames(int n) { rb.run_frames(task, n); }
  // Runs the first frame, requires that it produced a GameState, and drops the cursor events made
  // during start-up. After this, take_cursor_events in a test returns only what that test caused.
  void start() {
    frames(1);
    ASSERT_NE(g, nullptr);
    rb.take_cursor_events();
  }
};

// Checks the state after the first resumption only: menu screen, no room, default view and
// position, a 36-character player id and a nickname equal to the name field. The clear colour is
// the one set during that frame.
TEST_F(FrameFixture, FirstResumptionSetsUpTheMenu) {
  EXPECT_EQ(g, nullptr) << "nothing may run before the first resumption";
  start();
  EXPECT_EQ(g->screen, Screen::Menu);
  EXPECT_EQ(g->role, RoomRole::NoRoom);
  EXPECT_EQ(g->player_id.size(), 36u);
  EXPECT_EQ(g->nickname, g->name_field);
  // The value 2 for copied is also what leave_session and a LocalCode event set, as later tests
  // expect.
  EXPECT_EQ(g->copied, 2);
  EXPECT_EQ(g->position, START_POSITION);
  EXPECT_FLOAT_EQ(g->fov, 70);
  EXPECT_EQ(rb.frames_run(), 1);
  EXPECT_EQ(rb.clear_colour(), rgba8(14, 20, 27, 255));
}

// Three frames with different backend dt values, read out through flash_timer. Frame one uses 1/60
// despite the 0.2 set, giving 1 - 0.016667 = 0.983333. Frame two clamps 0.2 down to 0.05, giving
// 0.933333. Frame three uses 0.01 unchanged because it is under the clamp, giving 0.923333.
TEST(FrameTime, FrameOneUsesOneSixtiethAndLaterFramesClampTo50ms) {
  RecordingBackend rb;
  rb.set_dt(0.2f);  // a long frame, as after a window drag
  GameState* g = nullptr;
  // The flash timer shows the dt each frame used.
  MainTask task = game_task([](GameState& s) { s.flash_timer = 1.0f; }, &g);
  rb.run_frames(task, 1);
  EXPECT_FLOAT_EQ(g->flash_timer, 1.0f - 1.0f / 60.0f);
  rb.run_frames(task, 1);
  EXPECT_FLOAT_EQ(g->flash_timer, 1.0f - 1.0f / 60.0f - 0.05f);
  rb.set_dt(0.01f);
  rb.run_frames(task, 1);
  EXPECT_FLOAT_EQ(g->flash_timer, 1.0f - 1.0f / 60.0f - 0.05f - 0.01f);
}

// At dt 0.02, one frame takes 0.05 to 0.03. Two more frames would give -0.01, but the timer must
// be exactly 0, so it stops at zero. The loop shows this holds on all four screens.
TEST_F(FrameFixture, FlashTimerRunsDownOnEveryScreenAndStopsAtZero) {
  start();
  rb.set_dt(0.02f);
  for (Screen s : {Screen::Menu, Screen::Match, Screen::Pause, Screen::RoundEnd}) {
    g->screen = s;
    g->flash_timer = 0.05f;
    frames(1);
    EXPECT_FLOAT_EQ(g->flash_timer, 0.03f) << "screen " << int(s);
    frames(2);
    EXPECT_EQ(g->flash_timer, 0.0f) << "screen " << int(s);
  }
}

// All six queued events are handled in the same frame and in queue order, even though Closed at
// the fourth one drops the session. map_id ends at 0 because MapSelected 7 maps to 0 (see
// SmallEvents), not because of Closed. Only p2 is left in peer_names because Closed cleared the
// earlier host entry before p2 arrived.
TEST_F(FrameFixture, EveryEventIsHandledInOrderEvenAfterOneEndsTheSession) {
  start();
  FarEnd far;
  g->session = test::make_session(far);
  g->role = RoomRole::Creator;
  far.send(ev::Status{"lama"});
  far.send(ev::PeerConnected{"host", "Host"});  // creator's start: to the match
  far.send(ev::MapSelected{7});
  far.send(ev::Closed{});  // drops the session and returns to the menu
  far.send(ev::LocalCode{"kode"});
  far.send(ev::PeerConnected{"p2", "Dua"});  // role is NoRoom by now: no start
  frames(1);
  // pending_events holds the events handled in the last frame; the next tests show it empties on a
  // frame with nothing new.
  EXPECT_EQ(g->pending_events.size(), 6u);
  EXPECT_FALSE(g->session.has_value());
  EXPECT_EQ(g->screen, Screen::Menu);
  EXPECT_EQ(g->role, RoomRole::NoRoom);
  EXPECT_EQ(g->map_id, 0);
  EXPECT_EQ(g->local_code, "kode");
  EXPECT_FALSE(g->status.has_value()) << "LocalCode and PeerConnected clear the status";
  ASSERT_EQ(g->peer_names.size(), 1u);
  EXPECT_EQ(g->peer_names.at("p2"), "Dua");
  EXPECT_FALSE(g->online);
}

// No per-frame cap: 500 events sent between two frames are all handled in one frame. The status
// ends at the last one, "499".
TEST_F(FrameFixture, EventsArrivingLaterAreHandledNextFrameAllOfThem) {
  start();
  FarEnd far;
  g->session = test::make_session(far);
  frames(1);
  EXPECT_TRUE(g->pending_events.empty());
  for (int i = 0; i < 500; ++i) far.send(ev::Status{std::to_string(i)});
  frames(1);
  EXPECT_EQ(g->pending_events.size(), 500u);
  EXPECT_EQ(g->status, "499");
  frames(1);
  EXPECT_TRUE(g->pending_events.empty()) << "nothing carries over";
}

// Resetting far.events drops the far end's sender. The two events already queued are still
// handled. The closed queue only ends that frame's drain; it does not close the session, on this
// frame or the next.
TEST_F(FrameFixture, DisconnectedQueueEndsTheDrainButKeepsTheSession) {
  start();
  FarEnd far;
  g->session = test::make_session(far);
  far.send(ev::Status{"a"});
  far.send(ev::Status{"b"});
  far.events.reset();  // the network thread let go of its sender
  frames(1);
  EXPECT_EQ(g->pending_events.size(), 2u);
  EXPECT_TRUE(g->session.has_value());
  frames(1);
  EXPECT_TRUE(g->pending_events.empty());
  EXPECT_TRUE(g->session.has_value());
}

// With no session set, pending_events stays empty over several frames.
TEST_F(FrameFixture, WithoutSessionNothingIsDrained) {
  start();
  frames(3);
  EXPECT_TRUE(g->pending_events.empty());
}

// From both Pause and RoundEnd, a PeerConnected seen by the creator starts a new online round. The
// score is reset, the old status text is cleared, online is set, and the cursor is grabbed and
// hidden, in that order. A fresh FarEnd and session are used for each screen.
TEST_F(FrameFixture, EventHandledOnPauseAndRoundEndScreensRestartsTheCreatorsRound) {
  start();
  for (Screen s : {Screen::Pause, Screen::RoundEnd}) {
    FarEnd far;
    g->session = test::make_session(far);
    g->role = RoomRole::Creator;
    g->screen = s;
    g->score = 700;
    g->round_time_left = 3;
    g->status = "Gagal mengirim data P2P: lama";
    far.send(ev::PeerConnected{"host", "Host"});
    frames(1);
    EXPECT_EQ(g->screen, Screen::Match);
    EXPECT_EQ(g->score, 0u);
    EXPECT_FALSE(g->status.has_value()) << "an older error goes once the peer is there";
    // The match step runs in the same frame as the event: one frame of the new round.
    EXPECT_FLOAT_EQ(g->round_time_left, 60.0f - 1.0f / 60.0f);
    EXPECT_TRUE(g->online);
    const std::vector<CursorEvent> capture{{CursorEvent::Grab, true}, {CursorEvent::Show, false}};
    EXPECT_EQ(rb.take_cursor_events(), capture);
  }
}

// leave_session works without a session: it resets the room fields (role, online, both codes,
// copied back to 2, peers, remote players). The match and chat state below is left as it was.
TEST(LeaveSession, WithoutASessionStillClearsCodesPeersAndRole) {
  GameState g;
  g.role = RoomRole::Joiner;
  g.online = true;
  g.code_input = "abc";
  g.local_code = "def";
  g.copied = 1;
  g.peer_names["p"] = "P";
  g.remote_players["p"] = RemotePlayer{};
  g.status = "tetap";
  g.chat_open = true;
  g.screen = Screen::RoundEnd;
  g.score = 300;
  leave_session(g);
  EXPECT_FALSE(g.session.has_value());
  EXPECT_FALSE(g.online);
  EXPECT_EQ(g.role, RoomRole::NoRoom);
  EXPECT_TRUE(g.code_input.empty());
  EXPECT_TRUE(g.local_code.empty());
  EXPECT_EQ(g.copied, 2);
  EXPECT_TRUE(g.peer_names.empty());
  EXPECT_TRUE(g.remote_players.empty());
  // Not its business:
  EXPECT_EQ(g.status, "tetap");
  EXPECT_TRUE(g.chat_open);
  EXPECT_EQ(g.screen, Screen::RoundEnd);
  EXPECT_EQ(g.score, 300u);
}

// With a live far end, leave_session sends exactly one command, a cmd::Close, before dropping the
// session.
TEST(LeaveSession, SendsCloseThenDropsTheSession) {
  FarEnd far;
  GameState g;
  g.session = test::make_session(far);
  leave_session(g);
  EXPECT_FALSE(g.session.has_value());
  const auto cmds = far.take_commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<cmd::Close>(cmds[0]));
  // A network side that is already gone is ignored.
  FarEnd gone;
  g.session = test::make_session(gone);
  // Replacing the far end's receiver leaves the queued Close with no reader. leave_session must
  // still drop the session.
  gone.commands = QueueReceiver<NetCommand>{};
  leave_session(g);
  EXPECT_FALSE(g.session.has_value());
}

// A state where every field differs from what any start would set.
GameState dirty_state() {
  // Every value here differs from the defaults that the starts below set. Any field a start
  // touches therefore shows up as changed. screen is Menu so that the move to Match is visible.
  GameState g;
  g.score = 500;
  g.shots = 9;
  g.hits = 5;
  g.round_time_left = 12.5f;
  g.elapsed = 47;
  g.yaw = 1;
  g.pitch = -0.5f;
  g.fov = 45;
  g.position = {3, 2.5f, -9};
  g.vertical_speed = 4;
  g.health = 32;
  g.chat_log = {"a: b"};
  g.broadcast_timer = 0.07f;
  g.remote_players["r"] = RemotePlayer{};
  g.peer_names["r"] = "R";
  g.flash_timer = 0.1f;
  g.weapon = 2;
  g.map_id = 3;
  g.chat_input = "halo";
  g.chat_open = false;
  g.last_chat_sent = 8.5;
  g.code_input = "kode";
  g.local_code = "lokal";
  g.status = "status";
  g.copied = 1;
  g.player_id = "id";
  g.role = RoomRole::Joiner;
  g.screen = Screen::Menu;
  return g;
}

// The fields every start (offline, creator, joiner) resets: zeros, a 60-second round, fov 70 and
// START_POSITION.
void expect_round_reset(const GameState& g) {
  EXPECT_EQ(g.score, 0u);
  EXPECT_EQ(g.shots, 0u);
  EXPECT_EQ(g.hits, 0u);
  EXPECT_EQ(g.round_time_left, 60.0f);
  EXPECT_EQ(g.elapsed, 0.0f);
  EXPECT_EQ(g.yaw, 0.0f);
  EXPECT_EQ(g.pitch, 0.0f);
  EXPECT_EQ(g.fov, 70.0f);
  EXPECT_EQ(g.position, START_POSITION);
  EXPECT_EQ(g.vertical_speed, 0.0f);
}

// The fields no start touches; each must still hold its dirty_state value.
void expect_untouched_by_every_start(const GameState& g) {
  EXPECT_FLOAT_EQ(g.flash_timer, 0.1f);
  EXPECT_EQ(g.weapon, 2);
  EXPECT_EQ(g.map_id, 3);
  EXPECT_EQ(g.chat_input, "halo");
  EXPECT_FALSE(g.chat_open);
  EXPECT_EQ(g.last_chat_sent, 8.5);
  EXPECT_EQ(g.player_id, "id");
}

// offline_start sends one command and drops the session, leaves the room role and sets online
// false. It places six targets and keeps health, chat log, broadcast timer, peers, code input and
// status as they were.
TEST(MatchStart, OfflineStartClosesTheSessionAndKeepsTheRoomsTraces) {
  RecordingBackend rb;
  GameState g = dirty_state();
  FarEnd far;
  g.session = test::make_session(far);
  offline_start(g);
  expect_round_reset(g);
  expect_untouched_by_every_start(g);
  EXPECT_FALSE(g.session.has_value());
  ASSERT_EQ(far.take_commands().size(), 1u);
  EXPECT_EQ(g.role, RoomRole::NoRoom);
  EXPECT_FALSE(g.online);
  ASSERT_EQ(g.targets.size(), 6u);
  // Target phases step by 1.7: 0, 1.7, 3.4, 5.1, 6.8, 8.5.
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(g.targets[i].phase, 1.7f * float(i));
  EXPECT_EQ(g.health, 32u) << "health is not restored offline";
  EXPECT_EQ(g.chat_log.size(), 1u);
  EXPECT_FLOAT_EQ(g.broadcast_timer, 0.07f);
  EXPECT_EQ(g.remote_players.size(), 1u);
  EXPECT_EQ(g.peer_names.size(), 1u);
  EXPECT_EQ(g.code_input, "kode");
  EXPECT_EQ(g.status, "status");
  EXPECT_EQ(g.screen, Screen::Match);
}

// creator_start and joiner_start behave the same except for remote_players: the creator clears it,
// the joiner keeps it. Both keep the session without sending anything, restore health to 100,
// clear the chat log and broadcast timer, keep peer_names, and grab and hide the cursor.
TEST(MatchStart, OnlineStarts) {
  struct Case {
    const char* name;
    void (*start)(GameState&);
    bool clears_remote_players;
  };
  for (const Case& c :
       {Case{"creator", &creator_start, true}, Case{"joiner", &joiner_start, false}}) {
    SCOPED_TRACE(c.name);
    RecordingBackend rb;
    GameState g = dirty_state();
    FarEnd far;
    g.session = test::make_session(far);
    c.start(g);
    expect_round_reset(g);
    expect_untouched_by_every_start(g);
    EXPECT_TRUE(g.online);
    EXPECT_EQ(g.health, 100u);
    EXPECT_TRUE(g.chat_log.empty());
    EXPECT_EQ(g.broadcast_timer, 0.0f);
    EXPECT_EQ(g.remote_players.empty(), c.clears_remote_players);
    EXPECT_EQ(g.peer_names.size(), 1u);
    EXPECT_TRUE(g.session.has_value());
    EXPECT_TRUE(far.take_commands().empty());
    // dirty_state sets no targets, so an empty list shows that online starts add none.
    EXPECT_TRUE(g.targets.empty()) << "online rounds leave the targets alone";
    EXPECT_EQ(g.screen, Screen::Match);
    const std::vector<CursorEvent> capture{{CursorEvent::Grab, true}, {CursorEvent::Show, false}};
    EXPECT_EQ(rb.take_cursor_events(), capture);
  }
}

// Only the exit code crosses from the child process: 0 if the first offline target is at x = -25,
// else 1.
TEST(MatchStart, FirstTargetOfEveryRunIsAtTheLeftEdge) {
  // The generator is never seeded, so a fresh process always starts the same
  // way; "threadsafe" re-runs this test in a new process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RecordingBackend rb;
        GameState g;
        offline_start(g);
        std::exit(g.targets[0].x == -25.0f ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// One network-transition case. prepare sets the state and queues events on the far end before the
// checked frame; expected is the cursor events that frame must produce, and screen_after is the
// screen afterwards.
struct CursorCase {
  const char* name;
  void (*prepare)(GameState&, FarEnd&);
  std::vector<CursorEvent> expected;
  Screen screen_after;
};

// Each case gets a fresh task and first frame, a session and an open chat. It then runs prepare,
// discards earlier cursor events and runs one checked frame. Release is grab off, then show.
TEST(CursorRules, NetworkTransitions) {
  const std::vector<CursorEvent> release{{CursorEvent::Grab, false}, {CursorEvent::Show, true}};
  const std::vector<CursorEvent> none{};
  const CursorCase cases[] = {
      {"closed",
       [](GameState& g, FarEnd& f) {
         g.screen = Screen::Match;
         f.send(ev::Closed{});
       },
       release, Screen::Menu},
      {"last peer gone online",
       [](GameState& g, FarEnd& f) {
         g.online = true;
         g.screen = Screen::Match;
         g.peer_names["p"] = "P";
         f.send(ev::PeerDisconnected{"p"});
       },
       release, Screen::Menu},
      {"unknown peer gone while online with no peers",
       [](GameState& g, FarEnd& f) {
         g.online = true;
         g.screen = Screen::Match;
         f.send(ev::PeerDisconnected{"x"});
       },
       release, Screen::Menu},
      {"one of two peers gone",
       [](GameState& g, FarEnd& f) {
         g.online = true;
         g.screen = Screen::Match;
         g.peer_names["p"] = "P";
         g.peer_names["q"] = "Q";
         f.send(ev::PeerDisconnected{"p"});
       },
       none, Screen::Match},
      {"peer gone during room setup",
       [](GameState& g, FarEnd& f) {
         g.role = RoomRole::Joiner;
         g.peer_names["p"] = "P";
         f.send(ev::PeerDisconnected{"p"});
       },
       none, Screen::Menu},
      {"joiner sees a peer connect",
       [](GameState& g, FarEnd& f) {
         g.role = RoomRole::Joiner;
         f.send(ev::PeerConnected{"p", "P"});
       },
       none, Screen::Menu},
  };
  for (const CursorCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingBackend rb;
    GameState* g = nullptr;
    MainTask task = game_task(&no_assets, &g);
    rb.run_frames(task, 1);
    FarEnd far;
    g->session = test::make_session(far);
    g->chat_open = true;
    c.prepare(*g, far);
    rb.take_cursor_events();
    rb.run_frames(task, 1);
    EXPECT_EQ(rb.take_cursor_events(), c.expected);
    EXPECT_EQ(g->screen, c.screen_after);
    // Only cases that release the cursor end the session; for those, chat must be closed, the
    // session dropped and the role back to NoRoom.
    if (c.expected == release) {
      EXPECT_FALSE(g->chat_open);
      EXPECT_FALSE(g->session.has_value());
      EXPECT_EQ(g->role, RoomRole::NoRoom);
    }
  }
}

// Whether Status and Closed arrive in one frame or two, the Closed text replaces the earlier
// status.
TEST(NetEvents, StatusThenClosedLeavesTheClosedTextInOneFrameOrTwo) {
  for (bool split : {false, true}) {
    RecordingBackend rb;
    GameState* g = nullptr;
    MainTask task = game_task(&no_assets, &g);
    rb.run_frames(task, 1);
    FarEnd far;
    g->session = test::make_session(far);
    far.send(ev::Status{"Tidak dapat memulai jaringan P2P: x"});
    if (split) rb.run_frames(task, 1);
    far.send(ev::Closed{});
    rb.run_frames(task, 1);
    EXPECT_EQ(g->status, "Sesi P2P telah ditutup.");
  }
}

// Calls handle_net_event directly, without a frame. When the last peer leaves while online, the
// lost-connection text is set, one command is queued, and remote players and both codes are
// cleared. Unlike leave_session, copied and the chat input are left as they were.
TEST(NetEvents, LastPeerGoneQueuesCloseAndSetsTheLostText) {
  RecordingBackend rb;
  GameState g;
  FarEnd far;
  g.session = test::make_session(far);
  g.online = true;
  g.role = RoomRole::Creator;
  g.peer_names["host"] = "Host";
  g.remote_players["host"] = RemotePlayer{};
  g.code_input = "c";
  g.local_code = "l";
  g.copied = 1;
  g.chat_input = "ketik";
  NetEvent e = ev::PeerDisconnected{"host"};
  handle_net_event(g, e, 0);
  EXPECT_EQ(g.status, "Koneksi P2P terputus. Buat atau gabung room lagi untuk mencoba ulang.");
  ASSERT_EQ(far.take_commands().size(), 1u);
  EXPECT_TRUE(g.remote_players.empty());
  EXPECT_TRUE(g.code_input.empty());
  EXPECT_TRUE(g.local_code.empty());
  EXPECT_EQ(g.copied, 1) << "copied is left alone";
  EXPECT_EQ(g.chat_input, "ketik");
}

// LocalCode stores the code, sets copied to 2 and clears the status. MapSelected keeps 3 and 0 and
// turns 4, 7 and 255 into 0. A repeated PeerConnected for the same id replaces the name and does
// not add a second entry.
TEST(NetEvents, SmallEvents) {
  GameState g;
  g.copied = 1;
  g.status = "x";
  NetEvent code = ev::LocalCode{"abc"};
  handle_net_event(g, code, 0);
  EXPECT_EQ(g.local_code, "abc");
  EXPECT_EQ(g.copied, 2);
  EXPECT_FALSE(g.status.has_value());
  for (auto [in, out] : {std::pair{3, 3}, {4, 0}, {7, 0}, {0, 0}, {255, 0}}) {
    // map_id is set to 2 before each event, so a result of 0 can only come from the event.
    g.map_id = 2;
    NetEvent m = ev::MapSelected{static_cast<std::uint8_t>(in)};
    handle_net_event(g, m, 0);
    EXPECT_EQ(g.map_id, out) << in;
  }
  g.role = RoomRole::Joiner;
  NetEvent p1 = ev::PeerConnected{"p", "Satu"};
  NetEvent p2 = ev::PeerConnected{"p", "Dua"};
  handle_net_event(g, p1, 0);
  handle_net_event(g, p2, 0);
  ASSERT_EQ(g.peer_names.size(), 1u);
  EXPECT_EQ(g.peer_names.at("p"), "Dua");
  EXPECT_EQ(g.screen, Screen::Menu) << "a joiner starts with MULAI MAIN";
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Keys pressed to play are not text: walking, switching weapons and leaving
// through the pause dialog must not rename the player.
TEST_F(FrameFixture, LettersOfPlayingKeysNeverReachTheNameField) {
  // After an offline start, four scripted frames walk, switch weapon, press Escape and answer Y.
  // Each of these frames also carries typed characters. The extra frames after them bring the game
  // back to the menu. The name field must still hold its default "Player". Typed text in the menu
  // is then appended to it.
  start();
  offline_start(*g);
  FrameInput walk;
  walk.held = {Key::W, Key::D};
  walk.typed = U"wwdd";
  rb.script(walk);
  FrameInput weapon;
  weapon.tapped = {Key::Num3};
  weapon.typed = U"3";
  rb.script(weapon);
  FrameInput esc;
  esc.tapped = {Key::Escape};
  rb.script(esc);
  FrameInput yes;
  yes.tapped = {Key::Y};
  yes.typed = U"y";
  rb.script(yes);
  frames(6);
  ASSERT_EQ(g->screen, Screen::Menu);
  EXPECT_EQ(g->name_field, "Player");
  // Typing in the menu itself still works.
  FrameInput type;
  type.typed = U"_7";
  rb.script(type);
  frames(1);
  EXPECT_EQ(g->name_field, "Player_7");
}

}  // namespace
}  // namespace qv

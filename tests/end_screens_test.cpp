// The pause dialog and the round-end results, driven frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "main/assets.hpp"
#include "main/game_main.hpp"
#include "main/widgets.hpp"
#include "platform/recording_backend.hpp"
#include "platform/text.hpp"
#include "support/frame_input.hpp"
#include "support/session_pair.hpp"

namespace qv {
namespace {

using test::FarEnd;
using test::In;

// Handed to game_task as its asset step and changes nothing, so no meshes are loaded; a test that
// needs kit meshes sizes g->kit_meshes itself.
void no_assets(GameState&) {}

// Expected when the match takes the pointer: grab on, then hide. The vectors are compared whole,
// so the order of the two events matters.
const std::vector<CursorEvent> CAPTURE{{CursorEvent::Grab, true}, {CursorEvent::Show, false}};
// The reverse of CAPTURE: grab off, then show. Expected on pausing and on leaving the dialog for
// the menu.
const std::vector<CursorEvent> RELEASE{{CursorEvent::Grab, false}, {CursorEvent::Show, true}};

// Each test starts with one frame already run, so g points at the game's state, and with an online
// creator's round set up over a session to far.
struct ScreenFixture : ::testing::Test {
  RecordingBackend rb;
  // Filled in by the task through &g during the first run_frames; it stays null until then.
  GameState* g = nullptr;
  // Must be declared after g, because members are initialised in declaration order and game_task
  // is given &g.
  MainTask task = game_task(&no_assets, &g);
  // The session's far end. expect_left_for_menu drains its commands to find the Close sent on
  // leaving.
  FarEnd far;

  void SetUp() override {
    // Runs one frame before prepare, because prepare writes through g and g is only set once a
    // frame has run.
    rb.run_frames(task, 1);
    prepare();
  }

  // An online creator's round with the chat line open, between two frames.
  void prepare() {
    // Built against far, so whatever the game sends over the session can be read back from
    // far.take_commands.
    g->session = test::make_session(far);
    g->role = RoomRole::Creator;
    g->online = true;
    g->peer_names["host"] = "Host";
    g->remote_players["host"] = RemotePlayer{"host", "Host"};
    // These values are checked later: code_input must be cleared on leaving, status "Sesi lama"
    // must survive a resume, and chat_input must survive leaving.
    g->code_input = "kode";
    g->status = "Sesi lama";
    g->chat_open = true;
    g->chat_input = "setengah";
    g->screen = Screen::Match;
    // Drains the cursor events recorded so far, so a case sees only the grab or release its own
    // frame caused.
    rb.take_cursor_events();
  }

  // Queues one frame's input and runs exactly one frame; a default In presses nothing.
  void frame(FrameInput in = {}) {
    rb.script(std::move(in));
    rb.run_frames(task, 1);
  }

  // Returns the first matching text draw, so a string drawn twice is judged by its earliest draw.
  const DrawCall* find_text(std::string_view text) const {
    for (const DrawCall& d : rb.draws()) {
      if (d.op == DrawOp::Text && d.text == text) return &d;
    }
    return nullptr;
  }
  std::ptrdiff_t index_of_text(std::string_view text) const {
    const auto& ds = rb.draws();
    auto it = std::find_if(ds.begin(), ds.end(), [&](const DrawCall& d) {
      return d.op == DrawOp::Text && d.text == text;
    });
    // Gives -1 when nothing matches. Callers check >= 0 before comparing order, because -1 would
    // otherwise pass a less-than check.
    return it == ds.end() ? -1 : it - ds.begin();
  }
  // A filled rectangle with exactly these numbers and colour, if drawn.
  std::ptrdiff_t index_of_rect(float x, float y, float w, float h, Rgba c) const {
    const auto& ds = rb.draws();
    auto it = std::find_if(ds.begin(), ds.end(), [&](const DrawCall& d) {
      // Exact float equality works here because every expected number is an integer or a sum the
      // test builds exactly as the layout would.
      return d.op == DrawOp::FillRect && d.f[0] == x && d.f[1] == y && d.f[2] == w && d.f[3] == h &&
             d.colour == c;
    });
    return it == ds.end() ? -1 : it - ds.begin();
  }

  // Checks that leaving ends the whole round: screen, session, online flag, role, both player
  // maps, the room code and the chat line are all reset.
  void expect_left_for_menu() {
    EXPECT_EQ(g->screen, Screen::Menu);
    EXPECT_FALSE(g->session.has_value());
    EXPECT_FALSE(g->online);
    EXPECT_EQ(g->role, RoomRole::NoRoom);
    EXPECT_TRUE(g->peer_names.empty());
    EXPECT_TRUE(g->remote_players.empty());
    EXPECT_TRUE(g->code_input.empty());
    EXPECT_FALSE(g->chat_open);
    EXPECT_EQ(g->chat_input, "setengah") << "the typed text waits for the next open line";
    // take_commands drains what far received, so exactly one command must be waiting, and it must
    // be the session's Close.
    const auto cmds = far.take_commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<cmd::Close>(cmds[0]));
  }
};

// At 400 x 200 the dialog is 368 x 168 at (16, 16); buttons 152 x 44 at y 134,
// "LANJUTKAN" from x 42 to 194 and "YA, KELUAR" from 206 to 358.
constexpr Vec2 SMALL{400, 200};

// The cases show the dialog centred and at most 480 x 230, with a 16-pixel margin when the view is
// smaller: (960 - 480) / 2 = 240 and (540 - 230) / 2 = 155, while 400 - 32 = 368.
TEST_F(ScreenFixture, PauseDialogLayoutFollowsTheViewSize) {
  struct Case {
    Vec2 view;
    float x, y, w, h;
  };
  for (const Case& c : {Case{SMALL, 16, 16, 368, 168}, Case{{960, 540}, 240, 155, 480, 230},
                        Case{{1280, 720}, 400, 245, 480, 230}}) {
    SCOPED_TRACE(testing::Message() << c.view.x << "x" << c.view.y);
    g->screen = Screen::Pause;
    frame(In().view(c.view));
    EXPECT_EQ(g->screen, Screen::Pause);
    // The dialog's body is the first of its rounded rectangle's pieces.
    EXPECT_GE(index_of_rect(c.x + 20, c.y, c.w - 40, c.h, rgba8(12, 20, 34, 248)), 0);
    // The shadow is the same body piece moved 5 right and 6 down in translucent black; at SMALL it
    // starts at x 16 + 5 + 20 = 41.
    EXPECT_GE(index_of_rect(c.x + 5 + 20, c.y + 6, c.w - 40, c.h, rgba8(0, 0, 0, 145)), 0);
    struct TextAt {
      const char* text;
      float x, y, size;
      Rgba colour;
    };
    for (const TextAt& t : {
             // Text is placed relative to the dialog's corner. The hint sits 22 above the bottom
             // edge, so at SMALL its y is 16 + 168 - 22 = 162.
             TextAt{"KEMBALI KE MENU?", c.x + 42, c.y + 48, 29, rgba8(245, 248, 255, 255)},
             TextAt{"Ronde yang sedang berjalan akan dihentikan.", c.x + 26, c.y + 91, 16,
                    rgba8(174, 193, 216, 255)},
             TextAt{"ESC / ENTER: LANJUTKAN     Y: KELUAR", c.x + 26, c.y + c.h - 22, 13,
                    rgba8(135, 157, 184, 255)},
         }) {
      const DrawCall* d = find_text(t.text);
      ASSERT_NE(d, nullptr) << t.text;
      EXPECT_EQ(d->f[0], t.x) << t.text;
      EXPECT_EQ(d->f[1], t.y) << t.text;
      EXPECT_EQ(d->f[2], t.size) << t.text;
      EXPECT_EQ(d->colour, t.colour) << t.text;
    }
  }
}

TEST_F(ScreenFixture, PauseDrawsBackdropVeilDialogButtonsThenHint) {
  g->screen = Screen::Pause;
  frame(In().view(SMALL));
  // The first draw is a camera switch, which shows that the 3D backdrop is drawn before any of the
  // dialog.
  EXPECT_EQ(rb.draws().front().op, DrawOp::UseCamera) << "the menu backdrop comes first";
  // At SMALL the body piece is inset by the 20-pixel radius: x 16 + 20 = 36 and width 368 - 40 =
  // 328.
  const std::ptrdiff_t order[] = {
      index_of_rect(0, 0, 400, 200, rgba8(3, 7, 15, 172)),
      index_of_rect(36, 16, 328, 168, rgba8(12, 20, 34, 248)),
      index_of_text("KEMBALI KE MENU?"),
      index_of_text("Ronde yang sedang berjalan akan dihentikan."),
      index_of_text("LANJUTKAN"),
      index_of_text("YA, KELUAR"),
      index_of_text("ESC / ENTER: LANJUTKAN     Y: KELUAR"),
  };
  // Each index is checked for >= 0 first, so a missing draw fails the test instead of counting as
  // -1 and sorting first.
  for (std::size_t i = 0; i < std::size(order); ++i) {
    EXPECT_GE(order[i], 0) << i;
    if (i > 0) {
      EXPECT_LT(order[i - 1], order[i]) << i;
    }
  }
}

// The arena behind the dialog is the round's own map.
TEST_F(ScreenFixture, PauseBackdropIsTheRoundsArena) {
  // Six kit meshes are put in by hand because no_assets loads none; only map 1 draws them.
  g->kit_meshes.resize(6);
  struct Case {
    std::uint8_t map;
    std::size_t boxes;   // the arena's 5 and the map's own, then 7 for each of the two figures
    std::size_t meshes;  // the kit of map 1
    std::optional<Vec3> first_own;  // the map's first box, after the floor and walls
  };
  // 19 = 5 arena boxes + 2 x 7 figure boxes, so maps 0 and 1 add no boxes of their own; maps 2 and
  // 3 add 10 each.
  const Case cases[] = {
      {0, 19, 0, std::nullopt},
      {1, 19, 6, std::nullopt},
      {2, 29, 0, Vec3{-19, 1.35f, -21}},
      {3, 29, 0, Vec3{-22, 2.4f, -24}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.map));
    g->map_id = c.map;
    g->screen = Screen::Pause;
    frame(In().view(SMALL));
    ASSERT_EQ(g->screen, Screen::Pause);
    EXPECT_EQ(rb.count(DrawOp::Box), c.boxes);
    EXPECT_EQ(rb.count(DrawOp::Mesh), c.meshes);
    // Maps without boxes of their own have nothing more to check.
    if (!c.first_own) continue;
    std::vector<Vec3> boxes;
    for (const DrawCall& d : rb.draws())
      if (d.op == DrawOp::Box) boxes.push_back({d.f[0], d.f[1], d.f[2]});
    ASSERT_GT(boxes.size(), 4u);
    // Compares the first three numbers of the fifth Box draw with the expected position.
    EXPECT_EQ(boxes[4], *c.first_own);
  }
}

// The cases fix the order of precedence: Esc or Enter first, then a left click on a button, then
// Y. A click anywhere else does nothing.
TEST_F(ScreenFixture, PauseInputRulesInOrder) {
  enum Outcome { Stay, Resume, Leave };
  // The centre of LANJUTKAN at SMALL: (42 + 194) / 2 = 118 and 134 + 44 / 2 = 156. on_leave is
  // (206 + 358) / 2 = 282.
  const Vec2 on_resume{118, 156};
  const Vec2 on_leave{282, 156};
  struct Case {
    const char* name;
    std::vector<Key> keys;
    bool click;
    Vec2 pointer;
    Outcome outcome;
  };
  const Case cases[] = {
      {"nothing", {}, false, on_leave, Stay},
      {"esc", {Key::Escape}, false, {0, 0}, Resume},
      {"enter", {Key::Enter}, false, {0, 0}, Resume},
      {"y", {Key::Y}, false, {0, 0}, Leave},
      {"click LANJUTKAN", {}, true, on_resume, Resume},
      {"click YA, KELUAR", {}, true, on_leave, Leave},
      {"esc beats a click on YA, KELUAR", {Key::Escape}, true, on_leave, Resume},
      {"enter beats a click on YA, KELUAR", {Key::Enter}, true, on_leave, Resume},
      {"enter beats y", {Key::Y, Key::Enter}, false, {0, 0}, Resume},
      {"click LANJUTKAN beats y", {Key::Y}, true, on_resume, Resume},
      {"click in the gap between the buttons", {}, true, {200, 156}, Stay},
      {"click on the dialog above the buttons", {}, true, {118, 120}, Stay},
      {"LANJUTKAN top left corner", {}, true, {42, 134}, Resume},
      {"just left of LANJUTKAN", {}, true, {41.5f, 134}, Stay},
      {"LANJUTKAN bottom right corner", {}, true, {194, 178}, Resume},
      {"YA, KELUAR bottom right corner", {}, true, {358, 178}, Leave},
      {"just right of YA, KELUAR", {}, true, {358.5f, 178}, Stay},
      {"just below YA, KELUAR", {}, true, {282, 178.5f}, Stay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilds the round for each case, because an earlier case may have left for the menu and
    // closed the session.
    prepare();
    g->screen = Screen::Pause;
    // The view is SMALL so that the button edges from the layout comment apply; edges are
    // inclusive, and half a pixel outside misses.
    In in = In().tap(c.keys).at(c.pointer).view(SMALL);
    if (c.click) in.click();
    frame(in);
    switch (c.outcome) {
      case Stay:
        EXPECT_EQ(g->screen, Screen::Pause);
        // Staying paused must neither grab nor release the pointer.
        EXPECT_TRUE(rb.take_cursor_events().empty());
        EXPECT_TRUE(g->session.has_value());
        break;
      case Resume:
        EXPECT_EQ(g->screen, Screen::Match);
        EXPECT_EQ(rb.take_cursor_events(), CAPTURE);
        EXPECT_TRUE(g->session.has_value());
        EXPECT_TRUE(g->chat_open) << "resuming leaves the chat line as it was";
        EXPECT_EQ(g->status, "Sesi lama");
        break;
      case Leave:
        expect_left_for_menu();
        // Leaving from the dialog releases the pointer. Leaving from the results sends no cursor
        // events at all.
        EXPECT_EQ(rb.take_cursor_events(), RELEASE);
        EXPECT_FALSE(g->status.has_value()) << "leaving the dialog clears the status";
        break;
    }
  }
}

TEST_F(ScreenFixture, RightClickOnAButtonDoesNothing) {
  g->screen = Screen::Pause;
  // A right click on the centre of YA, KELUAR must leave the dialog open; only a left click
  // presses a button.
  frame(In().click(MouseButton::Right).at({282, 156}).view(SMALL));
  EXPECT_EQ(g->screen, Screen::Pause);
}

TEST_F(ScreenFixture, ButtonUnderThePointerIsDrawnHoveredEdgesIncluded) {
  // The button body is the first piece of its rounded rectangle, inset by the
  // 12-pixel corner radius.
  const auto body_colour = [&](float left) {
    const auto& ds = rb.draws();
    for (const DrawCall& d : ds) {
      // Finds a button body by left edge plus the 12 radius, its top and its height. Its colour
      // shows whether it is hovered.
      if (d.op == DrawOp::FillRect && d.f[0] == left + 12 && d.f[1] == 134 && d.f[3] == 44) {
        return d.colour;
      }
    }
    ADD_FAILURE() << "no button body at " << left;
    return Rgba{};
  };
  g->screen = Screen::Pause;
  // With the pointer far from both buttons this frame records the plain colours that the cases
  // compare against.
  frame(In().at({0, 0}).view(SMALL));
  const Rgba resume_plain = body_colour(42);
  const Rgba leave_plain = body_colour(206);
  struct Case {
    Vec2 pointer;
    bool resume_hovered, leave_hovered;
  };
  for (const Case& c : {Case{{42, 134}, true, false}, Case{{194, 178}, true, false},
                        Case{{206, 134}, false, true}, Case{{358, 178}, false, true},
                        Case{{200, 156}, false, false}, Case{{358.5f, 156}, false, false}}) {
    SCOPED_TRACE(testing::Message() << c.pointer.x << "," << c.pointer.y);
    // No view is given here, so these cases rely on the layout from the SMALL frame before.
    // Corners such as (42, 134) and (194, 178) count as hovering, and 358.5 does not.
    frame(In().at(c.pointer));
    EXPECT_EQ(body_colour(42) != resume_plain, c.resume_hovered);
    EXPECT_EQ(body_colour(206) != leave_plain, c.leave_hovered);
  }
}

TEST_F(ScreenFixture, PauseDialogColoursOfTheAccentBarAndBothButtons) {
  // Each rounded rectangle found by its first piece, inset by the radius: the
  // accent bar's 2, a button body's 12 and a button accent bar's 1.5.
  const auto colour_of = [&](float x, float y, float w, float h) {
    for (const DrawCall& d : rb.draws()) {
      if (d.op == DrawOp::FillRect && d.f[0] == x && d.f[1] == y && d.f[2] == w && d.f[3] == h) {
        return d.colour;
      }
    }
    ADD_FAILURE() << "nothing at " << x << "," << y;
    return Rgba{};
  };
  // Hovered: each channel c x 1.12 + 0.08 x the accent's.
  const Rgba resume_hovered{(35 * 1.12f + 0.08f * 62) / 255, (83 * 1.12f + 0.08f * 226) / 255,
                            (91 * 1.12f + 0.08f * 189) / 255, 1};
  struct Case {
    const char* name;
    Vec2 pointer;
    Rect piece;
    Rgba colour;
  };
  // The pieces are inset by their radius. The body is at 42 + 12 = 54 and is 152 - 24 = 128 wide.
  // The accent bars have zero width because the inset takes up all of it: 53.5 = 52 + 1.5.
  const Case cases[] = {
      {"accent bar", {0, 0}, {42, 38, 0, 46}, rgba8(255, 177, 82, 255)},
      {"LANJUTKAN body", {0, 0}, {54, 134, 128, 44}, rgba8(35, 83, 91, 255)},
      {"LANJUTKAN accent", {0, 0}, {53.5f, 144, 0, 24}, rgba8(62, 226, 189, 255)},
      {"YA, KELUAR body", {0, 0}, {218, 134, 128, 44}, rgba8(91, 42, 52, 255)},
      {"YA, KELUAR accent", {0, 0}, {217.5f, 144, 0, 24}, rgba8(255, 112, 132, 255)},
      {"LANJUTKAN hovered", {118, 156}, {54, 134, 128, 44}, resume_hovered},
      {"LANJUTKAN accent when hovered", {118, 156}, {53.5f, 144, 0, 24}, rgba8(62, 226, 189, 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g->screen = Screen::Pause;
    frame(In().at(c.pointer).view(SMALL));
    const Rgba got = colour_of(c.piece.x, c.piece.y, c.piece.w, c.piece.h);
    // The hovered colour is computed in floats, for example red (35 x 1.12 + 0.08 x 62) / 255 =
    // 44.16 / 255, so the channels are compared with a tolerance and alpha is compared exactly.
    EXPECT_NEAR(got.r, c.colour.r, 1e-6f);
    EXPECT_NEAR(got.g, c.colour.g, 1e-6f);
    EXPECT_NEAR(got.b, c.colour.b, 1e-6f);
    EXPECT_EQ(got.a, c.colour.a);
  }
}

// Only a fresh press counts. A key held down from an earlier frame must not act again.
TEST_F(ScreenFixture, EachEscPressActsOnce) {
  g->screen = Screen::Pause;
  frame(In().tap({Key::Escape}));
  EXPECT_EQ(g->screen, Screen::Match);
  g->screen = Screen::Pause;        // as the match's own Esc would do
  frame(In().hold({Key::Escape}));  // still down, but not pressed again
  EXPECT_EQ(g->screen, Screen::Pause);
  frame(In().tap({Key::Escape}));
  EXPECT_EQ(g->screen, Screen::Match);
}

TEST_F(ScreenFixture, EscPausesTheMatchAndTheNextPressResumesIt) {
  g->chat_open = false;
  // Starts a match without the network. The cursor events from its pointer capture are then
  // drained.
  offline_start(*g);
  rb.take_cursor_events();
  // The key is pressed and held in this frame; the frames after it keep the key held to show that
  // the same press is not read twice.
  frame(In().tap({Key::Escape}).hold({Key::Escape}));
  EXPECT_EQ(g->screen, Screen::Pause);
  EXPECT_EQ(rb.take_cursor_events(), RELEASE);
  frame(In().hold({Key::Escape}));
  EXPECT_EQ(g->screen, Screen::Pause) << "the same press does not resume";
  frame(In().tap({Key::Escape}));
  EXPECT_EQ(g->screen, Screen::Match);
  EXPECT_EQ(rb.take_cursor_events(), CAPTURE);
  frame();
  EXPECT_EQ(g->screen, Screen::Match);
}

TEST_F(ScreenFixture, RoundEndingWithTheChatLineOpenKeepsItUntilTheMenu) {
  // The round has almost no time left, so the first frame is expected to end it and show the
  // results.
  g->round_time_left = 0.01f;
  frame();
  ASSERT_EQ(g->screen, Screen::RoundEnd);
  EXPECT_TRUE(g->chat_open);
  frame(In().tap({Key::Enter}));
  expect_left_for_menu();
  offline_start(*g);
  EXPECT_FALSE(g->chat_open) << "a match from the menu starts with the line closed";
}

TEST_F(ScreenFixture, NothingOfTheMatchRunsWhilePausedOrOnTheResults) {
  for (Screen s : {Screen::Pause, Screen::RoundEnd}) {
    SCOPED_TRACE(int(s));
    prepare();
    g->screen = s;
    // These values must be exactly the same after ten frames of movement, turning, firing, weapon,
    // wheel and timer input. That shows no match logic or network sending runs on these screens.
    g->round_time_left = 12;
    g->broadcast_timer = 0.09f;
    g->elapsed = 3;
    for (int i = 0; i < 10; ++i) {
      frame(In().hold({Key::W, Key::Left}).tap({Key::Space, Key::Num2}).wheel({0, 120}));
    }
    EXPECT_EQ(g->screen, s);
    EXPECT_EQ(g->round_time_left, 12.0f);
    EXPECT_FLOAT_EQ(g->broadcast_timer, 0.09f);
    EXPECT_EQ(g->elapsed, 3.0f);
    EXPECT_EQ(g->position, START_POSITION);
    EXPECT_EQ(g->yaw, 0.0f);
    EXPECT_EQ(g->fov, 70.0f);
    EXPECT_EQ(g->weapon, 0);
    EXPECT_TRUE(far.take_commands().empty()) << "no player state is sent";
  }
}

TEST_F(ScreenFixture, RoundEndEnterReturnsToTheMenuKeepingStatusAndCursor) {
  g->screen = Screen::RoundEnd;
  frame();
  EXPECT_EQ(g->screen, Screen::RoundEnd);
  EXPECT_TRUE(g->chat_open) << "a line open when the round ended stays open";
  // Y and Esc both act on the pause dialog but are ignored on the results.
  frame(In().tap({Key::Y, Key::Escape}));
  EXPECT_EQ(g->screen, Screen::RoundEnd) << "only Enter leaves";
  frame(In().tap({Key::Enter}));
  expect_left_for_menu();
  // Unlike leaving from the dialog, leaving from the results keeps the status and sends no cursor
  // events.
  EXPECT_EQ(g->status, "Sesi lama");
  EXPECT_TRUE(rb.take_cursor_events().empty());
}

TEST_F(ScreenFixture, LettersTypedOnTheResultsNeverReachTheMenu) {
  g->name_field = "Budi";
  g->focus = 0;
  g->screen = Screen::RoundEnd;
  // Letters typed on the results, including "d" typed in the same frame as the Enter that leaves,
  // must not reach the menu's focused name field.
  frame(In().type(U"abc"));
  frame(In().tap({Key::Enter}).type(U"d"));
  ASSERT_EQ(g->screen, Screen::Menu);
  frame();
  EXPECT_EQ(g->name_field, "Budi");
  frame(In().type(U"7"));
  EXPECT_EQ(g->name_field, "Budi7") << "the menu itself still takes typing";
}

TEST_F(ScreenFixture, RoundEndResultLines) {
  struct Case {
    std::uint32_t score, hits, shots;
    const char* line_a;
    const char* line_b;
  };
  // Accuracy is hits x 100 / shots in unsigned 32-bit arithmetic, with 0 when there are no shots.
  // 42949672 x 100 = 4294967200 still fits, while 42949673 x 100 wraps to 4, and 4 / 2 = 2.
  const Case cases[] = {
      {0, 0, 0, "Skor akhir: 0",
       "0 target kena dari 0 tembakan  |  Akurasi 0%  |  ENTER untuk kembali ke menu"},
      {1500, 3, 4, "Skor akhir: 1500",
       "3 target kena dari 4 tembakan  |  Akurasi 75%  |  ENTER untuk kembali ke menu"},
      {100, 1, 3, "Skor akhir: 100",
       "1 target kena dari 3 tembakan  |  Akurasi 33%  |  ENTER untuk kembali ke menu"},
      // Hits reported by others can exceed our shots: no cap.
      {4294967295u, 5, 3, "Skor akhir: 4294967295",
       "5 target kena dari 3 tembakan  |  Akurasi 166%  |  ENTER untuk kembali ke menu"},
      {0, 0, 7, "Skor akhir: 0",
       "0 target kena dari 7 tembakan  |  Akurasi 0%  |  ENTER untuk kembali ke menu"},
      // The same 32-bit figure as the HUD: hits x 100 wraps past 2^32.
      {0, 42949672, 42949672, "Skor akhir: 0",
       "42949672 target kena dari 42949672 tembakan  |  Akurasi 100%  |  ENTER untuk kembali ke "
       "menu"},
      {0, 42949673, 2, "Skor akhir: 0",
       "42949673 target kena dari 2 tembakan  |  Akurasi 2%  |  ENTER untuk kembali ke menu"},
  };
  // The screen is set once; each frame redraws the lines from the score, hits and shots set in the
  // loop.
  g->screen = Screen::RoundEnd;
  for (const Case& c : cases) {
    g->score = c.score;
    g->hits = c.hits;
    g->shots = c.shots;
    frame();
    EXPECT_NE(find_text(c.line_a), nullptr) << c.line_a;
    EXPECT_NE(find_text(c.line_b), nullptr) << c.line_b;
  }
}

// Installs a real font so that text_measure gives non-zero widths, which the centring checks need.
struct RoundEndWithFont : ScreenFixture {
  void SetUp() override {
    ScreenFixture::SetUp();
    auto font = text_load_font(asset_lato_font());
    ASSERT_TRUE(font) << font.error();
    text_install_default(*font);
  }
  // Removes the default font again so later tests run without it.
  void TearDown() override { text_install_default(nullptr); }
};

TEST_F(RoundEndWithFont, PanelAndCentredTextsFollowTheView) {
  g->screen = Screen::RoundEnd;
  g->score = 1200;
  g->hits = 12;
  g->shots = 20;
  const std::string line_b =
      "12 target kena dari 20 tembakan  |  Akurasi 60%  |  ENTER untuk kembali ke menu";
  for (Vec2 view : {Vec2{1000, 500}, Vec2{640, 900}}) {
    const float sw = view.x, sh = view.y;
    SCOPED_TRACE(testing::Message() << sw << "x" << sh);
    frame(In().view(view));
    const auto& ds = rb.draws();
    ASSERT_FALSE(ds.empty());
    EXPECT_EQ(rb.count(DrawOp::UseCamera) + rb.count(DrawOp::Mesh) + rb.count(DrawOp::Box), 0u)
        << "no backdrop under the results";
    // The veil is the very first draw (index 0), which confirms that there is no backdrop under
    // the results.
    EXPECT_EQ(index_of_rect(0, 0, sw, sh, rgba8(5, 9, 24, 220)), 0);
    // The panel is inset by its 22 radius. At 1000 x 500 this gives x 190 + 22 = 212, y 170, width
    // 620 - 44 = 576 and height 170.
    EXPECT_GT(index_of_rect(0.19f * sw + 22, 0.34f * sh, 0.62f * sw - 44, 0.34f * sh,
                            rgba8(12, 22, 43, 245)),
              0);
    // A 3-pixel stripe along the panel's top edge, starting at 22% of the width, 18% of the width
    // long and inset by its 1.5 radius.
    EXPECT_GT(
        index_of_rect(0.22f * sw + 1.5f, 0.34f * sh, 0.18f * sw - 3, 3, rgba8(58, 217, 220, 255)),
        0);
    struct Centred {
      std::string text;
      float baseline, size;
      Rgba colour;
    };
    for (const Centred& c : {
             Centred{"RONDE SELESAI", 0.39f * sh, 56, rgba8(125, 232, 243, 255)},
             Centred{"Skor akhir: 1200", 0.53f * sh, 22, rgba8(255, 255, 255, 255)},
             Centred{line_b, 0.62f * sh, 20, Rgba{0.78f, 0.78f, 0.78f, 1}},
         }) {
      const DrawCall* d = find_text(c.text);
      ASSERT_NE(d, nullptr) << c.text;
      const float width = text_measure(c.text, c.size);
      ASSERT_GT(width, 0);
      // A centred line starts at (view width - measured width) / 2, measured in the same font and
      // size that were drawn.
      EXPECT_FLOAT_EQ(d->f[0], (sw - width) / 2) << c.text;
      EXPECT_EQ(d->f[1], c.baseline) << c.text;
      EXPECT_EQ(d->f[2], c.size) << c.text;
      EXPECT_EQ(d->colour, c.colour) << c.text;
    }
    const std::ptrdiff_t order[] = {index_of_text("RONDE SELESAI"),
                                    index_of_text("Skor akhir: 1200"), index_of_text(line_b)};
    EXPECT_LT(order[0], order[1]);
    EXPECT_LT(order[1], order[2]);
  }
}

}  // namespace
}  // namespace qv

// The room chat: the log, the chat line's keys, sending with its rate limit,
// and the panel.
#include "main/chat.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "main/game_main.hpp"
#include "platform/recording_backend.hpp"
#include "platform/unicode.hpp"
#include "support/frame_input.hpp"
#include "support/session_pair.hpp"

namespace qv {
namespace {

using test::FarEnd;
using test::In;

// The cursor events for closing the line (grab and hide) and for opening it (release and show).
const std::vector<CursorEvent> CAPTURE{{CursorEvent::Grab, true}, {CursorEvent::Show, false}};
const std::vector<CursorEvent> RELEASE{{CursorEvent::Grab, false}, {CursorEvent::Show, true}};

// Builds expected UTF-8 with the same utf8_append the code under test is checked against.
std::string utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) utf8_append(out, c);
  return out;
}

TEST(ChatLog, KeepsTheNewestSixOldestFirst) {
  ChatLog log;
  // The seventh push drops the oldest line.
  for (int i = 1; i <= 7; ++i) push_chat_line(log, "baris " + std::to_string(i));
  const ChatLog expected{"baris 2", "baris 3", "baris 4", "baris 5", "baris 6", "baris 7"};
  EXPECT_EQ(log, expected);
}

// Frames run by hand so the chat functions are called on their own, with the
// frame's input in place.
struct ChatFixture : ::testing::Test {
  // Held by unique_ptr so that restart_clock can replace the backend.
  std::unique_ptr<RecordingBackend> rb = std::make_unique<RecordingBackend>();
  GameState g;
  FarEnd far;

  void SetUp() override {
    g.session = test::make_session(far);
    g.online = true;
    g.nickname = "Budi";
    g.screen = Screen::Match;
  }

  // A new backend, whose clock starts again at 0.
  void restart_clock() {
    // The old backend is destroyed before the new one is made, so two never exist at once.
    rb.reset();
    rb = std::make_unique<RecordingBackend>();
  }
  void frame(FrameInput in, const std::function<void()>& step) {
    rb->script(std::move(in));
    rb->begin_frame();
    step();
    rb->end_frame();
  }
  void keys(FrameInput in) {
    frame(std::move(in), [&] { chat_line_keys(g); });
  }
  // Moves the clock so the next frame runs at time t. Frames then last 1/64 s:
  // a binary fraction, so that times such as 10.75 are met exactly.
  void clock_to(double t) {
    // Sets the step to the gap still left and runs an empty frame. For example, from a clock of
    // 10, clock_to(10.75) uses a step of 0.75, which is exact in float.
    rb->set_dt(static_cast<float>(t - rb->since_start()));
    frame({}, [] {});
    rb->set_dt(1.0f / 64.0f);
  }
  void send_line(std::string line) {
    g.chat_open = true;
    g.chat_input = std::move(line);
    // The Enter tap sends only because the line was just set open with the text.
    keys(In().tap({Key::Enter}));
  }
  std::vector<JsonValue> broadcasts() {
    std::vector<JsonValue> out;
    for (NetCommand& c : far.take_commands()) {
      // Only Broadcast commands are kept; any other commands taken from the far end are dropped.
      if (auto* b = std::get_if<cmd::Broadcast>(&c)) out.push_back(std::move(b->value));
    }
    return out;
  }
};

TEST_F(ChatFixture, TOpensTheLineOnlyOnline) {
  struct Case {
    const char* name;
    bool online;
    std::vector<Key> tapped;
    bool opens;
  };
  for (const Case& c :
       {Case{"online T", true, {Key::T}, true}, Case{"offline T", false, {Key::T}, false},
        Case{"online, no T", true, {Key::Y}, false}}) {
    SCOPED_TRACE(c.name);
    g.online = c.online;
    g.chat_open = false;
    g.chat_input = "sisa";
    bool opened = false;
    frame(In().tap(c.tapped).type(U"abc"), [&] { opened = chat_try_open(g); });
    EXPECT_EQ(opened, c.opens);
    EXPECT_EQ(g.chat_open, c.opens);
    // Only an opening releases the cursor.
    EXPECT_EQ(rb->take_cursor_events(), c.opens ? RELEASE : std::vector<CursorEvent>{});
    EXPECT_EQ(g.chat_input, "sisa") << "opening neither clears nor takes characters";
    // Drains the characters chat_try_open left unread, so they cannot reach the next case.
    while (rb->next_char()) {
    }
  }
}

TEST_F(ChatFixture, TypingFiltersControlCharactersAndStopsAt280) {
  const std::u32string x300(300, U'x');
  const std::u32string a279(279, U'a');
  struct Case {
    const char* name;
    std::string before;
    std::u32string typed;
    std::string after;
  };
  // Characters below U+0020, DEL and U+0080 to U+009F are dropped; U+00A0 is the first one kept.
  // The 280 limit counts code points, so after 279 letters only the first of two CJK characters
  // fits.
  const Case cases[] = {
      {"plain", "", U"halo", "halo"},
      {"tab and newline", "", U"a\tb\nc\r", "abc"},
      {"C0, DEL and C1 controls", "", U"a\u0001\u001f\u007f\u0080\u0085\u009fb", "ab"},
      {"first characters past the controls", "", U"\u00a0\u00e9\u65e5\U0001F600",
       utf8(U"\u00a0\u00e9\u65e5\U0001F600")},
      {"300 typed keep 280", "", x300, std::string(280, 'x')},
      {"limit counts characters, not bytes", "", a279 + U"\u65e5\u672c", utf8(a279 + U"\u65e5")},
      {"already full", std::string(280, 'q'), U"z", std::string(280, 'q')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g.chat_open = true;
    g.chat_input = c.before;
    keys(In().type(c.typed));
    EXPECT_EQ(g.chat_input, c.after);
    EXPECT_TRUE(g.chat_open);
  }
}

TEST_F(ChatFixture, BackspaceRemovesOneWholeCharacter) {
  struct Case {
    std::string before;
    std::u32string typed;
    std::string after;
  };
  // Backspace removes one code point whatever its byte length: 2 bytes for U+00E9, 4 for the
  // emoji. In the last case "xy" is added first and then y is removed, giving "abx".
  const Case cases[] = {
      {"abc", U"", "ab"}, {utf8(U"\u00e9"), U"", ""}, {utf8(U"a\U0001F600"), U"", "a"},
      {"", U"", ""},      {"ab", U"xy", "abx"},  // the typed characters come first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    g.chat_open = true;
    g.chat_input = c.before;
    keys(In().tap({Key::Backspace}).type(c.typed));
    EXPECT_EQ(g.chat_input, c.after);
  }
  g.chat_input = "abc";
  // Only a new press counts, so a key held from before the frame deletes nothing.
  keys(In().hold({Key::Backspace}));
  EXPECT_EQ(g.chat_input, "abc") << "a held Backspace acts once per press";
}

TEST_F(ChatFixture, EnterSendsTheTrimmedLineAndEchoesIt) {
  clock_to(5);
  send_line(" \t halo semua  ");
  const auto sent = broadcasts();
  ASSERT_EQ(sent.size(), 1u);
  // The ends are trimmed, but inner spaces stay. Compact output puts the keys in sorted order.
  EXPECT_EQ(json_write_compact(sent[0]),
            R"({"text":"halo semua","type":"chat","username":"Budi"})");
  EXPECT_EQ(g.chat_log, ChatLog{"Budi: halo semua"});
  // The send time is the clock of the frame, here 5.
  EXPECT_DOUBLE_EQ(g.last_chat_sent, 5.0);
  EXPECT_FALSE(g.chat_open);
  EXPECT_TRUE(g.chat_input.empty());
  EXPECT_EQ(rb->take_cursor_events(), CAPTURE);
  EXPECT_EQ(g.screen, Screen::Match);
}

TEST_F(ChatFixture, LinesThatSendNothing) {
  struct Case {
    const char* name;
    double at;
    std::string line;
    bool with_session;
    ChatLog log_after;
  };
  const std::string wait = "SERVER: tunggu sebentar sebelum mengirim chat lagi.";
  // Blank includes U+3000, so trimming goes beyond ASCII. The wait message appears at 0.5 s even
  // without a session, so the rate check comes before the session check; empty lines and no
  // session log nothing.
  const Case cases[] = {
      {"empty", 5, "", true, {}},
      {"blanks only", 5, " \t\u3000 ", true, {}},
      {"no session", 5, "halo", false, {}},
      // The wait counts from program start before any line was sent.
      {"too soon after start", 0.5, "halo", true, {wait}},
      {"too soon after start, no session", 0.5, "halo", false, {wait}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart_clock();
    g.chat_log.clear();
    g.last_chat_sent = 0;
    if (c.with_session) {
      g.session = test::make_session(far);
    } else {
      g.session.reset();
    }
    clock_to(c.at);
    send_line(c.line);
    EXPECT_TRUE(broadcasts().empty());
    EXPECT_EQ(g.chat_log, c.log_after);
    EXPECT_EQ(g.last_chat_sent, 0.0) << "nothing counts as sent";
    EXPECT_FALSE(g.chat_open);
    EXPECT_TRUE(g.chat_input.empty());
    EXPECT_EQ(rb->take_cursor_events(), CAPTURE);
  }
}

TEST_F(ChatFixture, RateLimitCountsFromTheLastLineActuallySent) {
  // At 10.5 the line is 0.5 s after 10 and is refused with the wait line. The refusal leaves
  // last_chat_sent at 10, so 10.8 is 0.8 s later and goes out. Had the refusal reset the timer,
  // the gap would be 0.3 s.
  clock_to(10);
  send_line("satu");
  clock_to(10.5);
  send_line("dua");
  clock_to(10.8);
  send_line("tiga");
  const auto sent = broadcasts();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(*json_object_get(sent[0], "text"), "satu");
  EXPECT_EQ(*json_object_get(sent[1], "text"), "tiga");
  const ChatLog expected{"Budi: satu", "SERVER: tunggu sebentar sebelum mengirim chat lagi.",
                         "Budi: tiga"};
  EXPECT_EQ(g.chat_log, expected);
  EXPECT_NEAR(g.last_chat_sent, 10.8, 1e-6);
}

TEST_F(ChatFixture, ASecondLineGoesOutFromThreeQuartersOfASecondOn) {
  struct Case {
    double gap;  // seconds after the first line
    bool sent;
  };
  // The boundary is inclusive: 0.75 s sends and 0.74 s does not. Frames of 1/64 s let clock_to
  // reach 10.75 exactly.
  for (const Case& c : {Case{0.7, false}, Case{0.74, false}, Case{0.75, true}, Case{0.76, true}}) {
    SCOPED_TRACE(c.gap);
    restart_clock();
    g.chat_log.clear();
    g.last_chat_sent = 0;
    clock_to(10);
    send_line("satu");
    clock_to(10 + c.gap);
    send_line("dua");
    const auto sent = broadcasts();
    ASSERT_EQ(sent.size(), c.sent ? 2u : 1u);
    const ChatLog expected{
        "Budi: satu", c.sent ? "Budi: dua" : "SERVER: tunggu sebentar sebelum mengirim chat lagi."};
    EXPECT_EQ(g.chat_log, expected);
    EXPECT_NEAR(g.last_chat_sent, c.sent ? 10 + c.gap : 10.0, 1e-6);
  }
}

TEST_F(ChatFixture, EscDropsTheLineAndEnterWinsOverIt) {
  g.chat_open = true;
  g.chat_input = "batal";
  keys(In().tap({Key::Escape}));
  EXPECT_FALSE(g.chat_open);
  EXPECT_TRUE(g.chat_input.empty());
  EXPECT_EQ(g.screen, Screen::Match) << "Esc in the line does not pause";
  EXPECT_EQ(rb->take_cursor_events(), CAPTURE);
  EXPECT_TRUE(broadcasts().empty());

  clock_to(20);
  g.chat_open = true;
  g.chat_input = "kirim";
  // When Esc and Enter are tapped in the same frame, Enter takes effect and the line is sent, not
  // dropped.
  keys(In().tap({Key::Escape, Key::Enter}));
  EXPECT_EQ(broadcasts().size(), 1u);
  EXPECT_EQ(g.chat_log.back(), "Budi: kirim");
}

TEST_F(ChatFixture, LongestLineStaysFarBelowTheMessageLimit) {
  clock_to(30);
  g.nickname = std::string(16, 'N');
  g.chat_open = true;
  g.chat_input.clear();
  // 300 emoji are typed and cut to 280, which take 1,120 bytes of UTF-8. With a 16-character
  // nickname the compact message stays under 1,300 bytes, below MAX_MESSAGE_BYTES, so a full line
  // is never refused as too large.
  keys(In().type(std::u32string(300, U'\U0001F600')));
  keys(In().tap({Key::Enter}));
  const auto sent = broadcasts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(utf8_length(*json_as_str(*json_object_get(sent[0], "text"))), 280u);
  EXPECT_LT(json_write_compact(sent[0]).size(), 1300u);
}

struct Expected {
  DrawOp op;
  float x, y, w, h;
  Rgba colour;
  std::string text = {};
};

// Coordinates are compared exactly, so any change to the layout arithmetic shows up here.
void expect_draws(const std::vector<DrawCall>& got, const std::vector<Expected>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    const DrawCall& d = got[i];
    const Expected& e = want[i];
    EXPECT_EQ(d.op, e.op);
    EXPECT_EQ(d.f[0], e.x);
    EXPECT_EQ(d.f[1], e.y);
    // Texts: the third number is the size, the fourth 0.
    EXPECT_EQ(d.f[2], e.w);
    EXPECT_EQ(d.f[3], e.h);
    EXPECT_EQ(d.colour, e.colour);
    EXPECT_EQ(d.text, e.text);
  }
}

TEST_F(ChatFixture, PanelLayout) {
  const Rgba white = rgba8(255, 255, 255, 255);
  // The cases give a width of 390 for a view 960 wide and 260, the view less 40, for one 300 wide.
  // The top sits 216 above the bottom of the view in both.
  const auto panel = [&](float w, float top) {
    return std::vector<Expected>{
        {DrawOp::FillRect, 20, top, w, 174, rgba8(8, 17, 33, 225)},
        {DrawOp::FillRect, 20, top, w, 3, rgba8(59, 209, 218, 255)},
        {DrawOp::OutlineRect, 20, top, w, 174, rgba8(70, 116, 151, 190)},
        {DrawOp::Text, 32, top + 22, 17, 0, rgba8(105, 227, 236, 255),
         "ROOM CHAT  |  T untuk menulis"},
    };
  };
  // The input box is inset 8 pixels from each side of the panel and starts 144 below its top.
  const auto line_box = [&](float w, float top, std::string shown) {
    return std::vector<Expected>{
        {DrawOp::FillRect, 28, top + 144, w - 16, 24, rgba8(27, 38, 63, 250)},
        {DrawOp::FillRect, 28, top + 144, 3, 24, rgba8(170, 114, 255, 255)},
        {DrawOp::Text, 34, top + 162, 16, 0, white, std::move(shown)},
    };
  };
  const auto concat = [](std::vector<Expected> a, const std::vector<Expected>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    Vec2 view;
    ChatLog log;
    bool open;
    std::string input;
    std::vector<Expected> want;
  };
  // This 205-character line is expected as one Text call, neither wrapped nor clipped.
  const std::string long_line = "Ani: " + std::string(200, 'w');
  const Case cases[] = {
      {"closed, empty log", {960, 540}, {}, false, "", panel(390, 324)},
      {"closed with lines, drawn whole",
       {960, 540},
       {"Ani: halo", long_line},
       false,
       "",
       concat(panel(390, 324), {{DrawOp::Text, 32, 372, 16, 0, white, "Ani: halo"},
                                {DrawOp::Text, 32, 391, 16, 0, white, long_line}})},
      {"open and empty shows the underscore",
       {960, 540},
       {},
       true,
       "",
       concat(panel(390, 324), line_box(390, 324, "> _"))},
      {"open with text, narrow view",
       {300, 400},
       {"a: 1"},
       true,
       "ketik",
       concat(concat(panel(260, 184), {{DrawOp::Text, 32, 232, 16, 0, white, "a: 1"}}),
              line_box(260, 184, "> ketik"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g.chat_log = c.log;
    g.chat_open = c.open;
    g.chat_input = c.input;
    frame(In().view(c.view), [&] { draw_chat_panel(g); });
    expect_draws(rb->draws(), c.want);
  }
  // Six lines step down 19 pixels each, oldest at the top.
  g.chat_open = false;
  g.chat_log.clear();
  for (int i = 0; i < 7; ++i) push_chat_line(g.chat_log, std::to_string(i));
  frame(In().view({960, 540}), [&] { draw_chat_panel(g); });
  // 4 panel draws plus the 6 lines kept from 7 pushes.
  ASSERT_EQ(rb->draws().size(), 10u);
  for (int i = 0; i < 6; ++i) {
    const DrawCall& d = rb->draws()[4 + i];
    EXPECT_EQ(d.text, std::to_string(i + 1));
    // The first line sits 48 below the panel top: 324 + 48 = 372.
    EXPECT_EQ(d.f[1], 372 + 19 * i);
  }
}

// Whole match frames of the running game, online with a far end that keeps
// the session's commands.
struct ChatInTheMatch : ::testing::Test {
  RecordingBackend rb;
  GameState* g = nullptr;
  // game_task stores the address of its state in g. The constructor runs one frame before g is
  // dereferenced.
  MainTask task = game_task([](GameState&) {}, &g);
  FarEnd far;

  ChatInTheMatch() {
    frame({});
    g->session = test::make_session(far);
  }
  void frame(FrameInput in) {
    rb.script(std::move(in));
    rb.run_frames(task, 1);
  }
};

// Letters of the keys pressed to play (walking, weapon digits, the T that
// opens the line, Esc and Enter of the pause dialog) are not chat text: the
// match frame drops them while the line is closed.
TEST_F(ChatInTheMatch, WhatWasTypedWhilePlayingNeverReachesTheLine) {
  // Must survive: only the line's own input is taken, and nothing clears leftovers.
  g->chat_input = "sisa";  // left from a line closed by a return to the menu
  joiner_start(*g);

  frame(In().hold({Key::W, Key::A}).type(U"wa"));
  frame(In().tap({Key::Num2}).type(U"2"));
  frame(In().tap({Key::Escape}));
  ASSERT_EQ(g->screen, Screen::Pause);
  frame(In().type(U"p"));
  frame(In().tap({Key::Enter}));
  ASSERT_EQ(g->screen, Screen::Match);
  frame(In().hold({Key::D}).type(U"dd"));
  frame(In().tap({Key::T}).type(U"t"));
  ASSERT_TRUE(g->chat_open);
  frame({});
  // The letters typed with the walking, weapon, pause and T keys were all dropped, and the old
  // text stayed untouched.
  EXPECT_EQ(g->chat_input, "sisa") << "nothing typed before the line opened is in it";
  frame(In().type(U" ya"));
  EXPECT_EQ(g->chat_input, "sisa ya");
}

// The chat keys inside whole match frames of the running game.
TEST_F(ChatInTheMatch, OpenTypeSendThenEscTwice) {
  g->nickname = "Budi";
  // One long frame puts the clock past the 0.75 s wait that counts from start-up.
  rb.set_dt(1.0f);  // past the wait that counts from start-up
  frame({});
  rb.set_dt(1.0f / 60.0f);
  joiner_start(*g);
  // Clears the cursor events of the start, so the check after T sees only the opening.
  rb.take_cursor_events();

  // Letters of keys pressed to play, and the T that opens the line, are not text.
  frame(In().hold({Key::W}).type(U"ww"));
  frame(In().tap({Key::T}).type(U"t"));
  EXPECT_TRUE(g->chat_open);
  EXPECT_EQ(g->chat_input, "") << "nothing is taken in the frame that opens the line";
  EXPECT_EQ(rb.take_cursor_events(), RELEASE);
  frame(In().type(U"halo!"));
  EXPECT_EQ(g->chat_input, "halo!");
  frame(In().tap({Key::Enter}));
  EXPECT_FALSE(g->chat_open);
  EXPECT_EQ(g->chat_log.back(), "Budi: halo!");
  bool chat_sent = false;
  // The match frames may send other broadcasts, so the chat message only has to appear among them.
  for (NetCommand& c : far.take_commands()) {
    if (auto* b = std::get_if<cmd::Broadcast>(&c)) {
      chat_sent = chat_sent || json_write_compact(b->value) ==
                                   R"({"text":"halo!","type":"chat","username":"Budi"})";
    }
  }
  EXPECT_TRUE(chat_sent);

  frame(In().tap({Key::T}));
  // The first Esc closes the line and throws away the typed "x". The second Esc, with the line
  // closed, pauses.
  frame(In().tap({Key::Escape}).type(U"x"));
  EXPECT_FALSE(g->chat_open);
  EXPECT_TRUE(g->chat_input.empty());
  EXPECT_EQ(g->screen, Screen::Match) << "Esc in the line only drops it";
  frame(In().tap({Key::Escape}));
  EXPECT_EQ(g->screen, Screen::Pause);
}

}  // namespace
}  // namespace qv

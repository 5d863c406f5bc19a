// The main menu frame by frame: what it draws for each role, and how its
// input pass edits the fields, moves the focus, picks the arena and starts
// the offline match.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "main/profile.hpp"
#include "platform/text.hpp"
#include "support/menu_driver.hpp"

namespace qv {
namespace {

using test::FarEnd;
using test::MenuDriver;

// Red used for both the profile message line and the status line when either reports a problem.
constexpr Rgba RED = rgba8(255, 135, 135, 255);
// Grey of the help line and of the room hint lines.
constexpr Rgba GREY{0.78f, 0.78f, 0.78f, 1.0f};
// Border colour of a field that does not have the focus; the focused name and joiner code fields
// use cyan instead.
constexpr Rgba FIELD_IDLE = rgba8(36, 52, 72, 255);

// Cursor events expected when the offline match starts: the cursor is grabbed first, then hidden.
const std::vector<CursorEvent> CAPTURE{{CursorEvent::Grab, true}, {CursorEvent::Show, false}};

// Joins n copies of s; with n = 0 the result is empty.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A folder of its own under the system's temporary folder, removed afterwards.
struct TempDir {
  std::filesystem::path path;
  // The process id and a per-process counter both go into the name, so two TempDirs in one test
  // run, or two test processes at once, never share a folder.
  TempDir() {
    static int counter = 0;
    path = std::filesystem::temp_directory_path() /
           ("qv-menu-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path);
  }
  // remove_all takes the whole tree, including any profile folder or blocker file a test left
  // inside.
  ~TempDir() { std::filesystem::remove_all(path); }
};

// Binary mode keeps the bytes as written, so a saved nickname is compared exactly, with no
// trailing newline allowed.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The cases fit a panel of min(view.x − 32, 880) centred in the view, content inset 26 from the
// panel and 52 narrower, and three buttons sharing the content width less two 12-pixel gaps: at
// 400 wide, 316 − 24 = 292, so each button is 292/3.
TEST(MenuLayout, WidthsFollowTheViewAndTheRestIsFixed) {
  struct Case {
    Vec2 view;
    float p, l, c, k, b;
  };
  const Case cases[] = {
      {{400, 300}, 368, 16, 42, 316, 292.0f / 3},
      {{960, 540}, 880, 40, 66, 828, 268},
      {{1280, 720}, 880, 200, 226, 828, 268},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.view.x);
    const MenuLayout l = menu_layout(c.view);
    EXPECT_FLOAT_EQ(l.panel_w, c.p);
    EXPECT_FLOAT_EQ(l.panel_left, c.l);
    EXPECT_FLOAT_EQ(l.content_left, c.c);
    EXPECT_FLOAT_EQ(l.content_w, c.k);
    EXPECT_FLOAT_EQ(l.button_w, c.b);
    // Button i starts i button widths and i gaps past the content edge: at 960 wide, button 2
    // starts at 66 + 2 × (268 + 12) = 626.
    EXPECT_FLOAT_EQ(l.button_x(2), c.c + 2 * (c.b + 12));
    // The next-map arrow's right edge sits 12 pixels inside the content's right edge at every
    // width.
    EXPECT_FLOAT_EQ(l.map_next().x + l.map_next().w, c.c + c.k - 12);
  }
}

// At 400 by 300 only the x positions and widths change; the y positions are the same as in the
// default view.
TEST_F(MenuDriver, NarrowWindowDrawsOnTheSameLayout) {
  FrameInput in;
  in.view_size = Vec2{400, 300};
  frame(in);
  const float L = 16, P = 368, C = 42, K = 316, B = 292.0f / 3;
  // Panel at y 14 with height view.y − 28, here 272.
  EXPECT_TRUE(has_rounded_rect({L, 14, P, 300 - 28}, 22, rgba8(10, 16, 28, 210)));
  // Its shadow is the same shape moved 6 pixels right and 6 down.
  EXPECT_TRUE(has_rounded_rect({L + 6, 20, P, 300 - 28}, 22, rgba8(0, 0, 0, 110)));
  // Height 3 with radius 2: drawn with radius 1.5.
  EXPECT_TRUE(has_rounded_rect({L + 22, 14, P - 44, 3}, 1.5f, rgba8(75, 186, 218, 210)));
  // The name field's border is one pixel wider than the content on each side, 38 high from y 119.
  EXPECT_TRUE(has_rounded_rect({C - 1, 119, K + 2, 38}, 11, rgba8(82, 176, 199, 255)));
  // Button shadows start at y 173, one per button, spaced by button width plus the 12-pixel gap.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(has_rounded_rect({C + float(i) * (B + 12), 173, B, 40}, 12, rgba8(0, 0, 0, 76)))
        << "shadow of button " << i;
  // The help line stays at y 440 although the view is only 300 high.
  EXPECT_NE(text_at(C, 440), nullptr) << "y positions do not follow the view";
}

// One text draw as the menu should emit it: exact string, x, y, font size and colour.
struct Expected {
  std::string text;
  float x, y, size;
  Rgba colour;
};

// The text is looked up by its exact string; f[0], f[1] and f[2] of the draw are x, y and size.
void expect_texts(const MenuDriver& d, const std::vector<Expected>& list) {
  for (const Expected& e : list) {
    const DrawCall* t = d.find_text(e.text);
    // A failed ASSERT here returns from this helper only, so the later entries go unchecked while
    // the calling test goes on.
    ASSERT_NE(t, nullptr) << e.text;
    // Widths in the font come to a thousandth of a pixel.
    EXPECT_NEAR(t->f[0], e.x, 1e-3f) << e.text;
    EXPECT_FLOAT_EQ(t->f[1], e.y) << e.text;
    EXPECT_FLOAT_EQ(t->f[2], e.size) << e.text;
    EXPECT_EQ(t->colour, e.colour) << e.text;
  }
}

// L, P and C are the values of the 960 by 540 case of the layout test.
TEST_F(MenuDriver, MainMenuFace) {
  frame();
  const float L = 40, P = 880, C = 66;
  // Centred texts are placed across their box: the arena name at 66 + (828 − 147.0315) / 2 =
  // 406.48425, and BUAT ROOM in button 1 (x 346) at 346 + (268 − 100.912) / 2 = 429.544.
  expect_texts(
      *this, {
                 {"FPS  \u2022  P2P", L + P - 133, 57, 12, rgba8(133, 198, 215, 255)},
                 {"QUELVAR", L + 117, 68, 42, rgba8(244, 247, 255, 255)},
                 {"TACTICAL FPS  /  TRAINING ARENA", L + 118, 91, 14, rgba8(139, 162, 190, 255)},
                 {"PLAYER NAME", C, 112, 13, rgba8(146, 169, 197, 255)},
                 {"Nina_", C + 12, 143, 18, rgba8(238, 243, 250, 255)},
                 {"ARENA", C + 25, 335, 13, rgba8(137, 166, 196, 255)},
                 // Centred in the font: 147.0315 wide at 19.
                 {"ARENA LATIHAN", 406.48425f, 352, 19, rgba8(242, 246, 255, 255)},
                 // Button labels centred at 17: 144.7805, 100.912 and 130.543 wide.
                 {"LATIHAN OFFLINE", 127.60975f, 198.5f, 17, rgba8(243, 247, 255, 255)},
                 {"BUAT ROOM", 429.544f, 198.5f, 17, rgba8(243, 247, 255, 255)},
                 {"GABUNG ROOM", 694.7285f, 198.5f, 17, rgba8(243, 247, 255, 255)},
                 {"NEW", C + 15, 407, 11, rgba8(255, 207, 123, 255)},
                 {"RADIV AZIDUD  \u2022  TEKAN 3 SAAT BERMAIN", C + 52, 408, 14,
                  rgba8(229, 236, 247, 255)},
                 {"Buat room, bagikan kode undangan, lalu tukarkan kode balasan.", C, 246, 16,
                  rgba8(181, 220, 233, 255)},
                 {"Tidak harus satu Wi-Fi. Koneksi P2P tetap bergantung pada NAT/firewall.", C, 272,
                  14, rgba8(139, 165, 192, 255)},
                 {"Tab: ganti kolom  |  Ctrl+V: paste kode  |  F1: offline  |  Esc: kembali", C,
                  440, 14, GREY},
             });
  // The only texture draw is the 68 by 68 logo, 28 pixels inside the panel and 24 from the top.
  ASSERT_EQ(rb.count(DrawOp::TextureQuad), 1u);
  for (const DrawCall& d : rb.draws()) {
    if (d.op != DrawOp::TextureQuad) continue;
    EXPECT_EQ(d.f[0], L + 28);
    EXPECT_EQ(d.f[1], 24);
    EXPECT_EQ(d.f[2], 68);
    EXPECT_EQ(d.f[3], 68);
  }
  // The map, lobby, profile and status lines sit at y 423, 514, 466 and 488; with no room, message
  // or status, none is drawn.
  EXPECT_EQ(text_at(C, 423), nullptr) << "no map line in the main menu";
  EXPECT_EQ(text_at(C, 514), nullptr) << "no lobby line in the main menu";
  EXPECT_EQ(text_at(C, 466), nullptr);
  EXPECT_EQ(text_at(C, 488), nullptr);
}

TEST_F(MenuDriver, RoomFaces) {
  const float C = 66;
  // Map 2 shows as ROOFTOP KOTA, the same name the arrow test reaches from map 3.
  g->map_id = 2;
  enter_room(RoomRole::Creator);
  // No local code is set yet, so the creator sees the waiting line in blue.
  frame();
  expect_texts(*this,
               {
                   {"Bagikan kode room ini kepada pemain yang akan bergabung.", C, 240, 15, GREY},
                   {"Menyiapkan kode room...", C, 268, 14, Rgba{0.4f, 0.75f, 1.0f, 1.0f}},
                   {"Paste kode balasan dari teman di sini (Ctrl+V).", C, 310, 15, GREY},
                   {"KODE BALASAN", C, 340, 14, Rgba{0.51f, 0.51f, 0.51f, 1.0f}},
                   {"PETA ROOM  ROOFTOP KOTA", C, 423, 14, rgba8(246, 184, 116, 255)},
               });
  EXPECT_EQ(find_text("ARENA"), nullptr) << "no arena selector in a room";
  EXPECT_EQ(text_at(C, 514), nullptr) << "the lobby line is the joiner's";

  // Room setup is left before joining, so the joiner face is drawn from a clean start.
  leave_room_setup(*g);
  enter_room(RoomRole::Joiner);
  frame();
  expect_texts(*this,
               {
                   {"Paste kode room dari pembuat room di sini (Ctrl+V).", C, 240, 15, GREY},
                   {"KODE ROOM", C, 270, 14, Rgba{0.51f, 0.51f, 0.51f, 1.0f}},
                   {"Pemain terhubung: 0 / 7", C, 339, 16, rgba8(94, 233, 165, 255)},
                   {"Belum ada kode balasan untuk disalin.", C, 369, 14, rgba8(187, 205, 228, 255)},
                   {"Kirim kode balasan ini kembali ke pembuat room.", C, 398, 14,
                    rgba8(139, 165, 192, 255)},
                   {"LOBBY \u2022 MENUNGGU PEMBUAT ROOM", C, 514, 13, rgba8(255, 190, 96, 255)},
               });
  // Seven entries in peer_names make the count 7 / 7 and turn the lobby line green with the ready
  // text.
  for (int i = 0; i < 7; ++i) g->peer_names["p" + std::to_string(i)] = "P";
  frame();
  expect_texts(*this,
               {
                   {"Pemain terhubung: 7 / 7", C, 339, 16, rgba8(94, 233, 165, 255)},
                   {"ROOM TERHUBUNG \u2022 SIAP MULAI", C, 514, 13, rgba8(94, 233, 165, 255)},
               });
}

// copied selects which first or second label switches to its copied form.
TEST_F(MenuDriver, ButtonLabelsFollowRoleAndCopiedCode) {
  struct Case {
    RoomRole role;
    std::uint8_t copied;
    std::array<const char*, 3> labels;
  };
  // The cases show only copied 1 changes a creator's first label and only copied 0 changes a
  // joiner's second; 2 changes neither, and the main menu ignores it.
  const Case cases[] = {
      {RoomRole::NoRoom, 2, {"LATIHAN OFFLINE", "BUAT ROOM", "GABUNG ROOM"}},
      {RoomRole::Creator, 2, {"SALIN KODE ROOM", "TERIMA BALASAN", "COBA LAGI"}},
      {RoomRole::Creator, 1, {"KODE ROOM TERSALIN", "TERIMA BALASAN", "COBA LAGI"}},
      {RoomRole::Creator, 0, {"SALIN KODE ROOM", "TERIMA BALASAN", "COBA LAGI"}},
      {RoomRole::Joiner, 2, {"GABUNG ROOM", "SALIN BALASAN", "MULAI MAIN"}},
      {RoomRole::Joiner, 0, {"GABUNG ROOM", "BALASAN TERSALIN", "MULAI MAIN"}},
      {RoomRole::Joiner, 1, {"GABUNG ROOM", "SALIN BALASAN", "MULAI MAIN"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.role) << " copied " << int(c.copied));
    g->role = c.role;
    g->copied = c.copied;
    frame();
    for (int i = 0; i < 3; ++i) {
      const Rect r = layout().button(i);
      // Each label is looked for at its centred x, 198.5 high, so the lookup also checks that it
      // is centred in its own button.
      const DrawCall* t = text_at(r.x + (r.w - text_measure(c.labels[i], 17)) / 2, 198.5f);
      ASSERT_NE(t, nullptr) << i;
      EXPECT_EQ(t->text, c.labels[i]);
      EXPECT_EQ(t->f[2], 17);
    }
  }
}

// A button counts as hovered when its body is not drawn in its plain base colour.
TEST_F(MenuDriver, OnlyTheMainButtonsUnderThePointerAreHovered) {
  const MenuLayout l = layout();
  // The body of a button that is not hovered has exactly its base colour.
  const Rgba bases[] = {rgba8(35, 83, 91), rgba8(47, 54, 112), rgba8(94, 47, 105)};
  const auto hovered = [&]() {
    std::vector<int> out;
    for (int i = 0; i < 3; ++i)
      if (!has_rounded_rect(l.button(i), 12, bases[i])) out.push_back(i);
    return out;
  };
  struct Case {
    Vec2 pointer;
    std::vector<int> hovered;
  };
  // Button 2's left edge at y 210 is hovered, but y 211 under button 0 is not; 6 pixels left of
  // button 1 is the middle of the 12-pixel gap.
  const Case cases[] = {
      {centre(l.button(1)), {1}},     {{l.button_x(2), 210}, {2}},  // bounds included
      {{l.button_x(1) - 6, 190}, {}},                               // the gap between two buttons
      {{l.button_x(0) + 5, 211}, {}}, {centre(l.map_prev()), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pointer.x << "," << c.pointer.y);
    FrameInput in;
    in.pointer = c.pointer;
    frame(in);
    EXPECT_EQ(hovered(), c.hovered);
    const Rgba arrow = rgba8(55, 53, 89);
    // The map arrows keep one colour even with the pointer on the previous arrow.
    EXPECT_TRUE(has_rounded_rect(l.map_prev(), 12, arrow)) << "arrows are never hovered";
    EXPECT_TRUE(has_rounded_rect(l.map_next(), 12, arrow));
  }
}

// A pasted code is drawn white at size 15, 10 pixels inside its box: the first 75 characters stay
// whole, and anything longer is cut to 75 plus "...".
TEST_F(MenuDriver, PastedCodeIsCutInItsBox) {
  struct Case {
    std::string code;
    std::string shown;
  };
  const Case cases[] = {
      {"", ""},
      {std::string(75, 'a'), std::string(75, 'a')},
      {std::string(76, 'a'), std::string(75, 'a') + "..."},
      {std::string(24000, 'b'), std::string(75, 'b') + "..."},
  };
  for (RoomRole role : {RoomRole::Joiner, RoomRole::Creator}) {
    // The code box text is at y 301 for a joiner and 371 for a creator.
    const float y = role == RoomRole::Joiner ? 301 : 371;
    g->role = role;
    for (const Case& c : cases) {
      g->code_input = c.code;
      frame();
      const DrawCall* t = text_at(66 + 10, y);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->text, c.shown) << c.code.size();
      EXPECT_EQ(t->f[2], 15);
      EXPECT_EQ(t->colour, rgba8(255, 255, 255, 255));
    }
  }
}

TEST_F(MenuDriver, ReadyLinesShowTheByteCountAndTheCodesStart) {
  std::string code;
  // A 3000-byte code cycling through the alphabet, so its first 48 characters can be compared.
  for (int i = 0; i < 3000; ++i) code += static_cast<char>('a' + i % 26);
  const std::string start = code.substr(0, 48);
  struct Case {
    RoomRole role;
    std::size_t bytes;
    float y;
    std::string expected;
  };
  const std::string huge_prefix = "Kode balasan siap disalin (10000000 karakter): ";
  const Case cases[] = {
      // 91 and 94 characters: both lines stay whole under the 96-character cut.
      {RoomRole::Creator, 3000, 268, "Kode room siap disalin (3000 karakter): " + start + "..."},
      {RoomRole::Joiner, 3000, 369, "Kode balasan siap disalin (3000 karakter): " + start + "..."},
      // 98 characters before the cut: two of the three dots go.
      {RoomRole::Joiner, 10000000, 369, huge_prefix + start + "."},
  };
  for (const Case& c : cases) {
    g->role = c.role;
    g->local_code = code;
    // resize pads with 'z' past 3000 bytes, so the count in the line grows while the first 48
    // characters stay the same.
    g->local_code.resize(c.bytes, 'z');
    frame();
    const DrawCall* t = text_at(66, c.y);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->text, c.expected);
  }
}

// The status is cut to 100 characters while the profile message is drawn whole, even at 180.
TEST_F(MenuDriver, StatusIsCutToAHundredCharactersProfileLineIsWhole) {
  const std::string long_message(180, 'm');
  g->profile_message = long_message;
  g->status = repeat("\u00e9", 150);  // two bytes each: the cut counts characters
  frame();
  const DrawCall* profile = text_at(66, 466);
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(profile->text, long_message);
  EXPECT_EQ(profile->colour, RED);
  const DrawCall* status = text_at(66, 488);
  ASSERT_NE(status, nullptr);
  // 150 two-byte letters (300 bytes) come back as 100 letters (200 bytes), not as 100 bytes.
  EXPECT_EQ(status->text, repeat("\u00e9", 100));
  EXPECT_EQ(status->colour, RED);
  EXPECT_EQ(status->f[2], 14);
}

// The focused field gets an accent border and, for the name, a trailing underscore as caret; the
// other field keeps the idle border.
TEST_F(MenuDriver, FocusShowsOnTheFieldBorders) {
  const float C = 66, K = 828;
  struct Case {
    RoomRole role;
    unsigned focus;
    const char* name_text;
    Rgba name_border;
    Rect code_border;
    Rgba code_colour;
  };
  // The code box border is at y 276 for a joiner and 346 for a creator; a creator's focused code
  // box is purple rather than cyan.
  const Case cases[] = {
      {RoomRole::NoRoom, 0, "Nina_", rgba8(82, 176, 199, 255), {}, {}},
      {RoomRole::NoRoom, 1, "Nina", FIELD_IDLE, {}, {}},
      {RoomRole::Joiner, 0, "Nina_", rgba8(82, 176, 199, 255), {C - 1, 276, K + 2, 38}, FIELD_IDLE},
      {RoomRole::Joiner, 1, "Nina", FIELD_IDLE, {C - 1, 276, K + 2, 38}, rgba8(82, 176, 199, 255)},
      {RoomRole::Creator,
       1,
       "Nina",
       FIELD_IDLE,
       {C - 1, 346, K + 2, 38},
       rgba8(137, 103, 198, 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.role) << " focus " << c.focus);
    g->role = c.role;
    g->focus = c.focus;
    frame();
    const DrawCall* name = text_at(C + 12, 143);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text, c.name_text);
    EXPECT_TRUE(has_rounded_rect({C - 1, 119, K + 2, 38}, 11, c.name_border));
    if (c.role != RoomRole::NoRoom) {
      EXPECT_TRUE(has_rounded_rect(c.code_border, 10, c.code_colour));
      // The dark fill sits one pixel inside the border, radius 9 against the border's 10.
      EXPECT_TRUE(has_rounded_rect({c.code_border.x + 1, c.code_border.y + 1, K, 36}, 9,
                                   rgba8(12, 22, 38, 255)));
    }
  }
}

// The name takes letters, digits, space and underscore up to 16 characters; the code takes
// letters, digits, hyphen and underscore up to 24000 bytes; other characters are dropped without
// ending the typing.
TEST_F(MenuDriver, TypingKeepsToEachFieldsCharactersAndLimit) {
  struct Case {
    const char* name;
    unsigned focus;
    std::string start;
    std::u32string typed;
    std::string expected;
  };
  // With é (two bytes) already present, the 16-character limit leaves room for 15 k, not 14.
  const Case cases[] = {
      {"name letters digits space underscore", 0, "", U"a Z_9", "a Z_9"},
      {"name refuses accents hyphen full stop", 0, "", U"\u00e9-.x", "x"},
      {"name full at 16", 0, std::string(16, 'n'), U"x", std::string(16, 'n')},
      {"name limit counts characters", 0, "\u00e9", std::u32string(20, U'k'),
       "\u00e9" + std::string(15, 'k')},
      {"code takes hyphen not space", 1, "", U"ab- _9.\u00e9", "ab-_9"},
      {"code stops at 24000 bytes", 1, std::string(23999, 'c'), U"xy",
       std::string(23999, 'c') + "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g->focus = c.focus;
    // field refers to the state's own string, so the check after typing reads what the menu left
    // there.
    std::string& field = c.focus == 0 ? g->name_field : g->code_input;
    field = c.start;
    type(c.typed);
    EXPECT_EQ(field, c.expected);
  }
}

// At 16 characters the x is refused; one Backspace frees exactly one place, so y fits and z does
// not.
TEST_F(MenuDriver, NameLimitAfterBackspaceTakesOneAgain) {
  g->name_field = std::string(16, 'n');
  type(U"x");
  tap(Key::Backspace);
  type(U"yz");
  EXPECT_EQ(g->name_field, std::string(15, 'n') + "y");
}

TEST_F(MenuDriver, BackspaceRemovesOneCharacterPerTap) {
  // In its frame Backspace comes after a Tab and before a paste and the
  // typed characters, so it removes a character the player could see.
  struct Case {
    const char* what;
    unsigned focus;
    std::string name, code;
    std::vector<Key> also;  // tapped and held in the same frame
    std::u32string typed;
    std::string name_after, code_after;
  };
  // Each case taps Backspace, after any extra keys, in a single frame.
  const std::vector<Key> none;
  // Each step runs before typing: a full name loses one n and then takes the x; a Tab moves focus
  // to the code, which loses its b; a paste adds "xy" after the b is gone.
  const Case cases[] = {
      {"name", 0, "Nina", "ab-", none, U"", "Nin", "ab-"},
      {"two-byte letter", 0, "Nin\u00e9", "", none, U"", "Nin", ""},
      {"empty name", 0, "", "ab", none, U"", "", "ab"},
      {"code", 1, "Nina", "ab-", none, U"", "Nina", "ab"},
      {"empty code", 1, "Nina", "", none, U"", "Nina", ""},
      {"a letter typed", 0, "Nina", "", none, U"x", "Ninx", ""},
      {"a hyphen typed", 1, "Nina", "ab", none, U"-", "Nina", "a-"},
      {"a letter into a full name", 0, std::string(16, 'n'), "", none, U"x",
       std::string(15, 'n') + "x", ""},
      {"a Tab", 0, "Nina", "ab", {Key::Tab}, U"", "Nina", "a"},
      {"a paste", 1, "Nina", "ab", {Key::LeftControl, Key::V}, U"", "Nina", "axy"},
  };
  // Clipboard used by the paste case.
  rb.set_clipboard("xy");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g->focus = c.focus;
    g->name_field = c.name;
    g->code_input = c.code;
    FrameInput in;
    in.tapped = c.also;
    in.tapped.push_back(Key::Backspace);
    // Every tapped key also counts as held, so Control is down while V is tapped.
    in.held = {in.tapped.begin(), in.tapped.end()};
    in.typed = c.typed;
    frame(in);
    EXPECT_EQ(g->name_field, c.name_after);
    EXPECT_EQ(g->code_input, c.code_after);
  }
  // Held down, the automatic repeats are not taps.
  g->focus = 0;
  g->name_field = "Nina";
  FrameInput held;
  // Backspace held with no tap in either frame leaves the name as it was.
  held.held = {Key::Backspace};
  frame(held);
  frame(held);
  EXPECT_EQ(g->name_field, "Nina");
}

// In the main menu Tab moves the focus to the code field even though that field is not drawn, and
// typing then fills code_input.
TEST_F(MenuDriver, TabInTheMainMenuTypesIntoTheHiddenCodeField) {
  tap(Key::Tab);
  EXPECT_EQ(g->focus, 1u);
  type(U"abc");
  EXPECT_EQ(g->code_input, "abc");
  EXPECT_EQ(g->name_field, "Nina");
  ASSERT_NE(text_at(66 + 12, 143), nullptr);
  // The name is drawn without its caret because the focus is elsewhere.
  EXPECT_EQ(text_at(66 + 12, 143)->text, "Nina");
  tap(Key::Enter);
  EXPECT_EQ(g->screen, Screen::Match) << "Enter starts the offline match whatever the focus";
}

TEST_F(MenuDriver, ClicksMoveTheFocus) {
  const MenuLayout l = layout();
  // A click on the name field and a Tab in the same frame: Tab comes second.
  g->focus = 1;
  FrameInput both;
  // The click sets the focus to the name field, then the Tab in the same frame moves it on to the
  // code field.
  both.pointer = centre(l.name_field());
  both.clicked = {MouseButton::Left};
  both.tapped = {Key::Tab};
  frame(both);
  EXPECT_EQ(g->focus, 1u);

  // A zero-size rect puts the click at (content_left, 120).
  click({l.content_left, 120, 0, 0});  // the field's corner counts
  EXPECT_EQ(g->focus, 0u);

  // The main menu's code field is hidden: its place takes no clicks.
  click(l.code_box(RoomRole::Joiner));
  EXPECT_EQ(g->focus, 0u);

  struct Case {
    RoomRole role;
    Rect box;
  };
  // Code boxes 36 high from y 277 for a joiner and 347 for a creator, clicked at their
  // bottom-right corner, which also counts.
  for (const Case& c : {Case{RoomRole::Joiner, {l.content_left, 277, l.content_w, 36}},
                        Case{RoomRole::Creator, {l.content_left, 347, l.content_w, 36}}}) {
    SCOPED_TRACE(int(c.role));
    g->role = c.role;
    g->focus = 0;
    g->name_field = "Nina";
    g->code_input.clear();
    // Characters typed in the frame of the click still go to the name field.
    FrameInput in;
    in.pointer = Vec2{c.box.x + c.box.w, c.box.y + c.box.h};
    in.clicked = {MouseButton::Left};
    in.typed = U"ab";
    frame(in);
    EXPECT_EQ(g->focus, 1u);
    // The focus moves only after that frame's typing, so "ab" ends up in the name and only the
    // next frame types into the code.
    EXPECT_EQ(g->name_field, "Ninaab");
    type(U"cd");
    EXPECT_EQ(g->code_input, "cd");
  }
}

TEST_F(MenuDriver, ArrowsWrapAroundTheFourMaps) {
  const MenuLayout l = layout();
  struct Case {
    RoomRole role;
    std::uint8_t start;
    Vec2 at;
    std::uint8_t expected;
  };
  const Vec2 prev = centre(l.map_prev()), next = centre(l.map_next());
  // Maps run 0 to 3 and the arrows wrap at both ends; in a room the arrows change nothing.
  const Case cases[] = {
      {RoomRole::NoRoom, 0, prev, 3},
      {RoomRole::NoRoom, 3, next, 0},
      {RoomRole::NoRoom, 1, next, 2},
      {RoomRole::NoRoom, 2, prev, 1},
      {RoomRole::NoRoom, 1, {l.content_left + 12, 322}, 0},                // corner of "<"
      {RoomRole::NoRoom, 1, {l.content_left + 55, 340}, 1},                // just right of "<"
      {RoomRole::NoRoom, 1, {l.content_left + l.content_w - 12, 362}, 2},  // corner of ">"
      {RoomRole::Creator, 1, next, 1},
      {RoomRole::Joiner, 1, prev, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << int(c.role) << " from " << int(c.start) << " at " << c.at.x << "," << c.at.y);
    g->role = c.role;
    g->map_id = c.start;
    click_at(c.at);
    EXPECT_EQ(g->map_id, c.expected);
  }
  g->role = RoomRole::NoRoom;
  g->map_id = 3;
  // From 3 the previous arrow gives map 2, whose name is drawn on the next frame.
  click(l.map_prev());
  frame();
  EXPECT_NE(find_text("ROOFTOP KOTA"), nullptr);
}

// F1 starts the offline match in every role; Enter starts it only in the main menu, whatever the
// focus; keypad Enter does not; button 0 starts it only in the main menu.
TEST_F(MenuDriver, OfflineStartTriggers) {
  struct Case {
    const char* name;
    RoomRole role;
    unsigned focus;
    Key key;  // Unknown: click button 0 instead
    bool starts;
  };
  const Case cases[] = {
      {"F1 main menu", RoomRole::NoRoom, 0, Key::F1, true},
      {"F1 creator", RoomRole::Creator, 1, Key::F1, true},
      {"F1 joiner", RoomRole::Joiner, 0, Key::F1, true},
      {"Enter main menu", RoomRole::NoRoom, 0, Key::Enter, true},
      {"Enter main menu code focus", RoomRole::NoRoom, 1, Key::Enter, true},
      {"keypad Enter", RoomRole::NoRoom, 0, Key::KpEnter, false},
      {"Enter joiner name focus", RoomRole::Joiner, 0, Key::Enter, false},
      {"LATIHAN OFFLINE", RoomRole::NoRoom, 0, Key::Unknown, true},
      {"joiner button 0", RoomRole::Joiner, 0, Key::Unknown, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the menu with no session, then enters a room when the case needs one.
    g->screen = Screen::Menu;
    leave_session(*g);
    if (c.role != RoomRole::NoRoom) enter_room(c.role);
    g->focus = c.focus;
    // A non-zero score shows that the start resets it.
    g->score = 40;
    // Events queued by earlier cases are dropped, so only this start's capture is compared.
    rb.take_cursor_events();
    if (c.key == Key::Unknown) {
      click_button(0);
    } else {
      tap(c.key);
    }
    EXPECT_EQ(g->screen == Screen::Match, c.starts);
    // Later checks apply only to cases that started a match.
    if (!c.starts) continue;
    EXPECT_EQ(g->role, RoomRole::NoRoom);
    EXPECT_FALSE(g->session.has_value());
    EXPECT_EQ(g->score, 0u);
    // The offline round starts with six targets.
    EXPECT_EQ(g->targets.size(), 6u);
    EXPECT_EQ(rb.take_cursor_events(), CAPTURE);
  }
}

// A name of spaces only is empty once trimmed: nothing starts, the field and the nickname stay as
// they were, the cursor is not captured, and the message is drawn at y 466.
TEST_F(MenuDriver, NameOfSpacesStartsNothing) {
  g->name_field = "   ";
  tap(Key::F1);
  EXPECT_EQ(g->screen, Screen::Menu);
  EXPECT_EQ(g->profile_message, "Nickname tidak boleh kosong.");
  EXPECT_EQ(g->name_field, "   ");
  EXPECT_EQ(g->nickname, "Nina");
  EXPECT_TRUE(rb.take_cursor_events().empty());
  frame();
  ASSERT_NE(text_at(66, 466), nullptr);
  EXPECT_EQ(text_at(66, 466)->text, "Nickname tidak boleh kosong.");
}

// The trimmed name becomes the nickname and is saved with no other bytes, while the field keeps
// its spaces and the earlier empty-name message is cleared.
TEST_F(MenuDriver, TrimmedNameIsSavedAndTheFieldKeepsItsSpaces) {
  TempDir dir;
  // The Quelvar folder does not exist in the fresh TempDir, so the save has to create it.
  const auto file = dir.path / "Quelvar" / "nickname.txt";
  g->profile_path = file.string();
  g->profile_message = "Nickname tidak boleh kosong.";
  g->name_field = " Rama ";
  tap(Key::Enter);
  EXPECT_EQ(g->screen, Screen::Match);
  EXPECT_EQ(g->nickname, "Rama");
  EXPECT_EQ(g->name_field, " Rama ");
  EXPECT_FALSE(g->profile_message.has_value());
  EXPECT_EQ(read_all(file), "Rama");
}

// A file stands where the profile folder should go, so creating the folder fails.
TEST_F(MenuDriver, ProfileThatCannotBeSavedOrHasNoFolder) {
  TempDir dir;
  std::ofstream(dir.path / "blocker") << "x";  // a file where the folder should be
  g->profile_path = (dir.path / "blocker" / "nickname.txt").string();
  tap(Key::F1);
  EXPECT_EQ(g->screen, Screen::Match) << "a failed save does not stop the start";
  ASSERT_TRUE(g->profile_message.has_value());
  // The message begins with the fixed prefix, and the length check shows a reason follows it.
  EXPECT_EQ(g->profile_message->rfind("Gagal menyimpan profil: ", 0), 0u) << *g->profile_message;
  EXPECT_GT(g->profile_message->size(), std::string("Gagal menyimpan profil: ").size());

  g->screen = Screen::Menu;
  // With an error in place of a path, the start still goes on, and the nickname is taken from the
  // field while the earlier open-failure message stays exactly as it was.
  g->profile_path = make_err("LOCALAPPDATA environment variable is not set");
  g->profile_message = "Gagal membuka profil: LOCALAPPDATA environment variable is not set";
  g->name_field = "Sari";
  tap(Key::F1);
  EXPECT_EQ(g->screen, Screen::Match);
  EXPECT_EQ(g->nickname, "Sari");
  EXPECT_EQ(g->profile_message,
            "Gagal membuka profil: LOCALAPPDATA environment variable is not set");
}

// F1 as a joiner sends exactly one Close to the far end and drops the session, but peer_names and
// health are left untouched and online is cleared.
TEST_F(MenuDriver, F1InARoomClosesTheSessionAndKeepsThePeers) {
  FarEnd& far = enter_room(RoomRole::Joiner);
  g->peer_names = {{"a", "A"}, {"b", "B"}};
  g->health = 32;
  tap(Key::F1);
  EXPECT_EQ(g->screen, Screen::Match);
  EXPECT_FALSE(g->session.has_value());
  const auto cmds = far.take_commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<cmd::Close>(cmds[0]));
  EXPECT_EQ(g->peer_names.size(), 2u);
  EXPECT_EQ(g->health, 32u) << "the offline start does not restore health";
  EXPECT_FALSE(g->online);
}

// F1 (or Enter in the main menu) with a button clicked in the same frame: the
// offline start is the pass's only start; alone, each keeps its own effect.
TEST_F(MenuDriver, OneStartPerPass) {
  // Each case gives a role, an optional key and an optional button clicked in one frame, with the
  // expected screen, role, online flag, number of sessions started and whether Close was sent.
  struct Case {
    const char* name;
    RoomRole role;
    Key key;     // Unknown: none
    int button;  // -1: none
    Screen screen;
    RoomRole role_after;
    bool online;
    std::size_t sessions_started;  // by the menu in this frame
    bool close_sent;
  };
  const Case cases[] = {
      {"creator F1 + COBA LAGI", RoomRole::Creator, Key::F1, 2, Screen::Match, RoomRole::NoRoom,
       false, 0, true},
      {"joiner F1 + MULAI MAIN", RoomRole::Joiner, Key::F1, 2, Screen::Match, RoomRole::NoRoom,
       false, 0, true},
      {"main menu F1 + BUAT ROOM", RoomRole::NoRoom, Key::F1, 1, Screen::Match, RoomRole::NoRoom,
       false, 0, false},
      {"main menu Enter + GABUNG ROOM", RoomRole::NoRoom, Key::Enter, 2, Screen::Match,
       RoomRole::NoRoom, false, 0, false},
      {"creator COBA LAGI alone", RoomRole::Creator, Key::Unknown, 2, Screen::Menu,
       RoomRole::Creator, false, 1, true},
      {"joiner MULAI MAIN alone", RoomRole::Joiner, Key::Unknown, 2, Screen::Match,
       RoomRole::Joiner, true, 0, false},
      {"main menu BUAT ROOM alone", RoomRole::NoRoom, Key::Unknown, 1, Screen::Menu,
       RoomRole::Creator, false, 1, false},
      {"creator F1 alone", RoomRole::Creator, Key::F1, -1, Screen::Match, RoomRole::NoRoom, false,
       0, true},
      {"main menu Enter alone", RoomRole::NoRoom, Key::Enter, -1, Screen::Match, RoomRole::NoRoom,
       false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g->screen = Screen::Menu;
    leave_session(*g);
    g->peer_names.clear();
    // started_sessions is shared by all cases and is cleared so the count covers only this case.
    test::started_sessions().clear();
    FarEnd* far = nullptr;
    if (c.role != RoomRole::NoRoom) far = &enter_room(c.role);
    // A joiner with one peer present: MULAI MAIN alone then starts online play.
    if (c.role == RoomRole::Joiner) g->peer_names = {{"p", "Pembuat"}};
    FrameInput in;
    if (c.key != Key::Unknown) in.tapped = {c.key};
    if (c.button >= 0) {
      in.pointer = centre(layout().button(c.button));
      in.clicked = {MouseButton::Left};
    }
    frame(std::move(in));
    EXPECT_EQ(g->screen, c.screen);
    EXPECT_EQ(g->role, c.role_after);
    EXPECT_EQ(g->online, c.online);
    // enter_room has already registered one session, which is not the menu's doing in this frame.
    const std::size_t held_before = far != nullptr ? 1 : 0;
    EXPECT_EQ(test::started_sessions().size() - held_before, c.sessions_started);
    if (c.role_after == RoomRole::NoRoom) {
      EXPECT_FALSE(g->session.has_value()) << "no session runs behind the training round";
    } else {
      ASSERT_TRUE(g->session.has_value());
      // In the cases that keep a room, the session is the host only when the role is Joiner.
      EXPECT_EQ(g->session->is_host, c.role_after == RoomRole::Joiner);
    }
    if (far != nullptr) {
      const auto cmds = far->take_commands();
      ASSERT_EQ(cmds.size(), c.close_sent ? 1u : 0u);
      if (c.close_sent) {
        EXPECT_TRUE(std::holds_alternative<cmd::Close>(cmds[0]));
      }
    }
  }
}

// A nickname with a two-byte letter leaves room for 15 typed characters; the
// 16-character name is saved and read back at the next start.
TEST(MenuProfile, SixteenCharacterNameWithTwoByteLetterSurvivesARestart) {
  TempDir dir;
  // The variable's old value is kept so it can be put back at the end.
  const char* old = std::getenv("LOCALAPPDATA");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("LOCALAPPDATA", dir.path.c_str(), 1);
  const auto file = dir.path / "Quelvar" / "nickname.txt";
  // An empty optional from write_profile_file means the write succeeded.
  ASSERT_FALSE(write_profile_file(file.string(), "\u00c9").has_value());
  const std::string expected = "\u00c9" + std::string(15, 'q');
  {
    RecordingBackend rb;
    GameState* g = nullptr;
    // The task sets g to its game state when it runs; the first frame loads the saved name into
    // the field.
    MainTask task = game_task(&test::no_assets, &g);
    rb.run_frames(task, 1);
    EXPECT_EQ(g->name_field, "\u00c9");
    FrameInput typing;
    // Twenty q are typed, but after É only 15 fit under the 16-character limit.
    typing.typed = std::u32string(20, U'q');
    rb.script(typing);
    FrameInput f1;
    f1.tapped = {Key::F1};
    rb.script(f1);
    // The two scripted frames run in order: first the typing, then F1, which saves the name and
    // starts the match.
    rb.run_frames(task, 2);
    EXPECT_EQ(g->screen, Screen::Match);
  }
  // The file holds the full 16-character name.
  EXPECT_EQ(read_all(file), expected);
  {
    // A fresh backend and task read the file back as both nickname and field, with no profile
    // message.
    RecordingBackend rb;
    GameState* g = nullptr;
    MainTask task = game_task(&test::no_assets, &g);
    rb.run_frames(task, 1);
    EXPECT_EQ(g->nickname, expected);
    EXPECT_EQ(g->name_field, expected);
    EXPECT_FALSE(g->profile_message.has_value());
  }
  // LOCALAPPDATA is put back, or removed if it was unset before.
  if (saved) {
    ::setenv("LOCALAPPDATA", saved->c_str(), 1);
  } else {
    ::unsetenv("LOCALAPPDATA");
  }
}

}  // namespace
}  // namespace qv

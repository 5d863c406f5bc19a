// Received game messages applied to the state, and the player state sent
// ten times a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "main/game_main.hpp"
#include "main/game_messages_apply.hpp"
#include "main/match.hpp"
#include "main/net_events.hpp"
#include "network/game_messages.hpp"
#include "platform/recording_backend.hpp"
#include "support/session_pair.hpp"

namespace qv {
namespace {

using test::FarEnd;

// The game's clock when the tables' messages come.
constexpr double T = 7.25;

// Returns the parsed value. On a parse error it records a non-fatal failure that shows the error
// and the text, then returns a default JsonValue, so one malformed case fails on its own while the
// rest still run.
JsonValue parse(std::string_view text) {
  auto v = json_parse(text);
  if (!v) ADD_FAILURE() << v.error() << " in " << text;
  return v ? *v : JsonValue{};
}

// The parts of the state a message can touch, comparable as a whole.
struct Snapshot {
  ChatLog chat_log;
  // Each tuple holds id, name, x, y, z, health, score and heard_at, in that order. The helpers
  // below read health at index 5 and score at index 6, so these positions must not move.
  std::map<std::string,
           std::tuple<std::string, std::string, float, float, float, float, std::uint32_t, double>>
      remote;
  std::uint32_t health = 0;
  Vec3 position{};
  float vertical_speed = 0;
  float yaw = 0;
  std::uint32_t hits = 0;
  std::uint32_t score = 0;

  // Copies only the fields a message may change. Any field added here must also be added to the
  // struct, or operator== will never compare it.
  static Snapshot of(const GameState& g) {
    Snapshot s{g.chat_log, {}, g.health, g.position, g.vertical_speed, g.yaw, g.hits, g.score};
    for (const auto& [key, r] : g.remote_players) {
      s.remote[key] = {r.id, r.name, r.x, r.y, r.z, r.health, r.score, r.heard_at};
    }
    return s;
  }
  // The defaulted comparison checks every field exactly, floats included, so one EXPECT_EQ catches
  // any stray change.
  bool operator==(const Snapshot&) const = default;

  // Shorthands for the expectations; a player's state was heard at T.
  void player(const std::string& id, const std::string& name, float x, float y, float z,
              float health, std::uint32_t score) {
    // Uses T as heard_at because run_cases applies every message at T.
    remote[id] = {id, name, x, y, z, health, score, T};
  }
  // std::map::at throws for an unknown id, so only use ids from base_state here.
  float& remote_health(const std::string& id) { return std::get<5>(remote.at(id)); }
  std::uint32_t& remote_score(const std::string& id) { return std::get<6>(remote.at(id)); }
};

// Lets gtest print two snapshots side by side when they differ. Without it a failure would show
// only raw bytes.
std::ostream& operator<<(std::ostream& os, const Snapshot& s) {
  os << "{log:";
  for (const auto& l : s.chat_log) os << " [" << l << "]";
  os << " remote:";
  for (const auto& [k, r] : s.remote) {
    os << " " << k << "=(" << std::get<0>(r) << "," << std::get<1>(r) << "," << std::get<2>(r)
       << "," << std::get<3>(r) << "," << std::get<4>(r) << ",h" << std::get<5>(r) << ",s"
       << std::get<6>(r) << ",t" << std::get<7>(r) << ")";
  }
  return os << " health " << s.health << " pos " << s.position.x << "," << s.position.y << ","
            << s.position.z << " vs " << s.vertical_speed << " yaw " << s.yaw << " hits " << s.hits
            << " score " << s.score << "}";
}

// This player is "me", away from the start, mid-jump; "r1" is a known
// remote player, "r2" one with a fractional health.
void base_state(GameState& g) {
  g.player_id = "me";
  g.health = 100;
  g.position = {4, 2.5f, -7};
  g.vertical_speed = 3;
  g.yaw = 0.4f;
  g.hits = 2;
  g.score = 200;
  g.chat_log = {"lama: baris"};
  // Fields are in the order Snapshot::of reads them: id, name, x, y, z, health, score. "r1" is the
  // attacker whose score the damage cases update.
  g.remote_players["r1"] = RemotePlayer{"r1", "Satu", 1, 1.7f, -2, 100, 300};
  // The health of 10.7 tests truncation. Damage 4 leaves 6, because the fraction goes before
  // subtracting, and damage 34 stops at 0.
  g.remote_players["r2"] = RemotePlayer{"r2", "Dua", 0, 1.7f, 0, 10.7f, 0};
}

// The message is kept as JSON text and parsed in run_cases, so a case can also hold text the
// parser accepts but the game must ignore.
struct Case {
  const char* name;
  std::string message;
  void (*expect)(Snapshot&);  // edits the base snapshot into the expected one
};

// Each case starts from a fresh base state, so cases cannot leak into each other. The expected
// snapshot is the base one edited by the case, then compared with the state after applying the
// message at T.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameState g;
    base_state(g);
    Snapshot want = Snapshot::of(g);
    c.expect(want);
    apply_game_message(g, parse(c.message), T);
    EXPECT_EQ(Snapshot::of(g), want);
  }
}

// Expectation for messages that must leave every part of the snapshot as it was.
void unchanged(Snapshot&) {}

// Only the lowercase string types the game knows are acted on. Any other type, a missing type, or
// a top level that is not an object leaves the state alone.
TEST(ApplyGameMessage, IgnoredMessages) {
  run_cases({
      {"type ping", R"({"type":"ping","text":"x"})", unchanged},
      {"type a number", R"({"type":5,"text":"x","username":"a"})", unchanged},
      {"no type", R"({"text":"x","username":"a"})", unchanged},
      {"type with other case", R"({"type":"Chat","text":"x"})", unchanged},
      {"not an object", R"(["chat","x"])", unchanged},
      {"a bare string", R"("chat")", unchanged},
      {"null", "null", unchanged},
  });
}

TEST(ApplyGameMessage, Chat) {
  // Builds 280 characters of two bytes each, 560 bytes in all. The 280/281 cases therefore show
  // that the limit counts characters, not bytes.
  const std::string t280 = [] {
    std::string s;
    for (int i = 0; i < 280; ++i) s += "\xC3\xA9";  // é, two bytes each
    return s;
  }();
  // Static because each case's expectation is a plain function pointer. Only a captureless lambda
  // converts to one, and such a lambda can still use a static variable.
  static std::string shown280;
  shown280 = "Ani: " + t280;
  // A missing or non-string username shows as "Player", and a missing or non-string text gives an
  // empty line. A text over the limit adds nothing, while the username has no limit.
  run_cases({
      {"plain", R"({"type":"chat","username":"Ani","text":"halo"})",
       [](Snapshot& s) { s.chat_log.push_back("Ani: halo"); }},
      {"no username", R"({"type":"chat","text":"halo"})",
       [](Snapshot& s) { s.chat_log.push_back("Player: halo"); }},
      {"username not a string", R"({"type":"chat","username":7,"text":"halo"})",
       [](Snapshot& s) { s.chat_log.push_back("Player: halo"); }},
      {"no text", R"({"type":"chat","username":"Ani"})",
       [](Snapshot& s) { s.chat_log.push_back("Ani: "); }},
      {"text not a string", R"({"type":"chat","username":"Ani","text":["x"]})",
       [](Snapshot& s) { s.chat_log.push_back("Ani: "); }},
      {"280 characters", R"({"type":"chat","username":"Ani","text":")" + t280 + "\"}",
       [](Snapshot& s) { s.chat_log.push_back(shown280); }},
      {"281 characters", R"({"type":"chat","username":"Ani","text":")" + t280 + "x\"}", unchanged},
      {"long username is no limit",
       R"({"type":"chat","username":")" + std::string(300, 'u') + R"(","text":"x"})",
       [](Snapshot& s) { s.chat_log.push_back(std::string(300, 'u') + ": x"); }},
  });
}

// Seven lines go in and the first is dropped, so only the newest six remain, in arrival order.
TEST(ApplyGameMessage, ChatKeepsTheNewestSixLines) {
  GameState g;
  for (int i = 0; i < 7; ++i) {
    apply_game_message(g, chat_message("p", std::to_string(i)), T);
  }
  const ChatLog want{"p: 1", "p: 2", "p: 3", "p: 4", "p: 5", "p: 6"};
  EXPECT_EQ(g.chat_log, want);
}

// A player state needs a string id and a name. Missing or mistyped fields fall back to x 0, y 1.7,
// z 1.5, health 100, score 0. A score must be a non-negative integer and is capped at 4294967295,
// while health takes any number.
TEST(ApplyGameMessage, PlayerState) {
  run_cases({
      {"full",
       R"({"type":"player_state","player":{"id":"r3","name":"Tiga","x":2.5,"y":1.7,"z":-3,
           "yaw":1,"pitch":0.2,"health":66,"score":400}})",
       [](Snapshot& s) { s.player("r3", "Tiga", 2.5f, 1.7f, -3, 66, 400); }},
      {"only id and name", R"({"type":"player_state","player":{"id":"r3","name":"Tiga"}})",
       [](Snapshot& s) { s.player("r3", "Tiga", 0, 1.7f, 1.5f, 100, 0); }},
      {"numbers given as strings count as missing",
       R"({"type":"player_state","player":{"id":"r3","name":"T","x":"3","health":"5",
           "score":"9"}})",
       [](Snapshot& s) { s.player("r3", "T", 0, 1.7f, 1.5f, 100, 0); }},
      {"score above 32 bits is capped",
       R"({"type":"player_state","player":{"id":"r3","name":"T","score":5000000000}})",
       [](Snapshot& s) { s.player("r3", "T", 0, 1.7f, 1.5f, 100, 4294967295u); }},
      {"negative score counts as missing",
       R"({"type":"player_state","player":{"id":"r3","name":"T","score":-5}})",
       [](Snapshot& s) { s.player("r3", "T", 0, 1.7f, 1.5f, 100, 0); }},
      {"fractional score counts as missing",
       R"({"type":"player_state","player":{"id":"r3","name":"T","score":7.5}})",
       [](Snapshot& s) { s.player("r3", "T", 0, 1.7f, 1.5f, 100, 0); }},
      {"health any number, rounded to 32 bits",
       R"({"type":"player_state","player":{"id":"r3","name":"T","health":-3.25,"x":0.1}})",
       [](Snapshot& s) { s.player("r3", "T", 0.1f, 1.7f, 1.5f, -3.25f, 0); }},
      {"replaces a known player whole",
       R"({"type":"player_state","player":{"id":"r1","name":"Baru","x":9}})",
       [](Snapshot& s) { s.player("r1", "Baru", 9, 1.7f, 1.5f, 100, 0); }},
      {"own id is stored like any other",
       R"({"type":"player_state","player":{"id":"me","name":"Aku","x":1,"y":2,"z":3}})",
       [](Snapshot& s) { s.player("me", "Aku", 1, 2, 3, 100, 0); }},
      {"no player", R"({"type":"player_state","id":"r3","name":"T"})", unchanged},
      {"player not an object", R"({"type":"player_state","player":"r3"})", unchanged},
      {"id not a string", R"({"type":"player_state","player":{"id":3,"name":"T"}})", unchanged},
      {"no name", R"({"type":"player_state","player":{"id":"r3"}})", unchanged},
  });
}

// The smallest player_state that is accepted: an id and the name "N", built directly as a
// JsonValue.
JsonValue state_of(const std::string& id) {
  return JsonValue{{"type", "player_state"}, {"player", JsonValue{{"id", id}, {"name", "N"}}}};
}

// Only the ids, so a comparison ignores positions and timestamps.
std::set<std::string> listed(const GameState& g) {
  std::set<std::string> out;
  for (const auto& [id, r] : g.remote_players) out.insert(id);
  return out;
}

// A guest hears of no one leaving but its host, and a host may send states
// under ids of its choosing: the list holds the seven others a room can
// have, and a new id takes the place of the one heard from longest ago.
TEST(ApplyGameMessage, RemotePlayersHoldAtMostTheOthersOfARoom) {
  // Helper that returns prefix+from up to prefix+(to-1), for example p0..p6.
  auto many = [](const char* prefix, int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back(prefix + std::to_string(i));
    return out;
  };
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const auto seven = many("p", 0, 7);
  auto set_of = [](const std::vector<std::string>& v) {
    return std::set<std::string>(v.begin(), v.end());
  };
  struct Case {
    const char* what;
    std::vector<std::string> states;  // ids, in the order heard
    std::set<std::string> listed;
  };
  // "a fresh state keeps a player's place": p0 is heard again after p0..p6, so p1 becomes the
  // oldest and q replaces it, leaving p0, p2..p6 and q. When the list is full, a repeated id only
  // refreshes itself.
  const std::vector<Case> cases = {
      {"seven fit", seven, set_of(seven)},
      {"an eighth takes the first one's place", join(seven, {"q"}),
       set_of(join(many("p", 1, 7), {"q"}))},
      {"a fresh state keeps a player's place", join(seven, {"p0", "q"}),
       set_of(join(join({"p0"}, many("p", 2, 7)), {"q"}))},
      {"a known id when full takes no one's place", join(seven, {"p6", "p3"}), set_of(seven)},
      {"ever-new ids leave the seven newest", many("n", 0, 1000), set_of(many("n", 993, 1000))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GameState g;
    g.player_id = "me";
    for (const auto& id : c.states) apply_game_message(g, state_of(id), T);
    EXPECT_EQ(listed(g), c.listed);
  }
}

// Rooms where players leave unheard and others join, with a round of
// everyone's states every 5 s (play sends ten a second; only the last one
// counts) and the silent forgotten after each: everyone still in the room is
// listed after each round, whatever order they came in, and no one who has
// been silent for REMOTE_PLAYER_SILENCE.
TEST(ApplyGameMessage, PlayersWhoComeAndGoAreAllListedWhileThere) {
  // Runs rooms of 3 and of 7. Rounds are 5 s apart, so a player who left unheard drops out within
  // REMOTE_PLAYER_SILENCE, while a present one is heard every round.
  for (int size : {3, 7}) {
    SCOPED_TRACE(size);
    GameState g;
    g.player_id = "me";
    std::vector<std::string> present;
    std::map<std::string, double> last_heard;
    int next = 0;
    for (int i = 0; i < size; ++i) present.push_back("j" + std::to_string(next++));
    for (int round = 0; round < 30; ++round) {
      SCOPED_TRACE(round);
      const double now = T + 5.0 * round;
      // One leaves without a word, and a newcomer takes a seat.
      present.erase(present.begin() + round % size);
      present.push_back("j" + std::to_string(next++));
      std::rotate(present.begin(), present.begin() + round % size, present.end());
      for (const auto& id : present) {
        apply_game_message(g, state_of(id), now);
        last_heard[id] = now;
      }
      // Called once per round after all its states, as a frame would do after its messages.
      forget_silent_players(g, now);
      const auto now_listed = listed(g);
      EXPECT_LE(now_listed.size(), MAX_REMOTE_PLAYERS);
      for (const auto& id : present) EXPECT_TRUE(now_listed.contains(id)) << id;
      for (const auto& id : now_listed) {
        EXPECT_LT(now - last_heard.at(id), REMOTE_PLAYER_SILENCE) << id;
      }
    }
  }
}

// The figures the README gives: a line dark for 10 s or so keeps its player
// on screen, and consent gives up on it at 30 s.
TEST(ApplyGameMessage, SilenceLimitsAreThePromisedFigures) {
  // Pins the two silence figures, so a change to either constant shows up here first.
  EXPECT_EQ(REMOTE_PLAYER_SILENCE, 20.0);
  EXPECT_EQ(REMOTE_PLAYER_QUIET, 1.0);
}

// A player nobody has heard from for REMOTE_PLAYER_SILENCE goes off the list
// (and so out of the arena), whoever it is, as its PeerDisconnected would; a
// state under its id brings it back. Only the figure goes: the peers, and so
// the room, stay.
TEST(ApplyGameMessage, PlayersSilentForTheLimitAreForgotten) {
  struct Heard {
    double at;
    std::string id;
  };
  struct Case {
    const char* what;
    std::vector<Heard> states;  // in the order heard, each in a frame of its own
    double now;                 // the last frame
    std::set<std::string> listed;
  };
  constexpr double S = REMOTE_PLAYER_SILENCE;
  // Removal happens once the silence reaches S, not only when it goes past S. For example, with a
  // heard at T and b at T+5, at T+S a has been silent for exactly S and goes, while b at 15 s
  // stays.
  const std::vector<Case> cases = {
      {"heard just now", {{T, "a"}}, T, {"a"}},
      {"silent just under the limit stays", {{T, "a"}}, T + S - 0.01, {"a"}},
      {"silent for the limit is gone", {{T, "a"}}, T + S, {}},
      {"silent for long is gone", {{T, "a"}}, T + 3600, {}},
      {"each player's silence is its own", {{T, "a"}, {T + 5, "b"}}, T + S, {"b"}},
      {"a fresh state starts the silence again", {{T, "a"}, {T + 15, "a"}}, T + S + 14.99, {"a"}},
      {"gone in the frame its silence runs out", {{T, "a"}, {T + S, "b"}}, T + S, {"b"}},
      {"a state under its id brings it back",
       {{T, "a"}, {T + S, "b"}, {T + S + 3, "a"}},
       T + S + 3,
       {"a", "b"}},
      {"our own id goes like any other", {{T, "me"}, {T + 1, "a"}}, T + S, {"a"}},
      {"the host's figure too", {{T, "host"}}, T + S, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameState g;
    g.player_id = "me";
    g.online = true;
    g.screen = Screen::Match;
    g.peer_names["host"] = "Host";
    // Each state gets its own frame: applied at its time, then a forget pass at that same time.
    for (const Heard& h : c.states) {
      apply_game_message(g, state_of(h.id), h.at);
      forget_silent_players(g, h.at);
    }
    forget_silent_players(g, c.now);
    EXPECT_EQ(listed(g), c.listed);
    for (const auto& [id, r] : g.remote_players) {
      EXPECT_LT(c.now - r.heard_at, S) << id;
    }
    // Forgetting only drops the figure. Peer names, the online flag, the screen and the status all
    // stay as they were.
    EXPECT_EQ(g.peer_names.size(), 1u);
    EXPECT_TRUE(g.online);
    EXPECT_EQ(g.screen, Screen::Match);
    EXPECT_FALSE(g.status.has_value());
  }
}

// Frame by frame on every screen, where the messages are applied: a player
// still heard stays, one silent for the limit goes, and comes back with its
// next state.
TEST(ApplyGameMessage, SilentPlayersAreForgottenOnEveryScreen) {
  for (Screen s : {Screen::Menu, Screen::Match, Screen::Pause, Screen::RoundEnd}) {
    SCOPED_TRACE(int(s));
    RecordingBackend rb;
    // 0.5 is exact in binary, so the summed clock lands exactly on the limit with no rounding
    // drift.
    rb.set_dt(0.5f);  // the clock in exact halves: 0.5 at the second frame
    GameState* g = nullptr;
    // The per-frame callback does nothing. g is filled in by the task during the first frame,
    // which is why the session is attached only after it.
    MainTask task = game_task([](GameState&) {}, &g);
    rb.run_frames(task, 1);
    FarEnd far;
    g->session = test::make_session(far);
    g->player_id = "me";
    g->screen = s;
    far.send(ev::Message{state_of("quiet")});
    far.send(ev::Message{state_of("heard")});
    rb.run_frames(task, 1);  // at 0.5
    // 40 frames. "quiet" is heard at 0.5, so at frame k its silence is 0.5k, and it reaches 20 s
    // exactly at k = 40, the last frame it must be missing.
    const int frames = static_cast<int>(REMOTE_PLAYER_SILENCE / 0.5);
    for (int k = 1; k <= frames; ++k) {
      far.send(ev::Message{state_of("heard")});
      rb.run_frames(task, 1);  // at 0.5 + 0.5 k
      ASSERT_EQ(g->remote_players.contains("quiet"), k < frames) << k;
      ASSERT_TRUE(g->remote_players.contains("heard")) << k;
    }
    // A new state under the forgotten id must list it again on the next frame.
    far.send(ev::Message{state_of("quiet")});
    rb.run_frames(task, 1);
    EXPECT_EQ(listed(*g), (std::set<std::string>{"quiet", "heard"}));
  }
}

// Damage counts only as a positive integer literal (34.0 or -3 is ignored), and the victim must be
// a string id. My health drops by the damage. An attacker's integer score, if the attacker is
// known, replaces that player's score. When "me" is the attacker, hits go up by one.
TEST(ApplyGameMessage, Damage) {
  run_cases({
      {"hit on me",
       R"({"type":"damage","playerId":"me","attackerId":"r1","damage":34,"score":400})",
       [](Snapshot& s) {
         s.health = 66;
         s.remote_score("r1") = 400;
       }},
      {"zero damage", R"({"type":"damage","playerId":"me","damage":0})", unchanged},
      {"damage written 34.0 is ignored entirely",
       R"({"type":"damage","playerId":"me","attackerId":"me","damage":34.0,"score":900})",
       unchanged},
      {"no damage", R"({"type":"damage","playerId":"me","attackerId":"me","score":900})",
       unchanged},
      {"negative damage", R"({"type":"damage","playerId":"me","attackerId":"me","damage":-3})",
       unchanged},
      {"victim not a string",
       R"({"type":"damage","playerId":1,"attackerId":"me","damage":34,"score":900})", unchanged},
      {"no victim", R"({"type":"damage","attackerId":"me","damage":34,"score":900})", unchanged},
      {"deadly hit on me respawns at the start",
       R"({"type":"damage","playerId":"me","damage":4294967295})",
       [](Snapshot& s) {
         // Respawn puts health back to 100, moves the player to START_POSITION and stops the
         // vertical speed, but keeps the yaw.
         s.position = START_POSITION;
         s.vertical_speed = 0;
         s.health = 100;  // the yaw stays
       }},
      {"damage equal to my health respawns too",
       R"({"type":"damage","playerId":"me","damage":100})",
       [](Snapshot& s) {
         // Damage of 100 against health 100 also respawns. Health stays at its base value of 100,
         // so only position and speed change.
         s.position = START_POSITION;
         s.vertical_speed = 0;
       }},
      {"hit on a remote player", R"({"type":"damage","playerId":"r1","damage":34})",
       [](Snapshot& s) { s.remote_health("r1") = 66; }},
      {"remote health loses its fraction first", R"({"type":"damage","playerId":"r2","damage":4})",
       [](Snapshot& s) { s.remote_health("r2") = 6; }},
      {"remote health stops at zero", R"({"type":"damage","playerId":"r2","damage":34})",
       [](Snapshot& s) { s.remote_health("r2") = 0; }},
      {"unknown victim", R"({"type":"damage","playerId":"zz","damage":34})", unchanged},
      {"my hit", R"({"type":"damage","playerId":"r1","attackerId":"me","damage":34,"score":300})",
       [](Snapshot& s) {
         s.remote_health("r1") = 66;
         s.hits = 3;
         s.score = 300;
       }},
      {"my hit without a score",
       R"({"type":"damage","playerId":"zz","attackerId":"me","damage":34})",
       [](Snapshot& s) { s.hits = 3; }},
      {"my hit with a fractional score",
       R"({"type":"damage","playerId":"zz","attackerId":"me","damage":34,"score":1.5})",
       [](Snapshot& s) { s.hits = 3; }},
      {"hit on me by me",
       R"({"type":"damage","playerId":"me","attackerId":"me","damage":34,"score":50})",
       [](Snapshot& s) {
         s.health = 66;
         s.hits = 3;
         s.score = 50;
       }},
      {"remote attacker without a score",
       R"({"type":"damage","playerId":"r2","attackerId":"r1","damage":1})",
       [](Snapshot& s) { s.remote_health("r2") = 9; }},
      {"unknown attacker", R"({"type":"damage","playerId":"r1","attackerId":"zz","damage":1,
           "score":5})",
       [](Snapshot& s) { s.remote_health("r1") = 99; }},
      {"attacker not a string",
       R"({"type":"damage","playerId":"r1","attackerId":5,"damage":1,"score":5})",
       [](Snapshot& s) { s.remote_health("r1") = 99; }},
  });
}

// Health goes 100, 66, 32. The third 34-point hit is at least 32, so the player respawns at 100,
// and the fourth hit takes health back to 66.
TEST(ApplyGameMessage, ThirdHitRespawns) {
  GameState g;
  base_state(g);
  const JsonValue hit = damage_message("me", "r1", 34, 100);
  const std::uint32_t health_after[] = {66, 32, 100, 66};
  for (std::uint32_t want : health_after) {
    // Moving away from the start before each hit means START_POSITION after a hit can only come
    // from a respawn.
    g.position = {4, 2.5f, -7};
    g.vertical_speed = 3;
    apply_game_message(g, hit, T);
    EXPECT_EQ(g.health, want);
    EXPECT_EQ(g.position == START_POSITION, want == 100);
    EXPECT_EQ(g.vertical_speed == 0.0f, want == 100);
  }
  // The attacker is r1, not me, so neither the hits nor the score change through all four hits.
  EXPECT_EQ(g.hits, 2u) << "a respawn counts nothing";
  EXPECT_EQ(g.score, 200u);
}

TEST(ApplyGameMessage, RemoteHealthSaturatesBeforeTheDamage) {
  struct Case {
    float health, after;
  };
  // Health is clamped to the 32-bit unsigned range before the damage. -50 becomes 0 and stays 0.
  // 1e20 becomes 4294967295, minus 34 gives 4294967261, and stored as a float that rounds to
  // 4294967296. 35.9 truncates to 35, leaving 1.
  for (const Case& c : {Case{-50, 0}, Case{1e20f, 4294967296.0f}, Case{34, 0}, Case{35.9f, 1}}) {
    GameState g;
    g.remote_players["r"] = RemotePlayer{"r", "R", 0, 0, 0, c.health, 0};
    apply_game_message(g, damage_message("r", "x", 34, 0), T);
    EXPECT_EQ(g.remote_players["r"].health, c.after) << c.health;
  }
}

// Received messages arrive as events on every screen.
TEST(ApplyGameMessage, MessageEventsAreAppliedOnEveryScreen) {
  RecordingBackend rb;
  GameState* g = nullptr;
  MainTask task = game_task([](GameState&) {}, &g);
  rb.run_frames(task, 1);
  FarEnd far;
  g->session = test::make_session(far);
  g->player_id = "me";
  // Covers the screens other than Match. All three messages arrive in one frame and are applied in
  // the order sent.
  for (Screen s : {Screen::Menu, Screen::Pause, Screen::RoundEnd}) {
    g->screen = s;
    g->chat_log.clear();
    far.send(ev::Message{chat_message("a", "1")});
    far.send(ev::Message{parse(R"({"type":"player_state","player":{"id":"r","name":"R"}})")});
    far.send(ev::Message{chat_message("b", "2")});
    rb.run_frames(task, 1);
    EXPECT_EQ(g->chat_log, (ChatLog{"a: 1", "b: 2"})) << int(s);
    EXPECT_EQ(g->remote_players.count("r"), 1u) << int(s);
    g->remote_players.clear();
  }
}

// The player id is set to text that must never appear in the output, because the id sent comes
// from the session.
struct TimerFixture : ::testing::Test {
  RecordingBackend rb;
  GameState g;
  FarEnd far;

  void SetUp() override {
    g.session = test::make_session(far);
    g.online = true;
    g.player_id = "player-id-not-sent";
    g.nickname = "Budi";
  }
  // Takes every command queued toward the far end and keeps only the broadcasts, each written as
  // compact JSON.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (NetCommand& c : far.take_commands()) {
      if (auto* b = std::get_if<cmd::Broadcast>(&c)) out.push_back(json_write_compact(b->value));
    }
    return out;
  }
};

TEST_F(TimerFixture, SendsEveryTenthOfASecondFromTheStart) {
  // The timer builds up 0.04, 0.08, then 0.12, which reaches a tenth, so it sends and resets to
  // zero. 0.05 and 0.05 then reach the tenth again on the fifth step.
  const float dts[] = {0.04f, 0.04f, 0.04f, 0.05f, 0.05f};
  const std::size_t sent_after[] = {0, 0, 1, 0, 1};
  for (std::size_t i = 0; i < std::size(dts); ++i) {
    player_state_timer(g, dts[i]);
    EXPECT_EQ(sent().size(), sent_after[i]) << i;
  }
  // The id is the session's own; the eye height goes out widened exactly.
  g.broadcast_timer = 0.09f;
  player_state_timer(g, 0.02f);
  const auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0],
            R"({"player":{"health":100,"id":"00000000-0000-4000-8000-000000000000","name":"Budi",)"
            R"("pitch":0.0,"score":0,"x":0.0,"y":1.7000000476837158,"yaw":0.0,"z":1.5},)"
            R"("type":"player_state"})");
  // Resets to zero, not to the 0.01 left over past the tenth.
  EXPECT_EQ(g.broadcast_timer, 0.0f);
}

TEST_F(TimerFixture, CarriesTheCurrentState) {
  // Values that are exact in binary, so after widening to double they compare equal to the written
  // literals.
  g.position = {-3, 2.25f, 0.5f};
  g.yaw = 12.5f;
  g.pitch = -1.25f;
  g.health = 32;
  g.score = 1400;
  player_state_timer(g, 0.1f);
  const auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  const JsonValue v = parse(out[0]);
  const JsonValue& p = v["player"];
  EXPECT_EQ(p["x"], -3.0);
  EXPECT_EQ(p["y"], 2.25);
  EXPECT_EQ(p["z"], 0.5);
  EXPECT_EQ(p["yaw"], 12.5);
  EXPECT_EQ(p["pitch"], static_cast<double>(-1.25f));
  EXPECT_EQ(p["health"], 32);
  EXPECT_EQ(p["score"], 1400);
}

TEST_F(TimerFixture, TimerResetsEvenWhenNothingCanBeSent) {
  struct Case {
    const char* name;
    bool session;
    std::string player_id;
  };
  for (const Case& c : {Case{"no session", false, "me"}, Case{"no player id", true, ""}}) {
    SCOPED_TRACE(c.name);
    if (!c.session) g.session.reset();
    g.player_id = c.player_id;
    // Even when nothing can be sent, a step that reaches a tenth still clears the timer.
    g.broadcast_timer = 0.08f;
    player_state_timer(g, 0.05f);
    EXPECT_EQ(g.broadcast_timer, 0.0f);
    EXPECT_TRUE(sent().empty());
  }
}

TEST_F(TimerFixture, NothingIsSentOffline) {
  g.online = false;
  // Half a second of steps offline sends nothing, although it passes the tenth several times.
  for (int i = 0; i < 10; ++i) player_state_timer(g, 0.05f);
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace qv

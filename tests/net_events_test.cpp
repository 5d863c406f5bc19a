// What a player leaving and a session closing do to the game's room state.
#include "main/net_events.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/recording_backend.hpp"
#include "support/session_pair.hpp"

namespace qv {
namespace {

using test::FarEnd;

// Keys are sorted so that the comparison with the expected list does not depend on the map's
// iteration order.
std::vector<std::string> keys(const auto& map) {
  std::vector<std::string> out;
  for (auto& [k, v] : map) out.push_back(k);
  std::sort(out.begin(), out.end());
  return out;
}

// A joiner whose session talks to a FarEnd that records commands; each peer appears both in
// peer_names and in remote_players.
struct Room {
  RecordingBackend rb;
  FarEnd far;
  GameState g;

  Room(bool online, std::vector<std::string> peers) {
    g.session = test::make_session(far, true);
    g.online = online;
    g.role = RoomRole::Joiner;
    // Online rooms start in the Match screen and offline ones in the Menu, which the tests below
    // expect to be kept.
    g.screen = online ? Screen::Match : Screen::Menu;
    g.code_input = "kode tempel";
    g.local_code = "kode jawaban";
    for (auto& p : peers) {
      g.peer_names[p] = "nama " + p;
      g.remote_players[p] = RemotePlayer{p, "nama " + p};
    }
  }
  // The third argument of handle_net_event is 0 for every event here.
  void handle(NetEvent e) { handle_net_event(g, e, 0); }
};

TEST(RoomEvents, APlayerLeavingTakesOnlyItsOwnFigureAndTheRoomGoesOn) {
  struct Case {
    const char* what;
    bool online;
    std::vector<std::string> peers;
    std::string leaving;
    std::vector<std::string> left;
  };
  // The last case makes "x", which is in neither map, leave; both maps must come through
  // unchanged.
  const std::vector<Case> cases = {
      {"in a match with others still there", true, {"a", "b", "c"}, "b", {"a", "c"}},
      {"in room setup, the last one", false, {"a"}, "a", {}},
      {"someone we never knew", true, {"a", "b"}, "x", {"a", "b"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Room room(c.online, c.peers);
    room.handle(ev::PeerDisconnected{c.leaving});
    EXPECT_EQ(keys(room.g.peer_names), c.left);
    EXPECT_EQ(keys(room.g.remote_players), c.left);
    EXPECT_EQ(room.g.online, c.online);
    EXPECT_EQ(room.g.screen, c.online ? Screen::Match : Screen::Menu);
    EXPECT_EQ(room.g.role, RoomRole::Joiner);
    EXPECT_TRUE(room.g.session.has_value());
    // An empty command list shows that nothing, such as a Close, was sent to the far end.
    EXPECT_TRUE(room.far.take_commands().empty()) << "no Close";
    EXPECT_EQ(room.g.code_input, "kode tempel");
    EXPECT_EQ(room.g.local_code, "kode jawaban");
    EXPECT_FALSE(room.g.status.has_value());
  }
}

TEST(RoomEvents, ClosedSessionEmptiesTheRoomAndItsCodesButKeepsTheRest) {
  for (bool online : {true, false}) {
    SCOPED_TRACE(online ? "in a match" : "in room setup");
    Room room(online, {"a", "b"});
    room.g.chat_open = true;
    room.g.copied = 1;
    room.g.score = 300;
    room.g.chat_log.push_back("Ani: halo");
    // Closed resets the room fields and codes, while copied, score and chat_log set just above
    // must survive it.
    room.handle(ev::Closed{});
    EXPECT_TRUE(room.g.remote_players.empty());
    EXPECT_TRUE(room.g.peer_names.empty());
    EXPECT_TRUE(room.g.code_input.empty());
    EXPECT_TRUE(room.g.local_code.empty());
    EXPECT_FALSE(room.g.session.has_value());
    EXPECT_TRUE(room.far.take_commands().empty()) << "the session has ended: no Close";
    // The status message is set only by Closed; a peer leaving leaves it empty.
    EXPECT_EQ(room.g.status, "Sesi P2P telah ditutup.");
    EXPECT_EQ(room.g.role, RoomRole::NoRoom);
    EXPECT_FALSE(room.g.online);
    EXPECT_FALSE(room.g.chat_open);
    EXPECT_EQ(room.g.screen, Screen::Menu);
    EXPECT_EQ(room.g.copied, 1);
    EXPECT_EQ(room.g.score, 300u);
    EXPECT_EQ(room.g.chat_log.size(), 1u);
  }
}

}  // namespace
}  // namespace qv

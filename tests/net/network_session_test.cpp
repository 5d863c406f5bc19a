// Real sessions on loopback: the test plays both players, carrying the codes
// from one session to the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "network/command_loop.hpp"
#include "network/connection_code.hpp"
#include "network/game_messages.hpp"
#include "support/child_process.hpp"
#include "support/net_peer.hpp"
#include "support/signal_code.hpp"

namespace qv {
namespace {

using test::EVENT_LIMIT;
using test::NetPeer;
using namespace std::chrono_literals;

// Encoding failure marks the test failed but still returns a string, the empty one, because the
// helper is called inside lambdas returning commands, where a fatal ASSERT cannot be used.
std::string code_text(ManualSignalCode c) {
  auto text = encode_connection_code(std::move(c));
  EXPECT_TRUE(text.ok());
  return text.ok() ? text.value() : "";
}
// On a decoding failure the decoder's error is printed and a default code is returned, so the
// field checks that follow fail visibly instead of reading an error result.
ManualSignalCode decoded(const std::string& text) {
  auto c = decode_connection_code(text);
  EXPECT_TRUE(c.ok()) << c.error();
  return c.ok() ? c.value() : ManualSignalCode{};
}

// The offer comes from the guest's CreateOffer, goes to the hub as AcceptOffer, and the hub's
// answer goes back as AcceptAnswer; only then can messages flow both ways and a close reach the
// other side.
TEST(NetworkSession, GuestAndHubConnectExchangeMessagesAndClose) {
  NetPeer hub = NetPeer::start(true);
  NetPeer guest = NetPeer::start(false);

  // Map 2 given here must come back three times: in the offer, in the hub's MapSelected and in the
  // answer the guest adopts.
  guest.send(cmd::CreateOffer{guest.id(), "Budi", 2});
  std::string offer_text = guest.await_code();
  ManualSignalCode offer = decoded(offer_text);
  EXPECT_EQ(offer.version, 1);
  EXPECT_EQ(offer.kind, "offer");
  EXPECT_EQ(offer.peer_id, guest.id());
  EXPECT_EQ(offer.name, "Budi");
  EXPECT_EQ(offer.map_id, 2);
  EXPECT_EQ(offer.description.type, RTCSdpType::Offer);
  // The test carries nothing between the sessions but the code text, so the SDP must already hold
  // gathered candidates.
  EXPECT_NE(offer.description.sdp.find("a=candidate"), std::string::npos);

  hub.send(cmd::AcceptOffer{offer_text});
  std::string answer_text = hub.await_code();
  // MapSelected with the offer's map, right before the answer code.
  ASSERT_GE(hub.cursor, 2u);
  auto* chosen = std::get_if<ev::MapSelected>(&hub.log[hub.cursor - 2]);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->map_id, 2);
  ManualSignalCode answer = decoded(answer_text);
  EXPECT_EQ(answer.kind, "answer");
  // The answer echoes the guest's own id and name from the offer, while the guest later sees the
  // hub as "host" named "Host".
  EXPECT_EQ(answer.peer_id, guest.id());
  EXPECT_EQ(answer.name, "Budi");
  EXPECT_EQ(answer.map_id, 2);
  EXPECT_EQ(answer.description.type, RTCSdpType::Answer);

  guest.send(cmd::AcceptAnswer{answer_text});
  auto* guest_map = guest.await<ev::MapSelected>();
  ASSERT_TRUE(guest_map);
  EXPECT_EQ(guest_map->map_id, 2);
  auto* host = guest.await<ev::PeerConnected>();
  ASSERT_TRUE(host);
  EXPECT_EQ(host->peer_id, "host");
  EXPECT_EQ(host->name, "Host");
  // The hub connects on its own thread, so the test polls until the guest's id is known; the hub's
  // first PeerConnected must carry the name from the offer.
  ASSERT_TRUE(hub.wait_until([&] { return hub.has_peer(guest.id()); }));
  EXPECT_EQ(hub.all<ev::PeerConnected>()[0].name, "Budi");

  // Each side broadcasts once, and each must end up with exactly the other's message, which also
  // shows neither heard its own broadcast.
  guest.send(cmd::Broadcast{chat_message("Budi", "halo")});
  hub.send(cmd::Broadcast{JsonValue{{"type", "chat"}, {"text", "selamat datang"}}});
  ASSERT_TRUE(hub.await<ev::Message>());
  ASSERT_TRUE(guest.await<ev::Message>());
  EXPECT_EQ(hub.messages(), (std::vector<JsonValue>{chat_message("Budi", "halo")}));
  EXPECT_EQ(guest.messages(),
            (std::vector<JsonValue>{{{"type", "chat"}, {"text", "selamat datang"}}}));

  guest.close();
  EXPECT_TRUE(hub.wait_until([&] { return hub.lost_peer(guest.id()); }));
  // Closed is the guest's last word; later commands change nothing. Once
  // the thread has gone, a direct send comes back, and once its events have
  // all been read the queue says so: nothing can follow.
  (void)guest.session.commands.send(cmd::Broadcast{JsonValue("x")});
  // A command that would otherwise be refused is resent until send reports the thread gone; the
  // empty Status list below shows none of these tries produced a refusal.
  EXPECT_TRUE(guest.wait_until(
      [&] { return guest.session.commands.send(cmd::AcceptAnswer{"x"}).has_value(); }));
  EXPECT_TRUE(guest.wait_until([&] { return guest.disconnected; }));
  EXPECT_TRUE(std::holds_alternative<ev::Closed>(guest.log.back()));
  // Ready opens every log; with Closed at the back, nothing was logged after the close.
  EXPECT_TRUE(std::holds_alternative<ev::Ready>(guest.log.front()));
  EXPECT_TRUE(guest.all<ev::Status>().empty());
  EXPECT_TRUE(hub.all<ev::Status>().empty());
  hub.close();
}

// Three guests join one hub and guest 0 sends 30 numbered messages that the hub and the other two
// guests must each receive, all and in sending order.
TEST(NetworkSession, HubRelaysEachGuestsMessagesInOrderToTheOthersOnly) {
  NetPeer hub = NetPeer::start(true);
  std::vector<NetPeer> guests;
  for (int i = 0; i < 3; ++i) guests.push_back(NetPeer::start(false));
  for (int i = 0; i < 3; ++i) {
    // join runs the whole offer/answer exchange; ASSERT_NO_FATAL_FAILURE stops the test if a fatal
    // check inside it failed.
    ASSERT_NO_FATAL_FAILURE(guests[i].join(hub, "g" + std::to_string(i)));
    ASSERT_TRUE(hub.has_peer(guests[i].id()));
  }
  std::vector<JsonValue> sent;
  for (int n = 0; n < 30; ++n) {
    sent.push_back(JsonValue{{"n", n}, {"from", "a"}});
    guests[0].send(cmd::Broadcast{sent.back()});
  }
  // Waiting for at least as many as were sent, then comparing for equality, catches missing, extra
  // and reordered messages alike.
  auto got_all = [&](NetPeer& p) {
    return p.wait_until([&] { return p.all<ev::Message>().size() >= sent.size(); });
  };
  EXPECT_TRUE(got_all(hub));
  EXPECT_TRUE(got_all(guests[1]));
  EXPECT_TRUE(got_all(guests[2]));
  EXPECT_EQ(hub.messages(), sent);
  EXPECT_EQ(guests[1].messages(), sent);
  EXPECT_EQ(guests[2].messages(), sent);

  // The hub's own broadcast reaches every guest; nothing came back to the sender.
  hub.send(cmd::Broadcast{JsonValue{{"from", "hub"}}});
  // Had the hub echoed guest 0's 30 messages, it would hold 31 and this wait for exactly 1 would
  // time out.
  EXPECT_TRUE(guests[0].wait_until([&] { return guests[0].all<ev::Message>().size() == 1; }));
  EXPECT_EQ(guests[0].messages(), (std::vector<JsonValue>{{{"from", "hub"}}}));
  for (auto& g : guests) EXPECT_TRUE(g.all<ev::Status>().empty());
  EXPECT_TRUE(hub.all<ev::Status>().empty());

  hub.close();
  // Each guest knows the hub by the peer id "host", and must lose it when the hub closes.
  for (auto& g : guests) EXPECT_TRUE(g.wait_until([&] { return g.lost_peer("host"); }));
  for (auto& g : guests) g.close();
}

// The hub knows each guest by its offer's peer id and name: what a guest
// says as itself reaches everyone, what it says as another player nobody.
TEST(NetworkSession, GameMessagesReachTheRoomOnlyUnderTheSendersOwnIdentity) {
  NetPeer hub = NetPeer::start(true);
  NetPeer ani = NetPeer::start(false);
  NetPeer budi = NetPeer::start(false);
  ASSERT_NO_FATAL_FAILURE(ani.join(hub, "Ani"));
  ASSERT_NO_FATAL_FAILURE(budi.join(hub, "Budi"));
  // These three must reach the room; each of the five sent after them must be dropped, which the
  // five Status lines below confirm.
  const std::vector<JsonValue> honest = {
      player_state_message(ani.id(), "Ani", 1, 1.7f, 2, 0.5f, 0, 100, 0),
      damage_message(budi.id(), ani.id(), 34, 100), chat_message("Ani", "halo")};
  for (auto& m : honest) ani.send(cmd::Broadcast{m});
  // Budi's id and name from Ani's channel.
  ani.send(cmd::Broadcast{player_state_message(budi.id(), "Budi", 0, 0, 0, 0, 0, 1, 999)});
  ani.send(cmd::Broadcast{damage_message(ani.id(), budi.id(), 34, 999)});
  ani.send(cmd::Broadcast{chat_message("Budi", "aku menyerah")});
  // Ani's own id under Budi's name; a line under no name, shown as "Player".
  ani.send(cmd::Broadcast{player_state_message(ani.id(), "Budi", 0, 0, 0, 0, 0, 1, 0)});
  ani.send(cmd::Broadcast{JsonValue{{"type", "chat"}, {"text", "siapa aku"}}});
  ani.send(cmd::Broadcast{chat_message("Ani", "terakhir")});
  // The last chat goes out after the five forged messages on the same ordered channel, so once it
  // arrives any forged message that got through would already be logged.
  std::vector<JsonValue> heard = honest;
  heard.push_back(chat_message("Ani", "terakhir"));
  for (NetPeer* p : {&hub, &budi})
    EXPECT_TRUE(p->wait_until([&] { return p->all<ev::Message>().size() >= heard.size(); }));
  EXPECT_EQ(hub.messages(), heard);
  EXPECT_EQ(budi.messages(), heard);
  // Each dropped message gives one Status on the hub; Budi's empty Status list shows refusals are
  // reported only where they happen.
  auto refused = hub.all<ev::Status>();
  ASSERT_EQ(refused.size(), 5u);
  for (auto& s : refused) EXPECT_EQ(s.text, "Pesan P2P dengan identitas pemain lain diabaikan.");
  EXPECT_TRUE(budi.all<ev::Status>().empty());
  // Ani hears nothing: the hub relays a guest's messages to the others only.
  EXPECT_TRUE(ani.all<ev::Message>().empty());
  for (NetPeer* p : {&ani, &budi, &hub}) p->close();
}

// With no other guest to relay to, the hub must still receive the guest's message itself.
TEST(NetworkSession, AGuestAloneWithTheHubIsHeardAndNothingIsSentBack) {
  NetPeer hub = NetPeer::start(true);
  NetPeer guest = NetPeer::start(false);
  ASSERT_NO_FATAL_FAILURE(guest.join(hub, "solo"));
  ASSERT_TRUE(hub.has_peer(guest.id()));
  guest.send(cmd::Broadcast{JsonValue(5)});
  ASSERT_TRUE(hub.await<ev::Message>());
  EXPECT_EQ(hub.messages(), (std::vector<JsonValue>{JsonValue(5)}));
  // The channel keeps order: an echo would reach the guest before the hub's
  // own word after it.
  hub.send(cmd::Broadcast{JsonValue{{"from", "hub"}}});
  ASSERT_TRUE(guest.await<ev::Message>());
  EXPECT_EQ(guest.messages(), (std::vector<JsonValue>{{{"from", "hub"}}}));
  EXPECT_TRUE(hub.all<ev::Status>().empty());
  guest.close();
  hub.close();
}

// Seven accepted guests fill the room; from then on every offer is refused with the limit status.
TEST(NetworkSession, HubAnswersSevenOffersAndRefusesTheEighthWhateverItHolds) {
  NetPeer hub = NetPeer::start(true);
  std::vector<NetPeer> guests;
  std::vector<std::string> offers;
  for (int i = 0; i < 7; ++i) {
    guests.push_back(NetPeer::start(false));
    guests.back().send(cmd::CreateOffer{guests.back().id(), "p" + std::to_string(i), 1});
  }
  for (auto& g : guests) offers.push_back(g.await_code());
  // The same offer twice: its peer is taken.
  hub.send(cmd::AcceptOffer{offers[0]});
  // The duplicate is refused and does not count toward the seven, as the six more accepted below
  // show.
  hub.send(cmd::AcceptOffer{offers[0]});
  EXPECT_FALSE(hub.await_code().empty());
  EXPECT_EQ(hub.await_status(), "Peer dari kode ini sudah terhubung.");
  for (int i = 1; i < 7; ++i) {
    hub.send(cmd::AcceptOffer{offers[i]});
    EXPECT_FALSE(hub.await_code().empty());
  }
  // Text that is not a code at all gets the limit status, so the room check comes before decoding.
  hub.send(cmd::AcceptOffer{"not a code at all"});
  EXPECT_EQ(hub.await_status(), "Room sudah mencapai batas 8 pemain.");
  NetPeer eighth = NetPeer::start(false);
  eighth.send(cmd::CreateOffer{eighth.id(), "p7", 1});
  hub.send(cmd::AcceptOffer{eighth.await_code()});
  EXPECT_EQ(hub.await_status(), "Room sudah mencapai batas 8 pemain.");
  // Only accepted offers select a map: seven, none for the duplicate or the refusals.
  EXPECT_EQ(hub.all<ev::MapSelected>().size(), 7u);
  hub.close();
  for (auto& g : guests) g.close();
  eighth.close();
}

// Each command fails with one Status, in order; nothing else is said.
struct Refusal {
  const char* what;
  bool on_hub;
  // Built from the peer it is sent to, so a case can use that session's own id.
  std::function<NetCommand(const NetPeer&)> command;
  std::string text;  // the whole text, or its beginning when `prefix`
  // Set when the text goes on with a detail that varies, so only its start is compared and the
  // whole must be longer.
  bool prefix = false;
};

// A code with map 1 whose SDP is only a session header, no media section.
ManualSignalCode sample(std::string kind, std::string peer_id, std::string name = "Ani") {
  return test::signal_code(kind, std::move(peer_id), std::move(name), 1,
                           "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n");
}

// The same header, used as a base that crafted offers extend with an m= section.
const std::string SESSION = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";

// Everything but the description is a valid offer from peer p3, so any refusal comes from the SDP
// alone.
cmd::AcceptOffer offer_with(std::string sdp) {
  auto c = sample("offer", "p3");
  c.description = {RTCSdpType::Offer, std::move(sdp)};
  return cmd::AcceptOffer{code_text(c)};
}

TEST(NetworkSession, RefusedCommandsReportTheirTexts) {
  const std::string bad = "@@@";
  // The expected text is taken from the decoder itself, so the case follows whatever the decoder
  // reports for this input.
  const std::string bad_text = decode_connection_code(bad).error();
  // Encoded as a JSON string this value is MAX_MESSAGE_BYTES + 2 bytes, only just over the limit.
  const std::string big(MAX_MESSAGE_BYTES, 'x');  // its JSON text has two quotes more
  const std::vector<Refusal> cases = {
      {"offer that does not decode", true, [&](auto&) { return cmd::AcceptOffer{bad}; }, bad_text},
      {"answer pasted on a hub", true,
       [](auto&) { return cmd::AcceptOffer{code_text(sample("answer", "p1"))}; },
       "Kode ini bukan offer P2P yang valid."},
      {"offer without a name", true,
       [](auto&) { return cmd::AcceptOffer{code_text(sample("offer", "p1", ""))}; },
       "Kode ini bukan offer P2P yang valid."},
      {"offer without a peer id", true,
       [](auto&) { return cmd::AcceptOffer{code_text(sample("offer", ""))}; },
       "Kode ini bukan offer P2P yang valid."},
      {"offer whose description is refused", true,
       [](auto&) {
         auto c = sample("offer", "p2");
         // A description of only "v=0" must be refused by the session rather than sent on.
         c.description.sdp = "v=0\r\n";
         return cmd::AcceptOffer{code_text(c)};
       },
       "Offer P2P tidak dapat diterima: ", true},
      // Without a data channel section webrtcbin gathers for ever.
      {"offer of v=0 alone", true, [](auto&) { return offer_with("v=0"); },
       "Offer P2P tidak dapat diterima: ", true},
      {"offer with a text section", true,
       [](auto&) { return offer_with(SESSION + "m=text 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"); },
       "Offer P2P tidak dapat diterima: ", true},
      {"offer with RTP only", true,
       [](auto&) {
         return offer_with(SESSION +
                           "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=rtpmap:111 opus/48000/2\r\n");
       },
       "Offer P2P tidak dapat diterima: ", true},
      {"offer that does not parse", true, [](auto&) { return offer_with("v=0\r\nm=\r\nzz\r\n"); },
       "Offer P2P tidak dapat diterima: ", true},
      {"offer whose channel takes 1-byte messages", true,
       [](auto&) {
         // Matched whole, not as a prefix, so the full reason, including the 4096-byte floor it
         // names, is checked.
         return offer_with(SESSION +
                           "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
                           "a=sctp-port:5000\r\na=max-message-size:1\r\n");
       },
       "Offer P2P tidak dapat diterima: a=max-message-size:1 di bawah 4096 byte, pesan "
       "permainan terbesar"},
      {"hub asked for an offer", true,
       [](auto& p) {
         // A hub only answers offers; asked to make one it must refuse.
         return cmd::CreateOffer{p.id(), "Ani", 0};
       },
       "Host tidak membuat offer; tamu yang membagikan kode offer."},
      {"broadcast over the size limit", true, [&](auto&) { return cmd::Broadcast{JsonValue(big)}; },
       "Pesan P2P melebihi batas ukuran."},
      {"answer that does not decode", false, [&](auto&) { return cmd::AcceptAnswer{bad}; },
       bad_text},
      {"answer before any offer", false,
       [](auto& p) { return cmd::AcceptAnswer{code_text(sample("answer", p.id()))}; },
       "Buat offer sebelum memasukkan answer."},
      {"answer for another guest", false,
       [](auto&) { return cmd::AcceptAnswer{code_text(sample("answer", "someone-else"))}; },
       "Answer tidak cocok dengan offer sesi ini."},
      {"offer pasted as an answer", false,
       [](auto& p) { return cmd::AcceptAnswer{code_text(sample("offer", p.id()))}; },
       "Answer tidak cocok dengan offer sesi ini."},
      {"broadcast over the size limit", false,
       [&](auto&) { return cmd::Broadcast{JsonValue(big)}; }, "Pesan P2P melebihi batas ukuran."},
      {"guest's offer made", false,
       [](auto& p) {
         // Expected to succeed, this puts the guest's one offer in place: the next case needs it
         // to be refused as a second offer, and the last case needs it to get past the
         // missing-offer check.
         return cmd::CreateOffer{p.id(), "Ani", 3};
       },
       ""},
      {"a second offer", false,
       [](auto& p) {
         return cmd::CreateOffer{p.id(), "Ani", 3};
       },
       "Sesi tamu sudah memiliki koneksi yang sedang dipakai."},
      {"answer whose description is refused", false,
       [](auto& p) {
         auto c = sample("answer", p.id());
         c.description.sdp = "v=0\r\n";
         return cmd::AcceptAnswer{code_text(c)};
       },
       "Answer P2P tidak dapat diterima: ", true},
  };
  NetPeer hub = NetPeer::start(true);
  NetPeer guest = NetPeer::start(false);
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases run in order on two shared sessions, so each case sees the state the ones before it
    // left.
    NetPeer& p = c.on_hub ? hub : guest;
    p.send(c.command(p));
    // An empty text means the command must succeed, shown by a non-empty code.
    if (c.text.empty()) {
      EXPECT_FALSE(p.await_code().empty());
      continue;
    }
    // Statuses are read one per case in order, so a stray extra Status would be read by the next
    // case and fail its comparison.
    std::string got = p.await_status();
    if (c.prefix) {
      EXPECT_EQ(got.substr(0, c.text.size()), c.text);
      EXPECT_GT(got.size(), c.text.size());
    } else {
      EXPECT_EQ(got, c.text);
    }
  }
  for (NetPeer* p : {&hub, &guest}) {
    p->close();
    // Exactly one Ready, at the very front, so no refusal restarted the session.
    EXPECT_EQ(p->all<ev::Ready>().size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ev::Ready>(p->log.front()));
    EXPECT_TRUE(std::holds_alternative<ev::Closed>(p->log.back()));
  }
  // One Status for each of the hub's refusals, nothing more.
  EXPECT_EQ(hub.all<ev::Status>().size(),
            static_cast<std::size_t>(
                std::count_if(cases.begin(), cases.end(), [](auto& c) { return c.on_hub; })));
}

TEST(NetworkSession, UnreadableStunUrlFailsEveryConnection) {
  auto options = test::loopback_options();
  // "stun:" names no server, so building a WebRTC connection fails for any session given these
  // options.
  options.rtc->stun_url_override = "stun:";
  NetPeer hub = NetPeer::start(true, options);
  NetPeer guest = NetPeer::start(false, options);
  // The maker uses default options, so its offer is good and the hub's failure is its own.
  NetPeer maker = NetPeer::start(false);
  maker.send(cmd::CreateOffer{maker.id(), "Ani", 0});
  hub.send(cmd::AcceptOffer{maker.await_code()});
  guest.send(cmd::CreateOffer{guest.id(), "Ani", 0});
  // Only the prefix is compared; the rest is the underlying error.
  const std::string text = "Gagal membuat koneksi WebRTC: ";
  EXPECT_EQ(hub.await_status().substr(0, text.size()), text);
  EXPECT_EQ(guest.await_status().substr(0, text.size()), text);
  // Nothing was filed: the guest may try again, and has no offer to answer.
  guest.send(cmd::CreateOffer{guest.id(), "Ani", 0});
  EXPECT_EQ(guest.await_status().substr(0, text.size()), text);
  // The failed creations left no offer, so this answer meets the missing-offer refusal.
  guest.send(cmd::AcceptAnswer{code_text(sample("answer", guest.id()))});
  EXPECT_EQ(guest.await_status(), "Buat offer sebelum memasukkan answer.");
  for (NetPeer* p : {&hub, &guest, &maker}) p->close();
}

TEST(NetworkSession, GatheringThatRunsOutLeavesNothingFiled) {
  auto options = test::loopback_options();
  // With 1 ms, gathering runs out on every attempt.
  options.gather_timeout = 1ms;  // gathering with a silent STUN server takes longer
  NetPeer hub = NetPeer::start(true, options);
  NetPeer guest = NetPeer::start(false, options);
  NetPeer maker = NetPeer::start(false);
  maker.send(cmd::CreateOffer{maker.id(), "Ani", 0});
  std::string offer = maker.await_code();
  const std::string elapsed = "Waktu pengumpulan kandidat ICE habis.";
  // Two rounds: the second shows the first left no filed peer on the hub and no connection in use
  // on the guest.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The same offer again: its peer was never filed.
    hub.send(cmd::AcceptOffer{offer});
    EXPECT_EQ(hub.await_status(), elapsed);
    // A fresh connection each time, not "already in use".
    guest.send(cmd::CreateOffer{guest.id(), "Ani", 0});
    EXPECT_EQ(guest.await_status(), elapsed);
  }
  guest.send(cmd::AcceptAnswer{code_text(sample("answer", guest.id()))});
  EXPECT_EQ(guest.await_status(), "Buat offer sebelum memasukkan answer.");
  // No answer was produced, so the hub never selected a map.
  EXPECT_TRUE(hub.all<ev::MapSelected>().empty());
  for (NetPeer* p : {&hub, &guest, &maker}) p->close();
}

TEST(NetworkSession, RunTimeThatCannotBeBuiltGivesStatusThenClosed) {
  NetworkOptions options;
  // The runtime factory fails, so the session cannot start its network at all.
  options.make_runtime = []() -> Result<std::unique_ptr<Runtime>> { return make_err("no timer"); };
  NetPeer p = NetPeer::start(false, options);
  (void)p.session.commands.send(cmd::CreateOffer{p.id(), "Ani", 0});
  ASSERT_TRUE(p.wait_until([&] { return p.disconnected; }));
  // Exactly Status then Closed: unlike every other session here, this one logs no Ready.
  ASSERT_EQ(p.log.size(), 2u);
  auto* status = std::get_if<ev::Status>(&p.log[0]);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text, "Tidak dapat memulai jaringan P2P: no timer");
  EXPECT_TRUE(std::holds_alternative<ev::Closed>(p.log[1]));
}

TEST(NetworkSession, DroppedGuestSessionStillServesWhatWasQueuedAndLeavesTheRoom) {
  NetPeer hub = NetPeer::start(true);
  // Run twice, with and without a Close queued before the guest's session is destroyed.
  for (bool close_first : {false, true}) {
    SCOPED_TRACE(close_first ? "Close queued before the drop" : "dropped without Close");
    // Held by pointer so reset can destroy the peer, and its session, in the middle of the loop.
    auto guest = std::make_unique<NetPeer>(NetPeer::start(false));
    ASSERT_NO_FATAL_FAILURE(guest->join(hub, close_first ? "b" : "a"));
    ASSERT_TRUE(hub.has_peer(guest->id()));
    // Copied because the peer is gone after reset.
    std::string id = guest->id();
    guest->send(cmd::Broadcast{JsonValue{{"last", id}}});
    if (close_first) guest->send(cmd::Close{});
    guest.reset();
    // In both rounds the broadcast queued before the drop still reaches the hub, and the hub loses
    // the peer.
    EXPECT_TRUE(hub.wait_until([&] { return hub.lost_peer(id); }));
    auto got = hub.messages();
    EXPECT_NE(std::find(got.begin(), got.end(), JsonValue{{"last", id}}), got.end());
  }
  hub.close();
}

// The game's window closes: its session goes with it and the process ends
// once the closes are out. The guest hears its host leave at once; had the
// process ended first, it would notice only when the transport dies (about
// 10 s here).
TEST(NetworkSession, HostWhoseProcessEndsIsHeardLeavingAtOnce) {
  // The host runs in a child process driven by lines on its stdin.
  test::ChildProcess host({QV_EXIT_HOST});
  NetPeer guest = NetPeer::start(false);
  ASSERT_NO_FATAL_FAILURE(guest.join(host, "Budi"));

  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(host.write_line("exit"));
  EXPECT_TRUE(guest.wait_until([&] { return guest.lost_peer("host"); }));
  auto heard = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  std::printf("the guest heard its host leave after %lld ms\n",
              static_cast<long long>(heard.count()));
  // Well under the roughly 10 s a dead transport takes, so the loss was signalled by the closing
  // host.
  EXPECT_LT(heard, 5s) << "noticed only as a dead transport";
  // After the exit line the child reports "closed" and then exits with status 0.
  EXPECT_EQ(host.await_line(EVENT_LIMIT).value_or("<nothing>"), "closed");
  EXPECT_EQ(host.await_exit(EVENT_LIMIT), std::optional<int>(0));
  guest.close();
}

TEST(NetworkSession, CreatorSessionAsksForItsCodeBeforeItsThreadRuns) {
  // The creator session is given no options, so the factory defaults are set first: loopback with
  // an unreachable STUN URL.
  rtc_set_factory_defaults(rtc_loopback_options(test::unreachable_stun_url()));
  NetPeer p{start_creator_session("d3b07384-d9a0-4c9f-8a0b-1f2e3d4c5b6a", "Citra", 3)};
  auto* code = p.await<ev::LocalCode>();
  ASSERT_TRUE(code);
  // Only Ready and the code: the session asked for its code without any command being sent.
  ASSERT_EQ(p.log.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ev::Ready>(p.log.front()));
  ManualSignalCode c = decoded(code->code);
  EXPECT_EQ(c.peer_id, "d3b07384-d9a0-4c9f-8a0b-1f2e3d4c5b6a");
  EXPECT_EQ(c.name, "Citra");
  EXPECT_EQ(c.map_id, 3);
  // A creator session is a guest's session, never the hub.
  EXPECT_FALSE(p.session.is_host);
  p.close();
}

}  // namespace
}  // namespace qv

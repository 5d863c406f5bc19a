/*
 * Tests connection codes: a ManualSignalCode record written as JSON in a fixed key order, then
 * encoded as base64url. Reading trims surrounding white space, decodes, and accepts several JSON
 * shapes. It also checks version, identity and map in a set order, and each refusal must match an
 * exact text. The helpers build one sample record and can encode hand-written JSON, so inputs the
 * writer would never produce can still be tested. Further tests pin the 18,000-byte JSON limit at
 * the boundary and round-trip random records through encode and decode.
 */
#include "network/connection_code.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/base64url.hpp"
#include "support/signal_code.hpp"

namespace qv {
namespace {

// Carried verbatim as the sample's description. The test that reads alternative forms spells the
// same text again as an escaped JSON string.
const char* const SDP =
    "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
    "a=candidate:1 1 udp 2130706431 192.168.1.2 50000 typ host\r\n";

// Map 2 is inside the accepted range: a later test accepts map 3 and refuses map 4.
ManualSignalCode sample() {
  return test::signal_code("offer", "1b4e28ba-2fa1-41d2-883f-0016d3cca427", "Dewi", 2, SDP);
}

// This bypasses the record writer, so tests can feed JSON shapes the writer never emits.
std::string code_of_json(std::string_view json) { return base64url_encode(json); }

// Records a test failure when the writer refuses the record.
std::string json_of(const ManualSignalCode& c) {
  auto json = json_write_record(c);
  EXPECT_TRUE(json);
  return *json;
}

TEST(ConnectionCode, WritesTheRecordInDeclarationOrder) {
  ManualSignalCode c = sample();
  c.name = "a\"b\\c/\x7f\x01\x1f\b\t\n\f\r\xc3\xa9";
  c.description = {RTCSdpType::Unspecified, "x"};
  EXPECT_EQ(
      json_of(c),
      "{\"version\":1,\"kind\":\"offer\",\"peer_id\":\"1b4e28ba-2fa1-41d2-883f-0016d3cca427\","
      "\"name\":\"a\\\"b\\\\c/\x7f\\u0001\\u001f\\b\\t\\n\\f\\r\xc3\xa9\",\"map_id\":2,"
      "\"description\":{\"type\":\"Unspecified\",\"sdp\":\"x\"}}");
  // Encoding is exactly base64url over the written JSON, with no further framing.
  const auto code = encode_connection_code(c);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, base64url_encode(json_of(c)));
}

TEST(ConnectionCode, TrimsUnicodeWhiteSpace) {
  const std::string code = *encode_connection_code(sample());
  // Each pad goes on both ends; some pads are multi-byte, so trimming must handle more than ASCII
  // white space.
  for (const std::string pad : {" ", "\r\n", "\t \n", "\xc2\xa0", "\xe3\x80\x80 \xe2\x80\xa8"}) {
    const auto r = decode_connection_code(pad + code + pad);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, sample());
  }
}

TEST(ConnectionCode, ReadsEveryWrittenForm) {
  const ManualSignalCode want = sample();
  const std::string sdp =
      "\"v=0\\r\\no=- 4611731400430051336 2 IN IP4 127.0.0.1\\r\\ns=-\\r\\nt=0 "
      "0\\r\\na=candidate:1 1 udp 2130706431 192.168.1.2 50000 typ host\\r\\n\"";
  const std::string id = "\"1b4e28ba-2fa1-41d2-883f-0016d3cca427\"";
  // Unknown members are skipped, and a key that differs only in letter case, like "Version",
  // counts as unknown. The reader also accepts the positional array form, a type given as an
  // object with a null value, an escaped key name, and white space around the JSON.
  const std::vector<std::pair<const char*, std::string>> forms = {
      {"reordered keys", "{\"description\":{\"sdp\":" + sdp + ",\"type\":\"offer\"},\"map_id\":2," +
                             "\"name\":\"Dewi\",\"peer_id\":" + id +
                             ",\"kind\":\"offer\",\"version\":1}"},
      {"extra members",
       "{\"x\":[{\"y\":[1,2.5,null,true]}],\"version\":1,\"kind\":\"offer\","
       "\"peer_id\":" +
           id + ",\"name\":\"Dewi\",\"map_id\":2,\"Version\":9," +
           "\"description\":{\"type\":\"offer\",\"extra\":{},\"sdp\":" + sdp + "}}"},
      {"array form", "[1,\"offer\"," + id + ",\"Dewi\",2,[\"offer\"," + sdp + "]]"},
      {"type as an object",
       "{\"version\":1,\"kind\":\"offer\",\"peer_id\":" + id +
           ",\"name\":\"Dewi\",\"map_id\":2,\"description\":{\"type\":{\"offer\":"
           "null},\"sdp\":" +
           sdp + "}}"},
      {"escaped key and white space", " {\n\"ver\\u0073ion\" : 1 ,\"kind\":\"offer\",\"peer_id\":" +
                                          id + ",\"name\":\"Dewi\",\"map_id\":2,\"description\":{" +
                                          "\"type\":\"offer\",\"sdp\":" + sdp + "}}\r\n"},
  };
  for (const auto& [what, json] : forms) {
    const auto r = decode_connection_code(code_of_json(json));
    ASSERT_TRUE(r) << what << ": " << r.error();
    EXPECT_EQ(*r, want) << what;
  }

  // Leaving map_id out of the object form gives map 0.
  ManualSignalCode no_map = want;
  no_map.map_id = 0;
  for (const std::string& json :
       {"{\"version\":1,\"kind\":\"offer\",\"peer_id\":" + id +
            ",\"name\":\"Dewi\",\"description\":{" + "\"type\":\"offer\",\"sdp\":" + sdp + "}}",
        "[1,\"offer\"," + id + ",\"Dewi\"]"}) {
    const auto r = json_read_record(json);
    // The array form has no optional tail, so four elements are refused where the object form
    // succeeds.
    if (json.front() == '[') {
      // Four elements give map 0 and then miss the description.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(),
                "invalid length 5, expected struct ManualSignalCode with 6 elements at line 1 "
                "column 57");
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, no_map);
    }
  }
}

// The input, and the exact refusal text decode_connection_code must return for it.
struct Refusal {
  const char* what;
  std::string text;
  std::string error;
};

TEST(ConnectionCode, RefusesBrokenCodesWithTheirTexts) {
  const std::string code = *encode_connection_code(sample());
  // Replaces the ninth symbol with '+', which is outside the url alphabet, so the expected error
  // names offset 8.
  const std::string plus = code.substr(0, 8) + "+" + code.substr(9);
  // Trailing white space keeps the JSON valid while making its base64 end short.
  std::string json = json_of(sample());
  // A JSON length divisible by 3 encodes with no short end, so there would be nothing to pad. For
  // example, 301 bytes give 402 symbols, which are padded to 404.
  if (json.size() % 3 == 0) json += ' ';
  std::string padded = base64url_encode(json);
  while (padded.size() % 4 != 0) padded += '=';
  // Empty and white-space-only input trims to nothing, so it fails in the JSON reader rather than
  // in base64. Length is checked before decoding: 24,001 symbols are refused at once, while 24,000
  // get as far as the bad first symbol. Symbols are reported as byte values, so '!' appears as 33
  // and '+' as 43. Five symbols is an impossible base64 length.
  const std::vector<Refusal> cases = {
      {"empty", "", "Isi kode koneksi tidak valid: EOF while parsing a value at line 1 column 0"},
      {"white space only", " \n\xc2\xa0\t",
       "Isi kode koneksi tidak valid: EOF while parsing a value at line 1 column 0"},
      {"24,001 symbols", std::string(24'001, '!'), "Kode koneksi terlalu panjang."},
      {"24,000 symbols pass the length check", std::string(24'000, '!'),
       "Kode koneksi tidak valid: Invalid symbol 33, offset 0."},
      {"padding", padded, "Kode koneksi tidak valid: Invalid padding"},
      {"standard alphabet", plus, "Kode koneksi tidak valid: Invalid symbol 43, offset 8."},
      {"AAAAA", "AAAAA", "Kode koneksi tidak valid: Invalid input length: 5"},
      {"AB", "AB", "Kode koneksi tidak valid: Invalid last symbol 66, offset 1."},
      {"version beyond u8", base64url_encode(R"({"version":256})"),
       "Isi kode koneksi tidak valid: invalid value: integer `256`, expected u8 at line 1 column "
       "14"},
      {"not JSON", base64url_encode("hello"),
       "Isi kode koneksi tidak valid: expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    const auto r = decode_connection_code(c.text);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(ConnectionCode, ChecksVersionIdentityAndMapInThatOrder) {
  // Builds a valid code from the sample with one change, so each check is reached past the
  // decoding stage.
  const auto with = [](auto change) {
    ManualSignalCode c = sample();
    change(c);
    return base64url_encode(json_of(c));
  };
  const std::string two_byte = "\xc3\xa9";
  // 16 two-byte characters (32 bytes) pass, but 17 plain characters fail. The name limit therefore
  // counts characters, not bytes.
  std::string name16, name17;
  for (int i = 0; i < 16; ++i) name16 += two_byte;
  name17 = name16 + "x";
  const char* identity = "Identitas peer dalam kode koneksi tidak valid.";
  const char* map = "Kode koneksi memilih peta yang tidak dikenal.";
  // Version is checked first, then identity, then map. So version 2 with map 9 reports the
  // version, and an overlong name with map 9 reports the identity. A peer_id of 64 characters
  // passes and one of 65 is refused.
  const std::vector<std::pair<std::string, const char*>> cases = {
      {with([](auto& c) { c.version = 2; }), "Versi kode koneksi tidak didukung."},
      {with([](auto& c) { c.version = 0; }), "Versi kode koneksi tidak didukung."},
      {with([](auto& c) { c.peer_id = std::string(64, 'p'); }), nullptr},
      {with([](auto& c) { c.peer_id = std::string(65, 'p'); }), identity},
      {with([&](auto& c) { c.name = name16; }), nullptr},
      {with([&](auto& c) { c.name = name17; }), identity},
      {with([](auto& c) { c.map_id = 3; }), nullptr},
      {with([](auto& c) { c.map_id = 4; }), map},
      {with([](auto& c) { c.map_id = 255; }), map},
      {with([](auto& c) { c.version = 2, c.map_id = 9; }), "Versi kode koneksi tidak didukung."},
      {with([](auto& c) { c.name = std::string(17, 'n'), c.map_id = 9; }), identity},
  };
  for (const auto& [code, error] : cases) {
    const auto r = decode_connection_code(code);
    if (error == nullptr) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r) << error;
      EXPECT_EQ(r.error(), error);
    }
  }
}

TEST(ConnectionCode, ReaderTextsNameTheFaultAndWhereReadingStopped) {
  const std::string desc = R"("description":{"type":"offer","sdp":"s"})";
  // Each text names the fault and the position where reading stopped. Some records are refused
  // before they finish, on a duplicate key or on the first missing field.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"version":256})", "invalid value: integer `256`, expected u8 at line 1 column 14"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 13"},
      {R"({"version":1.0})", "invalid type: floating point `1.0`, expected u8 at line 1 column 14"},
      {R"({"version":"1"})", "invalid type: string \"1\", expected u8 at line 1 column 14"},
      {R"({"version":1,"map_id":null})", "invalid type: null, expected u8 at line 1 column 26"},
      {"{\"version\":1,\n\"kind\":5}",
       "invalid type: integer `5`, expected a string at line 2 column 8"},
      {R"({"version":1,"kind":"a","kind":"b"})", "duplicate field `kind` at line 1 column 30"},
      {R"({"map_id":1,"map_id":1})", "duplicate field `map_id` at line 1 column 20"},
      {R"({"kind":"a","kind")", "duplicate field `kind` at line 1 column 18"},
      {R"({"version":1,"kind":"a","name":"n",)" + desc + "}",
       "missing field `peer_id` at line 1 column 76"},
      {R"({"version":1})", "missing field `kind` at line 1 column 13"},
      {"[]",
       "invalid length 0, expected struct ManualSignalCode with 6 elements at line 1 column 2"},
      {"[1]",
       "invalid length 1, expected struct ManualSignalCode with 6 elements at line 1 column 3"},
      {R"([1,"k"])",
       "invalid length 2, expected struct ManualSignalCode with 6 elements at line 1 column 7"},
      {R"([1,"k","p"])",
       "invalid length 3, expected struct ManualSignalCode with 6 elements at line 1 column 11"},
      {R"([1,"k","p","n",0])",
       "invalid length 5, expected struct ManualSignalCode with 6 elements at line 1 column 17"},
      {R"([1,"k","p","n",0,["offer","s"],7])", "trailing characters at line 1 column 32"},
      {R"([1,"k","p","n",0,["offer"]])",
       "invalid length 1, expected struct RTCSessionDescription with 2 elements at line 1 column "
       "26"},
      {R"([1,"k","p","n",0,[]])",
       "invalid length 0, expected struct RTCSessionDescription with 2 elements at line 1 column "
       "19"},
      {R"({"description":{"sdp":"s"}})", "missing field `type` at line 1 column 26"},
      {R"({"description":{"type":"offer","type":"offer"}})",
       "duplicate field `type` at line 1 column 37"},
      {R"({"description":{"type":"Offer","sdp":"s"}})",
       "unknown variant `Offer`, expected one of `Unspecified`, `offer`, `pranswer`, `answer`, "
       "`rollback` at line 1 column 30"},
      {R"({"description":{"type":{"nope":null}}})",
       "unknown variant `nope`, expected one of `Unspecified`, `offer`, `pranswer`, `answer`, "
       "`rollback` at line 1 column 30"},
      {R"({"description":{"type":{"offer":1}}})",
       "invalid type: integer `1`, expected unit at line 1 column 33"},
      {R"({"description":{"type":{"offer":null,"x":1}}})", "expected value at line 1 column 36"},
      {R"({"description":{"type":7}})", "expected value at line 1 column 24"},
      {R"({"description":"offer"})",
       "invalid type: string \"offer\", expected struct RTCSessionDescription at line 1 column 22"},
      {R"("code")",
       "invalid type: string \"code\", expected struct ManualSignalCode at line 1 column 6"},
      {"42", "invalid type: integer `42`, expected struct ManualSignalCode at line 1 column 2"},
      {"null", "invalid type: null, expected struct ManualSignalCode at line 1 column 4"},
      {"[1,\"k\",\"p\",\"n\",0,[\"offer\",\"s\"]] x", "trailing characters at line 1 column 33"},
      {R"({"unknown":[1,)", "EOF while parsing a value at line 1 column 14"},
  };
  // Each input goes straight to json_read_record, with no base64 step.
  for (const auto& [json, error] : cases) {
    const auto r = json_read_record(json);
    ASSERT_FALSE(r) << json;
    EXPECT_EQ(r.error(), error) << json;
  }
  // An unknown member is skipped however deep it nests.
  const std::string deep = std::string(10'000, '[') + std::string(10'000, ']');
  const auto r = json_read_record(
      R"({"x":)" + deep + R"(,"version":1,"kind":"k","peer_id":"p","name":"n",)" + desc + "}");
  EXPECT_TRUE(r) << r.error();
}

TEST(ConnectionCode, SizeLimitIsExactAt18000BytesOfJson) {
  ManualSignalCode c = sample();
  c.description.sdp.clear();
  // The JSON length with an empty SDP lets the next line size the SDP to make the JSON exactly
  // 18,000 bytes.
  const std::size_t base = json_of(c).size();
  c.description.sdp = std::string(18'000 - base, 'x');
  ASSERT_EQ(json_of(c).size(), 18'000u);
  const auto code = encode_connection_code(c);
  ASSERT_TRUE(code) << code.error();
  // 18,000 bytes encode to 24,000 base64url symbols, the same limit the decoder's length check
  // allows.
  EXPECT_EQ(code->size(), MAX_CODE_CHARS);
  const auto back = decode_connection_code(*code);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, c);

  // One byte over the limit and the writer refuses with its size text.
  c.description.sdp += 'x';
  const auto over = encode_connection_code(c);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Kode koneksi yang dibuat melebihi batas ukuran.");
}

// The fixed seed makes all 500 records the same on every run.
TEST(ConnectionCode, RandomRecordsRoundTrip) {
  std::mt19937 rng(20240611);
  const std::vector<std::string> pieces = {
      "a", "Z",  "7",  " ",    "_",    "-",        "\"",           "\\",
      "/", "\n", "\r", "\x01", "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
      "{", "]",  ":",  ","};
  // Each piece is a single character, so a limit on pieces is also a limit on characters. With 16
  // pieces the name stays within the identity limit. Adding pieces stops before the byte cap would
  // be passed.
  const auto text = [&](std::size_t max_pieces, std::size_t max_bytes) {
    std::string s;
    const std::size_t n = rng() % (max_pieces + 1);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& p = pieces[rng() % pieces.size()];
      if (s.size() + p.size() > max_bytes) break;
      s += p;
    }
    return s;
  };
  for (int i = 0; i < 500; ++i) {
    ManualSignalCode c;
    c.kind = rng() % 2 ? "offer" : "answer";
    c.peer_id = text(40, 64);
    c.name = text(16, 64);
    // Only maps 0 to 3 are drawn, and only the five type values, so every record is one the
    // decoder accepts.
    c.map_id = static_cast<std::uint8_t>(rng() % 4);
    c.description.type = static_cast<RTCSdpType>(rng() % 5);
    c.description.sdp = text(400, 10'000);
    const auto code = encode_connection_code(c);
    ASSERT_TRUE(code) << code.error();
    const auto back = decode_connection_code(*code);
    ASSERT_TRUE(back) << back.error() << " for " << json_of(c);
    EXPECT_EQ(*back, c);
    // Writing the decoded record gives back the same code, so decode loses nothing the writer
    // uses.
    EXPECT_EQ(*encode_connection_code(*back), *code);
  }
}

}  // namespace
}  // namespace qv

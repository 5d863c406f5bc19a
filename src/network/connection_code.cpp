/*
 * Turns a ManualSignalCode into the text players exchange, and back. Encoding writes the record as
 * JSON by hand, in CODE_FIELDS order, base64url-encodes it and refuses a result over
 * MAX_CODE_CHARS. Decoding trims and length-checks the text, base64url-decodes it, parses it
 * through JsonReader with read_code, and then checks version, peer id size, name length and map.
 * Each struct may come as an object with keys in any order or as a positional array; unknown keys
 * are skipped and duplicate or missing fields are faults.
 */
#include "network/connection_code.hpp"

#include <array>
#include <optional>

#include "platform/base64url.hpp"
#include "platform/json.hpp"
#include "platform/unicode.hpp"

namespace qv {

namespace {

// Position here equals the RTCSdpType value, so read_sdp_type casts the found index straight to
// the enum and sdp_type_word indexes back by it.
constexpr std::array<std::string_view, 5> SDP_WORDS = {"Unspecified", "offer", "pranswer", "answer",
                                                       "rollback"};
// Each position is the field number read_code_field switches on and the element order of the array
// form; json_write_record writes the members in this same order.
constexpr std::array<std::string_view, 6> CODE_FIELDS = {"version", "kind",   "peer_id",
                                                         "name",    "map_id", "description"};
constexpr std::size_t MAX_PEER_ID_BYTES = 64;

RTCSdpType read_sdp_type(JsonReader& r) {
  std::string word;
  // begin_enum reports whether the word came as the only key of an object, such as
  // {"answer":null}, rather than as a bare string.
  const bool object_form = r.begin_enum(word);
  std::size_t i = 0;
  while (i < SDP_WORDS.size() && SDP_WORDS[i] != word) ++i;
  if (i == SDP_WORDS.size()) {
    r.fault(JsonReader::unknown_variant(
        word, {SDP_WORDS[0], SDP_WORDS[1], SDP_WORDS[2], SDP_WORDS[3], SDP_WORDS[4]}));
  }
  // The object form carries no payload, so its value must be null before the object is closed.
  if (object_form) {
    r.member_colon();
    r.read_null();
    r.end_enum();
  }
  return static_cast<RTCSdpType>(i);
}

RTCSessionDescription read_description(JsonReader& r) {
  auto scope = r.begin_struct("struct RTCSessionDescription");
  RTCSessionDescription d;
  if (scope.form == JsonReader::Form::Array) {
    constexpr std::string_view expected = "struct RTCSessionDescription with 2 elements";
    if (!r.next_element(scope)) r.struct_fault(scope, JsonReader::invalid_length(0, expected));
    d.type = read_sdp_type(r);
    if (!r.next_element(scope)) r.struct_fault(scope, JsonReader::invalid_length(1, expected));
    d.sdp = r.read_string();
  } else {
    bool has_type = false;
    bool has_sdp = false;
    std::string key;
    // Unknown keys are skipped, a second type or sdp is a fault, and both must have been seen by
    // the time the object ends.
    while (r.next_key(scope, key)) {
      if (key == "type") {
        if (has_type) r.struct_fault(scope, JsonReader::duplicate_field(key));
        r.member_colon();
        d.type = read_sdp_type(r);
        has_type = true;
      } else if (key == "sdp") {
        if (has_sdp) r.struct_fault(scope, JsonReader::duplicate_field(key));
        r.member_colon();
        d.sdp = r.read_string();
        has_sdp = true;
      } else {
        r.member_colon();
        r.skip_value();
      }
    }
    if (!has_type) r.struct_fault(scope, JsonReader::missing_field("type"));
    if (!has_sdp) r.struct_fault(scope, JsonReader::missing_field("sdp"));
  }
  r.end_struct(scope);
  return d;
}

void read_code_field(JsonReader& r, std::size_t field, ManualSignalCode& c) {
  switch (field) {
    case 0:
      c.version = r.read_u8();
      break;
    case 1:
      c.kind = r.read_string();
      break;
    case 2:
      c.peer_id = r.read_string();
      break;
    case 3:
      c.name = r.read_string();
      break;
    case 4:
      c.map_id = r.read_u8();
      break;
    default:
      c.description = read_description(r);
  }
}

ManualSignalCode read_code(JsonReader& r) {
  auto scope = r.begin_struct("struct ManualSignalCode");
  ManualSignalCode c;
  if (scope.form == JsonReader::Form::Array) {
    constexpr std::string_view expected = "struct ManualSignalCode with 6 elements";
    for (std::size_t field = 0; field < CODE_FIELDS.size(); ++field) {
      if (r.next_element(scope)) {
        read_code_field(r, field, c);
      } else if (field == 4) {
        c.map_id = 0;  // an old writer's record without a map
      } else {
        r.struct_fault(scope, JsonReader::invalid_length(field, expected));
      }
    }
  } else {
    // One flag per CODE_FIELDS entry, used both to refuse a key given twice and to find required
    // fields that never came.
    std::array<bool, CODE_FIELDS.size()> seen{};
    std::string key;
    while (r.next_key(scope, key)) {
      std::size_t field = 0;
      while (field < CODE_FIELDS.size() && CODE_FIELDS[field] != key) ++field;
      if (field == CODE_FIELDS.size()) {
        r.member_colon();
        r.skip_value();
        continue;
      }
      if (seen[field]) r.struct_fault(scope, JsonReader::duplicate_field(key));
      r.member_colon();
      read_code_field(r, field, c);
      seen[field] = true;
    }
    // Every field except map_id (index 4) is required; a missing map_id keeps the struct's default
    // of 0.
    for (std::size_t field = 0; field < CODE_FIELDS.size(); ++field) {
      if (!seen[field] && field != 4) {
        r.struct_fault(scope, JsonReader::missing_field(CODE_FIELDS[field]));
      }
    }
  }
  r.end_struct(scope);
  return c;
}

}  // namespace

std::string_view sdp_type_word(RTCSdpType type) {
  return SDP_WORDS[static_cast<std::size_t>(type) % SDP_WORDS.size()];
}

Result<std::string> json_write_record(const ManualSignalCode& code) {
  // Members are written in CODE_FIELDS order, with the description as an object of type word and
  // sdp; strings go through json_append_string, and no path here returns an error.
  std::string out = "{\"version\":" + std::to_string(code.version) + ",\"kind\":";
  json_append_string(out, code.kind);
  out += ",\"peer_id\":";
  json_append_string(out, code.peer_id);
  out += ",\"name\":";
  json_append_string(out, code.name);
  // std::to_string takes the uint8_t as an integer, so map 3 is written as the number 3 rather
  // than as a character.
  out += ",\"map_id\":" + std::to_string(code.map_id) + ",\"description\":{\"type\":";
  json_append_string(out, sdp_type_word(code.description.type));
  out += ",\"sdp\":";
  json_append_string(out, code.description.sdp);
  out += "}}";
  return out;
}

Result<ManualSignalCode> json_read_record(std::string_view bytes) {
  return json_read(bytes, read_code);
}

Result<std::string> encode_connection_code(ManualSignalCode code) {
  auto json = json_write_record(code);
  if (!json) return make_err("Gagal menyiapkan kode koneksi: " + json.error());
  std::string text = base64url_encode(*json);
  // The limit applies to the encoded text, and base64 takes about four characters per three JSON
  // bytes: 3000 bytes of JSON become 4000 characters.
  if (text.size() > MAX_CODE_CHARS) {
    return make_err("Kode koneksi yang dibuat melebihi batas ukuran.");
  }
  return text;
}

Result<ManualSignalCode> decode_connection_code(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  // Length is checked on the trimmed text before decoding, so pasted surrounding whitespace does
  // not count and an oversized text is refused without being decoded.
  if (trimmed.size() > MAX_CODE_CHARS) return make_err("Kode koneksi terlalu panjang.");
  auto bytes = base64url_decode(trimmed);
  if (!bytes) return make_err("Kode koneksi tidak valid: " + bytes.error());
  auto code = json_read_record(*bytes);
  if (!code) return make_err("Isi kode koneksi tidak valid: " + code.error());
  if (code->version != CODE_VERSION) return make_err("Versi kode koneksi tidak didukung.");
  if (code->peer_id.size() > MAX_PEER_ID_BYTES || utf8_length(code->name) > MAX_NAME_CHARS) {
    return make_err("Identitas peer dalam kode koneksi tidak valid.");
  }
  // map_id must name a known map: with MAP_COUNT maps, the valid values run from 0 to MAP_COUNT -
  // 1.
  if (code->map_id >= MAP_COUNT) return make_err("Kode koneksi memilih peta yang tidak dikenal.");
  return code;
}

}  // namespace qv

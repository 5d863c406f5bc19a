// Any text pasted as a connection code: decoding never crashes, and a code
// that decodes is written back to a code that decodes to the same record.
// The input is also tried as the JSON inside a code, so the record reader is
// explored directly rather than through the base64 layer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "network/connection_code.hpp"
#include "platform/base64url.hpp"

namespace {

void check(std::string_view text) {
  auto code = qv::decode_connection_code(text);
  if (!code) {
    if (code.error().empty()) std::abort();
    return;
  }
  // Our form can be longer than what was pasted (array form, missing map_id),
  // so only the size limit may refuse it.
  auto again = qv::encode_connection_code(*code);
  if (!again) {
    if (again.error() != "Kode koneksi yang dibuat melebihi batas ukuran.") std::abort();
    return;
  }
  auto back = qv::decode_connection_code(*again);
  if (!back || !(*back == *code)) std::abort();
  auto third = qv::encode_connection_code(*back);
  if (!third || *third != *again) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(bytes);
  check(qv::base64url_encode(bytes));
  return 0;
}

// Any received payload: parsing never crashes, and what the writer makes of a
// parsed value reads back to the same value and the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto value = qv::json_parse(bytes);
  if (!value) {
    if (value.error().empty()) std::abort();
    return 0;
  }
  const std::string text = qv::json_write_compact(*value);
  auto again = qv::json_parse(text);
  if (!again || !(*again == *value)) std::abort();
  if (qv::json_write_compact(*again) != text) std::abort();
  return 0;
}

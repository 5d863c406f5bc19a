// base64url without padding (the URL-safe alphabet, "-" and "_").
#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace qv {

// 3n bytes give 4n symbols; a trailing 1 or 2 bytes give 2 or 3 symbols.
std::string base64url_encode(std::string_view bytes);

// Strict: no "=", no foreign symbols, no stray bits in the last symbol.
// The error names the first fault, e.g. "Invalid symbol 43, offset 7.".
Result<std::string> base64url_decode(std::string_view text);

}  // namespace qv

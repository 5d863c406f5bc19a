/*
 * Declares write_logo, which renders the menu logo to a PNG path.
 */
#pragma once

#include <cstddef>
#include <string>

namespace gen {

std::size_t write_logo(const std::string& path);

}  // namespace gen

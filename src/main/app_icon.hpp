// The window icon, drawn in code at the three sizes the window layer offers.
#pragma once

#include <vector>

#include "platform/window.hpp"

namespace qv {

// 16, 32 and 64 pixel square RGBA images of the same picture, fully opaque.
std::vector<IconImage> make_app_icon();

}  // namespace qv

// Short scripted input for one frame: In().tap(Key::Enter).at({10, 20}).
#pragma once

#include <string>
#include <vector>

#include "platform/recording_backend.hpp"

namespace qv::test {

// Builds one frame's scripted input through chained calls that each return the builder, then
// converts to a FrameInput wherever one is taken. Taps and typed characters accumulate in call
// order, while pointer, wheel and view size keep only the last value given.
struct In {
  FrameInput f;

  In& tap(const std::vector<Key>& keys) {
    f.tapped.insert(f.tapped.end(), keys.begin(), keys.end());
    return *this;
  }
  In& hold(const std::vector<Key>& keys) {
    // Holding an already held key adds nothing, since held keys form a set.
    f.held.insert(keys.begin(), keys.end());
    return *this;
  }
  In& click(MouseButton b = MouseButton::Left) {
    f.clicked.push_back(b);
    return *this;
  }
  In& at(Vec2 pointer) {
    f.pointer = pointer;
    return *this;
  }
  In& wheel(Vec2 w) {
    f.wheel = w;
    return *this;
  }
  In& type(std::u32string chars) {
    f.typed += chars;
    return *this;
  }
  In& view(Vec2 size) {
    f.view_size = size;
    return *this;
  }
  operator FrameInput() const { return f; }  // NOLINT: used where a FrameInput is taken
};

}  // namespace qv::test

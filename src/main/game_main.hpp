#pragma once

#include "main/game_state.hpp"
#include "platform/task.hpp"

namespace qv {

// The game's main task: the first resumption loads the built-in assets and
// the profile and runs frame one; every later resumption runs one frame.
MainTask game_main();

// The same task with its start-up loading of choice; *view points at the
// task's state from the first resumption on. For tests.
using AssetLoader = void (*)(GameState&);
MainTask game_task(AssetLoader load_assets, GameState** view);

// The start-up loading of the built-in assets into the state.
void load_assets_into(GameState& g);

// Everything the first resumption sets up after the assets.
void init_game_state(GameState& g);
// One frame, steps 1 to 8 (the frame wait is the caller's).
void run_frame(GameState& g);

}  // namespace qv

// The per-frame cost of the weapon look 2: rewriting the built-in weapon
// mesh's positions in front of a moving camera and handing the mesh to the
// (recording) backend; a box look for comparison.
#include <benchmark/benchmark.h>

#include <cmath>

#include "main/asset_loading.hpp"
#include "main/view_model.hpp"
#include "platform/recording_backend.hpp"

namespace {

qv::GameState weapon_state() {
  auto model = qv::load_sniper_model();
  if (!model.ok()) return {};
  qv::GameState g;
  g.sniper_mesh = std::move(model->mesh);
  g.sniper_base_positions = std::move(model->base_positions);
  return g;
}

// A camera that turns a little every frame, as in a match.
qv::Camera3dParams camera_for(int frame) {
  const float yaw = 0.01f * static_cast<float>(frame);
  qv::Camera3dParams c;
  c.position = {0, 1.7f, 1.5f};
  c.target = c.position + qv::Vec3{std::sin(yaw), 0.1f, -std::cos(yaw)};
  return c;
}

void run_frames(benchmark::State& state, std::uint8_t weapon, bool mesh_only) {
  static qv::GameState g = weapon_state();
  if (g.sniper_base_positions.empty()) {
    state.SkipWithError("weapon model did not load");
    return;
  }
  qv::RecordingBackend rb;
  g.weapon = weapon;
  int frame = 0;
  for (auto _ : state) {
    const qv::Camera3dParams cam = camera_for(frame);
    g.flash_timer = 0.16f * static_cast<float>(frame % 10) / 10.0f;
    if (mesh_only) {
      qv::place_sniper_mesh(g.sniper_mesh, g.sniper_base_positions, cam, 1.6f * g.flash_timer);
    } else {
      rb.clear({}, 1);
      qv::draw_view_model(g, cam);
    }
    benchmark::DoNotOptimize(g.sniper_mesh.vertices.data());
    benchmark::ClobberMemory();
    ++frame;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_SniperRewrite(benchmark::State& state) { run_frames(state, 2, true); }
BENCHMARK(BM_SniperRewrite)->Unit(benchmark::kMicrosecond);

void BM_ViewModelSniperFrame(benchmark::State& state) { run_frames(state, 2, false); }
BENCHMARK(BM_ViewModelSniperFrame)->Unit(benchmark::kMicrosecond);

void BM_ViewModelBoxLookFrame(benchmark::State& state) { run_frames(state, 1, false); }
BENCHMARK(BM_ViewModelBoxLookFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

// The renderer's CPU side per frame for the largest meshes it draws: the
// weapon mesh, and the six kit meshes of arena map 1. The sink only counts,
// so the figures are the batch's own cost (the GL upload comes on top and
// grows with the bytes handed over).
#include <benchmark/benchmark.h>

#include <vector>

#include "main/assets.hpp"
#include "main/obj_reader.hpp"
#include "platform/draw_batch.hpp"

namespace {

qv::MeshData load(std::string_view obj_text) {
  auto parsed = qv::parse_obj_model(obj_text);
  qv::MeshData mesh;
  if (parsed.ok()) {
    mesh.vertices = std::move(parsed->vertices);
    mesh.indices = std::move(parsed->indices);
  }
  return mesh;
}

struct Counts {
  std::size_t submissions = 0, vertices = 0, indices = 0;
};

void run_frames(benchmark::State& state, const std::vector<qv::MeshData>& meshes) {
  for (const qv::MeshData& m : meshes)
    if (m.indices.empty()) return state.SkipWithError("a built-in model did not parse");
  qv::DrawBatch batch;
  Counts counts;
  batch.set_sink([&counts](const qv::Submission& s) {
    ++counts.submissions;
    counts.vertices += s.vertices.size();
    counts.indices += s.indices.size();
    benchmark::DoNotOptimize(s.vertices.data());
  });
  for (auto _ : state) {
    for (const qv::MeshData& m : meshes) batch.mesh(m, 1);
    batch.flush();
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["submissions"] = static_cast<double>(counts.submissions) / frames;
  state.counters["vertices"] = static_cast<double>(counts.vertices) / frames;
  state.counters["indices"] = static_cast<double>(counts.indices) / frames;
  state.counters["upload_MB"] = static_cast<double>(counts.vertices * sizeof(qv::MeshVertex) +
                                                    counts.indices * sizeof(std::uint32_t)) /
                                frames / 1e6;
}

void BM_DrawBatchWeaponMesh(benchmark::State& state) {
  static const std::vector<qv::MeshData> meshes{load(qv::asset_sniper_obj())};
  run_frames(state, meshes);
}
BENCHMARK(BM_DrawBatchWeaponMesh)->Unit(benchmark::kMicrosecond);

void BM_DrawBatchKitMeshes(benchmark::State& state) {
  static const std::vector<qv::MeshData> meshes{
      load(qv::asset_building_a_obj()),           load(qv::asset_building_b_obj()),
      load(qv::asset_building_c_obj()),           load(qv::asset_building_d_obj()),
      load(qv::asset_shipping_container_a_obj()), load(qv::asset_shipping_container_b_obj())};
  run_frames(state, meshes);
}
BENCHMARK(BM_DrawBatchKitMeshes)->Unit(benchmark::kMicrosecond);

}  // namespace

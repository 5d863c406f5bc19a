// parse_obj_model against tinyobjloader on the built-in weapon model (the
// largest OBJ the game reads), both single-threaded in the same run, and the
// whole start-up asset loading under the recording backend.
#include <benchmark/benchmark.h>
#include <tiny_obj_loader.h>

#include <string>

#include "main/asset_loading.hpp"
#include "main/assets.hpp"
#include "main/obj_reader.hpp"
#include "platform/recording_backend.hpp"

namespace {

void report_bytes(benchmark::State& state, std::size_t bytes) {
  // Shown as MB/s by the library.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
}

void BM_ParseObjModel(benchmark::State& state) {
  std::string_view text = qv::asset_sniper_obj();
  for (auto _ : state) {
    auto mesh = qv::parse_obj_model(text);
    if (!mesh.ok()) state.SkipWithError(mesh.error().c_str());
    benchmark::DoNotOptimize(mesh);
  }
  report_bytes(state, text.size());
}
BENCHMARK(BM_ParseObjModel)->Unit(benchmark::kMillisecond);

void BM_TinyObjLoader(benchmark::State& state) {
  // tinyobjloader reads from a std::string; the copy is made once, outside.
  const std::string text(qv::asset_sniper_obj());
  tinyobj::ObjReaderConfig config;
  config.triangulate = true;
  config.vertex_color = false;
  for (auto _ : state) {
    tinyobj::ObjReader reader;
    if (!reader.ParseFromString(text, "", config)) state.SkipWithError(reader.Error().c_str());
    benchmark::DoNotOptimize(reader.GetShapes().data());
  }
  report_bytes(state, text.size());
}
BENCHMARK(BM_TinyObjLoader)->Unit(benchmark::kMillisecond);

void BM_ParseKitModels(benchmark::State& state) {
  std::size_t bytes = 0;
  for (const qv::ModelSpec& row : qv::KIT_MODELS) bytes += row.obj_text.size();
  for (auto _ : state)
    for (const qv::ModelSpec& row : qv::KIT_MODELS) {
      auto mesh = qv::parse_obj_model(row.obj_text);
      benchmark::DoNotOptimize(mesh);
    }
  report_bytes(state, bytes);
}
BENCHMARK(BM_ParseKitModels)->Unit(benchmark::kMillisecond);

// Everything the first resumption loads: font and its 255 glyphs, logo and
// colour map decoding, kit meshes, weapon mesh.
void BM_LoadBuiltinAssets(benchmark::State& state) {
  qv::RecordingBackend rb;
  for (auto _ : state) {
    qv::BuiltinAssets assets = qv::load_builtin_assets();
    benchmark::DoNotOptimize(assets.sniper_mesh.vertices.data());
  }
}
BENCHMARK(BM_LoadBuiltinAssets)->Unit(benchmark::kMillisecond);

}  // namespace


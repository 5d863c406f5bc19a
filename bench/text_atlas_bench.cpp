// The glyph atlas under a flood of chat lines, as a player's chat panel sees
// it: every line that arrives is drawn with the five before it, at the
// panel's size. Lines of 280 code points the built-in font lacks, every code
// point there is, or every glyph the font has. The figures are sizes: the
// atlas side, its bytes on the CPU (the GPU texture holds as many), the
// glyph entries, and the process's peak memory (run one case per process,
// --benchmark_filter, for a peak of its own).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "main/assets.hpp"
#include "platform/font.hpp"
#include "platform/recording_backend.hpp"
#include "platform/text.hpp"
#include "platform/unicode.hpp"

namespace {

constexpr std::size_t LINE_LENGTH = 280;
constexpr std::size_t PANEL_LINES = 6;
constexpr float PANEL_SIZE = 16;

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::string utf8_of(const std::u32string& code_points) {
  std::string out;
  for (char32_t c : code_points) qv::utf8_append(out, c);
  return out;
}

// Chat lines of 280 code points each, in order, from the code points that
// pass `keep`; at most `max_lines` of them.
template <typename Keep>
std::vector<std::string> lines_of(Keep keep, std::size_t max_lines) {
  std::vector<std::string> lines;
  std::u32string line;
  for (char32_t c = 0x20; c <= 0x10FFFF && lines.size() < max_lines; ++c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || (c >= 0x7F && c <= 0x9F) || !keep(c)) continue;
    line += c;
    if (line.size() == LINE_LENGTH) {
      lines.push_back(utf8_of(line));
      line.clear();
    }
  }
  if (!line.empty() && lines.size() < max_lines) lines.push_back(utf8_of(line));
  return lines;
}

const stbtt_fontinfo& lato_info() {
  static const stbtt_fontinfo info = [] {
    stbtt_fontinfo i{};
    const auto ttf = qv::asset_lato_font();
    stbtt_InitFont(&i, ttf.data(), 0);
    return i;
  }();
  return info;
}

bool lato_has(char32_t c) { return stbtt_FindGlyphIndex(&lato_info(), static_cast<int>(c)) != 0; }

void flood(benchmark::State& state, const std::vector<std::string>& lines) {
  qv::RecordingBackend gpu;
  const double rss_before = peak_rss_mib();
  int largest_side = 0;
  std::size_t glyphs = 0;
  for (auto _ : state) {
    auto font = std::move(qv::text_load_font(qv::asset_lato_font())).value();
    std::deque<const std::string*> panel;
    std::vector<qv::GlyphQuad> quads;
    for (const std::string& line : lines) {
      panel.push_back(&line);
      if (panel.size() > PANEL_LINES) panel.pop_front();
      for (const std::string* shown : panel) {
        quads.clear();
        font->layout(*shown, 32, 100, PANEL_SIZE, quads);
        font->texture(gpu);
        largest_side = std::max(largest_side, font->atlas_width());
      }
    }
    glyphs = font->glyph_count();
    state.counters["clears"] = static_cast<double>(font->atlas_clears());
    state.counters["atlas_side"] = font->atlas_width();
    state.counters["atlas_MiB"] = static_cast<double>(font->atlas_pixels().size()) / (1 << 20);
  }
  state.counters["largest_side"] = largest_side;
  state.counters["glyph_entries"] = static_cast<double>(glyphs);
  state.counters["lines"] = static_cast<double>(lines.size());
  state.counters["rss_start_MiB"] = rss_before;
  state.counters["rss_peak_MiB"] = peak_rss_mib();
}

void BM_AtlasMissingCodePoints(benchmark::State& state) {
  const auto lines =
      lines_of([](char32_t c) { return c >= 0x10000 && !lato_has(c); }, state.range(0));
  flood(state, lines);
}
BENCHMARK(BM_AtlasMissingCodePoints)
    ->Arg(400)
    ->Arg(1400)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_AtlasAllOfUnicode(benchmark::State& state) {
  flood(state, lines_of([](char32_t) { return true; }, SIZE_MAX));
}
BENCHMARK(BM_AtlasAllOfUnicode)->Iterations(1)->Unit(benchmark::kMillisecond);

// Every glyph of the font, again and again: ten rounds.
void BM_AtlasEveryRealGlyph(benchmark::State& state) {
  const auto once = lines_of(lato_has, SIZE_MAX);
  std::vector<std::string> lines;
  for (int round = 0; round < 10; ++round) lines.insert(lines.end(), once.begin(), once.end());
  flood(state, lines);
}
BENCHMARK(BM_AtlasEveryRealGlyph)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

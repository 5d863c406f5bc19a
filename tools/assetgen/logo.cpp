// The menu logo: a round sight emblem over the word QUELVAR, drawn from
// distance fields so every edge is anti-aliased.
#include "logo.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common.hpp"

namespace gen {
namespace {

struct P2 {
  double x, y;
};

// Projects p onto the segment and clamps the parameter to [0,1], so points past an end measure to
// that end: a=(0,0), b=(2,0), p=(3,1) gives t=1.5→1 and distance √2.
double seg_dist(P2 p, P2 a, P2 b) {
  double bx = b.x - a.x, by = b.y - a.y;
  double t = std::clamp(((p.x - a.x) * bx + (p.y - a.y) * by) / (bx * bx + by * by), 0.0, 1.0);
  double dx = p.x - a.x - bx * t, dy = p.y - a.y - by * t;
  return std::sqrt(dx * dx + dy * dy);
}

// Distance to an arc of a circle between angles a0 and a1 (radians, counter-clockwise, y up).
double arc_dist(P2 p, P2 c, double r, double a0, double a1) {
  double ang = std::atan2(p.y - c.y, p.x - c.x);
  double span = a1 - a0;
  // atan2 gives ang in [-π, π] and the a0 values used here are at least -π/2, so adding 4π keeps
  // the fmod argument positive and rel lands in [0, 2π); a full circle (0 to 2π) always takes the
  // ring branch.
  double rel = std::fmod(ang - a0 + 4 * PI, 2 * PI);
  // Inside the span the nearest point lies on the circle itself.
  if (rel <= span) return std::abs(std::hypot(p.x - c.x, p.y - c.y) - r);
  // Outside the span the nearest point is one of the two arc ends.
  P2 e0{c.x + r * std::cos(a0), c.y + r * std::sin(a0)};
  P2 e1{c.x + r * std::cos(a1), c.y + r * std::sin(a1)};
  return std::min(std::hypot(p.x - e0.x, p.y - e0.y), std::hypot(p.x - e1.x, p.y - e1.y));
}

// The arc flag picks the fields: a segment uses a and b, an arc uses a as centre with r, a0 and
// a1.
struct Stroke {
  bool arc;
  P2 a, b;  // segment ends, or arc centre in a
  double r, a0, a1;
};

struct Glyph {
  double width;
  std::vector<Stroke> strokes;
};

Stroke line(double x0, double y0, double x1, double y1) {
  return {false, {x0, y0}, {x1, y1}, 0, 0, 0};
}
Stroke arc(double cx, double cy, double r, double a0, double a1) {
  return {true, {cx, cy}, {0, 0}, r, a0, a1};
}

// Letters in units of the cap height, y up from the baseline; t is half the
// stroke width.
std::vector<Glyph> word(double t) {
  // Strokes end t inside the 0..1 box so the round-capped edges reach exactly the baseline and cap
  // line.
  std::vector<Glyph> g;
  double w = 0.86;
  // The Q ring has radius 0.5 - t about mid-height, so its outer edge spans 0..1; the tail crosses
  // it and dips to -0.06.
  g.push_back({w, {arc(w / 2, 0.5, 0.5 - t, 0, 2 * PI), line(0.56 * w, 0.28, w + 0.02, -0.06)}});
  w = 0.72;
  // The lower half-arc (π to 2π, y up) starts at (t, w/2), exactly where both stems stop.
  g.push_back({w,
               {line(t, 1 - t, t, w / 2), line(w - t, 1 - t, w - t, w / 2),
                arc(w / 2, w / 2, w / 2 - t, PI, 2 * PI)}});
  w = 0.62;
  g.push_back({w,
               {line(t, t, t, 1 - t), line(t, 1 - t, w - t, 1 - t), line(t, 0.5, w - 0.06 - t, 0.5),
                line(t, t, w - t, t)}});
  w = 0.58;
  g.push_back({w, {line(t, 1 - t, t, t), line(t, t, w - t, t)}});
  w = 0.78;
  g.push_back({w, {line(t, 1 - t, w / 2, t), line(w / 2, t, w - t, 1 - t)}});
  w = 0.8;
  g.push_back({w,
               {line(t, t, w / 2, 1 - t), line(w / 2, 1 - t, w - t, t),
                line(0.27 * w, 0.36, 0.73 * w, 0.36)}});
  w = 0.7;
  // The bowl fills the gap between the middle bar at 0.48 and the top stroke at 1 - t: with t =
  // 0.108 its radius is (1 - 0.108 - 0.48)/2 = 0.206.
  double bowl_r = (1 - t - 0.48) / 2;
  // Both bars stop at x = w - t - bowl_r, where the right half-arc starts, so the bowl reaches w -
  // t.
  g.push_back({w,
               {line(t, t, t, 1 - t), line(t, 1 - t, w - t - bowl_r, 1 - t),
                line(t, 0.48, w - t - bowl_r, 0.48),
                arc(w - t - bowl_r, 0.48 + bowl_r, bowl_r, -PI / 2, PI / 2),
                line(w - t - bowl_r - 0.02, 0.48, w - t, t)}});
  return g;
}

struct Rgb {
  double r, g, b;
};
Rgb mix(Rgb a, Rgb b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
// Turns a signed pixel distance, negative inside, into coverage with a one-pixel ramp: -0.2 gives
// 0.7, 0 gives 0.5, 0.5 or more gives 0.
double cover(double dist_px) { return std::clamp(0.5 - dist_px, 0.0, 1.0); }

}  // namespace

// Each pixel starts from the background and blends every layer over it in order, weighted by
// coverage, so later layers paint over earlier ones; the result is write_png's return value.
std::size_t write_logo(const std::string& path) {
  const int N = 2000;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(N) * N * 3);
  const Rgb teal{64, 224, 210}, blue{32, 132, 170}, amber{255, 178, 85}, ink{236, 241, 246};
  const P2 c{1000, 820};

  // Word layout.
  const double cap = 230, half = 0.108, gap = 0.2;
  std::vector<Glyph> glyphs = word(half);
  double total = 0;
  for (const Glyph& g : glyphs) total += g.width;
  // Only spaces between letters count: widths sum to 5.06 and six gaps add 1.2, so the word spans
  // 6.26 × 230 ≈ 1440 px and x0 ≈ 280.
  total += gap * static_cast<double>(glyphs.size() - 1);
  const double x0 = (N - total * cap) / 2, base = 1720;

  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; ++x) {
      P2 p{x + 0.5, y + 0.5};
      double dc = std::hypot(p.x - c.x, p.y - c.y);
      // Background: deep navy, lighter behind the emblem.
      double glow = std::exp(-dc * dc / (2 * 620.0 * 620.0));
      Rgb col = mix(Rgb{5, 8, 17}, Rgb{18, 30, 52}, glow);

      // Emblem: outer ring, inner hairline ring, sight ticks, a disc.
      double ring_t = std::clamp((p.y - (c.y - 560)) / 1120.0, 0.0, 1.0);
      Rgb ring_col = mix(teal, blue, ring_t);
      col = mix(col, Rgb{9, 15, 29}, cover(dc - 500));
      // Distance from radius 535 minus half-width 26 gives a band from 509 to 561.
      col = mix(col, ring_col, cover(std::abs(dc - 535) - 26));
      col = mix(col, ring_col, 0.8 * cover(std::abs(dc - 470) - 5));
      double ticks = 1e9;
      // The min over all ticks merges them into one shape before a single blend.
      for (int k = 0; k < 4; ++k) {
        double a = PI / 2 * k;
        P2 d{std::cos(a), std::sin(a)};
        ticks = std::min(ticks, seg_dist(p, {c.x + d.x * 420, c.y + d.y * 420},
                                         {c.x + d.x * 610, c.y + d.y * 610}) -
                                    13);
      }
      for (int k = 0; k < 4; ++k) {
        double a = PI / 4 + PI / 2 * k;
        P2 d{std::cos(a), std::sin(a)};
        ticks = std::min(ticks, seg_dist(p, {c.x + d.x * 480, c.y + d.y * 480},
                                         {c.x + d.x * 520, c.y + d.y * 520}) -
                                    6);
      }
      col = mix(col, ring_col, cover(ticks));
      // The mark: a bold Q as a sight, its tail in amber, a centre dot.
      double q_ring = std::abs(dc - 250) - 48;
      col = mix(col, ink, cover(q_ring));
      double tail = seg_dist(p, {c.x + 120, c.y + 120}, {c.x + 330, c.y + 330}) - 46;
      col = mix(col, amber, cover(tail));
      double cross = std::min(seg_dist(p, {c.x - 150, c.y}, {c.x + 150, c.y}),
                              seg_dist(p, {c.x, c.y - 150}, {c.x, c.y + 150})) -
                     7;
      col = mix(col, mix(ink, teal, 0.5), 0.9 * cover(cross));
      col = mix(col, amber, cover(dc - 30));

      // The word.
      if (p.y > base - cap - 40 && p.y < base + 60) {
        double d = 1e9;
        double gx = x0;
        for (const Glyph& g : glyphs) {
          // Only glyphs whose box, widened by 80 px, holds the pixel are tested, but gx advances
          // for every glyph so spacing never changes.
          if (p.x > gx - 80 && p.x < gx + g.width * cap + 80) {
            // Pixel to glyph units, with y flipped to grow up from the baseline.
            P2 q{(p.x - gx) / cap, (base - p.y) / cap};
            for (const Stroke& s : g.strokes) {
              double sd = s.arc ? arc_dist(q, s.a, s.r, s.a0, s.a1) : seg_dist(q, s.a, s.b);
              // Subtracting half turns each stroke into a round-capped band; multiplying by cap
              // returns to pixels for cover.
              d = std::min(d, (sd - half) * cap);
            }
          }
          gx += (g.width + gap) * cap;
        }
        double shade = std::clamp((base - p.y) / cap, 0.0, 1.0);
        col = mix(col, mix(Rgb{176, 196, 214}, ink, shade), cover(d));
      }
      // Underline in two pieces either side of a diamond.
      double ul = std::min(seg_dist(p, {x0, base + 50}, {970, base + 50}),
                           seg_dist(p, {1030, base + 50}, {N - x0, base + 50})) -
                  4;
      col = mix(col, blue, cover(ul));
      // L1 distance gives a diamond with half-diagonal 16 px.
      double diamond = std::abs(p.x - 1000) + std::abs(p.y - (base + 50)) - 16;
      col = mix(col, amber, cover(diamond));

      std::uint8_t* o = &px[(static_cast<std::size_t>(y) * N + x) * 3];
      o[0] = static_cast<std::uint8_t>(std::lround(std::clamp(col.r, 0.0, 255.0)));
      o[1] = static_cast<std::uint8_t>(std::lround(std::clamp(col.g, 0.0, 255.0)));
      o[2] = static_cast<std::uint8_t>(std::lround(std::clamp(col.b, 0.0, 255.0)));
    }
  }
  return write_png(path, N, N, 3, px);
}

}  // namespace gen

// Shared helpers of the asset generator: vectors, PNG writing, text output.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace gen {

constexpr double PI = 3.14159265358979323846;

struct V3 {
  double x = 0, y = 0, z = 0;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline V3 cross(V3 a, V3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double length(V3 a) { return std::sqrt(dot(a, a)); }
inline V3 normalize(V3 a) {
  double l = length(a);
  return l > 0 ? a * (1.0 / l) : V3{0, 0, 0};
}
inline double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
inline double smoothstep(double a, double b, double x) {
  double t = clamp01((x - a) / (b - a));
  return t * t * (3 - 2 * t);
}

// Writes an 8-bit PNG (channels 3 = RGB, 4 = RGBA) with per-row filter choice
// and maximum zlib compression. Returns the file size.
std::size_t write_png(const std::string& path, int width, int height, int channels,
                      const std::vector<std::uint8_t>& pixels);

// Shortest fixed-point text with at most `decimals` digits: "1.5", "-0.25", "2".
std::string num(double v, int decimals);

void write_file(const std::string& path, const std::string& data);

}  // namespace gen

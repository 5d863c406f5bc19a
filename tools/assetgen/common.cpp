/*
 * Encodes pixel buffers as PNG files, prints numbers as short decimal text and writes byte strings
 * to disk. write_png filters each row, compresses the filtered rows with zlib and wraps the result
 * in a signature and IHDR, IDAT and IEND chunks. Those chunks are built by chunk and put32, and
 * the finished file goes out through write_file.
 */
#include "common.hpp"

#include <zlib.h>

#include <cstdlib>
#include <stdexcept>

namespace gen {
namespace {

// Big-endian, the byte order PNG uses for every integer.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// The length is written first; `start` marks the type so that the CRC covers type and data but not
// the length.
void chunk(std::vector<std::uint8_t>& out, const char* type,
           const std::vector<std::uint8_t>& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  put32(out, static_cast<std::uint32_t>(crc));
}

// Paeth predictor: returns whichever of left a, up b, upper-left c is closest to a + b - c, with
// ties going to a, then b. Example: a=10, b=20, c=15 gives p=15, pa=5, pb=5, pc=0, so c.
int paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

}  // namespace

std::size_t write_png(const std::string& path, int width, int height, int channels,
                      const std::vector<std::uint8_t>& pixels) {
  const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  std::vector<std::uint8_t> raw;
  raw.reserve((stride + 1) * static_cast<std::size_t>(height));
  std::vector<std::uint8_t> best, trial(stride);
  // Each row tries all five filter types and keeps the one whose output, read as signed bytes, has
  // the smallest total magnitude; the strict comparison keeps the lowest filter number on a tie.
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels.data() + stride * static_cast<std::size_t>(y);
    const std::uint8_t* up = y > 0 ? row - stride : nullptr;
    long best_score = -1;
    int best_filter = 0;
    for (int f = 0; f < 5; ++f) {
      long score = 0;
      for (std::size_t i = 0; i < stride; ++i) {
        // Neighbours before the row start, and above the first row, count as zero.
        int a = i >= static_cast<std::size_t>(channels)
                    ? row[i - static_cast<std::size_t>(channels)]
                    : 0;
        int b = up ? up[i] : 0;
        int c = (up && i >= static_cast<std::size_t>(channels))
                    ? up[i - static_cast<std::size_t>(channels)]
                    : 0;
        // The average filter uses integer division, so (a + b) / 2 rounds down.
        int pred = f == 0 ? 0 : f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : paeth(a, b, c);
        // The difference wraps modulo 256.
        auto v = static_cast<std::uint8_t>(row[i] - pred);
        trial[i] = v;
        // A byte of 255 scores 1, as it stands for -1.
        score += v < 128 ? v : 256 - v;
      }
      if (best_score < 0 || score < best_score) {
        best_score = score;
        best_filter = f;
        best = trial;
      }
    }
    raw.push_back(static_cast<std::uint8_t>(best_filter));
    raw.insert(raw.end(), best.begin(), best.end());
  }
  // compressBound is the worst-case size; the buffer is shrunk to the real output afterwards.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK)
    throw std::runtime_error("zlib failed");
  packed.resize(packed_size);

  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> ihdr;
  put32(ihdr, static_cast<std::uint32_t>(width));
  put32(ihdr, static_cast<std::uint32_t>(height));
  ihdr.push_back(8);
  // Colour type 6 (RGBA) for four channels, 2 (RGB) otherwise; the three zero bytes that follow
  // are compression, filter and interlace methods.
  ihdr.push_back(channels == 4 ? 6 : 2);
  ihdr.push_back(0);
  ihdr.push_back(0);
  ihdr.push_back(0);
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", {});
  write_file(path, std::string(out.begin(), out.end()));
  return out.size();
}

std::string num(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  // Zeros are trimmed only after a decimal point, so "100" stays whole while "2.500" becomes "2.5"
  // and "2.000" becomes "2".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // A small negative that rounds to zero, such as -0.001 at two decimals, is trimmed to "-0" and
  // is printed as "0".
  if (s == "-0") s = "0";
  return s;
}

void write_file(const std::string& path, const std::string& data) {
  // Binary mode writes the bytes unchanged.
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

}  // namespace gen

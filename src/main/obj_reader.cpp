/*
 * Parses OBJ text into an indexed triangle mesh of at most 65,536 vertices. Reader walks the text
 * a line at a time, and Tokens splits each line at ASCII and Unicode white space. Only v, vt and f
 * statements are acted on. Positions and texture coordinates are kept as read, and each face
 * corner maps to an output vertex that is shared between corners naming the same position and
 * texture pair. The first bad line stops the parse with an error naming that line.
 * parse_obj_coordinate and parse_obj_index expose the same checks and messages to other callers.
 */
#include "main/obj_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

namespace qv {
namespace {

// This ceiling keeps every vertex number inside the 16-bit indices, 0 to 65,535.
constexpr std::size_t MAX_VERTICES = 65536;

// Byte classes for tokenising: 1 = ASCII white space, 2 = lead byte of a
// multi-byte White_Space character (U+0085, U+00A0, U+1680, U+2000.., U+3000).
struct ByteClasses {
  std::uint8_t c[256] = {};
  constexpr ByteClasses() {
    for (int b = 9; b <= 13; ++b) c[b] = 1;
    c[32] = 1;
    c[0xC2] = c[0xE1] = c[0xE2] = c[0xE3] = 2;
  }
};
constexpr ByteClasses BYTE_CLASS{};

// Length of the white space character at p, 0 when there is none.
inline std::size_t space_len(const char* p, const char* end) {
  // Class 2 only marks a candidate; the following bytes decide. A sequence cut short by the end of
  // the line counts as no white space.
  auto b0 = static_cast<unsigned char>(*p);
  std::uint8_t k = BYTE_CLASS.c[b0];
  if (k == 0) return 0;
  if (k == 1) return 1;
  std::size_t left = static_cast<std::size_t>(end - p);
  if (left < 2) return 0;
  auto b1 = static_cast<unsigned char>(p[1]);
  if (b0 == 0xC2) return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
  if (left < 3) return 0;
  auto b2 = static_cast<unsigned char>(p[2]);
  switch (b0) {
    case 0xE1:  // U+1680
      return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;
    case 0xE2:  // U+2000..U+200A, U+2028, U+2029, U+202F, U+205F
      if (b1 == 0x80)
        return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
      return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;
    default:  // 0xE3: U+3000
      return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;
  }
}

// Splits one line (no line break inside) at white space.
class Tokens {
 public:
  // Holds only a cursor into the line; each call to next advances it past one token.
  Tokens(const char* begin, const char* end) : p_(begin), end_(end) {}

  // False when the line holds no further token.
  bool next(std::string_view& out) {
    while (p_ < end_) {
      std::size_t n = space_len(p_, end_);
      if (n == 0) break;
      p_ += n;
    }
    if (p_ == end_) return false;
    const char* start = p_;
    // Token bytes run until white space. A lead byte whose sequence is not white space stays
    // inside the token.
    while (p_ < end_) {
      // Token bytes are by far the most common: test the table before the
      // multi-byte check.
      if (BYTE_CLASS.c[static_cast<unsigned char>(*p_)] != 0 && space_len(p_, end_) != 0) break;
      ++p_;
    }
    out = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

 private:
  const char* p_;
  const char* end_;
};

inline bool equals_ci(const char* b, const char* e, std::string_view word) {
  // word must be lower case; only ASCII letters in the text are folded.
  if (static_cast<std::size_t>(e - b) != word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = b[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// Decimal float literal or inf/infinity/nan, nearest 32-bit float.
bool read_float(std::string_view token, float& out) {
  const char* b = token.data();
  const char* e = b + token.size();
  bool negative = false;
  // The sign is taken off here because from_chars accepts a leading minus but no plus. Handling
  // both alike also lets "-inf" and "+nan" through.
  if (b != e && (*b == '+' || *b == '-')) {
    negative = *b == '-';
    ++b;
  }
  if (b == e) return false;
  char c = *b;
  float v = 0;
  if ((c >= '0' && c <= '9') || c == '.') {
    auto [ptr, ec] = std::from_chars(b, e, v, std::chars_format::general);
    // Trailing bytes reject the token, so "1.5x" and "1e" fail, as does "0x1", since general
    // format reads no hexadecimal.
    if (ptr != e) return false;
    if (ec == std::errc::result_out_of_range) {
      // Overflow gives infinity, underflow zero or a subnormal: strtof
      // rounds these the same way a correct reader does.
      std::string copy(b, e);
      // copy holds the unsigned text; the sign is put back below.
      v = std::strtof(copy.c_str(), nullptr);
    } else if (ec != std::errc()) {
      return false;
    }
  } else if (equals_ci(b, e, "inf") || equals_ci(b, e, "infinity")) {
    v = std::numeric_limits<float>::infinity();
  } else if (equals_ci(b, e, "nan")) {
    v = std::numeric_limits<float>::quiet_NaN();
  } else {
    return false;
  }
  out = negative ? -v : v;
  return true;
}

enum class IntError : std::uint8_t { None, Empty, InvalidDigit, TooLarge, TooSmall };

IntError read_i64(std::string_view token, std::int64_t& out) {
  const char* p = token.data();
  const char* e = p + token.size();
  if (p == e) return IntError::Empty;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
    if (p == e) return IntError::InvalidDigit;
  }
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
  std::int64_t v = 0;
  for (; p != e; ++p) {
    // Characters below '0' wrap to large unsigned values, so the single d > 9 test rejects every
    // non-digit.
    unsigned d = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
    if (d > 9) return IntError::InvalidDigit;
    auto digit = static_cast<std::int64_t>(d);
    // Negative numbers are built downward so that the int64 minimum, one larger in size than the
    // maximum, can be reached. For "-9223372036854775808" the last step has v =
    // −922337203685477580 and digit 8, which equals (MIN + 8) / 10, and it lands exactly on MIN.
    if (negative) {
      if (v < (MIN + digit) / 10) return IntError::TooSmall;
      v = v * 10 - digit;
    } else {
      if (v > (MAX - digit) / 10) return IntError::TooLarge;
      v = v * 10 + digit;
    }
  }
  out = v;
  return IntError::None;
}

const char* int_reason(IntError e) {
  switch (e) {
    case IntError::Empty:
      return "cannot parse integer from empty string";
    case IntError::InvalidDigit:
      return "invalid digit found in string";
    case IntError::TooLarge:
      return "number too large to fit in target type";
    case IntError::TooSmall:
      return "number too small to fit in target type";
    case IntError::None:
      break;
  }
  return "";
}

constexpr const char* FLOAT_REASON = "invalid float literal";

// Every message starts with the 1-based line number.
std::string line_prefix(std::size_t line) { return "baris " + std::to_string(line) + ": "; }

Err coordinate_missing(std::size_t line, std::string_view label) {
  return make_err(line_prefix(line) + "koordinat " + std::string(label) + " tidak lengkap");
}
Err coordinate_invalid(std::size_t line, std::string_view label) {
  return make_err(line_prefix(line) + "koordinat " + std::string(label) +
                  " tidak valid: " + FLOAT_REASON);
}
Err index_invalid(std::size_t line, std::string_view label, IntError e) {
  return make_err(line_prefix(line) + "indeks " + std::string(label) +
                  " tidak valid: " + int_reason(e));
}
Err index_out_of_range(std::size_t line, std::string_view label) {
  return make_err(line_prefix(line) + "indeks " + std::string(label) + " di luar jangkauan");
}

enum class IndexError : std::uint8_t { None, Invalid, OutOfRange };

// OBJ numbering: n > 0 is the n-th element, n <= 0 counts back from the end.
inline IndexError resolve_index(std::string_view token, std::size_t count, IntError& why,
                                std::size_t& out) {
  std::int64_t n = 0;
  why = read_i64(token, n);
  if (why != IntError::None) return IndexError::Invalid;
  // With count 5: "3" gives 2, "-1" gives 4 and "-5" gives 0, while "0" and "-6" are out of range.
  // The check below negates n + 1 rather than n, so the int64 minimum cannot overflow.
  std::uint64_t index = n > 0 ? static_cast<std::uint64_t>(n) - 1
                              : static_cast<std::uint64_t>(count) + static_cast<std::uint64_t>(n);
  // A result below zero wraps to a huge value and fails here too.
  if (n <= 0 && static_cast<std::uint64_t>(-(n + 1)) >= count) return IndexError::OutOfRange;
  if (index >= count) return IndexError::OutOfRange;
  out = static_cast<std::size_t>(index);
  return IndexError::None;
}

// Vertices of corners that name a texture coordinate, keyed by (position,
// texture). Open addressing; the table holds vertex numbers, the keys live
// beside the vertices, so a slot is four bytes.
class TexturedCorners {
 public:
  // Starts at 1024 slots and only ever doubles, so the size stays a power of two and & mask
  // replaces a modulo.
  TexturedCorners() { slots_.assign(1024, EMPTY); }

  // The vertex for the key, or EMPTY; `slot` receives where to insert.
  std::uint32_t find(std::uint64_t pos, std::uint64_t tex, std::size_t& slot) const {
    // Linear probing. The loop always ends because insert keeps at most half the slots full, so an
    // EMPTY slot always exists.
    std::size_t mask = slots_.size() - 1;
    std::size_t i = hash(pos, tex) & mask;
    while (true) {
      std::uint32_t v = slots_[i];
      if (v == EMPTY || (keys_[v].pos == pos && keys_[v].tex == tex)) {
        slot = i;
        return v;
      }
      i = (i + 1) & mask;
    }
  }

  // slot must come from the find just before, with no insert in between, because growth rehashes
  // and makes older slots stale.
  void insert(std::size_t slot, std::uint32_t vertex, std::uint64_t pos, std::uint64_t tex) {
    if (keys_.size() <= vertex) keys_.resize(vertex + 1);
    keys_[vertex] = Key{pos, tex};
    slots_[slot] = vertex;
    // Doubles once more than half full: the 513th entry grows 1024 slots to 2048.
    if (++count_ * 2 > slots_.size()) grow();
  }

  static constexpr std::uint32_t EMPTY = 0xFFFFFFFFu;

 private:
  struct Key {
    std::uint64_t pos = 0;
    std::uint64_t tex = 0;
  };

  static std::size_t hash(std::uint64_t pos, std::uint64_t tex) {
    // The final shift folds high bits into the low bits that the mask keeps.
    std::uint64_t h = (pos * 0x9E3779B97F4A7C15ull) ^ (tex * 0xC2B2AE3D27D4EB4Full);
    return static_cast<std::size_t>(h ^ (h >> 29));
  }

  void grow() {
    // Only vertex numbers move; their keys are read back from keys_ to rehash.
    std::vector<std::uint32_t> old = std::move(slots_);
    slots_.assign(old.size() * 2, EMPTY);
    std::size_t mask = slots_.size() - 1;
    for (std::uint32_t v : old) {
      if (v == EMPTY) continue;
      std::size_t i = hash(keys_[v].pos, keys_[v].tex) & mask;
      while (slots_[i] != EMPTY) i = (i + 1) & mask;
      slots_[i] = v;
    }
  }

  std::vector<std::uint32_t> slots_;
  std::vector<Key> keys_;  // by vertex number; only textured vertices are meaningful
  std::size_t count_ = 0;
};

struct Position {
  float x, y, z;
};
struct TexCoord {
  float u, v;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {
    // Rough guesses from typical line lengths. Regrowth of the output would
    // cost more than the reading itself on large models.
    positions_.reserve(text.size() / 48);
    mesh_.vertices.reserve(std::min(MAX_VERTICES, text.size() / 24));
    mesh_.indices.reserve(text.size() / 10);
  }

  // An empty text yields an empty mesh, not an error; line_ counts blank lines too.
  Result<ObjMesh> run() {
    const char* p = text_.data();
    const char* end = p + text_.size();
    while (p < end) {
      ++line_;
      auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* line_end = nl ? nl : end;
      const char* next = nl ? nl + 1 : end;
      // A \r just before a \n is dropped. A \r ending the last line stays, but the tokenizer
      // treats it as white space anyway.
      if (nl && line_end > p && line_end[-1] == '\r') --line_end;
      if (auto err = statement(p, line_end)) return std::move(*err);
      p = next;
    }
    return std::move(mesh_);
  }

 private:
  // Statement keywords are case-sensitive. Blank lines, comments, vn and every other keyword are
  // skipped without error.
  std::optional<Err> statement(const char* begin, const char* end) {
    Tokens tokens(begin, end);
    std::string_view first;
    if (!tokens.next(first)) return std::nullopt;
    if (first.size() == 1 && first[0] == 'v') return vertex(tokens);
    if (first.size() == 1 && first[0] == 'f') return face(tokens);
    if (first.size() == 2 && first[0] == 'v' && first[1] == 't') return tex_coord(tokens);
    return std::nullopt;
  }

  std::optional<Err> coordinate(Tokens& tokens, const char* label, float& out) {
    std::string_view token;
    if (!tokens.next(token)) return coordinate_missing(line_, label);
    if (!read_float(token, out)) return coordinate_invalid(line_, label);
    return std::nullopt;
  }

  // Tokens past the third are ignored, so a fourth w value is accepted and dropped.
  std::optional<Err> vertex(Tokens& tokens) {
    Position p{};
    if (auto e = coordinate(tokens, "x", p.x)) return e;
    if (auto e = coordinate(tokens, "y", p.y)) return e;
    if (auto e = coordinate(tokens, "z", p.z)) return e;
    positions_.push_back(p);
    return std::nullopt;
  }

  std::optional<Err> tex_coord(Tokens& tokens) {
    TexCoord t{};
    if (auto e = coordinate(tokens, "u", t.u)) return e;
    if (auto e = coordinate(tokens, "v", t.v)) return e;
    tex_coords_.push_back(t);
    return std::nullopt;
  }

  // Maps outcomes the same way as parse_obj_index, using the current line.
  std::optional<Err> index(std::string_view token, std::size_t count, const char* label,
                           std::size_t& out) {
    IntError why = IntError::None;
    switch (resolve_index(token, count, why, out)) {
      case IndexError::None:
        return std::nullopt;
      case IndexError::Invalid:
        return index_invalid(line_, label, why);
      case IndexError::OutOfRange:
        break;
    }
    return index_out_of_range(line_, label);
  }

  std::optional<Err> face(Tokens& tokens) {
    corners_.clear();
    std::string_view corner;
    while (tokens.next(corner)) {
      const char* b = corner.data();
      const char* e = b + corner.size();
      // A corner is p, p/t, p/t/n or p//n; the part after a second slash is never read.
      const char* slash = static_cast<const char*>(std::memchr(b, '/', corner.size()));
      std::string_view pos_part(b, static_cast<std::size_t>((slash ? slash : e) - b));
      std::size_t pos = 0;
      // Indices resolve against the positions read so far, so a corner cannot name a later v line.
      // Negative numbers count back from the current end.
      if (auto err = index(pos_part, positions_.size(), "posisi", pos)) return err;

      bool has_tex = false;
      std::size_t tex = 0;
      if (slash) {
        const char* t = slash + 1;
        const char* slash2 =
            static_cast<const char*>(std::memchr(t, '/', static_cast<std::size_t>(e - t)));
        std::string_view tex_part(t, static_cast<std::size_t>((slash2 ? slash2 : e) - t));
        if (!tex_part.empty()) {
          if (auto err = index(tex_part, tex_coords_.size(), "tekstur", tex)) return err;
          has_tex = true;
        }
      }

      // The same position used with and without a texture coordinate yields two separate vertices.
      std::uint32_t v = has_tex ? textured_vertex(pos, tex) : plain_vertex(pos);
      if (v == TexturedCorners::EMPTY) return make_err(line_prefix(line_) + "model terlalu besar");
      // v is below 65,536 here, so the narrowing keeps it whole.
      corners_.push_back(static_cast<std::uint16_t>(v));
    }
    // A face with fewer than three corners is an error rather than being skipped.
    if (corners_.size() < 3) return make_err(line_prefix(line_) + "sisi model kurang dari 3 titik");
    auto& idx = mesh_.indices;
    // A face of n corners becomes a fan of n − 2 triangles that share the first corner: a b c d
    // gives (a b c) and (a c d).
    for (std::size_t i = 2; i < corners_.size(); ++i) {
      idx.push_back(corners_[0]);
      idx.push_back(corners_[i - 1]);
      idx.push_back(corners_[i]);
    }
    return std::nullopt;
  }

  // Corners without texture: a direct table by position number.
  std::uint32_t plain_vertex(std::size_t pos) {
    // plain_ grows lazily to cover positions added since the last face, with new entries marked
    // EMPTY.
    if (plain_.size() < positions_.size()) plain_.resize(positions_.size(), TexturedCorners::EMPTY);
    std::uint32_t& slot = plain_[pos];
    if (slot != TexturedCorners::EMPTY) return slot;
    if (mesh_.vertices.size() >= MAX_VERTICES) return TexturedCorners::EMPTY;
    slot = static_cast<std::uint32_t>(mesh_.vertices.size());
    // Untextured vertices get uv (0, 0).
    add_vertex(pos, TexCoord{0, 0});
    return slot;
  }

  std::uint32_t textured_vertex(std::size_t pos, std::size_t tex) {
    std::size_t slot = 0;
    std::uint32_t v = textured_.find(pos, tex, slot);
    if (v != TexturedCorners::EMPTY) return v;
    // Past the vertex ceiling nothing is added, and EMPTY tells face to fail with its size error.
    if (mesh_.vertices.size() >= MAX_VERTICES) return TexturedCorners::EMPTY;
    v = static_cast<std::uint32_t>(mesh_.vertices.size());
    add_vertex(pos, tex_coords_[tex]);
    // The slot from find is still current, because add_vertex leaves textured_ untouched.
    textured_.insert(slot, v, pos, tex);
    return v;
  }

  void add_vertex(std::size_t pos, TexCoord uv) {
    MeshVertex& m = mesh_.vertices.emplace_back();
    const Position& p = positions_[pos];
    m.position[0] = p.x;
    m.position[1] = p.y;
    m.position[2] = p.z;
    m.uv[0] = uv.u;
    m.uv[1] = uv.v;
  }

  std::string_view text_;
  std::size_t line_ = 0;
  std::vector<Position> positions_;
  std::vector<TexCoord> tex_coords_;
  std::vector<std::uint32_t> plain_;
  TexturedCorners textured_;
  std::vector<std::uint16_t> corners_;
  ObjMesh mesh_;
};

}  // namespace

// Each call gets a fresh Reader, so no state carries over between models.
Result<ObjMesh> parse_obj_model(std::string_view text) { return Reader(text).run(); }

// Standalone forms of the reader's coordinate and index checks, using the caller's line number. An
// absent token reports the coordinate as missing.
Result<float> parse_obj_coordinate(std::optional<std::string_view> token, std::size_t line,
                                   std::string_view label) {
  if (!token) return coordinate_missing(line, label);
  float v = 0;
  if (!read_float(*token, v)) return coordinate_invalid(line, label);
  return v;
}

Result<std::size_t> parse_obj_index(std::string_view token, std::size_t count, std::size_t line,
                                    std::string_view label) {
  IntError why = IntError::None;
  std::size_t out = 0;
  switch (resolve_index(token, count, why, out)) {
    case IndexError::None:
      return out;
    case IndexError::Invalid:
      return index_invalid(line, label, why);
    case IndexError::OutOfRange:
      break;
  }
  return index_out_of_range(line, label);
}

}  // namespace qv

/*
 * Tests the OBJ text reader. parse_obj_model turns v, vt and f statements into a vertex list and a
 * 16-bit index list, and returns a result that holds either that model or an error text prefixed
 * with the input line where reading stopped. Each distinct pair of position and texture index
 * becomes one vertex, in order of first use, and a face with more than three corners becomes a fan
 * of triangles. parse_obj_coordinate and parse_obj_index, which read single tokens, are also
 * checked on their own; the line and label they are given appear in their error texts.
 */
#include "main/obj_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qv {
namespace {

// Maps a successful parse to the marker "<no error>", so that an unexpected success still shows up
// as a readable mismatch in EXPECT_EQ.
std::string error_of(std::string_view text) {
  auto r = parse_obj_model(text);
  return r.ok() ? "<no error>" : r.error();
}

// Three positions that form one triangle; most cases append faces that refer to them as 1 to 3, or
// -3 to -1.
const char* TRIANGLE = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

TEST(ObjReader, VertexTakesFirstThreeNumbersAndIsWhiteWithZeroNormal) {
  // The first v line carries six numbers but only the first three become the position, with 3e1
  // read as 30; the vt line has three numbers and uv takes the first two. Corners 1/1 and 2/1 use
  // texture 1, while corner 3 has none.
  auto r = parse_obj_model("v 1.5 -2 3e1 1 1 1\nv 4 5 6\nv 7 8 9\nvt 0.25 0.75 0.5\nf 1/1 2/1 3\n");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->vertices.size(), 3u);
  const MeshVertex& v0 = r->vertices[0];
  EXPECT_EQ(v0.position[0], 1.5f);
  EXPECT_EQ(v0.position[1], -2.0f);
  EXPECT_EQ(v0.position[2], 30.0f);
  EXPECT_EQ(v0.uv[0], 0.25f);
  EXPECT_EQ(v0.uv[1], 0.75f);
  // Colour comes out as 255 in all four channels and the normal as zeros, whatever the file holds.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v0.color[i], 255);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v0.normal[i], 0.0f);
  // A corner without texture index gets (0, 0).
  EXPECT_EQ(r->vertices[2].uv[0], 0.0f);
  EXPECT_EQ(r->vertices[2].uv[1], 0.0f);
  EXPECT_EQ(r->indices, (std::vector<std::uint16_t>{0, 1, 2}));
}

struct MeshCase {
  const char* name;
  std::string text;
  std::size_t vertices;
  std::vector<std::uint16_t> indices;
};

// Parameterised fixture; the lambda at the end of each instantiation turns the case's name field
// into the test name.
class ObjMeshCases : public ::testing::TestWithParam<MeshCase> {};

TEST_P(ObjMeshCases, GivesVerticesAndIndices) {
  const MeshCase& c = GetParam();
  auto r = parse_obj_model(c.text);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->vertices.size(), c.vertices);
  EXPECT_EQ(r->indices, c.indices);
}

// Cases that resolve to the same position and texture index share vertices: -3 -2 -1 over three
// positions gives 1 2 3 again, so indices repeat as 0,1,2. Normals never count, so 1//7 and 1 are
// one corner. The five-corner face fans around its first corner, giving (0,1,2) (0,2,3) (0,3,4).
// In first_use_order, "f 4 2 1" makes position 4 vertex 0, and the later "1 3 4" adds only
// position 3, as vertex 3. Upper-case V and F lines are skipped entirely.
INSTANTIATE_TEST_SUITE_P(
    Cases, ObjMeshCases,
    ::testing::Values(
        MeshCase{"empty", "", 0, {}}, MeshCase{"no_faces", "v 1 2 3\nvt 0 0\n# only data\n", 0, {}},
        MeshCase{"negative_equals_positive",
                 std::string(TRIANGLE) + "f 1 2 3\nf -3 -2 -1\n",
                 3,
                 {0, 1, 2, 0, 1, 2}},
        // A corner with a texture index never shares a vertex with one without.
        MeshCase{"texture_splits",
                 std::string(TRIANGLE) + "vt 0 0\nf 1 2 3\nf 1/1 2/1 3/1\n",
                 6,
                 {0, 1, 2, 3, 4, 5}},
        // The normal index does not take part in the key.
        MeshCase{"normal_ignored_in_key",
                 std::string(TRIANGLE) + "vt 0 0\nf 1/1/1 2/1/1 3/1/1\nf 1/1/9 2/1/9 3/1/9\n",
                 3,
                 {0, 1, 2, 0, 1, 2}},
        MeshCase{"p_slash_slash_n_same_as_p",
                 std::string(TRIANGLE) + "f 1//7 2//8 3//99\nf 1 2 3\n",
                 3,
                 {0, 1, 2, 0, 1, 2}},
        MeshCase{"p_slash_same_as_p",
                 std::string(TRIANGLE) + "f 1/ 2/ 3/\nf 1 2 3\n",
                 3,
                 {0, 1, 2, 0, 1, 2}},
        MeshCase{"fan_of_five",
                 "v 0 0 0\nv 1 0 0\nv 2 1 0\nv 1 2 0\nv 0 1 0\nf 1 2 3 4 5\n",
                 5,
                 {0, 1, 2, 0, 2, 3, 0, 3, 4}},
        // Vertices in order of first use, not of the "v" lines.
        MeshCase{"first_use_order",
                 std::string(TRIANGLE) + "v 1 1 0\nf 4 2 1\nf 1 3 4\n",
                 4,
                 {0, 1, 2, 2, 3, 0}},
        MeshCase{"negative_counts_from_lines_read_so_far",
                 "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -1 -2 -3\nv 5 5 5\nf -1 -2 -3\n",
                 4,
                 {0, 1, 2, 3, 0, 1}},
        MeshCase{"upper_case_statements_ignored",
                 std::string(TRIANGLE) + "V 9 9 9\nF 1 2 3 4\nf 1 2 3\nf -3 -2 -1\n",
                 3,
                 {0, 1, 2, 0, 1, 2}},
        MeshCase{"unicode_white_space",
                 "v\xC2\xA0"
                 "0\xE2\x80\x83"
                 "0\xE3\x80\x80"
                 "0\nv\t1 0\x0B"
                 "0\nv 0 1 0\xE2\x80\xA8\nf\xE1\x9A\x80 1 \xC2\x85"
                 "2 3  \n",
                 3,
                 {0, 1, 2}},
        // A lone CR is white space, not a line break: the second "v" is extra
        // tokens of the first line.
        MeshCase{
            "lone_cr_is_no_break", "v 0 0 0\rv 1 1 1\nv 1 0 0\nv 0 1 0\r\nf 1 2 3\r", 3, {0, 1, 2}},
        MeshCase{"kit_form_corner_reuse",
                 "# kit\r\nmtllib a.mtl\r\ng a\r\ng a\r\nv 0 0 0 1 1 1\r\nv 1 0 0 1 1 1\r\n"
                 "v 1 1 0 1 1 1\r\nv 0 1 0 1 1 1\nvn 0 0 1\r\nvt 0.1 0.2\r\nusemtl colormap\r\n"
                 "f 1/1/1 2/1/1 3/1/1\r\nf 1/1/1 3/1/1 4/1/1\r\n",
                 4,
                 {0, 1, 2, 0, 2, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

// The CRLF copy replaces each LF with CR LF, and both copies must give the same indices and
// positions.
TEST(ObjReader, CrLfGivesSameMeshAndLineNumbersAsLf) {
  std::string lf = "# c\n\nv 0 0 0\nv 1 0 0\nvt 0.5 0.5\nv 0 1 0\nf 1/1 2/1 3/1 -1\n";
  std::string crlf;
  // Only LF is expanded; no CR exists in lf beforehand, so every line of crlf ends in exactly one
  // CR LF.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto a = parse_obj_model(lf);
  auto b = parse_obj_model(crlf);
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_EQ(a->vertices.size(), b->vertices.size());
  EXPECT_EQ(a->indices, b->indices);
  for (std::size_t i = 0; i < a->vertices.size(); ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(a->vertices[i].position[k], b->vertices[i].position[k]);
  EXPECT_EQ(error_of(lf + "\nf 1 9 2\n"), "baris 9: indeks posisi di luar jangkauan");
  EXPECT_EQ(error_of(crlf + "\r\nf 1 9 2\r\n"), "baris 9: indeks posisi di luar jangkauan");
}

struct ErrorCase {
  const char* name;
  std::string text;
  std::string error;
};

class ObjErrorCases : public ::testing::TestWithParam<ErrorCase> {};

// Only the first error is reported, with the line it occurred on.
TEST_P(ObjErrorCases, ReportsFirstErrorWithLine) {
  EXPECT_EQ(error_of(GetParam().text), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ObjErrorCases,
    ::testing::Values(
        // Line numbers count empty lines, comments and ignored statements.
        ErrorCase{"coordinate_missing_line_7", "# a\n\ng x\no y\nvn 0 0 1\n\nv 1 2\n",
                  "baris 7: koordinat z tidak lengkap"},
        ErrorCase{"coordinate_missing_x", "v\n", "baris 1: koordinat x tidak lengkap"},
        ErrorCase{"first_coordinate_error_wins", "v 1 a\n",
                  "baris 1: koordinat y tidak valid: invalid float literal"},
        ErrorCase{"vt_word_line_3", "v 0 0 0\n\nvt 0.5 abc\n",
                  "baris 3: koordinat v tidak valid: invalid float literal"},
        ErrorCase{"vt_missing_v", "vt 0.5\n", "baris 1: koordinat v tidak lengkap"},
        ErrorCase{"corner_past_end", std::string(TRIANGLE) + "f 1 2 4\n",
                  "baris 4: indeks posisi di luar jangkauan"},
        ErrorCase{"corner_zero", std::string(TRIANGLE) + "f 0 1 2\n",
                  "baris 4: indeks posisi di luar jangkauan"},
        ErrorCase{"corner_negative_past_start", std::string(TRIANGLE) + "f -4 1 2\n",
                  "baris 4: indeks posisi di luar jangkauan"},
        ErrorCase{"face_before_its_vertex", "v 0 0 0\nv 1 0 0\nf 1 2 3\nv 0 1 0\n",
                  "baris 3: indeks posisi di luar jangkauan"},
        ErrorCase{"corner_starts_with_slash", std::string(TRIANGLE) + "f /1 2 3\n",
                  "baris 4: indeks posisi tidak valid: cannot parse integer from empty string"},
        ErrorCase{"corner_invalid_digit", std::string(TRIANGLE) + "f 1 2x 3\n",
                  "baris 4: indeks posisi tidak valid: invalid digit found in string"},
        ErrorCase{"corner_sign_alone", std::string(TRIANGLE) + "f 1 - 3\n",
                  "baris 4: indeks posisi tidak valid: invalid digit found in string"},
        ErrorCase{"corner_too_large", std::string(TRIANGLE) + "f 1 2 9223372036854775808\n",
                  "baris 4: indeks posisi tidak valid: number too large to fit in target type"},
        ErrorCase{"corner_too_small", std::string(TRIANGLE) + "f 1 2 -9223372036854775809\n",
                  "baris 4: indeks posisi tidak valid: number too small to fit in target type"},
        ErrorCase{"texture_before_any_vt", std::string(TRIANGLE) + "f 1/1 2/1 3/1\n",
                  "baris 4: indeks tekstur di luar jangkauan"},
        ErrorCase{"texture_invalid", std::string(TRIANGLE) + "vt 0 0\nf 1/1 2/q 3/1\n",
                  "baris 5: indeks tekstur tidak valid: invalid digit found in string"},
        ErrorCase{"two_corners", std::string(TRIANGLE) + "f 1 2\n",
                  "baris 4: sisi model kurang dari 3 titik"},
        ErrorCase{"no_corners", std::string(TRIANGLE) + "f\n",
                  "baris 4: sisi model kurang dari 3 titik"},
        // Corner errors come before the corner count.
        ErrorCase{"bad_corner_in_short_face", std::string(TRIANGLE) + "f 1 7\n",
                  "baris 4: indeks posisi di luar jangkauan"},
        ErrorCase{"only_first_error", std::string(TRIANGLE) + "f 1 2\nv 1\n",
                  "baris 4: sisi model kurang dari 3 titik"}),
    [](const auto& info) { return std::string(info.param.name); });

// Faces over `distinct` different corners, each triangle using new ones, and
// a last face that reuses corner 1 and 2 with `last` as its new corner.
std::string many_corners(bool textured, std::size_t distinct) {
  // Textured text has one position and `distinct` vt lines with corners "1/n"; otherwise it has
  // `distinct` positions and plain corners "n", so either way each n is a new vertex key.
  std::string text;
  if (textured) {
    text += "v 0 0 0\n";
    for (std::size_t i = 0; i < distinct; ++i) text += "vt 0 0\n";
  } else {
    for (std::size_t i = 0; i < distinct; ++i) text += "v 0 0 0\n";
  }
  auto corner = [&](std::size_t n) {
    return textured ? "1/" + std::to_string(n) : std::to_string(n);
  };
  std::size_t n = 1;
  // Emits whole triangles of three new corners while at least three remain; with distinct = 65536
  // this covers 1 to 65535 and stops with n = 65536.
  for (; n + 2 <= distinct; n += 3)
    text += "f " + corner(n) + " " + corner(n + 1) + " " + corner(n + 2) + "\n";
  // The remaining zero to two corners each get a face reusing corners 1 and 2: for 65536 that is
  // one face using 65536, and for 65537 two faces, the last of which creates vertex 65537.
  for (; n <= distinct; ++n) text += "f " + corner(1) + " " + corner(2) + " " + corner(n) + "\n";
  return text;
}

TEST(ObjReader, SixtyFiveThousandFiveHundredThirtySixVerticesIsTheLimit) {
  for (bool textured : {false, true}) {
    SCOPED_TRACE(textured ? "p/t corners" : "p corners");
    // Exactly 65536 distinct keys, so the last new vertex gets index 65535, the largest value a
    // uint16 holds.
    std::string fits = many_corners(textured, 65536);
    auto r = parse_obj_model(fits);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->vertices.size(), 65536u);
    EXPECT_EQ(r->indices.back(), 65535);

    // One more line of data and a face using it: fails on the face's line.
    std::string over = many_corners(textured, 65537);
    // Every line ends in a newline and the overflowing face is the last line, so the newline count
    // is that face's line number.
    std::size_t lines = static_cast<std::size_t>(std::count(over.begin(), over.end(), '\n'));
    EXPECT_EQ(error_of(over), "baris " + std::to_string(lines) + ": model terlalu besar");
    // Reusing corners past the limit stays fine.
    auto reused = parse_obj_model(fits + (textured ? "f 1/1 1/2 1/3\n" : "f 1 2 3\n"));
    EXPECT_TRUE(reused.ok()) << reused.error();
  }
}

// Out-of-range magnitudes saturate rather than fail: 1e50 gives infinity and 1e-50 gives zero,
// while 1e-40 keeps its subnormal float value.
TEST(ObjCoordinate, ReadsDecimalLiteralsAndSpecialWords) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* token;
    float value;
  };
  for (const Case& c :
       {Case{"1.5", 1.5f}, Case{"+2", 2.0f}, Case{"-0.5e1", -5.0f}, Case{"1.", 1.0f},
        Case{".25", 0.25f}, Case{"7E-1", 0.7f}, Case{"0.1", 0.1f}, Case{"1e50", inf},
        Case{"-1e50", -inf}, Case{"1e-50", 0.0f}, Case{"inf", inf}, Case{"-Infinity", -inf},
        Case{"+INF", inf}, Case{"3.4028235e38", 3.4028235e38f}}) {
    // The line number and the axis label are used only in error texts.
    auto r = parse_obj_coordinate(c.token, 1, "x");
    ASSERT_TRUE(r.ok()) << c.token << ": " << r.error();
    EXPECT_EQ(*r, c.value) << c.token;
  }
  // NaN is accepted, but it never compares equal, so it is checked with isnan instead of
  // EXPECT_EQ.
  auto n = parse_obj_coordinate("NaN", 1, "x");
  ASSERT_TRUE(n.ok());
  EXPECT_TRUE(std::isnan(*n));
  auto sub = parse_obj_coordinate("1e-40", 1, "x");
  ASSERT_TRUE(sub.ok());
  EXPECT_EQ(*sub, 1e-40f);
}

TEST(ObjCoordinate, RefusesOtherTokens) {
  for (const char* token : {"", "+", "-", ".", "e5", "1e", "1e+", "0x10", "nan(1)", "1,5", "--1",
                            "+-1", "infinit", "infinityy", "1.2.3", "1f", "inf1"}) {
    auto r = parse_obj_coordinate(token, 12, "u");
    ASSERT_FALSE(r.ok()) << token;
    EXPECT_EQ(r.error(), "baris 12: koordinat u tidak valid: invalid float literal") << token;
  }
  // An absent token (nullopt) is reported as incomplete rather than invalid.
  auto missing = parse_obj_coordinate(std::nullopt, 5, "v");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "baris 5: koordinat v tidak lengkap");
}

// A positive index n maps to n - 1, and a negative one counts back from count, so -1 with count 3
// gives 2. Zero, anything beyond count and any index with count 0 are out of range, as are the
// extreme 64-bit values. Numbers outside 64 bits, a lone sign, a fraction or a leading space give
// parse errors.
TEST(ObjIndex, ResolvesAndReportsEachCase) {
  struct Case {
    const char* token;
    std::size_t count;
    const char* expected;  // the index as text, or the error
  };
  for (const Case& c : {
           Case{"1", 3, "0"},
           Case{"3", 3, "2"},
           Case{"+2", 3, "1"},
           Case{"-1", 3, "2"},
           Case{"-3", 3, "0"},
           Case{"-4", 3, "baris 2: indeks tekstur di luar jangkauan"},
           Case{"4", 3, "baris 2: indeks tekstur di luar jangkauan"},
           Case{"0", 3, "baris 2: indeks tekstur di luar jangkauan"},
           Case{"1", 0, "baris 2: indeks tekstur di luar jangkauan"},
           Case{"-9223372036854775808", 3, "baris 2: indeks tekstur di luar jangkauan"},
           Case{"9223372036854775807", 3, "baris 2: indeks tekstur di luar jangkauan"},
           Case{"", 3,
                "baris 2: indeks tekstur tidak valid: cannot parse integer from empty string"},
           Case{"+", 3, "baris 2: indeks tekstur tidak valid: invalid digit found in string"},
           Case{"1.0", 3, "baris 2: indeks tekstur tidak valid: invalid digit found in string"},
           Case{" 1", 3, "baris 2: indeks tekstur tidak valid: invalid digit found in string"},
           Case{"99999999999999999999", 3,
                "baris 2: indeks tekstur tidak valid: number too large to fit in target type"},
           Case{"-99999999999999999999", 3,
                "baris 2: indeks tekstur tidak valid: number too small to fit in target type"},
       }) {
    auto r = parse_obj_index(c.token, c.count, 2, "tekstur");
    // Success and failure are compared as one string: the resolved zero-based index as text, or
    // the error message.
    EXPECT_EQ(r.ok() ? std::to_string(*r) : r.error(), c.expected) << '"' << c.token << '"';
  }
}

}  // namespace
}  // namespace qv

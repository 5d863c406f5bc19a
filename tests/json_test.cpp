/*
 * Tests the JSON layer through its free functions. json_write_compact renders values built with
 * json_number, json_string, JsonValue::array, json_object_new and json_object_insert. json_parse
 * returns either a value or an error string. Table-driven cases compare exact compact text or
 * exact error messages, so each expected string fixes one formatting or error-reporting rule.
 * Parse results are checked by writing them back out, and the round-trip test requires parse,
 * write and parse again to give an equal value and identical text.
 */
#include "platform/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qv {
namespace {

// One write case: a label shown on failure, the value to write, and the exact compact text it must
// produce.
struct WriteCase {
  const char* what;
  JsonValue value;
  const char* text;
};

// Floats always carry a fraction or an exponent, so they stay distinct from integers: 100.0 keeps
// its .0 while the integer 34 prints bare. Plain notation covers magnitudes from 1e-5 up to
// 9999999999999998. From 1e16 up, and from 1e-7 down, the shortest digits switch to exponent form,
// written as 1e+16 or 1e-7. NaN and both infinities have no JSON form and come out as null.
TEST(JsonWriteCompact, WritesTheWireForm) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<WriteCase> cases = {
      {"float widened exactly", json_number(static_cast<double>(1.7f)), "1.7000000476837158"},
      {"short float", json_number(1.5), "1.5"},
      {"zero", json_number(0.0), "0.0"},
      {"negative zero", json_number(-0.0), "-0.0"},
      {"whole float keeps .0", json_number(100.0), "100.0"},
      {"largest plain", json_number(9999999999999998.0), "9999999999999998.0"},
      {"1e16 goes exponent", json_number(1e16), "1e+16"},
      {"big exponent", json_number(-1.5e300), "-1.5e+300"},
      {"smallest plain", json_number(1e-5), "0.00001"},
      {"small plain", json_number(0.000123), "0.000123"},
      {"1e-7 goes exponent", json_number(1e-7), "1e-7"},
      {"denormal", json_number(5e-324), "5e-324"},
      {"NaN", json_number(std::nan("")), "null"},
      {"infinity", json_number(inf), "null"},
      {"minus infinity", json_number(-inf), "null"},
      {"unsigned", json_number(34u), "34"},
      {"negative", json_number(-5), "-5"},
      {"u64 max", json_number(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {"i64 min", json_number(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {"literals", JsonValue::array({nullptr, true, false}), "[null,true,false]"},
      {"escapes", json_string("q\" b\\ \b\t\n\f\r \x01\x1f / \x7f \xc3\xa9"),
       R"("q\" b\\ \b\t\n\f\r \u0001\u001f / )"
       "\x7f \xc3\xa9\""},
      {"empty containers", JsonValue::array({json_object_new(), JsonValue::array()}), "[{},[]]"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_write_compact(c.value), c.text) << c.what;
}

// Keys are ordered by raw byte value at every level, not by insertion order. The empty key comes
// first, and B (0x42) sorts before a (0x61). The object nested inside the array is sorted too.
// Inserting an existing key replaces its value, so a appears once, with 5.
TEST(JsonWriteCompact, SortsKeysByByteAtEveryLevel) {
  JsonValue inner = json_object_new();
  json_object_insert(inner, "z", json_number(1));
  json_object_insert(inner, "A", json_number(2));
  JsonValue outer = json_object_new();
  json_object_insert(outer, "\xc3\xa9", json_number(1));  // above every ASCII key
  json_object_insert(outer, "b", JsonValue::array({inner}));
  json_object_insert(outer, "a", json_number(2));
  json_object_insert(outer, "B", json_number(3));
  json_object_insert(outer, "", json_number(4));
  json_object_insert(outer, "a", json_number(5));  // replaces
  EXPECT_EQ(json_write_compact(outer),
            "{\"\":4,\"B\":3,\"a\":5,\"b\":[{\"A\":2,\"z\":1}],\"\xc3\xa9\":1}");
}

struct ParseCase {
  std::string input;
  std::string result;  // compact text, or the error text
};

// Only space, tab, CR and LF count as whitespace; a leading form feed or a trailing non-ASCII byte
// is rejected. Positions are a line and a 1-based column of the offending character. At EOF the
// column is the count of characters consumed, so it is 0 for empty input. Duplicate keys keep the
// last value. An integer past 64 bits becomes a double, as -9223372036854775809 gives
// -9.223372036854776e+18. Underflow to zero is accepted, but overflow to infinity is an error.
TEST(JsonParse, AcceptsOneValueWithJsonWhiteSpace) {
  const std::vector<ParseCase> cases = {
      {" \t\r\n{\"b\" : [ 1 , 2 ] , \"a\" : null } \n", R"({"a":null,"b":[1,2]})"},
      {"\"\\u00e9\\ud83d\\ude00\\/\\n\"", "\"\xc3\xa9\xf0\x9f\x98\x80/\\n\""},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {"-0", "-0.0"},
      {"1E2", "100.0"},
      {"123456789012345678901", "1.2345678901234568e+20"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      {"1e-400", "0.0"},
      {"1 x", "trailing characters at line 1 column 3"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"\f1", "expected value at line 1 column 1"},
      {"1\xc2\xa0", "trailing characters at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,2,]", "trailing comma at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1\n,}", "trailing comma at line 2 column 2"},
      {"[01]", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul1", "expected ident at line 1 column 4"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
  };
  for (const auto& c : cases) {
    const auto r = json_parse(c.input);
    // A successful parse is compared as compact text, so one string column covers both outcomes.
    EXPECT_EQ(r ? json_write_compact(*r) : r.error(), c.result) << c.input;
  }
}

// nested(d) wraps a 0 in d levels: even levels open {"k": and odd levels open [, and they close in
// reverse order. Output is compact and each object has one key, so 127 levels must write back byte
// for byte. 128 levels must fail with the recursion-limit prefix; the exact column is not pinned.
TEST(JsonParse, NestsAtMost127Deep) {
  const auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += i % 2 ? "[" : "{\"k\":";
    s += "0";
    for (int i = depth - 1; i >= 0; --i) s += i % 2 ? "]" : "}";
    return s;
  };
  const auto ok = json_parse(nested(127));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(json_write_compact(*ok), nested(127));

  const auto deeper = json_parse(nested(128));
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error().rfind("recursion limit exceeded at line 1 column ", 0), 0u)
      << deeper.error();
  // Far deeper input is refused the same way, without running out of stack.
  EXPECT_FALSE(json_parse(std::string(1'000'000, '[')));
}

// A number with no fraction or exponent stays an integer. json_as_u64 accepts only a non-negative
// integer, refusing 34.0, 3e1 and -5. json_as_f64 takes integers and floats but not strings, and
// json_as_str takes only strings. Each accessor gives nullopt for the wrong kind. json_object_get
// gives nullptr for a missing key and when asked of a non-object.
TEST(JsonParse, KeepsIntegerAndFloatApart) {
  const auto v = json_parse(R"({"u":34,"f":34.0,"n":-5,"e":3e1,"s":"3"})");
  ASSERT_TRUE(v) << v.error();
  // get dereferences the lookup unchecked, so it is used only with keys present in the input.
  const auto get = [&](const char* k) { return *json_object_get(*v, k); };
  EXPECT_EQ(json_as_u64(get("u")), 34u);
  EXPECT_EQ(json_as_u64(get("f")), std::nullopt);
  EXPECT_EQ(json_as_u64(get("n")), std::nullopt);
  EXPECT_EQ(json_as_u64(get("e")), std::nullopt);
  EXPECT_EQ(json_as_f64(get("f")), 34.0);
  EXPECT_EQ(json_as_f64(get("n")), -5.0);
  EXPECT_EQ(json_as_f64(get("s")), std::nullopt);
  EXPECT_EQ(json_as_str(get("s")), "3");
  EXPECT_EQ(json_as_str(get("u")), std::nullopt);
  EXPECT_EQ(json_object_get(*v, "missing"), nullptr);
  EXPECT_EQ(json_object_get(get("u"), "u"), nullptr);
}

// The inputs sit at the writer's edges: a widened float, negative zero, extreme exponents, the u64
// maximum, a negative integer and embedded control characters. The last check requires that
// writing the reparsed value reproduces the same text, so one pass already reaches a fixed point.
TEST(JsonParse, WrittenTextReadsBackToTheSameValue) {
  const char* inputs[] = {
      R"({"z":[1.7000000476837158,-0.0,1e+300,5e-324,0.1,18446744073709551615,-1],"a":"\u0000\u007f"})",
      R"([0.30000000000000004,123456.789,1e-5,9007199254740993,{"":{}}])",
  };
  for (const char* in : inputs) {
    const auto first = json_parse(in);
    ASSERT_TRUE(first) << first.error();
    const std::string text = json_write_compact(*first);
    const auto second = json_parse(text);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, *first) << text;
    EXPECT_EQ(json_write_compact(*second), text);
  }
}

}  // namespace
}  // namespace qv

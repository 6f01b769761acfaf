// Literal values read from source text.
#include <gtest/gtest.h>

#include "base/opt.h"
#include <string>

#include "tokens/literal.h"

namespace kestrin {
namespace {

TEST(LiteralString, DecodesEveryEscape) {
  struct Case {
    const char* text;
    // Not a `const char*`, because the second case holds a NUL in the middle; its explicit length
    // of 7 keeps the two bytes after it.
    std::string value;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("\n\r\t\\\0\'\"")", std::string("\n\r\t\\\0'\"", 7)},
      {R"("\x41\x7f")", "A\x7f"},
      {R"("\u{41}\u{e9}\u{1F600}\u{10_FFFF}")", "A\xC3\xA9\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {"\"a\\\n    \t b\"", "ab"},          // continuation skips whitespace
      {"\"a\\\n\n  b\"", "ab"},
      {"\"line\nbreak\"", "line\nbreak"},
      {"\"\xC3\xA9\"", "\xC3\xA9"},
      {R"(r"a\n")", "a\\n"},                  // raw: no escapes
      {R"(r#"say "hi""#)", "say \"hi\""},
      {R"(r##"a"#b"##)", "a\"#b"},
      {R"("")", ""},
  };
  for (const Case& c : cases) {
    // Wrapping the expected value keeps a present but empty string, as for `""`, distinct from
    // `none`.
    EXPECT_EQ(string_literal_value(c.text), Opt<std::string>(c.value))
        << c.text;
  }
}

TEST(LiteralString, RejectsMalformedAndOtherKinds) {
  const char* cases[] = {
      R"("\q")",        R"("\x80")",      R"("\x4")",     R"("\u{}")",
      R"("\u{D800}")",  R"("\u{110000}")", R"("\u{1234567}")", R"("\u41")",
      R"("\u{_1}")",    R"("\u{41")",     "\"a\rb\"",     R"("a"b")",
      R"("abc)",        R"("x"suffix)",   R"(b"x")",      R"(br"x")",
      R"(c"x")",        R"('a')",         "1",            "ident",
      R"(r#"x")",       R"(r"x"#)",       "",             R"(")",
  };
  for (const char* c : cases) {
    EXPECT_EQ(string_literal_value(c), none) << c;
  }
}

// A suffix is split off only where its letters cannot be digits: `u` ends the hex digits in
// `0xffu64`, giving 255.
TEST(LiteralInteger, ValuesInEveryBase) {
  struct Case {
    const char* text;
    uint64_t value;
  };
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"1_000_000", 1000000},
      {"0x_ff", 255},
      {"0xDEAD_beef", 0xDEADBEEF},
      {"0o17", 15},
      {"0b1010_1010", 170},
      {"3u8", 3},
      {"7_usize", 7},
      {"0x1f32", 0x1f32},  // hex digits, not a float suffix
      {"0xffu64", 255},
      {"18446744073709551615", UINT64_MAX},
      {"0xffff_ffff_ffff_ffff", UINT64_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(integer_literal_value(c.text), Opt<uint64_t>(c.value)) << c.text;
  }
}

// The first two cases are both 2^64, one past `UINT64_MAX`, and must give `none` instead of
// wrapping to 0.
TEST(LiteralInteger, NothingForOverflowAndNonIntegers) {
  const char* cases[] = {
      "18446744073709551616", "0x1_0000_0000_0000_0000", "99999999999999999999999",
      "0b102", "0o8", "0x", "0b_", "1.0", "1e3", "1f32", "1foo", "-1",
      "\"1\"", "'1'", "", "_1", "1u7",
  };
  for (const char* c : cases) {
    EXPECT_EQ(integer_literal_value(c), none) << c;
  }
}

// A null result means no error; messages are compared by content, so their wording is fixed here.
TEST(LiteralErrors, QuotedLiteralRules) {
  EXPECT_EQ(quoted_literal_error(R"('a')"), nullptr);
  EXPECT_EQ(quoted_literal_error(R"(b'\xff')"), nullptr);  // any byte in b''
  EXPECT_EQ(quoted_literal_error(R"(c"\xff\u{e9}")"), nullptr);
  EXPECT_EQ(quoted_literal_error(R"(br"\q")"), nullptr);
  EXPECT_EQ(quoted_literal_error("1u8"), nullptr);  // not a quoted literal
  EXPECT_STREQ(quoted_literal_error("'\t'"), "character constant must be escaped");
  // A backslash before a real newline continues a string but is an error in a character literal.
  EXPECT_STREQ(quoted_literal_error("'\\\n'"), "unknown character escape");
  EXPECT_STREQ(quoted_literal_error(R"('\x80')"), "out of range hex escape");
  EXPECT_STREQ(quoted_literal_error(R"(c"a\x00")"),
               "null characters in C string literals are not supported");
  // Raw form turns off escapes, so `\q` passes above, but the ASCII rule still holds.
  EXPECT_STREQ(quoted_literal_error("br\"\xC3\xA9\""),
               "non-ASCII character in byte string literal");
}

}  // namespace
}  // namespace kestrin

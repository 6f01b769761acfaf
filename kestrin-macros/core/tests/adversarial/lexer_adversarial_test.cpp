// The lexer on hostile text: every unterminated literal and comment,
// invalid UTF-8, deep nesting and very long tokens. Each input lexes to
// well-formed tokens or fails with one error that points into the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "adversarial.h"

namespace kestrin::adversarial {
namespace {

constexpr size_t kMiB = 1 << 20;

// An error, with a message, at a position inside the text (or at its end).
void expect_lex_error(const std::string& text, const std::string& label) {
  SpanTable spans;
  LexResult r = lex(text, spans);
  ASSERT_TRUE(r.error.has_value()) << label << ": lexed without an error";
  EXPECT_FALSE(r.error->message.empty()) << label;
  size_t lines = 1 + std::count(text.begin(), text.end(), '\n');
  EXPECT_GE(r.error->pos.line, 1u) << label;
  EXPECT_LE(r.error->pos.line, lines) << label;
}

TEST(LexerAdversarial, UnterminatedLiteralsAndCommentsFail) {
  const std::vector<std::string> cases = {
      // Strings of every prefix, with and without content, escape at the end.
      "\"", "\"abc", "\"abc\\\"", "\"\\", "x = \"a\nb",
      "b\"", "b\"abc", "b\"\\", "c\"", "c\"abc",
      // Raw strings: no quote, too few closing hashes, more hashes than quotes.
      "r\"", "r\"abc", "r#\"abc\"", "r##\"abc\"#", "r#\"", "r#",
      "br\"abc", "br#\"abc\"", "br#", "cr\"abc", "cr#\"abc\"",
      // Characters and bytes.
      "'", "'\\", "'\\'", "'\\n", "'\\u{41}", "'\\u{41", "b'", "b'a", "b'\\",
      "b'\\'", "x '",
      // Block comments, plain, nested, doc, inner doc.
      "/*", "/* abc", "/*/", "/* /* */", "a /* /* */ b", "/**", "/** doc",
      "/*! doc", "/*!", "fn f() {} /*",
  };
  for (const std::string& text : cases) expect_lex_error(text, "`" + text + "`");
}

TEST(LexerAdversarial, InvalidUtf8Fails) {
  const std::vector<std::string> cases = {
      "\xff", "fn \xff()", "a\x80", "\"\xff\"", "'\xff'", "// \xfe\n",
      "/* \xc3 */", "/// \xff\n",
      "\xc0\x80",          // overlong NUL
      "\xe0\x80\xaf",      // overlong '/'
      "\xe2\x82",          // truncated at the end
      "a\xe2\x82 b",       // truncated in the middle
      "\xed\xa0\x80",      // a UTF-16 surrogate
      "\xf4\x90\x80\x80",  // beyond U+10FFFF
      "\xf8\x88\x80\x80\x80",
  };
  for (const std::string& text : cases) {
    std::string shown;
    for (unsigned char c : text) {
      char hex[8];
      std::snprintf(hex, sizeof hex, c < 0x80 ? "%c" : "\\x%02x", c);
      shown += hex;
    }
    expect_lex_error(text, shown);
  }
}

TEST(LexerAdversarial, ValidMultibyteTextLexes) {
  // The UTF-8 checks refuse only what is invalid: the largest code point,
  // a 4-byte identifier character and a BOM-like character in a string.
  SpanTable spans;
  TokenBuffer t = lex_ok("let ä = \"\xf4\x8f\xbf\xbf\xef\xbb\xbf\"; // \xf0\x9f\xa6\x80", spans);
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t.text(1), "\xc3\xa4");
}

TEST(LexerAdversarial, DeepNestingLexesIteratively) {
  const size_t n = 100000;
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {nest("(", "x", ")", n), true},
      {nest("{[(", "", ")]}", n / 3), true},
      {repeat("(", n), false},             // never closed
      {nest("(", "x", "]", n), false},     // closed by the wrong delimiter
      {repeat(")", n), false},             // closed, never opened
      {nest("(", "", ")", n) + ")", false},
  };
  for (const Case& c : cases) {
    SpanTable spans;
    LexResult r = lex(c.text, spans);
    ASSERT_EQ(!r.error.has_value(), c.ok) << c.text.substr(0, 10) << "...";
    if (!c.ok) continue;
    EXPECT_EQ(checks::malformation(r.tokens, spans.size()), "");
    EXPECT_EQ(r.tokens[0].match, r.tokens.size() - 1);
  }
}

TEST(LexerAdversarial, DeeplyNestedBlockComments) {
  const size_t n = 100000;
  SpanTable spans;
  EXPECT_EQ(lex_ok(nest("/*", " x ", "*/", n) + " y", spans).size(), 1u);
  expect_lex_error(repeat("/*", n) + repeat("*/", n - 1), "one `*/` short");
}

TEST(LexerAdversarial, MegabyteTokens) {
  const std::string big(kMiB, 'a');
  struct Case {
    std::string text;
    size_t tokens;        // tokens lexed
    uint32_t literal_at;  // the token holding the big text
    size_t min_len;
  } cases[] = {
      {big, 1, 0, kMiB},                                    // identifier
      {"r#" + big, 1, 0, kMiB},                             // raw identifier
      {"\"" + big + "\"", 1, 0, kMiB + 2},                  // string
      {"\"" + repeat("\\n", kMiB / 2) + "\"", 1, 0, kMiB},  // escapes
      {"r###\"" + repeat("\"#", kMiB / 2) + "\"###", 1, 0, kMiB},
      {"b\"" + big + "\"", 1, 0, kMiB},
      {"1" + repeat("0", kMiB) + "u128", 1, 0, kMiB},       // integer digits
      {"1." + repeat("5", kMiB), 1, 0, kMiB},               // float digits
      {"// " + big + "\nx", 1, 0, 1},                       // line comment
      {"/* " + big + " */x", 1, 0, 1},                      // block comment
      {"/// " + big + "\nfn", 7, 4, kMiB},                  // doc comment
  };
  for (const Case& c : cases) {
    SpanTable spans;
    TokenBuffer t = lex_ok(c.text, spans);
    ASSERT_EQ(t.size(), c.tokens) << c.text.substr(0, 12);
    EXPECT_GE(t.text(c.literal_at).size(), c.min_len) << c.text.substr(0, 12);
    EXPECT_EQ(checks::malformation(t, spans.size()), "");
  }
}

TEST(LexerAdversarial, MillionTokens) {
  SpanTable spans;
  TokenBuffer idents = lex_ok(repeat("a ", 1000000), spans);
  EXPECT_EQ(idents.size(), 1000000u);
  // A million joint punctuation characters: all joint but the last.
  TokenBuffer puncts = lex_ok(repeat("+", 1000000), spans);
  ASSERT_EQ(puncts.size(), 1000000u);
  EXPECT_EQ(puncts[0].spacing, Spacing::Joint);
  EXPECT_EQ(puncts[999999].spacing, Spacing::Alone);
  EXPECT_EQ(checks::malformation(puncts, spans.size()), "");
}

TEST(LexerAdversarial, RawStringHashLimit) {
  // The compiler delimits raw strings with at most 255 `#`.
  SpanTable spans;
  std::string h255(255, '#'), h256(256, '#');
  EXPECT_EQ(lex_ok("r" + h255 + "\"x\"" + h255, spans).size(), 1u);
  expect_lex_error("r" + h256 + "\"x\"" + h256, "256 hashes");
}

}  // namespace
}  // namespace kestrin::adversarial

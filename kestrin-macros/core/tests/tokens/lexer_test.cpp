// The lexer against the compiler's proc-macro tokenization: token forms,
// spacing, doc comments, positions and errors. tests/lexcheck/run.sh
// compares it with the compiler itself over real crate sources.
#include <gtest/gtest.h>

#include <string>

#include "lex_fixture.h"
#include "tokens/lexer.h"

namespace kestrin::testing {
namespace {

// Runs source snippets through the lexer and compares the result with expected text. Most tests
// are tables given to `expect_cases`, which uses `lexed` to flatten the outcome into one string,
// either the tokens or an error with its position, so a table can mix both. The span and limit
// tests call `lex` directly, because that string carries no token positions or group matches. They
// resolve a token's span through the same `SpanTable` that was passed to `lex`.
struct LexCase {
  const char* source;
  const char* tokens;
};

void expect_cases(std::initializer_list<LexCase> cases) {
  for (const LexCase& c : cases) {
    // A failure is reported at this line and not at the table row, so the source is printed to
    // identify the case.
    EXPECT_EQ(lexed(c.source), c.tokens) << "source: " << c.source;
  }
}

// `lexed` writes `r#` from the token's `raw` flag and then appends its text, so these rows also
// require the stored text of a raw identifier to leave out the prefix.
TEST(LexTokens, Identifiers) {
  expect_cases({
      {"foo _ _x r#fn r#match", "foo _ _x r#fn r#match"},
      {"\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
      {"r#\xC3\xA9", "r#\xC3\xA9"},
      {"r#x\"y\"", "r#x \"y\""},  // no prefix check after a raw identifier
      {"self::crate", "self :~ : crate"},
  });
}

// A punct is joint iff the next token, with nothing between, is punct.
TEST(LexTokens, PunctSpacing) {
  expect_cases({
      {"a::b", "a :~ : b"},
      {"+= + =", "+~ = + ="},
      {"x=>{}", "x =~ > { }"},
      {"..=", ".~ .~ ="},
      {"+/**/+ +//c\n+", "+ + + +"},
      {"+/x", "+~ / x"},
      {"&'a", "& '~ a"},       // a lifetime is not punct
      {"-1 !(x)", "- 1 ! ( x )"},
      {"{x;}", "{ x ; }"},
      {"#![a]", "#~ ! [ a ]"},
      {"$x?", "$ x ?"},
  });
}

// A lifetime is two tokens, a joint `'` and an identifier, and the identifier may itself be raw.
TEST(LexTokens, Lifetimes) {
  expect_cases({
      {"'a 'static '_", "'~ a '~ static '~ _"},
      {"'r#a", "'~ r#a"},
      {"<'a>", "< '~ a >"},
  });
}

TEST(LexTokens, Numbers) {
  // These rows fix where a number ends. A dot belongs to it in `1.` and `1.5`, but not before a
  // second dot or an identifier, so `1..2` is a range and `1.e3` a field access. In `0xe+1` the
  // `e` is a hex digit, not an exponent, so the `+` is a separate token.
  expect_cases({
      {"1u8 1.0f32 1e10 1E+5f64 1e-3 0x_ff 0o17 0b1_0", "1u8 1.0f32 1e10 1E+5f64 1e-3 0x_ff 0o17 0b1_0"},
      {"1. 1.5", "1. 1.5"},
      {"1..2", "1 .~ . 2"},
      {"x.0.1", "x . 0.1"},  // one float, as the compiler lexes it
      {"1.foo()", "1 . foo ( )"},
      {"1.e3", "1 . e3"},
      {"0xe+1", "0xe + 1"},
      {"1_000i64 7usize", "1_000i64 7usize"},
  });
}

TEST(LexTokens, QuotedLiterals) {
  // A suffix stays in the literal's token. A raw string closes at the first quote followed by as
  // many hashes as opened it: `r#"a"##` ends after one hash and the second becomes a punct. In
  // `r"a\"` the backslash does not escape the quote.
  expect_cases({
      {R"('a' '\'' '\u{1F600}' b'\n' b'\x7f')", R"('a' '\'' '\u{1F600}' b'\n' b'\x7f')"},
      {R"("a\"b" "x"suffix)", R"("a\"b" "x"suffix)"},
      {R"(r"a\" r#"a"b"# r#"a"##)", R"(r"a\" r#"a"b"# r#"a"# #)"},
      {R"(b"x" br"y" br#"z"# c"x" cr"y" cr#"z"#)", R"(b"x" br"y" br#"z"# c"x" cr"y" cr#"z"#)"},
      {"\"multi\nline\"", "\"multi\nline\""},
      {"'\xC3\xA9'", "'\xC3\xA9'"},
  });
}

TEST(LexTokens, Comments) {
  expect_cases({
      {"a /* x /* nested */ y */ b", "a b"},
      {"a //// plain\nb /***/ c /**/ d", "a b c d"},
      {"a // comment", "a"},
  });
}

// Doc comments become the attribute the compiler delivers, the text
// escaped as `char::escape_debug` escapes it.
TEST(LexTokens, DocComments) {
  expect_cases({
      {"/// hi", R"(# [ doc = " hi" ])"},
      {"//! in", R"(# ! [ doc = " in" ])"},
      {"/** b */", R"(# [ doc = " b " ])"},
      {"/*! c */", R"(# ! [ doc = " c " ])"},
      {"/** a /* nested */ b */", R"(# [ doc = " a /* nested */ b " ])"},
      {"/**\n * x\n */", R"(# [ doc = "\n * x\n " ])"},
      {"/// \"q\" 'c' \\ \t\x01", R"(# [ doc = " \"q\" \'c\' \\ \t\u{1}" ])"},
      {"/// \xC3\xA9\xE2\x80\x8B", "# [ doc = \" \xC3\xA9\\u{200b}\" ]"},
      {"///", R"(# [ doc = "" ])"},
  });
}

TEST(LexTokens, FileStart) {
  // A first line starting with `#!` is skipped unless the next token, past spaces and comments, is
  // `[`, which makes it an inner attribute. CRLF becomes LF even inside a string. The byte order
  // mark is a separate C++ literal because `\xBF` would otherwise take the `f` of `fn` as another
  // hex digit.
  expect_cases({
      {"#!/usr/bin/env run\nfn", "fn"},
      {"#![allow(x)]", "#~ ! [ allow ( x ) ]"},
      {"#! /* c */ [x]", "#~ ! [ x ]"},
      {"\xEF\xBB\xBF" "fn", "fn"},
      {"a\r\nb \"x\r\ny\"", "a b \"x\ny\""},
      {"", ""},
  });
}

TEST(LexErrors, MessagesAndPositions) {
  // Errors inside a literal point at its start: `"\q"` gives 1:1, not the backslash. A wrong
  // closing delimiter is reported at the closer, checked against the innermost open group, so `{ (
  // }` fails at column 5. A group never closed is reported at its opener, column 8 in `fn f() {`.
  expect_cases({
      {"a /* x", "error: unterminated block comment @1:3"},
      {"/** x", "error: unterminated block doc-comment @1:1"},
      {"x \"abc", "error: unterminated double quote string @1:3"},
      {"b\"abc", "error: unterminated double quote byte string @1:1"},
      {"c\"abc", "error: unterminated C string @1:1"},
      {"r#\"abc\"", "error: unterminated raw string @1:1"},
      {"br\"abc", "error: unterminated raw byte string @1:1"},
      {"' x", "error: unterminated character literal @1:1"},
      {"'a\n", "'~ a"},  // a lifetime, not an open char literal
      {"'\\n", "error: unterminated character literal @1:1"},
      {"b'a", "error: unterminated byte constant @1:1"},
      {"f\"x\"", "error: prefix `f` is unknown @1:1"},
      {"r# \"x\"", "error: found invalid character; only `#` is allowed in raw string delimitation @1:1"},
      {"(]", "error: mismatched closing delimiter: `]` @1:2"},
      {"\n  )", "error: unexpected closing delimiter: `)` @2:3"},
      {"{ ( }", "error: mismatched closing delimiter: `}` @1:5"},
      {"fn f() {", "error: this file contains an unclosed delimiter @1:8"},
      {"a \\ b", "error: unknown start of token: \\ @1:3"},
      {"a `b`", "error: unknown start of token: ` @1:3"},
      {"\xC2\xA0", "error: unknown start of token: \\u{a0} @1:1"},
      {"r#crate", "error: `crate` cannot be a raw identifier @1:1"},
      {"'1a", "error: lifetimes cannot start with a number @1:1"},
      {"0x", "error: no valid digits found for number @1:1"},
      {"1e+", "error: expected at least one digit in exponent @1:1"},
      {"0b102", "error: invalid digit for a base 2 literal @1:1"},
      {"0x1.5", "error: hexadecimal float literal is not supported @1:1"},
      {"'ab'", "error: character literal may only contain one codepoint @1:1"},
      {"''", "error: empty character literal @1:1"},
      {R"("\q")", "error: unknown character escape @1:1"},
      {R"("\x80")", "error: out of range hex escape @1:1"},
      {R"(b"\u{41}")", "error: unicode escape in byte string @1:1"},
      {"b\"\xC3\xA9\"", "error: non-ASCII character in byte string literal @1:1"},
      {R"(c"\0")", "error: null characters in C string literals are not supported @1:1"},
      {"\"a\rb\"", "error: bare CR not allowed in string, use `\\r` instead @1:1"},
      {"/// a\rb", "error: bare CR not allowed in doc-comment @1:1"},
  });
}

TEST(LexErrors, TooManyRawStringHashes) {
  std::string src = "r" + std::string(256, '#') + "\"x\"" + std::string(256, '#');
  EXPECT_EQ(lexed(src),
            "error: too many `#` symbols: raw strings may be delimited by up to 255 "
            "`#` symbols, but found 256 @1:1");
  // 255 hashes is the largest count accepted. The output equals the source only if the whole text
  // is one token, since `lexed` puts a space between tokens.
  std::string ok = "r" + std::string(255, '#') + "\"x\"" + std::string(255, '#');
  EXPECT_EQ(lexed(ok), ok);
}

// Any byte sequence gives tokens or an error, never a crash.
TEST(LexErrors, InvalidUtf8) {
  // Here the position is that of the bad bytes, even inside a string: `"\xC3"` fails at column 2,
  // not at the opening quote. The surrogate row encodes U+D800 and the last row U+110000, each the
  // first value past a valid range.
  expect_cases({
      {"a\n b \xFF", "error: invalid utf-8 in source @2:4"},
      {"\"\xC3\"", "error: invalid utf-8 in source @1:2"},      // truncated
      {"\xC0\x80", "error: invalid utf-8 in source @1:1"},      // overlong
      {"\xED\xA0\x80", "error: invalid utf-8 in source @1:1"},  // surrogate
      {"\xF4\x90\x80\x80", "error: invalid utf-8 in source @1:1"},  // > U+10FFFF
  });
}

TEST(LexSpans, LineAndCharacterColumns) {
  SpanTable spans;
  // Columns count characters: `é` is two bytes, one column; a tab is one.
  LexResult r = lex("\xC3\xA9 x\n\t'a (\n  y)", spans);
  ASSERT_FALSE(r.error);
  const TokenBuffer& t = r.tokens;
  // The tokens are `é`, `x`, `'`, `a`, `(`, `y` and `)`. The checks below index up to 6, so a
  // different count has to stop the test.
  ASSERT_EQ(t.size(), 7u);
  auto at = [&](uint32_t i) {
    SourcePos p = spans.at(t[i].span);
    return std::to_string(p.line) + ":" + std::to_string(p.column);
  };
  EXPECT_EQ(at(0), "1:1");
  EXPECT_EQ(at(1), "1:3");
  EXPECT_EQ(at(2), "2:2");  // the `'` of the lifetime
  EXPECT_EQ(at(3), "2:2");  // its identifier shares the span, as in rustc
  EXPECT_EQ(at(4), "2:5");  // open
  EXPECT_EQ(at(5), "3:3");
  EXPECT_EQ(at(6), "3:4");  // close
  // `match` holds the index of the partner delimiter and is set on both ends. Both also share one
  // `group_span`, which starts at the opening delimiter.
  EXPECT_EQ(t[4].match, 6u);
  EXPECT_EQ(t[6].match, 4u);
  EXPECT_EQ(spans.at(t[4].group_span).column, 5u);
  EXPECT_EQ(t[6].group_span, t[4].group_span);
}

TEST(LexSpans, DocCommentTokensShareTheCommentSpan) {
  SpanTable spans;
  LexResult r = lex("x\n  /// d\n", spans);
  ASSERT_FALSE(r.error);
  // Token 0 is the `x`. The rest are the tokens of the generated attribute, which all resolve to
  // 2:3, where the `///` begins.
  for (uint32_t i = 1; i < r.tokens.size(); ++i) {
    SourcePos p = spans.at(r.tokens[i].span);
    EXPECT_EQ(p.line, 2u);
    EXPECT_EQ(p.column, 3u);
  }
}

// Nesting is handled with explicit stacks: deep input neither recurses
// nor slows down.
TEST(LexLimits, DeepNestingIsIterative) {
  constexpr int kDepth = 200000;
  std::string src = std::string(kDepth, '(') + std::string(kDepth, ')');
  src += "/*" + std::string(kDepth / 2, 'x');
  for (int i = 0; i < kDepth; ++i) src += "/*";
  for (int i = 0; i < kDepth; ++i) src += "*/";
  src += "*/";
  SpanTable spans;
  LexResult r = lex(src, spans);
  ASSERT_FALSE(r.error) << r.error->message;
  // The comment adds no tokens, leaving 200000 opening and 200000 closing parentheses. The first
  // therefore matches the last, at index 399999.
  EXPECT_EQ(r.tokens.size(), 2u * kDepth);
  EXPECT_EQ(r.tokens[0].match, 2u * kDepth - 1);
  EXPECT_TRUE(r.tokens.groups_balanced());
}

}  // namespace
}  // namespace kestrin::testing

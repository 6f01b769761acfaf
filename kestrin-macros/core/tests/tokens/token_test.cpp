// The flat token buffer, the builder and the text rendering.
#include <gtest/gtest.h>

#include "tokens/builder.h"
#include "tokens/lexer.h"
#include "tokens/token.h"

namespace kestrin {
namespace {

// Each delimiter's match holds its partner's index. The six tokens are `f ( [ ] 1 )` at 0 to 5, so
// the outer pair links 1 with 5 and the inner pair 2 with 3.
TEST(TokenBuffer, GroupsLinkOpenAndClose) {
  TokenBuffer buf;
  TokenBuilder b(buf, SpanId{3});
  b.ident("f").open(Delimiter::Paren).open(Delimiter::Bracket).close().literal("1").close();
  ASSERT_EQ(buf.size(), 6u);
  EXPECT_EQ(buf[1].match, 5u);
  EXPECT_EQ(buf[5].match, 1u);
  EXPECT_EQ(buf[2].match, 3u);
  // close() takes no delimiter, so the kind must come from the innermost open group: Bracket
  // first, then Paren.
  EXPECT_EQ(buf[3].delim, Delimiter::Bracket);
  EXPECT_EQ(buf[5].delim, Delimiter::Paren);
  // The literal was given no span of its own and takes the builder's.
  EXPECT_EQ(buf[4].span, SpanId{3});
  EXPECT_TRUE(buf.groups_balanced());
  // A stray close is ignored rather than corrupting the links.
  EXPECT_EQ(buf.push_close(kCallSite), buf.size());
}

TEST(TokenBuffer, AppendRangeRebuildsLinksAndKeepsSpans) {
  TokenBuffer src;
  TokenBuilder(src).ident("a").open(Delimiter::Brace).ident("b", SpanId{7}).close();
  TokenBuffer dst;
  // The range is half-open: 1 to 4 takes `{ b }` and leaves out `a`. The tokens land at 2 to 4, so
  // the source links 3 and 1 must become 4 and 2; links copied unchanged would point at the wrong
  // tokens.
  TokenBuilder(dst).ident("x").ident("y").copy(src, 1, 4);
  ASSERT_EQ(dst.size(), 5u);
  EXPECT_EQ(dst[2].match, 4u);
  EXPECT_EQ(dst[4].match, 2u);
  EXPECT_EQ(dst.text(3), "b");
  EXPECT_EQ(dst[3].span, SpanId{7});
  EXPECT_TRUE(tokens_equal(src, 1, 4, dst, 2, 5));
}

TEST(TokenBuffer, AppendRangeCopiesTextAndKindsOfWholeGroups) {
  TokenBuffer src;
  TokenBuilder(src)
      .ident("skip")
      .open(Delimiter::Paren)
      .raw_ident("r#match", SpanId{4})
      .literal("1.5", SpanId{5})
      .open(Delimiter::Bracket)
      .ident("inner")
      .close()
      .close()
      .ident("after");
  TokenBuffer dst;
  TokenBuilder(dst).literal("\"x\"");
  // One literal is already in dst, so the seven copied tokens keep their source indexes 1 to 7,
  // and `skip` and `after` stay behind.
  dst.append_range(src, 1, 8);
  ASSERT_EQ(dst.size(), 8u);
  EXPECT_EQ(dst.text(0), "\"x\"");
  // The `r#` prefix is not part of the stored text; the raw flag carries it. That is why this name
  // counts as 5 bytes in the sum below.
  EXPECT_EQ(dst.text(2), "match");
  EXPECT_TRUE(dst[2].raw);
  EXPECT_EQ(dst.text(3), "1.5");
  EXPECT_EQ(dst[3].literal, LiteralKind::Float);
  EXPECT_EQ(dst.text(5), "inner");
  EXPECT_EQ(dst[1].match, 7u);
  EXPECT_EQ(dst[4].match, 6u);
  EXPECT_EQ(dst[6].match, 4u);
  EXPECT_EQ(dst.text_bytes(), 3u + 5u + 3u + 5u);  // only the range's text
  EXPECT_TRUE(tokens_equal(src, 1, 8, dst, 1, 8));
}

TEST(TokenBuffer, AppendRangeWithAPartOfAGroupLinksAcrossAppends) {
  TokenBuffer src;
  TokenBuilder(src).open(Delimiter::Paren).ident("a").close();
  TokenBuffer dst;
  // The parenthesis has its partner at source index 2, outside this range, so that link can't be
  // carried over yet.
  dst.append_range(src, 0, 2);  // `( a`: the group stays open
  EXPECT_FALSE(dst.groups_balanced());
  dst.append_range(src, 2, 3);  // `)` closes it
  ASSERT_EQ(dst.size(), 3u);
  EXPECT_TRUE(dst.groups_balanced());
  EXPECT_EQ(dst[0].match, 2u);
  EXPECT_EQ(dst[2].match, 0u);
  EXPECT_EQ(dst.text(1), "a");
}

TEST(TokenBuffer, EqualityIgnoresSpansButNotSpacingOrRawness) {
  SpanTable s1, s2;
  LexResult a = lex("a::b(r#c)", s1);
  LexResult b = lex("\n  a::b ( r#c )", s2);
  EXPECT_TRUE(tokens_equal(a.tokens, 0, a.tokens.size(), b.tokens, 0, b.tokens.size()));
  // The space makes the first colon Alone instead of Joint, and that alone breaks equality. The
  // spaces around the parentheses above change nothing.
  LexResult spaced = lex("a: :b(r#c)", s2);
  // Both identifiers have the text `c`; only the raw flag tells them apart.
  LexResult plain = lex("a::b(c)", s2);
  EXPECT_FALSE(tokens_equal(a.tokens, 0, a.tokens.size(), spaced.tokens, 0,
                            spaced.tokens.size()));
  EXPECT_FALSE(tokens_equal(a.tokens, 0, a.tokens.size(), plain.tokens, 0,
                            plain.tokens.size()));
}

TEST(TokenBuilder, OperatorsPathsAndRawIdents) {
  TokenBuffer buf;
  TokenBuilder b(buf);
  // Each operator character is its own token and path() puts `::` before every segment, so `=>`
  // fills 0 and 1, the path 2 to 7, and the raw identifiers 8 and 9.
  b.op("=>").path({"kestrin", "Level"}).raw_ident("r#type", kCallSite).raw_ident("r#", kCallSite);
  EXPECT_EQ(to_string(buf), "=> :: kestrin :: Level r#type r#");
  EXPECT_EQ(buf[0].spacing, Spacing::Joint);
  EXPECT_EQ(buf[1].spacing, Spacing::Alone);
  EXPECT_TRUE(buf[8].raw);
  EXPECT_FALSE(buf[9].raw);  // too short to carry a name
}

TEST(TokenBuilder, StringQuotingRoundTripsThroughTheLexer) {
  // The explicit length of 14 bytes is needed because the value holds a NUL, which would otherwise
  // end the string early. The last two bytes are one UTF-8 character, which quoting leaves as it
  // is.
  std::string value = std::string("a\"b\\c\n\t\r\0\x01\x7f \xC3\xA9", 14);
  EXPECT_EQ(quote_string(value), "\"a\\\"b\\\\c\\n\\t\\r\\0\\x01\\x7f \xC3\xA9\"");
  TokenBuffer buf;
  TokenBuilder(buf).string(value);
  SpanTable spans;
  LexResult r = lex(buf.text(0), spans);
  ASSERT_FALSE(r.error) << r.error->message;
  EXPECT_EQ(r.tokens.text(0), buf.text(0));
  EXPECT_EQ(buf[0].literal, LiteralKind::Str);
}

TEST(TokenText, RendersAsRustSource) {
  struct Case {
    const char* source;
    const char* text;
  };
  // Expected spacing follows the tokens, not the source layout: `:&` and `->` stay together, `y
  // :i32` gains a space after the colon, and the double space after `fn` shrinks to one.
  const Case cases[] = {
      {"fn  f<'a>(x:&'a u8,y :i32)->u8{x;y}", "fn f < 'a > (x :& 'a u8, y : i32) -> u8 {x; y}"},
      {"#[doc = r\"x\"] a::b!(1.0f32)", "# [doc = r\"x\"] a :: b ! (1.0f32)"},
      {"r#match", "r#match"},
  };
  for (const Case& c : cases) {
    SpanTable spans;
    LexResult r = lex(c.source, spans);
    ASSERT_FALSE(r.error) << c.source;
    EXPECT_EQ(to_string(r.tokens), c.text) << c.source;
  }
}

TEST(TokenLiteralKind, ClassifiedFromText) {
  struct Case {
    const char* text;
    LiteralKind kind;
  };
  // A sign or type suffix leaves the number's kind alone, while a point or an exponent makes it
  // Float, even in `1.` with no digit after it. For quoted forms the prefix decides.
  const Case cases[] = {
      {"1", LiteralKind::Integer},     {"0xff", LiteralKind::Integer},
      {"1u8", LiteralKind::Integer},   {"-1", LiteralKind::Integer},
      {"1.", LiteralKind::Float},      {"1e10", LiteralKind::Float},
      {"1.0f32", LiteralKind::Float},  {"-1.5", LiteralKind::Float},
      {"'a'", LiteralKind::Char},      {"b'a'", LiteralKind::Byte},
      {"\"s\"", LiteralKind::Str},     {"r#\"s\"#", LiteralKind::RawStr},
      {"b\"s\"", LiteralKind::ByteStr}, {"br\"s\"", LiteralKind::RawByteStr},
      {"c\"s\"", LiteralKind::CStr},   {"cr\"s\"", LiteralKind::RawCStr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_literal(c.text), c.kind) << c.text;
  }
}

}  // namespace
}  // namespace kestrin

#include "bridge/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "bridge/c_api.h"

namespace kestrin {
namespace {

void put_u32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

// An identifier as the shim sends it (its span implicit) and as the core
// returns it (its span explicit).
void in_ident(std::string& s, std::string_view name) {
  s += 'I'; s += '\0'; put_u32(s, static_cast<uint32_t>(name.size())); s += name;
}
void out_ident(std::string& s, uint32_t span, std::string_view name) {
  s += 'I'; s += '\0'; put_u32(s, span);
  put_u32(s, static_cast<uint32_t>(name.size())); s += name;
}
// A rebuilt group's open record.
void out_open(std::string& s, char delim, uint32_t span) {
  s += '('; s += delim; put_u32(s, span);
}

// `in` read as the one input stream, its literals and groups indexed.
bool decode_indexed(const std::string& in, TokenBuffer& item,
                    wire::InputIndex& index) {
  size_t offset = 0;
  uint32_t next = 1;
  return wire::decode_input(reinterpret_cast<const uint8_t*>(in.data()),
                            in.size(), &offset, &next, item, &index);
}

// `f ( x , 'a )` as the shim encodes it.
std::string sample_input() {
  std::string s;
  s += 'I'; s += '\0'; put_u32(s, 1); s += 'f';
  s += '('; s += '\0';
  s += 'I'; s += '\1'; put_u32(s, 5); s += "match";
  s += 'P'; s += ','; s += '\0';
  s += 'L'; put_u32(s, 3); s += "'a'";
  s += ')';
  s += 'E';
  return s;
}

TEST(Wire, DecodesWithImplicitSpans) {
  std::string in = sample_input();
  TokenBuffer buf;
  size_t offset = 0;
  uint32_t next = 1;
  ASSERT_TRUE(wire::decode_input(reinterpret_cast<const uint8_t*>(in.data()),
                                 in.size(), &offset, &next, buf));
  EXPECT_EQ(offset, in.size());
  ASSERT_EQ(buf.size(), 6u);
  EXPECT_EQ(buf[0].span.value, 1u);          // f
  EXPECT_EQ(buf[1].group_span.value, 2u);    // group: whole, open, close
  EXPECT_EQ(buf[1].span.value, 3u);
  EXPECT_EQ(buf[5].span.value, 4u);
  EXPECT_TRUE(buf[2].raw);
  EXPECT_EQ(buf.text(2), "match");
  EXPECT_EQ(buf[2].span.value, 5u);
  EXPECT_EQ(buf[4].literal, LiteralKind::Char);
  EXPECT_EQ(buf[1].match, 5u);
  EXPECT_EQ(next, 8u);
  EXPECT_EQ(to_string(buf), "f (r#match, 'a')");
}

TEST(Wire, RejectsMalformedInput) {
  std::string good = sample_input();
  // Empty, truncated, unclosed group, stray close, unknown tag, bad delimiter.
  const std::string bad[] = {std::string(), std::string("I"),
                             std::string("(\0E", 3), std::string(")E"),
                             std::string("Q"), std::string("(\x09)E")};
  for (const std::string& in : bad) {
    TokenBuffer buf;
    size_t offset = 0;
    uint32_t next = 1;
    EXPECT_FALSE(wire::decode_input(reinterpret_cast<const uint8_t*>(in.data()),
                                    in.size(), &offset, &next, buf))
        << "input: " << in;
  }
  // Every truncation of a valid stream is refused, never read past.
  for (size_t n = 0; n < good.size(); ++n) {
    TokenBuffer buf;
    size_t offset = 0;
    uint32_t next = 1;
    EXPECT_FALSE(wire::decode_input(reinterpret_cast<const uint8_t*>(good.data()),
                                    n, &offset, &next, buf));
  }
}

TEST(Wire, EncodesExplicitSpans) {
  TokenBuffer buf;
  buf.push_ident("x", false, SpanId{7});
  buf.push_open(Delimiter::Brace, SpanId{9}, SpanId{8});
  buf.push_punct(';', Spacing::Alone, SpanId{0});
  buf.push_close(SpanId{10});
  std::string out;
  wire::encode_output(buf, out);
  std::string want;
  want += 'I'; want += '\0'; put_u32(want, 7); put_u32(want, 1); want += 'x';
  want += '('; want += '\1'; put_u32(want, 8);
  want += 'P'; want += ';'; want += '\0'; put_u32(want, 0);
  want += ')';
  want += 'E';
  EXPECT_EQ(out, want);
}

TEST(Wire, HandsBackInputLiteralsByIndex) {
  // Two streams: `"a"` (span 1), then `f ( 1 )` (f 2, group 3-5, `1` 6).
  std::string in;
  in += 'L'; put_u32(in, 3); in += "\"a\""; in += 'E';
  in += 'I'; in += '\0'; put_u32(in, 1); in += 'f';
  in += '('; in += '\0'; in += 'L'; put_u32(in, 1); in += '1'; in += ')';
  in += 'E';
  const auto* data = reinterpret_cast<const uint8_t*>(in.data());
  TokenBuffer args, item;
  wire::InputIndex index;
  size_t offset = 0;
  uint32_t next = 1;
  ASSERT_TRUE(wire::decode_input(data, in.size(), &offset, &next, args, &index));
  ASSERT_TRUE(wire::decode_input(data, in.size(), &offset, &next, item, &index));
  ASSERT_EQ(index.literals.size(), 2u);

  // Only the input's own literal at its own span is handed back: the same
  // text at another span, or other text at its span, is a new literal.
  TokenBuffer out;
  out.push_literal("1", SpanId{6});
  out.push_literal("\"a\"", SpanId{1});
  out.push_literal("2", SpanId{6});
  out.push_literal("1", SpanId{0});
  std::string bytes;
  wire::encode_output(out, bytes, &index);
  std::string want;
  want += 'R'; put_u32(want, 1);
  want += 'R'; put_u32(want, 0);
  want += 'L'; put_u32(want, 6); put_u32(want, 1); want += '2';
  want += 'L'; put_u32(want, 0); put_u32(want, 1); want += '1';
  want += 'E';
  EXPECT_EQ(bytes, want);
}

TEST(Wire, HandsBackUnchangedInputGroupsByIndex) {
  // `f ( a [ b ] ) { c }`: groups 0 `( .. )` (spans 2-4), 1 `[ .. ]`
  // (spans 6-8), 2 `{ .. }` (spans 10-12); a 5, b 9, c 13.
  std::string in;
  in_ident(in, "f");
  in += '('; in += '\0';
  in_ident(in, "a");
  in += '('; in += '\2'; in_ident(in, "b"); in += ')';
  in += ')';
  in += '('; in += '\1'; in_ident(in, "c"); in += ')';
  in += 'E';
  TokenBuffer item;
  wire::InputIndex index;
  ASSERT_TRUE(decode_indexed(in, item, index));
  ASSERT_EQ(index.groups.size(), 3u);

  // The brace group copied whole is handed back; the paren group with a
  // renamed identifier is rebuilt around its unchanged bracket group; the
  // same tokens under a new span, or with a new delimiter, are rebuilt.
  TokenBuffer out;
  out.append_range(item, 7, 10);  // { c }
  out.push_open(Delimiter::Paren, SpanId{3}, SpanId{2});
  out.push_ident("z", false, SpanId{5});
  out.append_range(item, 3, 6);  // [ b ]
  out.push_close(SpanId{4});
  out.push_open(Delimiter::Brace, SpanId{0}, SpanId{0});
  out.push_ident("c", false, SpanId{13});
  out.push_close(SpanId{0});
  out.push_open(Delimiter::Paren, SpanId{11}, SpanId{10});
  out.push_ident("c", false, SpanId{13});
  out.push_close(SpanId{12});
  std::string bytes;
  wire::encode_output(out, bytes, &index);
  std::string want;
  want += 'G'; put_u32(want, 2);
  out_open(want, '\0', 2);
  out_ident(want, 5, "z");
  want += 'G'; put_u32(want, 1);
  want += ')';
  out_open(want, '\1', 0);
  out_ident(want, 13, "c");
  want += ')';
  out_open(want, '\0', 10);
  out_ident(want, 13, "c");
  want += ')';
  want += 'E';
  EXPECT_EQ(bytes, want);
}

TEST(Wire, HandsBackAGroupUnderAnotherSpanByIndex) {
  // `{ c }` (group 0, spans 1-3, c 4), copied whole with its whole span
  // set to the call site: the group and that span. Its content changed, it
  // is rebuilt.
  std::string in;
  in += '('; in += '\1'; in_ident(in, "c"); in += ')';
  in += 'E';
  TokenBuffer item;
  wire::InputIndex index;
  ASSERT_TRUE(decode_indexed(in, item, index));
  TokenBuffer out;
  out.append(item);
  out.set_group_span(0, kCallSite);
  out.append(item);
  out.set_group_span(3, kCallSite);
  std::string bytes;
  TokenBuffer changed;
  changed.push_open(Delimiter::Brace, SpanId{2}, kCallSite);
  changed.push_ident("d", false, SpanId{4});
  changed.push_close(SpanId{3});
  out.append(changed);
  wire::encode_output(out, bytes, &index);
  std::string want;
  want += 'H'; put_u32(want, 0); put_u32(want, 0);
  want += 'H'; put_u32(want, 0); put_u32(want, 0);
  out_open(want, '\1', 0);
  out_ident(want, 4, "d");
  want += ')';
  want += 'E';
  EXPECT_EQ(bytes, want);
}

TEST(Wire, RebuildsGroupsHoldingInvisibleGroups) {
  // `{ «a» }`: brace group 0 (spans 1-3), invisible group 1 (spans 4-6),
  // a 7. Copied whole, the brace group is still rebuilt, and so is the
  // invisible group inside it.
  std::string in;
  in += '('; in += '\1';
  in += '('; in += '\3'; in_ident(in, "a"); in += ')';
  in += ')';
  in += 'E';
  TokenBuffer item;
  wire::InputIndex index;
  ASSERT_TRUE(decode_indexed(in, item, index));
  TokenBuffer out;
  out.append(item);
  std::string bytes;
  wire::encode_output(out, bytes, &index);
  std::string want;
  out_open(want, '\1', 1);
  out_open(want, '\3', 4);
  out_ident(want, 7, "a");
  want += ')';
  want += ')';
  want += 'E';
  EXPECT_EQ(bytes, want);
}

TEST(CApi, RefusesBadInputWithoutCrashing) {
  uint8_t* out = nullptr;
  size_t len = 0;
  const uint8_t junk[] = {'(', 0, 'E'};
  EXPECT_EQ(kestrin_expand(junk, sizeof junk, &out, &len), KESTRIN_BAD_INPUT);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(kestrin_expand(nullptr, 0, &out, &len), KESTRIN_BAD_INPUT);
}

}  // namespace
}  // namespace kestrin

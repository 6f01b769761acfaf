// `fields(...)`: declaration forms and their emitted tokens.
#include "attr/args.h"
#include "args_fixture.h"

namespace kestrin::testing {
namespace {

// Emits the recorded list through the parsed arguments it belongs to. A missing list gives a
// marker string, so that it cannot pass for `fields()`, which is recorded and emits nothing.
std::string emitted_fields(ParsedArgs& parsed) {
  const InstrumentArgs& a = parsed.args();
  if (!a.declared_fields) return "<no fields>";
  return parsed.emitted([&](TokenBuilder& b) { a.declared_fields->emit(a, b); });
}

// A bare name gets the empty marker as its value, while a sigil with no value is emitted as
// written. Once there is a value, the sigil belongs to it: `?a = b` comes out as `a = ?b`, and in
// `%a = ?b` the value's own `?` wins over the name's `%`. A trailing comma is kept.
TEST(FieldsTest, FormsAndEmission) {
  struct Case {
    const char* args;
    const char* emitted;
  } cases[] = {
      {"fields()", ""},
      {"fields(a)", "a = ::kestrin::field::Empty"},
      {"fields(?a)", "?a"},
      {"fields(%a)", "%a"},
      {"fields(?a.b, c)", "?a.b, c = ::kestrin::field::Empty"},
      {"fields(a = 1, b = %x, c = ?y)", "a = 1, b = %x, c = ?y"},
      {"fields(a = 1,)", "a = 1,"},
      {"fields(%a = ?b)", "a = ?b"},
      {"fields(?a = b)", "a = ?b"},
      {"fields(a.b = 1, self.name = %self.name())",
       "a.b = 1, self.name = %self.name()"},
      {"fields(type = 1, r#fn)", "type = 1, r#fn = ::kestrin::field::Empty"},
      {"fields({ X } = 1)", "{ X } = 1"},
      {"fields({ K::N } = x, {Y})", "{ K::N } = x, { Y } = ::kestrin::field::Empty"},
      // A leading `const` block (edition 2024) in parentheses: the span
      // macro's `expr` fragment would refuse it.
      {"fields(c = const { 1 }, d = %const { 2 } + 1, e = x + const { 3 })",
       "c = (const { 1 }), d = %(const { 2 } + 1), e = x + const { 3 }"},
  };
  for (const Case& c : cases) {
    ParsedArgs parsed(c.args);
    // The expected text goes through render(), so the cases can be written with ordinary Rust
    // spacing.
    EXPECT_EQ(emitted_fields(parsed), render(c.emitted)) << c.args;
  }
}

TEST(FieldsTest, RecordedParts) {
  ParsedArgs parsed("fields(%a = ?b, self.x, {K} = 1,)");
  const Fields& f = *parsed.args().declared_fields;
  ASSERT_EQ(f.fields.size(), 3u);
  // As many commas as fields, because the trailing one is recorded too.
  ASSERT_EQ(f.commas.size(), 3u);
  // The kind comes from the `?` before the value; the `%` before the name has lost.
  EXPECT_EQ(f.fields[0].value_kind, FieldKind::DebugSigil);
  EXPECT_TRUE(f.fields[0].value_expr.has_value());
  EXPECT_EQ(f.fields[1].value_kind, FieldKind::NoSigil);
  // With no sigil and no value, this is the form that is emitted with the empty marker.
  EXPECT_FALSE(f.fields[1].value_expr.has_value());
  const FieldName& dotted = f.fields[1].field_name;
  EXPECT_EQ(dotted.kind, FieldName::Kind::DottedIdents);
  // A dotted name is reached by its first and last identifier, here the two ends of `self.x`.
  EXPECT_EQ(parsed.tokens().text(dotted.first_ident()), "self");
  EXPECT_EQ(parsed.tokens().text(dotted.last_ident()), "x");
  EXPECT_EQ(f.fields[2].field_name.kind, FieldName::Kind::BracedExpr);
  EXPECT_TRUE(f.commas[0] && f.commas[1] && f.commas[2]);
}

// Copied tokens keep their spans; the `=` and the empty marker are written
// at the call site, as is a braced name's group.
TEST(FieldsTest, EmittedSpans) {
  ParsedArgs parsed("fields(a = 1, {K})");
  TokenBuffer out;
  TokenBuilder b(out);
  parsed.args().declared_fields->emit(parsed.args(), b);
  // a = 1 , { K } = :: kestrin :: field :: Empty
  std::vector<std::string> at;
  for (const Token& t : out.tokens()) at.push_back(parsed.position(t.span));
  // In order: `a`, the written `=`, `1`, the comma, then the braces at the call site around `K`,
  // which keeps its own column. A call site span reads as `0:0`.
  std::vector<std::string> expected = {"1:8", "0:0", "1:12", "1:13", "0:0",
                                       "1:16", "0:0"};
  // What follows the braced name is the written `= ::kestrin::field::Empty`, so every remaining
  // position is the call site.
  expected.resize(out.size(), "0:0");
  EXPECT_EQ(at, expected);
}

TEST(FieldsTest, Errors) {
  // The caret marks the token at which reading stopped. When something is missing at the end of a
  // group, that is the closing delimiter: the `)` in `fields(a.)`, the `}` in `fields({} = 1)`.
  expect_errors({
      {R"(fields(a b))",
       R"(         ^)", "expected `,`"},
      {R"(fields(a.))",
       R"(         ^)", "expected identifier"},
      {R"(fields(a..b))",
       R"(         ^)", "expected identifier"},
      {R"(fields(1 = 2))",
       R"(       ^)", "expected identifier"},
      {R"(fields(? = 2))",
       R"(         ^)", "expected identifier"},
      {R"(fields({a b} = 1))",
       R"(          ^)", "unexpected token, expected `}`"},
      {R"(fields(a = ))",
       R"(           ^)", "expected expression"},
      {R"(fields({} = 1))",
       R"(        ^)", "expected expression"},
      {R"(fields)", "", "expected parentheses"},
      {R"(fields[a])",
       R"(      ^)", "expected parentheses"},
  });
}

}  // namespace
}  // namespace kestrin::testing

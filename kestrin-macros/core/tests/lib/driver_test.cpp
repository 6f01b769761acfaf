// The driver's choices: argument errors alone, the complete reading, the
// tolerant fallback, the `const fn` rejection, and where errors point.
#include "lib/driver.h"

#include <gtest/gtest.h>

#include "../expand/expand_fixture.h"

namespace kestrin {
namespace {

using testing::Expansion;
using testing::tokens_of;

// `compile_error! { "..." }` and nothing else.
bool is_compile_error_only(const Expansion& e) {
  // `rfind` with position 0 tests for a prefix. The size is compared before `out[3]` is read, so
  // the index is in range; the five tokens are the name, `!`, `{`, the literal and `}`.
  const TokenBuffer& out = e.out();
  return e.text().rfind("compile_error ! {", 0) == 0 && out.size() == 5 &&
         out[3].kind == TokenKind::Literal;
}

// The item is valid but does not appear in the output. The error points at the value `1`, column 8
// of the arguments, not at `name`.
TEST(DriverTest, ArgumentErrorIsTheWholeOutput) {
  Expansion e("name = 1", "fn f() {}");
  EXPECT_TRUE(is_compile_error_only(e)) << e.text();
  EXPECT_EQ(e.where_token(0), "args 1:8");
}

TEST(DriverTest, ItemsTheTolerantReadingRejects) {
  struct Case {
    const char* item;
    const char* at;  // the first token the tolerant parse cannot accept
  };
  // A visibility may precede a function, so `pub struct` fails at `struct` in column 5. The input
  // must be exactly one function: a second one, or a stray `;` after the body, is the token
  // reported.
  const Case cases[] = {
      {"struct S;", "item 1:1"},
      {"pub struct S { a: u8 }", "item 1:5"},
      {"fn f();", "item 1:7"},
      {"fn f {}", "item 1:6"},
      {"fn f() {} fn g() {}", "item 1:11"},
      {"#[inline] fn f() {} ;", "item 1:21"},
  };
  for (const Case& c : cases) {
    Expansion e("", c.item);
    EXPECT_TRUE(is_compile_error_only(e)) << c.item << " -> " << e.text();
    EXPECT_EQ(e.where_token(0), c.at) << c.item;
  }
}

TEST(DriverTest, BodyThatDoesNotParseIsKeptAsWritten) {
  Expansion e("", "fn f() -> u8 { let = 1; 2 }");
  // The leading `;` ends the generated statement in front of the body, so the match also shows
  // that the body follows it directly.
  EXPECT_TRUE(e.contains("; let = 1; 2 }")) << e.text();
  EXPECT_EQ(e.find("compile_error"), e.out().size());
  // Starting after the guard's name passes over any generated `let` before it, so the one found is
  // the body's own, in column 16.
  uint32_t let = e.find("let", e.find("__kestrin_attr_guard") + 1);
  EXPECT_EQ(e.where_token(let), "item 1:16");
}

TEST(DriverTest, ConstFnIsRejectedWithOneInvocationAtTheCallSite) {
  Expansion e("level = \"debug\", bogus", "const fn f() -> u8 { 1 }");
  // `bogus` would normally add a warning. Comparing the whole text shows that neither the warning
  // nor the function comes out beside the error.
  EXPECT_EQ(e.text(),
            tokens_of("compile_error!(\"the `#[instrument]` attribute may not "
                      "be used with `const fn`s\");"));
  for (const Token& t : e.out().tokens()) {
    EXPECT_EQ(t.span, kCallSite);
    // An opening delimiter carries a second span for its whole group, which has to be checked
    // separately.
    if (t.kind == TokenKind::Open) {
      EXPECT_EQ(t.group_span, kCallSite);
    }
  }
}

// The rejection belongs to the complete reading. This body does not parse, so the tolerant
// fallback handles the function and `const` passes through.
TEST(DriverTest, ConstFnWithUnparsedBodyIsInstrumentedAndKeepsConst) {
  Expansion e("", "const fn f() -> u8 { let = 1; 2 }");
  EXPECT_EQ(e.text().rfind("const fn f", 0), 0u) << e.text();
  EXPECT_EQ(e.find("compile_error"), e.out().size());
  EXPECT_TRUE(e.contains("\"f\""));
}

TEST(DriverTest, RawIdentifierNameKeepsItsPrefix) {
  Expansion e("", "fn r#match() {}");
  EXPECT_TRUE(e.contains("Callsite::span(\"r#match\",")) << e.text();
}

TEST(DriverTest, WarningsAppearInEveryGeneratedFunction) {
  // The first body parses and the second does not, so both readings are covered.
  for (const char* item : {"fn f() { 1 }", "fn f() { let = ; }"}) {
    Expansion e("bogus", item);
    EXPECT_TRUE(e.contains("const KESTRIN_INSTRUMENT_WARNING")) << item;
  }
}

TEST(CompileErrorTest, PathAtTheSpanAndBracesAtTheLastSpan) {
  // `{` stands in column 11, where the return type should begin.
  Expansion e("", "fn f() -> {}");
  ASSERT_TRUE(is_compile_error_only(e)) << e.text();
  // `compile_error` `!` and the literal at the span, then the braces.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(e.where_token(i), "item 1:11");
}

}  // namespace
}  // namespace kestrin

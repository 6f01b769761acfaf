// An `#[expect(..)]` of a lint the chosen form hides becomes an
// `#[allow(..)]` of just that lint; everything else stays as written.
#include <gtest/gtest.h>

#include "expand_fixture.h"

namespace kestrin {
namespace {

using testing::Expansion;

TEST(HiddenLintsTest, RelaxesOnlyWhatTheFormHides) {
  struct Case {
    const char* args;
    const char* item;
    const char* attrs;  // the attributes expected in the output
  };
  const Case cases[] = {
      // The value passes through the events.
      {"ret", "#[expect(clippy::unnecessary_wraps)] fn f() -> Option<u8> { Some(1) }",
       "#[allow(clippy::unnecessary_wraps)]"},
      // Without events the body is the function's own: nothing is hidden.
      {"", "#[expect(clippy::unnecessary_wraps)] fn f() -> Option<u8> { Some(1) }",
       "#[expect(clippy::unnecessary_wraps)]"},
      // A final `return` stays a `return`, in the closure; with
      // `#[track_caller]` it became a break: the others stay expected, the
      // reason goes with both.
      {"err",
       "#[expect(clippy :: needless_return, clippy::trivially_copy_pass_by_ref, "
       "reason = \"r\")] fn f(a: &u8) -> Result<u8, E> { if *a > 1 { return Ok(2); } "
       "return Ok(*a); }",
       "#[expect(clippy::needless_return, clippy::trivially_copy_pass_by_ref, "
       "reason = \"r\")]"},
      {"err",
       "#[expect(clippy :: needless_return, clippy::trivially_copy_pass_by_ref, "
       "reason = \"r\")] #[track_caller] fn f(a: &u8) -> Result<u8, E> "
       "{ if *a > 1 { return Ok(2); } return Ok(*a); }",
       "#[expect(clippy::trivially_copy_pass_by_ref, reason = \"r\")] "
       "#[allow(clippy::needless_return, reason = \"r\")] #[track_caller]"},
      // Only the closure moves the parameters.
      {"err",
       "#[expect(clippy::needless_pass_by_value)] fn f(s: String) -> Result<usize, E> "
       "{ g()?; Ok(s.len()) }",
       "#[allow(clippy::needless_pass_by_value)]"},
      // The closure is linted as the user's code: its final `return` draws
      // the lint.
      {"err",
       "#[expect(clippy::needless_return)] fn f() -> Result<u8, E> "
       "{ g()?; return Ok(1); }",
       "#[expect(clippy::needless_return)]"},
      {"ret",
       "#[expect(clippy::needless_pass_by_value)] fn f(s: String) -> usize "
       "{ if s.is_empty() { return 0; } s.len() }",
       "#[expect(clippy::needless_pass_by_value)]"},
      // A group that holds a hidden lint; one that holds none.
      {"ret", "#[expect(clippy::pedantic)] fn f() -> Option<u8> { Some(1) }",
       "#[allow(clippy::pedantic)]"},
      {"ret", "#[expect(clippy::style)] fn f() -> Option<u8> { Some(1) }",
       "#[expect(clippy::style)]"},
      // In an `async fn` that awaits, a final `return` stays in the body's
      // async block, which is linted as the body.
      {"ret", "#[expect(clippy::needless_return)] async fn f() -> u8 { g().await; return 1; }",
       "#[expect(clippy::needless_return)]"},
      {"", "#[expect(clippy::needless_return)] async fn f() -> u8 { g().await; return 1; }",
       "#[expect(clippy::needless_return)]"},
      {"err",
       "#[expect(clippy::needless_return)] async fn f() -> Result<u8, E> "
       "{ g().await?; return Ok(1); }",
       "#[expect(clippy::needless_return)]"},
      // A function that returns the future it builds.
      {"",
       "#[expect(clippy::manual_async_fn)] fn f() -> impl Future<Output = u8> "
       "{ async move { 1 } }",
       "#[allow(clippy::manual_async_fn)]"},
      {"",
       "#[expect(clippy::manual_async_fn)] fn f() -> Pin<Box<dyn Future<Output = u8>>> "
       "{ Box::pin(async move { 1 }) }",
       "#[expect(clippy::manual_async_fn)]"},
      // Other attributes, and lints of other tools, as written.
      {"ret",
       "#[inline] #[allow(clippy::unnecessary_wraps)] #[expect(unused_mut)] "
       "#[expect(other::unnecessary_wraps)] fn f() -> Option<u8> { Some(1) }",
       "#[inline] #[allow(clippy::unnecessary_wraps)] #[expect(unused_mut)] "
       "#[expect(other::unnecessary_wraps)]"},
  };
  for (const Case& c : cases) {
    Expansion e(c.args, c.item);
    EXPECT_TRUE(e.contains(std::string(c.attrs) + " fn") ||
                e.contains(std::string(c.attrs) + " async fn"))
        << c.item << "\n" << e.text();
  }
}

TEST(HiddenLintsTest, InnerAttributesAndSpans) {
  Expansion e("ret",
              "fn f() -> Option<u8> {\n"
              "    #![expect(unused, clippy::unnecessary_wraps)]\n"
              "    Some(1)\n"
              "}");
  EXPECT_TRUE(e.contains("#![expect(unused)] #![allow(clippy::unnecessary_wraps)]"))
      << e.text();
  // Both attributes are the user's tokens, where they were written.
  uint32_t allow = e.find("allow");
  EXPECT_EQ(e.where_token(allow), "item 2:8");
  EXPECT_EQ(e.where_token(e.find("unnecessary_wraps", allow)), "item 2:31");
  EXPECT_EQ(e.where_token(e.find("unused")), "item 2:15");
}

// The closure that runs a body with `?` is at the body's span, from `move`
// to its closing brace.
TEST(HiddenLintsTest, ClosureAtTheBodysSpan) {
  Expansion e("err", "fn f() -> Result<u8, E> {\n    g()?;\n    Ok(1)\n}");
  uint32_t closure = e.find("move");
  ASSERT_TRUE(closure + 3 < e.out().size()) << e.text();
  EXPECT_EQ(e.where_token(closure), "item 1:25") << e.text();
  uint32_t brace = closure;
  while (brace < e.out().size() && !(e.out()[brace].kind == TokenKind::Open &&
                                     e.out()[brace].delim == Delimiter::Brace))
    ++brace;
  ASSERT_LT(brace, e.out().size()) << e.text();
  const Token& open = e.out()[brace];
  EXPECT_EQ(e.where(open.span), "item 1:25");
  EXPECT_EQ(e.where(e.out()[open.match].span), "item 1:25");
}

// The async block that runs an `async fn`'s body starts at the function's
// `async`: lints check it as the user's code, as they check the body (and
// borrowck names the places it captures). The one that awaits it for the
// events does too. Its output guard, a `return` of the declared type, is
// at that type: a `return` of the body with another type is told that
// the type was inferred there.
TEST(HiddenLintsTest, AsyncBlockAtTheFunctionsAsync) {
  for (const char* args : {"", "err"}) {
    Expansion e(args, "async fn f() -> Result<u8, E> {\n    g().await?;\n    Ok(1)\n}");
    uint32_t block = e.find("async", e.find("instrument"));
    if (std::string(args) == "err") {
      EXPECT_EQ(e.where_token(block), "item 1:1") << e.text();
      EXPECT_EQ(e.where_token(block + 2), "item 1:31") << e.text();
      block = e.find("async", block + 1);
    }
    ASSERT_TRUE(block + 1 < e.out().size()) << e.text();
    EXPECT_EQ(e.where_token(block), "item 1:1") << args << "\n" << e.text();
    EXPECT_EQ(e.where_token(block + 1), "item 1:1") << e.text();
    EXPECT_EQ(e.where_token(block + 2), "item 1:31") << e.text();
    EXPECT_EQ(e.where_token(e.find("unreachable", block)), "call site at item 1:17")
        << e.text();
  }
}

// A returned future's block, run inside the block that records its result,
// keeps the span of its own `async`.
TEST(HiddenLintsTest, ReturnedBlockKeepsItsAsync) {
  Expansion e("ret", "fn f() -> impl Future<Output = u8> {\n    async move { 1 }\n}");
  uint32_t outer = e.find("async");
  uint32_t inner = e.find("async", outer + 1);
  ASSERT_LT(inner + 1, e.out().size()) << e.text();
  EXPECT_EQ(e.where_token(outer), "call site") << e.text();
  EXPECT_EQ(e.where_token(inner), "item 2:5") << e.text();
  EXPECT_EQ(e.where_token(inner + 1), "item 2:5") << e.text();
}

}  // namespace
}  // namespace kestrin

// The span expression: name, level, parent, parameter fields, custom
// fields, shadowing and the skip check.
#include <gtest/gtest.h>

#include "expand_fixture.h"

namespace kestrin {
namespace {

using testing::Expansion;

TEST(SpanExprTest, FieldsByArguments) {
  struct Case {
    const char* args;
    const char* item;
    const char* span;  // the expected `::kestrin::span!(...)`
  };
  const Case cases[] = {
      {"", "fn f() {}",
       "::kestrin::span!(target: module_path!(), ::kestrin::Level::INFO, \"f\",)"},
      {"", "fn f(a: u64, b: Vec<u8>) {}",
       "::kestrin::span!(target: module_path!(), ::kestrin::Level::INFO, \"f\","
       " a = a, b = ::kestrin::field::debug(&b),)"},
      {"name = \"other\", parent = p, level = \"debug\", target = \"t\"",
       "fn f() {}",
       "::kestrin::span!(target: \"t\", parent: p, ::kestrin::Level::DEBUG,"
       " \"other\",)"},
      {"skip(b)", "fn f(a: u64, b: Vec<u8>) {}",
       "::kestrin::span!(target: module_path!(), ::kestrin::Level::INFO, \"f\","
       " a = a,)"},
      {"skip_all, fields(k = 1)", "fn f(a: u64) {}",
       "::kestrin::span!(target: module_path!(), ::kestrin::Level::INFO, \"f\","
       " k = 1)"},
      {"fields(a = 1)", "fn f(a: u64) {}",
       "::kestrin::span!(target: module_path!(), ::kestrin::Level::INFO, \"f\","
       " a = 1)"},
      {"fields(a.b = 1)", "fn f(a: u64) {}",
       "::kestrin::span!(target: module_path!(), ::kestrin::Level::INFO, \"f\","
       " a = a, a.b = 1)"},
      {"fields(a.a = 1)", "fn f(a: u64) {}",
       "::kestrin::span!(target: module_path!(), ::kestrin::Level::INFO, \"f\","
       " a.a = 1)"},
      {"fields(?a)", "fn f(a: u64) {}",
       "::kestrin::span!(target: module_path!(), ::kestrin::Level::INFO, \"f\","
       " ?a)"},
      {"", "fn f(&self) {}",
       "::kestrin::span!(target: module_path!(), ::kestrin::Level::INFO, \"f\","
       " self = ::kestrin::field::debug(&self),)"},
      {"skip(a)", "fn f(#[cfg(x)] a: u8, #[cfg(y)] b: u8) {}",
       "::kestrin::span!(target: module_path!(), ::kestrin::Level::INFO, \"f\",)"},
  };
  for (const Case& c : cases) {
    Expansion e(c.args, c.item);
    EXPECT_TRUE(e.contains(c.span)) << c.args << " | " << c.item << "\n"
                                    << e.text();
  }
}

TEST(SpanExprTest, ParameterFieldsKeepTheirSpans) {
  Expansion e("", "fn f(a: u64) {}");
  uint32_t span = e.find("span");
  uint32_t recorded = e.find("a", span);
  EXPECT_EQ(e.where_token(recorded), "item 1:6");
  EXPECT_EQ(e.where_token(recorded + 1), "call site");  // `=`
  EXPECT_EQ(e.where_token(recorded + 2), "item 1:6");
  EXPECT_EQ(e.where_token(e.find("\"f\"")), "call site");
}

TEST(SkipCheckTest, OneErrorAtTheFirstMissingName) {
  for (const char* args : {"skip(z)", "skip(a, z, y)"}) {
    Expansion e(args, "fn f(a: u64) {}");
    uint32_t err = e.find("compile_error");
    ASSERT_LT(err, e.out().size()) << e.text();
    EXPECT_EQ(e.find("compile_error", err + 1), e.out().size());
    EXPECT_EQ(e.find("span", 0), e.out().size());  // no span! at all
    EXPECT_TRUE(e.contains(
        "compile_error!(\"attempting to skip non-existent parameter\")"));
    std::string at = std::string("args 1:") +
                     std::to_string(std::string(args).find('z') + 1);
    for (uint32_t i = err; i < err + 5; ++i) EXPECT_EQ(e.where_token(i), at);
  }
}

TEST(SkipCheckTest, UnderscoreSelfIsNotSelfOutsideTheNestedPath) {
  Expansion ok("skip(_self)", "fn f(_self: &S) {}");
  EXPECT_EQ(ok.find("compile_error"), ok.out().size());
  Expansion bad("skip(self)", "fn f(_self: &S) {}");
  EXPECT_LT(bad.find("compile_error"), bad.out().size());
}

TEST(SpanExprTest, FollowsFromStatementWhereTheSpanIsEnabled) {
  Expansion sync("follows_from = causes", "fn f() {}");
  EXPECT_TRUE(sync.contains(
      "__kestrin_attr_span = ::kestrin::span!(target: module_path!(), "
      "::kestrin::Level::INFO, \"f\",); for cause in causes { "
      "__kestrin_attr_span.follows_from(cause); } __kestrin_attr_guard ="))
      << sync.text();
  Expansion none("", "fn f() {}");
  EXPECT_EQ(none.find("cause"), none.out().size());
}

}  // namespace
}  // namespace kestrin

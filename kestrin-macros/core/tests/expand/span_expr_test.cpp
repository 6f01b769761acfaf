// The span expression: name, level, parent, parameter fields, custom
// fields, shadowing and the skip check.
#include <gtest/gtest.h>

#include "expand_fixture.h"

namespace kestrin {
namespace {

using testing::Expansion;

// `::kestrin::__private::span(L, T, |..| ::kestrin::Span::__new(..))` with
// the default level and target and no parent.
std::string span_call(const std::string& name, const std::string& fields) {
  return "::kestrin::__private::entered(&(::kestrin::Level::INFO, "
         "module_path!(), \"" + name + "\"), |__kestrin_span| "
         "__kestrin_span.build(& " + fields + "))";
}

// `("a", ::kestrin::__private::Native(&a).__kestrin_field()),`, or
// `("a", ::kestrin::__private::debug(&a)),`.
std::string field(const std::string& name, bool debug = false) {
  std::string v = debug ? "::kestrin::__private::debug(&" + name + ")"
                        : "::kestrin::__private::Native(&" + name +
                              ").__kestrin_field()";
  return "(\"" + name + "\", " + v + "),";
}

TEST(SpanExprTest, FieldsByArguments) {
  struct Case {
    const char* args;
    const char* item;
    std::string span;  // the expected span expression
  };
  const Case cases[] = {
      {"", "fn f() {}", span_call("f", "[]")},
      {"", "fn f(a: u64, b: Vec<u8>) {}",
       span_call("f", "[" + field("a") + field("b", true) + "]")},
      {"name = \"other\", parent = p, level = \"debug\", target = \"t\"",
       "fn f() {}",
       "::kestrin::__private::entered(&(::kestrin::Level::DEBUG, \"t\", "
       "\"other\"), |__kestrin_span| __kestrin_span.parent(p).build(&[]))"},
      {"skip(b)", "fn f(a: u64, b: Vec<u8>) {}",
       span_call("f", "[" + field("a") + "]")},
      {"skip_all, fields(k = 1)", "fn f(a: u64) {}",
       span_call("f", "[(\"k\", ::kestrin::__private::value(&(1))),]")},
      {"fields(a = 1)", "fn f(a: u64) {}",
       span_call("f", "[(\"a\", ::kestrin::__private::value(&(1))),]")},
      {"fields(a.b = 1)", "fn f(a: u64) {}",
       span_call("f", "[" + field("a") +
                          "(\"a.b\", ::kestrin::__private::value(&(1))),]")},
      {"fields(a.a = 1)", "fn f(a: u64) {}",
       span_call("f", "[(\"a.a\", ::kestrin::__private::value(&(1))),]")},
      {"fields(?a)", "fn f(a: u64) {}",
       span_call("f", "[(\"a\", ::kestrin::__private::value(& "
                      "::kestrin::field::debug(&(a)))),]")},
      {"", "fn f(&self) {}", span_call("f", "[" + field("self", true) + "]")},
      {"", "fn f(r#type: u8) {}",
       span_call("f", "[(\"type\", ::kestrin::__private::Native(&r#type)"
                      ".__kestrin_field()),]")},
      {"skip(a)", "fn f(#[cfg(x)] a: u8, #[cfg(y)] b: u8) {}",
       span_call("f", "[]")},
      // A value that may leave early stays out of a closure.
      {"fields(k = g()?)", "fn f() {}",
       "::kestrin::Span::__entered(if ::kestrin::dispatch::enabled("
       "::kestrin::Level::INFO, module_path!()) { ::kestrin::Span::__new("
       "::kestrin::Level::INFO, module_path!(), \"f\", "
       "::kestrin::__private::Parent::Current, &[(\"k\", "
       "::kestrin::__private::value(&(g()?))),]) } else { "
       "::kestrin::Span::none() })"},
  };
  for (const Case& c : cases) {
    Expansion e(c.args, c.item);
    EXPECT_TRUE(e.contains(c.span)) << c.args << " | " << c.item << "\n"
                                    << e.text();
  }
}

TEST(SpanExprTest, ParameterFieldsKeepTheirSpans) {
  Expansion e("", "fn f(a: u64) {}");
  uint32_t recorded = e.find("\"a\"");
  EXPECT_EQ(e.where_token(recorded), "item 1:6");
  EXPECT_EQ(e.where_token(recorded + 1), "call site");  // `,`
  EXPECT_EQ(e.where_token(e.find("a", recorded)), "item 1:6");
  EXPECT_EQ(e.where_token(e.find("\"f\"")), "call site");
}

TEST(SkipCheckTest, OneErrorAtTheFirstMissingName) {
  for (const char* args : {"skip(z)", "skip(a, z, y)"}) {
    Expansion e(args, "fn f(a: u64) {}");
    uint32_t err = e.find("compile_error");
    ASSERT_LT(err, e.out().size()) << e.text();
    EXPECT_EQ(e.find("compile_error", err + 1), e.out().size());
    EXPECT_EQ(e.find("__new", 0), e.out().size());  // no span at all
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
  // Inside the construction, which runs only when the level is enabled.
  Expansion sync("follows_from = causes", "fn f() {}");
  EXPECT_TRUE(sync.contains(
      "|__kestrin_span| { let __kestrin_attr_span = __kestrin_span.build(&[]); "
      "for cause in causes { __kestrin_attr_span.follows_from(cause); } "
      "__kestrin_attr_span })"))
      << sync.text();
  Expansion none("", "fn f() {}");
  EXPECT_EQ(none.find("cause"), none.out().size());
}

}  // namespace
}  // namespace kestrin

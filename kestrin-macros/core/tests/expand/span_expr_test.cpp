// The span expression: name, level, parent, parameter fields, custom
// fields, shadowing and the skip check.
#include <gtest/gtest.h>

#include "expand_fixture.h"

namespace kestrin {
namespace {

using testing::Expansion;

// The closure form, entered, with the default level and target and no
// parent: for fields whose values run code.
std::string span_call(const std::string& name, const std::string& names,
                      const std::string& fields) {
  // `fields` is the whole array expression, brackets included, because only `& ` is put in front
  // of it. The row for `fields(k = -1)` therefore passes `[("k", ...),]`.
  return testing::closure_span_expr(true, name, names,
                                    "__kestrin_span.build(& " + fields + ")");
}

// The tuple form, entered: tuple_span_expr().
std::string tuple_call(const std::string& name, const std::string& names,
                       const std::string& values) {
  // The two lists are matched by position, so both name the fields in the same order, with
  // parameters ahead of custom fields in the rows below. Each nonempty list carries its own
  // trailing comma: `fields(a.b = 1)` on `a: u64` gives `"a", "a.b",` and the value of `a`, then
  // `(1),`.
  return testing::tuple_span_expr(true, name, names, values);
}

// `::kestrin::__private::Native(&a).__kestrin_field()`, or
// `::kestrin::__private::debug(&a)`.
std::string value(const std::string& name, bool debug = false) {
  // The result has no comma, so callers add one. The rows below expect the debug form for
  // `Vec<u8>` and `&self`, and the native form for `u64` and `u8`. A raw parameter keeps its
  // prefix here, as `&r#type`, while its recorded name is `"type"`.
  return debug ? "::kestrin::__private::debug(&" + name + ")"
               : "::kestrin::__private::Native(&" + name +
                     ").__kestrin_field()";
}

// The rows pin down which form is chosen. Without a parent or a braced name, parameters, `Empty`
// and plain literals fit the tuple, while `-1`, `?a` or `g()` need the closure. A `?` inside a
// value would return from the closure instead of the function, so that row expects a plain `if`
// and `else`.
TEST(SpanExprTest, FieldsByArguments) {
  struct Case {
    const char* args;
    const char* item;
    // A `std::string`, not a `const char*`, because the helpers return temporaries and a pointer
    // into one would dangle once the table is built.
    std::string span;  // the expected span expression
  };
  // Shadowing goes by the field's name: with a parameter `a`, `a = 1` replaces it, `a.b = 1` is
  // recorded next to it, and `a.a = 1` drops it. In the row with `#[cfg]` on both parameters only
  // `a` is skipped, yet `b` is not recorded either.
  const Case cases[] = {
      {"", "fn f() {}", tuple_call("f", "", "")},
      {"", "fn f(a: u64, b: Vec<u8>) {}",
       tuple_call("f", "\"a\", \"b\",", value("a") + ", " + value("b", true) + ",")},
      {"skip(b)", "fn f(a: u64, b: Vec<u8>) {}",
       tuple_call("f", "\"a\",", value("a") + ",")},
      {"skip_all, fields(k = 1)", "fn f(a: u64) {}",
       tuple_call("f", "\"k\",", "(1),")},
      {"fields(a = 1)", "fn f(a: u64) {}", tuple_call("f", "\"a\",", "(1),")},
      {"fields(a.b = 1)", "fn f(a: u64) {}",
       tuple_call("f", "\"a\", \"a.b\",", value("a") + ", (1),")},
      {"fields(a.a = 1)", "fn f(a: u64) {}",
       tuple_call("f", "\"a.a\",", "(1),")},
      {"fields(e, d = ?\"x\", s = %2)", "fn f() {}",
       tuple_call("f", "\"e\", \"d\", \"s\",",
                  "::kestrin::field::Empty, ::kestrin::field::debug(&(\"x\")), "
                  "::kestrin::field::display(&(2)),")},
      {"", "fn f(&self) {}",
       tuple_call("f", "\"self\",", value("self", true) + ",")},
      {"", "fn f(r#type: u8) {}",
       tuple_call("f", "\"type\",", value("r#type") + ",")},
      {"skip(a)", "fn f(#[cfg(x)] a: u8, #[cfg(y)] b: u8) {}",
       tuple_call("f", "", "")},
      // A parent, or a value that is not a constant, is evaluated only when
      // the level is enabled: in the closure.
      {"name = \"other\", parent = p, level = \"debug\", target = \"t\"",
       "fn f() {}",
       "{ " + testing::callsite_static("other", "", "::kestrin::Level::DEBUG",
                                      "\"t\"") +
           " ::kestrin::__private::site_entered_with(&__KESTRIN_CALLSITE, "
           "|__kestrin_span| __kestrin_span.parent(p).build(&[])) }"},
      {"fields(?a)", "fn f(a: u64) {}",
       span_call("f", "\"a\",", "[(\"a\", ::kestrin::__private::value(& "
                      "::kestrin::field::debug(&(a)))),]")},
      {"fields(k = g())", "fn f(a: u64) {}",
       span_call("f", "\"a\", \"k\",", "[(\"a\", & " + value("a") +
                          "), (\"k\", ::kestrin::__private::value(&(g()))),]")},
      {"fields(k = -1)", "fn f() {}",
       span_call("f", "\"k\",", "[(\"k\", ::kestrin::__private::value(&(-1))),]")},
      // A value that may leave early stays out of a closure.
      {"fields(k = g()?)", "fn f() {}",
       "{ " + testing::callsite_static("f", "\"k\",") +
           " ::kestrin::Span::__entered(if "
           "::kestrin::__private::site_enabled(&__KESTRIN_CALLSITE) { "
           "::kestrin::__private::site_new(&__KESTRIN_CALLSITE, "
           "::kestrin::__private::Parent::Current, &[(\"k\", "
           "::kestrin::__private::value(&(g()?))),]) } else { "
           "::kestrin::Span::none() }) }"},
      // A level, name or target that may not be a constant: no `static`.
      {"name = n, fields(k = g()?)", "fn f() {}",
       "::kestrin::Span::__entered(if ::kestrin::dispatch::enabled("
       "::kestrin::Level::INFO, module_path!()) { ::kestrin::Span::__new("
       "::kestrin::Level::INFO, module_path!(), n, "
       "::kestrin::__private::Parent::Current, &[(\"k\", "
       "::kestrin::__private::value(&(g()?))),]) } else { "
       "::kestrin::Span::none() })"},
      {"target = t", "fn f() {}",
       "if ::kestrin::__private::enabled(&(::kestrin::Level::INFO, t, \"f\"))"},
      {"level = T::LEVEL", "fn f() {}",
       "if ::kestrin::__private::enabled(&(T::LEVEL, module_path!(), \"f\"))"},
      {"level = Level::INFO::X", "fn f() {}",
       "if ::kestrin::__private::enabled(&(Level::INFO::X, module_path!(), \"f\"))"},
      {"level = Level::Info", "fn f() {}",
       "if ::kestrin::__private::enabled(&(Level::Info, module_path!(), \"f\"))"},
      {"level = kestrin::Level::WARN", "fn f() {}",
       "{ " + testing::callsite_static("f", "", "kestrin::Level::WARN") + " if"},
      {"level = Level::TRACE, name = \"n\", target = \"t\"",
       "fn f() {}",
       "{ " + testing::callsite_static("n", "", "Level::TRACE",
                                      "\"t\"") + " if"},
      // A braced name may name something generic: the names stay out of
      // the `static`.
      {"fields({ K } = 1)", "fn f() {}",
       testing::closure_span_expr(
           true, "f", "",
           "__kestrin_span.build(& [(K, ::kestrin::__private::value(&(1))),])")},
  };
  for (const Case& c : cases) {
    Expansion e(c.args, c.item);
    // Rows whose text ends at `if` check only how the expression begins. `Level::TRACE` and
    // `kestrin::Level::WARN` count as constant levels and get a `static` callsite, while
    // `T::LEVEL`, `Level::Info` and `Level::INFO::X` get a direct `enabled` test.
    EXPECT_TRUE(e.contains(c.span)) << c.args << " | " << c.item << "\n"
                                    << e.text();
  }
}

TEST(SpanExprTest, ManyFieldsTakeTheClosure) {
  // Twelve fields fit the runtime's tuples; a thirteenth takes the closure.
  std::string twelve = "fn f(", thirteen;
  // Every parameter is added with a comma after it, from `a0: u8, ` to `a11: u8, `, so the list
  // can be closed at once or take one more entry.
  for (int i = 0; i < 12; ++i) twelve += "a" + std::to_string(i) + ": u8, ";
  // The copy has to be made before `twelve` is closed on the next line, or `z` would land after
  // the body.
  thirteen = twelve + "z: u8) {}";
  twelve += ") {}";
  // `site_try_entered(` marks the tuple form and `|__kestrin_span|` the closure form, so the pair
  // of checks below shows that the thirteenth field switches from one to the other.
  EXPECT_TRUE(Expansion("", twelve).contains("site_try_entered("));
  Expansion many("", thirteen);
  EXPECT_FALSE(many.contains("site_try_entered("));
  EXPECT_TRUE(many.contains("|__kestrin_span|"));
}

// Tokens that come from a parameter point at it, so that a compiler message about the field lands
// on the parameter. Punctuation and the span's own name stay at the call site.
TEST(SpanExprTest, ParameterFieldsKeepTheirSpans) {
  Expansion e("", "fn f(a: u64) {}");
  uint32_t recorded = e.find("\"a\"");
  // In `fn f(a: u64) {}` the parameter `a` stands in column 6.
  EXPECT_EQ(e.where_token(recorded), "item 1:6");
  EXPECT_EQ(e.where_token(recorded + 1), "call site");  // `,`
  // The search starts at the recorded name to get past the `a` in the signature. That one has the
  // same position and would satisfy the check without the field's value being looked at.
  EXPECT_EQ(e.where_token(e.find("a", recorded)), "item 1:6");
  EXPECT_EQ(e.where_token(e.find("\"f\"")), "call site");
}

TEST(SkipCheckTest, OneErrorAtTheFirstMissingName) {
  // In the second list `a` exists, while `z` and `y` do not, so only `z` may be reported.
  for (const char* args : {"skip(z)", "skip(a, z, y)"}) {
    Expansion e(args, "fn f(a: u64) {}");
    // `find` gives the output's size when nothing matches. The assertion therefore means that an
    // error was found, and the equalities below mean that nothing more was.
    uint32_t err = e.find("compile_error");
    ASSERT_LT(err, e.out().size()) << e.text();
    EXPECT_EQ(e.find("compile_error", err + 1), e.out().size());
    EXPECT_EQ(e.find("__new", 0), e.out().size());  // no span at all
    EXPECT_TRUE(e.contains(
        "compile_error!(\"attempting to skip non-existent parameter\")"));
    // `find` counts from 0 and columns from 1: `z` is at index 5 of `skip(z)`, hence `args 1:6`,
    // and at index 8 of `skip(a, z, y)`, hence `args 1:9`.
    std::string at = std::string("args 1:") +
                     std::to_string(std::string(args).find('z') + 1);
    // The five tokens are `compile_error`, `!`, the two parentheses and the message, and all of
    // them point at the missing name.
    for (uint32_t i = err; i < err + 5; ++i) EXPECT_EQ(e.where_token(i), at);
  }
}

// Here `_self` is an ordinary parameter and is matched as written, so `skip(self)` names nothing
// and is an error.
TEST(SkipCheckTest, UnderscoreSelfIsNotSelfOutsideTheNestedPath) {
  Expansion ok("skip(_self)", "fn f(_self: &S) {}");
  EXPECT_EQ(ok.find("compile_error"), ok.out().size());
  Expansion bad("skip(self)", "fn f(_self: &S) {}");
  EXPECT_LT(bad.find("compile_error"), bad.out().size());
}

TEST(SpanExprTest, FollowsFromStatementWhereTheSpanIsEnabled) {
  // Inside the construction, which runs only when the level is enabled.
  Expansion sync("follows_from = causes", "fn f() {}");
  // The span is bound to a local first because `follows_from` is called on it once for each cause.
  // The block then ends with that local, which makes the span the closure's result.
  EXPECT_TRUE(sync.contains(
      "|__kestrin_span| { let __kestrin_attr_span = __kestrin_span.build(&[]); "
      "for __kestrin_cause in causes { __kestrin_attr_span.follows_from(__kestrin_cause); } "
      "__kestrin_attr_span })"))
      << sync.text();
  Expansion none("", "fn f() {}");
  EXPECT_EQ(none.find("__kestrin_cause"), none.out().size());
}

}  // namespace
}  // namespace kestrin

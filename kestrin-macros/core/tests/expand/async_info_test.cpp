// Bodies that return a future built in them: which shapes are recognised,
// and the function that comes out when one is.
#include "expand/async_info.h"

#include <gtest/gtest.h>

#include <string>

#include "expand/expand_fixture.h"
#include "lib/maybe_item_fn.h"

namespace kestrin::testing {
namespace {

// "none", "block", "pinned block" or "nested <fn> self=<type or ->", and
// for every result the target statement's first token.
std::string recognised(std::string_view fn_text) {
  Snippet s(fn_text);
  NodeId fn = s.fn_item();
  std::optional<AsyncInfo> info = AsyncInfo::from_fn(s.tree(), fn);
  if (!info) return "none";
  const SyntaxTree& tree = s.tree();
  std::string out;
  if (const auto* block = std::get_if<AsyncBlock>(&info->shape)) {
    out = block->in_box_pin ? "pinned block" : "block";
  } else {
    NodeId inner = std::get<NestedFunction>(info->shape).inner_function;
    NodeId sig = tree.child(inner, NodeKind::FnSig);
    out = "nested " + fn_name_text(tree, sig) + " self=";
    if (info->concrete_self_type) {
      TokenBuffer type;
      print_node(tree, *info->concrete_self_type, nullptr, type);
      out += to_string(type);
    } else {
      out += "-";
    }
  }
  uint32_t first = tree.node(info->target_statement).first;
  return out + " at " + std::string(s.tokens().text(first));
}

TEST(AsyncInfoFromFn, RecognisedShapes) {
  struct Case {
    const char* fn;
    const char* expected;
  };
  const Case cases[] = {
      {"fn f() { let a = 1; async move { a } }", "block at async"},
      {"fn f() { async {} }", "block at async"},
      // Statements after the tail other than expression statements.
      {"fn f() { async {}; let a = 1; println!(); fn g() {} }",
       "block at async"},
      {"fn f() { Box::pin(async move {}) }", "pinned block at Box"},
      {"fn f() { std::boxed::Box::pin(async {}); }", "pinned block at std"},
      // The test is on text: a longer type name ending in `Box` passes.
      {"fn f() { MyBox::pin(async {}) }", "pinned block at MyBox"},
      {"fn f() { Box::pin(async {}, extra) }", "pinned block at Box"},
      {"fn f(&self, x: u32) { async fn inner(_self: &T, x: u32) {} "
       "Box::pin(inner(self, x)) }",
       "nested inner self=T at async"},
      {"fn f(self) { async fn inner(mut _self: &mut a::T<u8>) {} "
       "Box::pin(inner(self)) }",
       "nested inner self=a :: T < u8 > at async"},
      {"fn f(self) { async fn inner(ref _self: T) {} Box::pin(inner(self)) }",
       "nested inner self=T at async"},
      // The first `_self` with a path type wins; other types do not count.
      {"fn f(self) { async fn inner(_self: &&T, _self: U) {} "
       "Box::pin(inner(self)) }",
       "nested inner self=U at async"},
      {"fn f(self) { async fn inner(_self: &&T) {} Box::pin(inner(self)) }",
       "nested inner self=- at async"},
      {"fn f(self) { async fn inner(_self: (T)) {} Box::pin(inner(self)) }",
       "nested inner self=- at async"},
      {"fn f(self) { async fn inner(s: &T) {} Box::pin(inner(self)) }",
       "nested inner self=- at async"},
      // The first declaration of the name is taken.
      {"fn f() { fn inner() {} async fn inner() {} async fn inner(_self: T) "
       "{} Box::pin(inner()) }",
       "nested inner self=- at async"},
  };
  for (const Case& c : cases) EXPECT_EQ(recognised(c.fn), c.expected) << c.fn;
}

// Each of these is instrumented as an ordinary function.
TEST(AsyncInfoFromFn, UnrecognisedShapes) {
  const char* cases[] = {
      "async fn f() { Box::pin(async move {}) }",
      "async fn f() { async move {} }",
      "fn f() { let a = 1; let b = async {}; }",
      "fn f() {}",
      // The last expression statement is not the async block.
      "fn f() { async {}; g(); }",
      "fn f() { let fut = async {}; fut }",
      "fn f() { (|| async {})() }",
      "fn f() { Box::new(async {}) }",
      "fn f() { pin(async {}) }",
      "fn f() { Box::pin() }",
      "fn f() { Box::pin(fut) }",
      "fn f() { Box::pin(make()) }",
      "fn f() { Box::pin((async {})) }",
      "fn f() { async fn inner() {} Box::pin(Self::inner(self)) }",
      "fn f() { fn inner() {} Box::pin(inner()) }",
      "fn f() { { async fn inner() {} } Box::pin(inner()) }",
      "fn f() { async fn inner() {} Box::pin(other()) }",
  };
  for (const char* fn : cases) EXPECT_EQ(recognised(fn), "none") << fn;
}

// let __kestrin_attr_span = <span>; ... the asynchronous form around the
// future `body`.
std::string async_form(const std::string& span, const std::string& body) {
  return "let __kestrin_attr_span = " + span +
         "; ::kestrin::Instrument::instrument(async move " + body +
         ", __kestrin_attr_span).await";
}

// The span expression of a function `name` with the default level and
// target, and `fields` for its array.
std::string span_of(const std::string& name, const std::string& fields) {
  return "::kestrin::__private::span(&(::kestrin::Level::INFO, "
         "module_path!(), \"" + name + "\"), |__kestrin_span| "
         "__kestrin_span.build(& " + fields + "))";
}

// A natively recorded parameter field.
std::string native(const std::string& name) {
  return "(\"" + name + "\", ::kestrin::__private::Native(&" + name +
         ").__kestrin_field()),";
}

TEST(AsyncInfoGenAsync, AsyncBlockIsInstrumentedInsideTheFuture) {
  Expansion e("",
              "#[inline] pub fn f(a: u64) -> impl Future<Output = u64> "
              "{ let b = a; async { b } }");
  const std::string span =
      span_of("f", "[" + native("a") + "]");
  EXPECT_EQ(e.text(),
            tokens_of("#[inline] pub fn f(a: u64) -> impl Future<Output = u64> "
                      "{ let b = a; async move { " +
                      async_form(span, "{ { b } }") + " } }"));
  // Written here: call site; the body keeps its own span.
  EXPECT_EQ(e.where_token(e.find("async")), "call site");
  EXPECT_EQ(e.where_token(e.find("b", e.find("instrument"))), "item 1:78");
}

TEST(AsyncInfoGenAsync, PinnedBlockNamesStdBoxAndDropsTheRest) {
  Expansion e("ret", "fn f() { MyBox::pin(async { 1 }, extra); }");
  const std::string span = span_of("f", "[]");
  const std::string body =
      "{ let x = { 1 }; ::kestrin::__private::ret_debug("
      "::kestrin::Level::INFO, module_path!(), (&x,)); x }";
  EXPECT_EQ(e.text(), tokens_of("fn f() { ::std::boxed::Box::pin(async move { " +
                                async_form(span, body) + " }) }"));
  EXPECT_EQ(e.where_token(e.find("Box")), "call site");
}

TEST(AsyncInfoGenAsync, KeepsTheBlocksAttributesAndTheOtherStatements) {
  Expansion e("skip_all", "fn f() { g(); Box::pin(#[a] async move {}) }");
  EXPECT_TRUE(e.contains("fn f() { g(); ::std::boxed::Box::pin(#[a] async "
                         "move { let __kestrin_attr_span"));
}

TEST(AsyncInfoGenAsync, FirstStatementWrittenLikeTheTargetIsReplaced) {
  Expansion e("", "fn f() { Box::pin(async {}); Box::pin(async {}); }");
  std::string text = e.text();
  size_t instrumented = text.find(tokens_of("::std::boxed::Box::pin"));
  size_t untouched = text.find(tokens_of("Box::pin(async {});"));
  ASSERT_NE(instrumented, std::string::npos);
  ASSERT_NE(untouched, std::string::npos);
  EXPECT_LT(instrumented, untouched);
  EXPECT_EQ(text.find(tokens_of("::std::boxed::Box::pin"), instrumented + 1),
            std::string::npos);
}

constexpr const char* kMethod =
    "fn m(&self, x: u32) -> Pin<Box<dyn Future<Output = u32> + '_>> { "
    "async fn inner(_self: &T, x: u32) -> u32 { _self.0 + x } "
    "Box::pin(inner(self, x)) }";

TEST(AsyncInfoGenAsync, NestedFunctionRecordsSelfAndRenamesFieldValues) {
  Expansion e("fields(v = self.0, t = type_name::<Self>(), n = Self::new())",
              kMethod);
  // The outer signature and the call stay; the inner function is
  // instrumented under the outer function's name.
  EXPECT_TRUE(e.contains("fn m(&self, x: u32) -> Pin<Box<dyn Future<Output = "
                         "u32> + '_>> { async fn inner(_self: &T, x: u32) -> "
                         "u32 {"));
  EXPECT_TRUE(e.contains("Box::pin(inner(self, x)) }"));
  EXPECT_TRUE(e.contains(span_of(
      "m",
      "[(\"self\", ::kestrin::__private::debug(&_self)), " + native("x") +
          "(\"v\", ::kestrin::__private::value(&(_self.0))), (\"t\", "
          "::kestrin::__private::value(&(type_name::<T>()))), (\"n\", "
          "::kestrin::__private::value(&(Self::new()))),]")));
  EXPECT_TRUE(e.contains("::kestrin::__private::unreachable::<u32>()"));
  // The recorded `self` carries the span of `_self`.
  EXPECT_EQ(e.where_token(e.find("\"self\"")), "item 1:81");
}

TEST(AsyncInfoGenAsync, NestedFunctionWithoutSelfTypeRenamesNothing) {
  Expansion e("fields(t = type_name::<Self>())",
              "fn m(&self) -> F { async fn inner(_self: &&T) {} "
              "Box::pin(inner(self)) }");
  EXPECT_TRUE(e.contains("(\"_self\", ::kestrin::__private::debug(&_self)), "
                         "(\"t\", ::kestrin::__private::value(&("
                         "type_name::<Self>()))),]"));
}

// The warnings come only with `gen_function`: inside the nested function,
// and not at all for an async block.
TEST(AsyncInfoGenAsync, WarningsOnlyInTheNestedFunction) {
  Expansion block("bogus", "fn f() { async {} }");
  EXPECT_EQ(block.find("KESTRIN_INSTRUMENT_WARNING"), block.out().size());
  Expansion nested("bogus", kMethod);
  uint32_t inner = nested.find("inner");
  uint32_t warning = nested.find("KESTRIN_INSTRUMENT_WARNING");
  EXPECT_LT(inner, warning);
  EXPECT_LT(warning, nested.find("__kestrin_attr_span"));
}

// The driver asks for the shape only after a complete parse and after the
// `const fn` check.
TEST(AsyncInfoGenAsync, DriverOrder) {
  Expansion unrecognised("", "fn f() { Box::pin(make()) }");
  EXPECT_TRUE(unrecognised.contains("__kestrin_attr_guard"));
  EXPECT_FALSE(unrecognised.contains("::std::boxed"));

  Expansion tolerant("", "fn f() { let = 1; async move {} }");
  EXPECT_TRUE(tolerant.contains("__kestrin_attr_guard"));
  EXPECT_TRUE(tolerant.contains("{ let = 1; async move {} }"));

  Expansion constant("", "const fn f() { async move {} }");
  EXPECT_EQ(constant.text(),
            tokens_of("compile_error!(\"the `#[instrument]` attribute may not "
                      "be used with `const fn`s\");"));
}

}  // namespace
}  // namespace kestrin::testing

// Bodies that return a future built in them: which shapes are recognised,
// and the function that comes out when one is.
#include "expand/async_info.h"

#include <gtest/gtest.h>

#include <string>

#include "expand/expand_fixture.h"
#include "item/maybe_item_fn.h"

namespace kestrin::testing {
namespace {

// `text` lexed, with the identifiers `__open__` and `__close__` standing
// for the delimiters of an invisible group (how the compiler passes a
// `$b:block`, `$e:expr` or `$s:stmt` fragment).
TokenBuffer with_groups(std::string_view text, SpanTable& spans) {
  LexResult lexed = lex(text, spans);
  EXPECT_FALSE(lexed.error.has_value()) << text;
  TokenBuffer out;
  for (uint32_t i = 0; i < lexed.tokens.size(); ++i) {
    if (lexed.tokens.is_ident(i, "__open__")) {
      out.push_open(Delimiter::None, kCallSite, kCallSite);
    } else if (lexed.tokens.is_ident(i, "__close__")) {
      out.push_close(kCallSite);
    } else {
      out.append_range(lexed.tokens, i, i + 1);
    }
  }
  return out;
}

// "none", "block", "pinned block" or "nested <fn> self=<type or ->", and
// for every result the target statement's first token.
std::string recognised(std::string_view fn_text) {
  SpanTable spans;
  TokenBuffer tokens = with_groups(fn_text, spans);
  SyntaxTree tree(tokens);
  Parser p(tokens, 0, tokens.size(), tree);
  NodeId fn = p.parse_fn_item_whole();
  if (fn == kNoNode) return "parse error";
  Opt<AsyncInfo> info = AsyncInfo::from_fn(tree, fn);
  if (!info) return "none";
  std::string out;
  if (const auto* block = info->shape.block()) {
    out = block->in_box_pin ? "pinned block" : "block";
  } else {
    NodeId inner = info->shape.nested().inner_function;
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
  while (tokens[first].kind == TokenKind::Open) ++first;
  return out + " at " + to_string(tokens, first, first + 1);
}

TEST(AsyncInfoFromFn, RecognisedShapes) {
  struct Case {
    const char* fn;
    const char* expected;
  };
  const Case cases[] = {
      {"fn f() { let a = 1; async move { a } }", "block at async"},
      {"fn f() { async {} }", "block at async"},
      // `Box::pin` of the standard library, by its segments.
      {"fn f() { Box::pin(async move {}) }", "pinned block at Box"},
      {"fn f() { std::boxed::Box::pin(async {}) }", "pinned block at std"},
      {"fn f() { ::std::boxed::Box::pin(async {}) }", "pinned block at :"},
      {"fn f() { alloc::boxed::Box::pin(async {}) }", "pinned block at alloc"},
      {"fn f() { boxed::Box::pin(async {}) }", "pinned block at boxed"},
      {"fn f() { Box::<_>::pin(async {}) }", "pinned block at Box"},
      {"fn f() { Box::pin(async {}, extra) }", "pinned block at Box"},
      // Fragments in invisible groups: `async move $b`, `$e` as the tail
      // or the argument, a `$s:stmt` before the tail.
      {"fn f() { async move __open__ { 1 } __close__ }", "block at async"},
      {"fn f() { __open__ let a = 1 __close__; async move __open__ { a } "
       "__close__ }",
       "block at async"},
      {"fn f() { __open__ async { 1 } __close__ }", "block at async"},
      {"fn f() { Box::pin(__open__ async {} __close__) }",
       "pinned block at Box"},
      {"fn f() { __open__ Box::pin __close__ (async {}) }",
       "pinned block at Box"},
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
      // The future is not the function's value: a later statement, or a
      // `;`, discards it.
      "fn f() { async {}; g(); }",
      "fn f() { async {}; let a = 1; println!(); fn g() {} }",
      "fn f() { async move { a }; }",
      "fn f() { Box::pin(async {}); }",
      "fn f() { async fn inner() {} Box::pin(inner()); }",
      "fn f() { __open__ async { 1 } __close__; }",
      "fn f() { let fut = async {}; fut }",
      "fn f() { (|| async {})() }",
      "fn f() { Box::new(async {}) }",
      "fn f() { pin(async {}) }",
      // A user's type whose name ends in `Box`, or a `Box` of a path of
      // the user's: an ordinary call.
      "fn f() { MyBox::pin(async {}) }",
      "fn f() { CountingBox::pin(async {}) }",
      "fn f() { crate::Box::pin(async {}) }",
      "fn f() { my::boxed::Box::pin(async {}) }",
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

// The expansion of `item` (with invisible groups as in `with_groups`).
std::string expand(std::string_view args, std::string_view item) {
  SpanTable spans;
  TokenBuffer a = lex(args, spans).tokens;
  TokenBuffer i = with_groups(item, spans);
  return to_string(instrument(a, i));
}

// let __kestrin_attr_span = <span>; the span expression checks the level.
std::string span_statement(const std::string& span) {
  return "let __kestrin_attr_span = " + span + ";";
}

// The span expression of a function `name` with the default level and
// target, `names` for its call site and `fields` for its array: the
// closure form.
std::string span_of(const std::string& name, const std::string& names,
                    const std::string& fields) {
  return testing::closure_span_expr(false, name, names,
                                    "__kestrin_span.build(&" + fields + ")");
}

// The tuple form of an async body's span: tuple_span_expr().
std::string span_with(const std::string& name, const std::string& names,
                      const std::string& values) {
  return testing::tuple_span_expr(false, name, names, values);
}

std::string instrumented(const std::string& future) {
  return "::kestrin::Instrument::instrument(" + future +
         ", __kestrin_attr_span)";
}

// The same at the body's very tail, where it is returned.
std::string returned(const std::string& future) {
  return "return " + instrumented(future);
}

TEST(AsyncInfoGenAsync, SpanIsMadeFirstAndTheBlockIsAttachedToIt) {
  Expansion e("",
              "#[inline] pub fn f(a: u64) -> impl Future<Output = u64> "
              "{ let b = a; async { b } }");
  const std::string span = span_with(
      "f", "\"a\",", "::kestrin::__private::Native(&a).__kestrin_field(),");
  EXPECT_EQ(e.text(),
            tokens_of("#[inline] pub fn f(a: u64) -> impl Future<Output = u64> "
                      "{ " + span_statement(span) + " let b = a; " +
                      returned("async { b }") + " }"));
  // Written here: call site; the function keeps its own spans. The call
  // that wraps the block reaches from its `async` to its closing brace,
  // where the value the function returns is reported.
  EXPECT_EQ(e.where_token(e.find("__kestrin_attr_span")), "call site");
  EXPECT_EQ(e.where_token(e.find("instrument")), "call site at item 1:70");
  uint32_t open = e.find("instrument") + 1;
  EXPECT_EQ(e.where_token(open), "call site at item 1:76");
  EXPECT_EQ(e.where_token(e.out()[open].match), "call site at item 1:76");
  EXPECT_EQ(e.where_token(e.find("async")), "item 1:70");
  EXPECT_EQ(e.where_token(e.find("b", e.find("instrument"))), "item 1:78");
}

TEST(AsyncInfoGenAsync, FollowsFromRunsWhereTheSpanIsMade) {
  EXPECT_EQ(expand("follows_from = c", "fn f() { async move {} }"),
            tokens_of("fn f() { let __kestrin_attr_span = " +
                      testing::closure_span_expr(
                          false, "f", "",
                          "{ let __kestrin_attr_span = "
                          "__kestrin_span.build(&[]); for __kestrin_cause in "
                          "c { __kestrin_attr_span.follows_from(__kestrin_cause); } "
                          "__kestrin_attr_span }") +
                      "; " + returned("async move {}") + " }"));
}

// The events run inside the block, around an inner block that keeps its
// `move` (or none): the value is passed on as it is.
TEST(AsyncInfoGenAsync, ResultEventsInsideTheBlock) {
  // Alone, `x` holds the value; beside `err`, `Ok(x)` binds a reference.
  const std::string ret =
      "::kestrin::__private::ret_debug(::kestrin::Level::INFO, "
      "module_path!(), (&__kestrin_x,))";
  const std::string ret_ref =
      "::kestrin::__private::ret_debug(::kestrin::Level::INFO, "
      "module_path!(), (__kestrin_x,))";
  const std::string err =
      "::kestrin::__private::err_display(::kestrin::Level::ERROR, "
      "module_path!(), (__kestrin_e,))";
  struct Case {
    const char* args;
    const char* block;
    std::string future;
  };
  const Case cases[] = {
      {"ret", "async { 1 }",
       "async { let __kestrin_x = async { 1 }.await; " + ret + "; __kestrin_x }"},
      {"err", "async move { 1 }",
       "async move { let __kestrin_result = async move { 1 }.await; if let "
       "::core::result::Result::Err(__kestrin_e) = &__kestrin_result { " + err +
           "; } __kestrin_result }"},
      {"ret, err", "async move { 1 }",
       "async move { let __kestrin_result = async move { 1 }.await; match "
       "&__kestrin_result { ::core::result::Result::Ok(__kestrin_x) => { " +
           ret_ref + "; } ::core::result::Result::Err(__kestrin_e) => { " +
           err + "; } } __kestrin_result }"},
  };
  for (const Case& c : cases) {
    std::string out = expand(c.args, std::string("fn f() { ") + c.block + " }");
    EXPECT_NE(out.find(tokens_of(instrumented(c.future))), std::string::npos)
        << c.args << "\n" << out;
  }
}

// `x` and `e` are bound with the spans the events read them with, so that
// they meet whatever macro context the block comes from; `Ok` and `Err`
// carry the block's span, where a body of the wrong type is reported.
TEST(AsyncInfoGenAsync, ValuesAreBoundWithTheSpansTheEventsUse) {
  Expansion e("ret, err", "fn f() { async move { 1 } }");
  uint32_t bound_x = e.find("__kestrin_x");
  uint32_t read_x = e.find("__kestrin_x", e.find("ret_debug"));
  uint32_t bound_e = e.find("__kestrin_e", e.find("Err"));
  uint32_t read_e = e.find("__kestrin_e", e.find("err_display"));
  ASSERT_LT(read_e, e.out().size());
  EXPECT_EQ(e.out()[bound_x].span, e.out()[read_x].span);
  EXPECT_EQ(e.out()[bound_e].span, e.out()[read_e].span);
  EXPECT_EQ(e.where_token(e.find("Ok")), "call site at item 1:21");
  EXPECT_EQ(e.where_token(e.find("core", e.find("match"))), "call site at item 1:21");
  EXPECT_EQ(e.where_token(e.find("Err")), "call site at item 1:21");
}

TEST(AsyncInfoGenAsync, TheUsersCallStatementAndAttributesAreKept) {
  struct Case {
    const char* item;
    const char* expected_tail;
  };
  const Case cases[] = {
      {"fn f() { g(); Box::pin(#[a] async move {}) }",
       "g(); Box::pin(#[a] ::kestrin::Instrument::instrument(async move {}, "
       "__kestrin_attr_span)) }"},
      {"fn f() { alloc::boxed::Box::pin(async {}, extra) }",
       "alloc::boxed::Box::pin(::kestrin::Instrument::instrument(async {}, "
       "__kestrin_attr_span), extra) }"},
      {"fn f() { m!(); #[allow(unused)] async {} }",
       "m!(); #[allow(unused)] ::kestrin::Instrument::instrument(async {}, "
       "__kestrin_attr_span) }"},
      {"fn f() { #![allow(unused)] async {} }",
       "#![allow(unused)] let __kestrin_attr_span"},
      // Leading items stay ahead of every statement.
      {"fn f() { #![a] use x::y; const N: u8 = 1; g(); async {} }",
       "#![a] use x::y; const N: u8 = 1; let __kestrin_attr_span"},
  };
  for (const Case& c : cases) {
    std::string out = expand("", c.item);
    std::string tail = tokens_of(c.expected_tail);
    EXPECT_NE(out.find(tail), std::string::npos) << c.item << "\n" << out;
  }
}

// Invisible groups around the block and the statement before it stay in
// the output (rendered as `«...»`).
TEST(AsyncInfoGenAsync, FragmentsKeepTheirGroups) {
  std::string out = expand("",
                           "fn f() { __open__ let a = 1 __close__; async move "
                           "__open__ { a } __close__ }");
  EXPECT_NE(out.find("«let a = 1»; " + tokens_of(
                         "return ::kestrin::Instrument::instrument(async move") +
                     " «{a}», __kestrin_attr_span)}"),
            std::string::npos)
      << out;
}

// The recognised statement is the one replaced, not an earlier one written
// the same way.
TEST(AsyncInfoGenAsync, TheRecognisedTailIsReplaced) {
  std::string out =
      expand("", "fn f() { Box::pin(async {}); Box::pin(async {}) }");
  EXPECT_NE(out.find(tokens_of("{ " + span_statement(span_with("f", "", "")) +
                " Box::pin(async {}); Box::pin(" +
                instrumented("async {}") + ") }")),
            std::string::npos)
      << out;
}

constexpr const char* kMethod =
    "fn m(&self, x: u32) -> Pin<Box<dyn Future<Output = u32> + '_>> { "
    "async fn inner(_self: &T, x: u32) -> u32 { ready(_self.0 + x).await } "
    "Box::pin(inner(self, x)) }";

TEST(AsyncInfoGenAsync, NestedFunctionRecordsSelfAndRenamesFieldValues) {
  Expansion e("fields(v = self.0, t = type_name::<Self>(), n = Self::new(), "
              "m = ::std::format!(\"{}\", self.0), c = self::C)",
              kMethod);
  // The outer signature and the call stay; the inner function is
  // instrumented under the outer function's name.
  EXPECT_TRUE(e.contains("fn m(&self, x: u32) -> Pin<Box<dyn Future<Output = "
                         "u32> + '_>> { async fn inner(_self: &T, x: u32) -> "
                         "u32 {"));
  EXPECT_TRUE(e.contains("Box::pin(inner(self, x)) }"));
  EXPECT_TRUE(e.contains(span_of(
      "m", "\"self\", \"x\", \"v\", \"t\", \"n\", \"m\", \"c\",",
      "[(\"self\", & ::kestrin::__private::debug(&_self)), (\"x\", "
      "& ::kestrin::__private::Native(&x).__kestrin_field()), (\"v\", "
      "::kestrin::__private::value(&(_self.0))), (\"t\", "
      "::kestrin::__private::value(&(type_name::<T>()))), (\"n\", "
      "::kestrin::__private::value(&(T::new()))), (\"m\", "
      "::kestrin::__private::value(&(::std::format!(\"{}\", _self.0)))), (\"c\", "
      "::kestrin::__private::value(&(self::C))),]")));
  EXPECT_TRUE(e.contains("let __kestrin_x: u32 = if true {"));
  // The recorded `self` carries the span of `_self`.
  EXPECT_EQ(e.where_token(e.find("\"self\"", e.find("span"))), "item 1:81");
}

TEST(AsyncInfoGenAsync, NestedFunctionWithoutSelfTypeRenamesNothing) {
  Expansion e("fields(t = type_name::<Self>())",
              "fn m(&self) -> F { async fn inner(_self: &&T) {} "
              "Box::pin(inner(self)) }");
  EXPECT_TRUE(e.contains("(\"_self\", & ::kestrin::__private::debug(&_self)), "
                         "(\"t\", ::kestrin::__private::value(&(type_name::<"
                         "Self>()))),"));
}

// The warnings of unrecognised arguments: before the span statement for an
// async block, inside the nested function for that shape.
TEST(AsyncInfoGenAsync, WarningsInBothShapes) {
  Expansion block("bogus", "fn f() { async {} }");
  EXPECT_LT(block.find("KESTRIN_INSTRUMENT_WARNING"),
            block.find("__kestrin_attr_span"));
  Expansion quiet("", "fn f() { async {} }");
  EXPECT_TRUE(quiet.contains("fn f() { let __kestrin_attr_span"));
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
  EXPECT_TRUE(tolerant.contains("; let = 1; async move {} }"));

  Expansion constant("", "const fn f() { async move {} }");
  EXPECT_EQ(constant.text(),
            tokens_of("compile_error!(\"the `#[instrument]` attribute may not "
                      "be used with `const fn`s\");"));
}

}  // namespace
}  // namespace kestrin::testing

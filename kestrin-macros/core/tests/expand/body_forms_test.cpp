// Which form a body with `ret` takes: bound as it is, a labelled block whose
// own `return`s became breaks, or a closure.
#include <gtest/gtest.h>

#include "expand_fixture.h"

namespace kestrin {
namespace {

using testing::Expansion;

TEST(BodyFormTest, ByWhatTheBodyCanDo) {
  struct Case {
    const char* item;
    const char* form;  // "plain", "label" or "closure"
    size_t kept = 0;   // `return`s of nested closures and blocks, left as they are
  };
  const Case cases[] = {
      {"fn f() -> u8 { 1 }", "plain"},
      // A macro may return unless the path can only name the standard
      // library's: a bare name may be the crate's own `macro_rules!`.
      {"fn f() -> u8 { ::std::println!(\"{}\", 1); 1 }", "plain"},
      {"fn f() -> u8 { ::core::assert!(true); ::alloc::vec![1][0] }", "plain"},
      {"fn f() -> u8 { let v = (::std::vec![1]); v[0] }", "plain"},
      {"fn f() -> u8 { println!(\"{}\", 1); 1 }", "closure"},
      {"fn f() -> u8 { assert!(true); 1 }", "closure"},
      {"fn f() -> u8 { std::println!(); 1 }", "closure"},
      {"fn f() -> u8 { a::std::println!(); 1 }", "closure"},
      {"fn f() -> u8 { <T>::std::println!(); 1 }", "closure"},
      {"fn f() -> u8 { ::std::my_macro!(); 1 }", "closure"},
      {"fn f() -> u8 { ::mine::assert!(true); 1 }", "closure"},
      {"fn f(a: u8) -> u8 { if a > 1 { return ::std::dbg!(2); } a }", "label"},
      {"fn f(a: u8) -> u8 { if a > 1 { return dbg!(2); } a }", "closure"},
      {"fn f(a: u8) -> u8 { if a > 1 { return 2; } a }", "label"},
      {"fn f(a: u8) -> u8 { loop { return a; } }", "label"},
      // A `return` where a needless one is reported stays a `return`, in
      // the closure.
      {"fn f(a: u8) -> u8 { if a > 1 { return 2; } return a; }", "closure"},
      {"fn f(a: u8) -> u8 { if a > 1 { return 2; } if a > 0 { 1 } else { return 0 } }", "closure"},
      {"fn f(a: u8) -> u8 { if a > 1 { return 2; } match a { 0 => { return 0; } _ => 1 } }", "closure"},
      {"#[track_caller] fn f(a: u8) -> u8 { if a > 1 { return 2; } return a; }", "label"},
      {"fn f() -> Result<u8, E> { let v = g()?; Ok(v) }", "closure"},
      // What ends a closure, async block or item in the body does not end
      // the body; the same in a macro's arguments, unparsed, may.
      {"fn f() -> u8 { let c = || { return 1; }; c() }", "plain"},
      {"fn f() -> u8 { fn g() -> u8 { return 1; } g() }", "plain"},
      {"fn f() -> u8 { let c = || -> Option<u8> { my!(); Some(g()?) }; c().unwrap() }", "plain"},
      {"fn f() -> u8 { if x { return 1; } async { return 2; }; 3 }", "label", 1},
      {"fn f() -> u8 { if x { return 1; } let c = |y| { if y { return 2; } 3 }; c(x) }", "label", 1},
      {"fn f() -> u8 { let c = |y| y?; if x { return 1; } 2 }", "label", 0},
      {"fn f() -> u8 { if x { return 1; } my_macro!(); 2 }", "closure"},
      {"fn f() -> u8 { println!(\"{}\", return 1); 2 }", "closure"},
      {"fn f() -> u8 { if x { return 1; } ::std::assert!((|| { return true; })()); 2 }", "closure"},
  };
  for (const Case& c : cases) {
    Expansion e("ret", c.item);
    bool closure = e.contains("::kestrin::__private::call(move ||");
    bool label = !closure && e.contains("'__kestrin_body: {");
    std::string form = closure ? "closure" : label ? "label" : "plain";
    EXPECT_EQ(form, c.form) << c.item << "\n" << e.text();
    if (label) {
      // Every `return` of the body became a break; those left are the
      // nested ones and the wrapping's own, of the value, last.
      const std::string& text = e.text();
      size_t last = text.rfind("return __kestrin_x;");
      ASSERT_NE(last, std::string::npos) << text;
      size_t returns = 0;
      for (size_t at = text.find("return"); at != std::string::npos;
           at = text.find("return", at + 1))
        ++returns;
      EXPECT_EQ(returns, c.kept + 1) << text;
    }
  }
}

// A closure would name its own location to `Location::caller()`: with
// `#[track_caller]` that form is an error and the body stays as written.
// An `async fn`'s `#[track_caller]` does nothing, so nothing is lost there.
TEST(BodyFormTest, TrackCallerRefusesTheClosure) {
  const char* body = "fn f() -> Result<u8, E> { g()?; Ok(1) }";
  Expansion sync("err", std::string("#[track_caller] ") + body);
  EXPECT_TRUE(sync.contains("compile_error!")) << sync.text();
  EXPECT_FALSE(sync.contains("__private::call"));
  EXPECT_TRUE(sync.contains("g() ?; Ok(1) }"));
  Expansion async_fn("err", std::string("#[track_caller] async ") + body);
  EXPECT_FALSE(async_fn.contains("compile_error!"));
  Expansion labelled("ret", "#[track_caller] fn f(a: u8) -> u8 { if a > 1 "
                            "{ return 2; } a }");
  EXPECT_FALSE(labelled.contains("compile_error!"));
  // Exits of a closure in the body need no closure of the wrapping.
  Expansion nested("ret", "#[track_caller] fn f(a: u8) -> u8 { let c = |x: u8| "
                          "-> Option<u8> { if x > 9 { return None; } x.checked_add(g()?) }; "
                          "c(a).unwrap() }");
  EXPECT_FALSE(nested.contains("compile_error!")) << nested.text();
  EXPECT_FALSE(nested.contains("__private::call")) << nested.text();
  // The standard library's plain macros by their bare names need no
  // closure there.
  Expansion asserts("err", "#[track_caller] fn f(a: u8) -> Result<u8, ()> "
                           "{ assert!(a > 1); if a > 2 { return Err(()); } Ok(a) }");
  EXPECT_FALSE(asserts.contains("compile_error!")) << asserts.text();
  EXPECT_FALSE(asserts.contains("__private::call")) << asserts.text();
}

// The binding of the value names the function's own lifetimes as `'_`
// (clippy reads a named one in the body as one the signature needs), but
// not in a fn pointer or `Fn(..)` arguments, where `'_` is bound there.
TEST(BodyFormTest, BindingInfersTheFunctionsLifetimes) {
  struct Case {
    const char* item;
    const char* binding;
  };
  const Case cases[] = {
      {"fn f<'a>(s: &'a str) -> &'a str { s }", "let __kestrin_x: &'_ str ="},
      {"fn f<'a, 'b>(s: &'a mut &'b str, n: Option<u8>) -> Option<&'a mut &'b str> { n?; Some(s) }",
       "let __kestrin_x: Option<&'_ mut &'_ str> = ::kestrin::__private::call(move || -> Option<&'_ mut &'_ str> {"},
      {"fn f<'a>(s: &'a u8) -> Box<dyn Tr<'a> + 'a> { g(s) }",
       "let __kestrin_x: Box<dyn Tr<'_> + '_> ="},
      // Lifetimes of the impl or `'static` are not the function's.
      {"fn f<'a>(s: &'a u8) -> (&'b u8, &'static u8) { g(s) }",
       "let __kestrin_x: (&'b u8, &'static u8) ="},
      {"fn f<'a>(s: &'a u8) -> fn(&'a u8) -> &'a u8 { g(s) }",
       "let __kestrin_x: fn(&'a u8) -> &'a u8 ="},
      // Only those inside keep their names.
      {"fn f<'a>(s: &'a u8) -> (&'a u8, Box<dyn Fn(&'a u8)>) { g(s) }",
       "let __kestrin_x: (&'_ u8, Box<dyn Fn(&'a u8)>) ="},
  };
  for (const Case& c : cases) {
    Expansion e("ret", c.item);
    EXPECT_TRUE(e.contains(c.binding)) << c.item << "\n" << e.text();
  }
}

// An `async fn` that never suspends is entered as a plain function; a
// stub body records no result.
TEST(BodyFormTest, AsyncWithoutAwaitAndStubs) {
  Expansion once("ret", "async fn f() -> u8 { 1 }");
  EXPECT_TRUE(once.contains("__kestrin_attr_guard"));
  EXPECT_FALSE(once.contains("Instrument"));
  Expansion awaits("ret", "async fn f() -> u8 { g().await }");
  EXPECT_TRUE(awaits.contains("::kestrin::Instrument::instrument"));
  Expansion hidden("ret", "async fn f() -> u8 { select!(a, b) }");
  EXPECT_TRUE(hidden.contains("::kestrin::Instrument::instrument"));
  // A bare `todo!` may be the crate's own, which may return: it keeps its
  // result events. A `#[track_caller]` function trusts the bare name.
  Expansion bare("ret", "fn f() -> u8 { todo!() }");
  EXPECT_TRUE(bare.contains("ret_debug")) << bare.text();
  Expansion stub("ret", "#[track_caller] fn f() -> u8 { todo!() }");
  EXPECT_FALSE(stub.contains("ret_debug")) << stub.text();
  Expansion not_stub("ret", "fn f(a: bool) -> u8 { if a { return 1; } todo!() }");
  EXPECT_TRUE(not_stub.contains("ret_debug"));
}

}  // namespace
}  // namespace kestrin

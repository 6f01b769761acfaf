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
  };
  const Case cases[] = {
      {"fn f() -> u8 { 1 }", "plain"},
      {"fn f() -> u8 { println!(\"{}\", 1); 1 }", "plain"},
      {"fn f(a: u8) -> u8 { if a > 1 { return 2; } a }", "label"},
      {"fn f(a: u8) -> u8 { loop { return a; } }", "label"},
      {"fn f() -> Result<u8, E> { let v = g()?; Ok(v) }", "closure"},
      {"fn f() -> u8 { let c = || { return 1; }; c() }", "closure"},
      {"fn f() -> u8 { fn g() -> u8 { return 1; } g() }", "closure"},
      {"fn f() -> u8 { if x { return 1; } my_macro!(); 2 }", "closure"},
      {"fn f() -> u8 { if x { return 1; } async { return 2; }; 3 }", "closure"},
      {"fn f() -> u8 { println!(\"{}\", return 1); 2 }", "closure"},
  };
  for (const Case& c : cases) {
    Expansion e("ret", c.item);
    bool closure = e.contains("::kestrin::__private::call(move ||");
    bool label = !closure && e.contains("'__kestrin_body: {");
    std::string form = closure ? "closure" : label ? "label" : "plain";
    EXPECT_EQ(form, c.form) << c.item << "\n" << e.text();
    if (label) {
      EXPECT_FALSE(e.contains("return")) << e.text();
    }
  }
}

}  // namespace
}  // namespace kestrin

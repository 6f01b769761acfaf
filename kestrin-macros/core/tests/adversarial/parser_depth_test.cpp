// The parser on nesting far beyond kMaxParseDepth, in every recursive
// corner of the grammar: each parse ends with the one "nesting too deep"
// error (or parses, for the shapes the grammar reads in a loop), never with
// a stack overflow.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "adversarial.h"
#include "lib/entry.h"
#include "syntax/parser.h"

namespace kestrin::adversarial {
namespace {

constexpr size_t kDeep = 100000;

enum class Rule { Expr, Type, Pat, Item, File };
enum class Outcome {
  TooDeep,     // fails with "nesting too deep"
  ParsesOrTooDeep,  // read in a loop or recursively: either is fine
};

struct Case {
  const char* name;
  Rule rule;
  std::string text;
  Outcome outcome;
};

NodeId parse(Parser& p, Rule rule) {
  switch (rule) {
    case Rule::Expr: return p.whole([&] { return p.parse_expr(); });
    case Rule::Type: return p.whole([&] { return p.parse_type(); });
    case Rule::Pat: return p.whole([&] { return p.parse_pat(); });
    case Rule::Item: return p.whole([&] { return p.parse_item(); });
    case Rule::File: return p.parse_source_file();
  }
  return kNoNode;
}

std::vector<Case> deep_cases(size_t n) {
  return {
      // Expressions.
      {"parens", Rule::Expr, nest("(", "1", ")", n), Outcome::TooDeep},
      {"tuples", Rule::Expr, nest("(", "1", ",)", n), Outcome::TooDeep},
      {"arrays", Rule::Expr, nest("[", "1", "]", n), Outcome::TooDeep},
      {"blocks", Rule::Expr, nest("{", "1", "}", n), Outcome::TooDeep},
      {"unsafe blocks", Rule::Expr, nest("unsafe {", "", "}", n), Outcome::TooDeep},
      {"negation", Rule::Expr, repeat("- ", n) + "1", Outcome::TooDeep},
      {"not", Rule::Expr, repeat("!", n) + "a", Outcome::TooDeep},
      {"derefs", Rule::Expr, repeat("*", n) + "a", Outcome::TooDeep},
      {"borrows", Rule::Expr, repeat("&", n) + "a", Outcome::TooDeep},
      {"and-borrows", Rule::Expr, repeat("&&", n / 2) + "a", Outcome::TooDeep},
      {"mut borrows", Rule::Expr, repeat("&mut ", n) + "a", Outcome::TooDeep},
      {"closures", Rule::Expr, repeat("|x| ", n) + "x", Outcome::TooDeep},
      {"move closures", Rule::Expr, repeat("move || ", n) + "1", Outcome::TooDeep},
      {"returns", Rule::Expr, repeat("return ", n) + "1", Outcome::TooDeep},
      {"breaks", Rule::Expr, repeat("break ", n) + "1", Outcome::TooDeep},
      {"calls", Rule::Expr, nest("f(", "1", ")", n), Outcome::TooDeep},
      {"indexing", Rule::Expr, nest("a[", "0", "]", n), Outcome::TooDeep},
      {"struct literals", Rule::Expr, nest("S { a: ", "1", " }", n), Outcome::TooDeep},
      {"ifs", Rule::Expr, nest("if a {", "1", "} else { 2 }", n), Outcome::TooDeep},
      {"if conditions", Rule::Expr, nest("if (", "a", ") {}", n), Outcome::TooDeep},
      {"matches", Rule::Expr, nest("match a { _ => ", "1", " }", n), Outcome::TooDeep},
      {"let chains of ifs", Rule::Expr, nest("if let Some(x) = ", "a", " {}", n), Outcome::TooDeep},
      {"left-assoc chain", Rule::Expr, "1" + repeat(" + 1", n), Outcome::ParsesOrTooDeep},
      {"mixed precedence", Rule::Expr, "a" + repeat(" * a + a == a && a || a", n / 8), Outcome::ParsesOrTooDeep},
      {"assignments", Rule::Expr, repeat("a = ", n) + "a", Outcome::ParsesOrTooDeep},
      {"compound assignments", Rule::Expr, repeat("a += ", n) + "a", Outcome::ParsesOrTooDeep},
      {"casts", Rule::Expr, "a" + repeat(" as u8", n), Outcome::ParsesOrTooDeep},
      {"method chain", Rule::Expr, "a" + repeat(".b()", n), Outcome::ParsesOrTooDeep},
      {"field chain", Rule::Expr, "a" + repeat(".b", n), Outcome::ParsesOrTooDeep},
      {"try chain", Rule::Expr, "a" + repeat("?", n), Outcome::ParsesOrTooDeep},
      {"await chain", Rule::Expr, "a" + repeat(".await", n), Outcome::ParsesOrTooDeep},
      {"else-if chain", Rule::Expr, "if a {}" + repeat(" else if a {}", n), Outcome::ParsesOrTooDeep},
      {"turbofish", Rule::Expr, "f::" + nest("<Vec", "<u8", ">", n) + ">()", Outcome::TooDeep},
      // Types.
      {"references", Rule::Type, repeat("&", n) + "T", Outcome::TooDeep},
      {"and-references", Rule::Type, repeat("&&", n / 2) + "T", Outcome::TooDeep},
      {"lifetime references", Rule::Type, repeat("&'a mut ", n) + "T", Outcome::TooDeep},
      {"pointers", Rule::Type, repeat("*const ", n) + "T", Outcome::TooDeep},
      {"generic args", Rule::Type, nest("Vec<", "u8", ">", n), Outcome::TooDeep},
      {"shift-closed generics", Rule::Type, nest("Vec<Vec<", "u8", ">>", n / 2), Outcome::TooDeep},
      {"paren types", Rule::Type, nest("(", "T", ")", n), Outcome::TooDeep},
      {"tuple types", Rule::Type, nest("(", "T", ",)", n), Outcome::TooDeep},
      {"slices", Rule::Type, nest("[", "T", "]", n), Outcome::TooDeep},
      {"arrays", Rule::Type, nest("[", "T", "; 1]", n), Outcome::TooDeep},
      {"array lengths", Rule::Type, "[T; " + nest("(", "1", ")", n) + "]", Outcome::TooDeep},
      {"fn pointers", Rule::Type, repeat("fn() -> ", n) + "T", Outcome::TooDeep},
      {"fn pointer params", Rule::Type, nest("fn(", "T", ")", n), Outcome::TooDeep},
      {"impl Fn returns", Rule::Type, repeat("impl Fn() -> ", n) + "T", Outcome::TooDeep},
      {"dyn bounds", Rule::Type, nest("dyn A<", "T", ">", n), Outcome::TooDeep},
      {"qualified paths", Rule::Type, nest("<", "T", " as A>::B", n), Outcome::TooDeep},
      {"assoc bindings", Rule::Type, nest("I<Item = ", "T", ">", n), Outcome::TooDeep},
      {"path chain", Rule::Type, "a" + repeat("::a", n), Outcome::ParsesOrTooDeep},
      {"bound list", Rule::Type, "impl A" + repeat(" + A", n), Outcome::ParsesOrTooDeep},
      // Patterns.
      {"paren patterns", Rule::Pat, nest("(", "x", ")", n), Outcome::TooDeep},
      {"tuple patterns", Rule::Pat, nest("(", "x", ",)", n), Outcome::TooDeep},
      {"slice patterns", Rule::Pat, nest("[", "x", "]", n), Outcome::TooDeep},
      {"reference patterns", Rule::Pat, repeat("&", n) + "x", Outcome::TooDeep},
      {"tuple structs", Rule::Pat, nest("Some(", "x", ")", n), Outcome::TooDeep},
      {"struct patterns", Rule::Pat, nest("S { a: ", "x", " }", n), Outcome::TooDeep},
      {"bindings", Rule::Pat, repeat("x @ ", n) + "_", Outcome::TooDeep},
      {"or-pattern chain", Rule::Pat, "a" + repeat(" | a", n), Outcome::ParsesOrTooDeep},
      // Items and statements.
      {"nested fns", Rule::Item, nest("fn f() {", "", "}", n), Outcome::TooDeep},
      {"nested modules", Rule::Item, nest("mod m {", "", "}", n), Outcome::TooDeep},
      {"nested lets", Rule::Item, nest("fn f() { let x = {", "1", "}; }", n), Outcome::TooDeep},
      {"generic params", Rule::Item, "fn f<T: " + nest("A<", "B", ">", n) + ">() {}", Outcome::TooDeep},
      {"where clauses", Rule::Item, "fn f() where T: " + nest("A<", "B", ">", n) + " {}", Outcome::TooDeep},
      {"param types", Rule::Item, "fn f(a: " + repeat("&", n) + "u8) {}", Outcome::TooDeep},
      {"param patterns", Rule::Item, "fn f(" + nest("(", "a", ")", n) + ": u8) {}", Outcome::TooDeep},
      {"statement list", Rule::Item, "fn f() {" + repeat(" a;", n) + " }", Outcome::ParsesOrTooDeep},
      {"impls", Rule::File, nest("impl A { fn f() {", "", "} }", n), Outcome::TooDeep},
      {"attributes", Rule::File, repeat("#[a] ", n) + "fn f() {}", Outcome::ParsesOrTooDeep},
      {"attribute groups", Rule::File, "#[a" + nest("(", "", ")", n) + "] fn f() {}", Outcome::ParsesOrTooDeep},
      {"macro calls", Rule::File, "m!" + nest("(", "", ")", n) + ";", Outcome::ParsesOrTooDeep},
  };
}

void check(const Case& c) {
  SCOPED_TRACE(c.name);
  SpanTable spans;
  TokenBuffer t = lex_ok(c.text, spans);
  SyntaxTree tree(t);
  Parser p(t, 0, t.size(), tree);
  NodeId root = parse(p, c.rule);
  if (root == kNoNode) {
    ASSERT_TRUE(p.error().has_value()) << "failed without an error";
    EXPECT_EQ(p.error()->message, "nesting too deep");
    // The error points at a token of the input, not the call site.
    EXPECT_NE(p.error()->span, kCallSite);
    return;
  }
  EXPECT_EQ(c.outcome, Outcome::ParsesOrTooDeep) << "parsed, expected too deep";
  EXPECT_FALSE(p.failed());
  TokenBuffer printed;
  print_node(tree, root, nullptr, printed);
  EXPECT_TRUE(tokens_equal(printed, 0, printed.size(), t, 0, t.size()));
}

TEST(ParserDepth, DeepNestingFailsCleanly) {
  for (const Case& c : deep_cases(kDeep)) check(c);
}

// The same shapes at a shallow depth are ordinary Rust: they parse, so the
// deep failures above are the depth limit and not a grammar gap.
TEST(ParserDepth, ShallowNestingParses) {
  for (const Case& c : deep_cases(3)) {
    SCOPED_TRACE(c.name);
    SpanTable spans;
    TokenBuffer t = lex_ok(c.text, spans);
    SyntaxTree tree(t);
    Parser p(t, 0, t.size(), tree);
    NodeId root = parse(p, c.rule);
    ASSERT_NE(root, kNoNode) << c.text << ": "
                             << (p.error() ? p.error()->message : "no error");
    TokenBuffer printed;
    print_node(tree, root, nullptr, printed);
    EXPECT_TRUE(tokens_equal(printed, 0, printed.size(), t, 0, t.size()));
  }
}

// The parser stops within its stack budget: the deepest nesting it
// accepts parses just as well on a thread stack of the budget and a
// margin, and the first level beyond it fails. The budget allows far more
// than the old fixed limit of 256 grammar levels.
TEST(ParserDepth, LimitIsReachedBeforeTheStackRunsOut) {
  auto parses = [](size_t depth) {
    SpanTable spans;
    TokenBuffer t = lex_ok(nest("(", "1", ")", depth), spans);
    SyntaxTree tree(t);
    Parser p(t, 0, t.size(), tree);
    return p.whole([&] { return p.parse_expr(); }) != kNoNode;
  };
  const size_t stack = kParseStackBudget + (kSanitized ? 4 << 20 : 1 << 20);
  size_t deepest = 0;
  ASSERT_TRUE(run_with_stack(stack, [&] {
    // Parsing is monotone in the depth: a binary search finds the deepest.
    size_t lo = 0, hi = kMaxParseDepth;
    while (hi - lo > 1) {
      size_t mid = lo + (hi - lo) / 2;
      (parses(mid) ? lo : hi) = mid;
    }
    deepest = lo;
  }));
  ASSERT_GE(deepest, kSanitized ? 300u : 1000u) << "the limit cuts ordinary code";
  ASSERT_LT(deepest, kMaxParseDepth);
  bool ok = false, beyond = true;
  ASSERT_TRUE(run_with_stack(stack, [&] {
    ok = parses(deepest);
    beyond = parses(deepest + 1);
  }));
  EXPECT_TRUE(ok);
  EXPECT_FALSE(beyond);
}

// Invisible groups (what `$x:item` and `$v:vis` fragments arrive as) nest
// without text to lex them from: built directly. Read through or refused
// with one error, never overflowing the stack.
TEST(ParserDepth, DeeplyNestedInvisibleGroups) {
  struct Case {
    const char* name;
    Rule rule;
    const char* inner;  // the tokens at the bottom of the nest
  } cases[] = {
      {"items", Rule::File, "fn f() {}"},
      {"visibility", Rule::File, "pub"},
      {"statements", Rule::Item, "let x = 1;"},
      {"expressions", Rule::Expr, "1"},
      {"types", Rule::Type, "u8"},
      {"patterns", Rule::Pat, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpanTable spans;
    TokenBuffer inner = lex_ok(c.inner, spans);
    TokenBuffer t;
    SpanId s{1};
    if (c.rule == Rule::Item) {
      t.append(lex_ok("fn f()", spans));
      t.push_open(Delimiter::Brace, s, s);
    }
    for (size_t i = 0; i < kDeep; ++i) t.push_open(Delimiter::None, s, s);
    t.append(inner);
    for (size_t i = 0; i < kDeep; ++i) t.push_close(s);
    if (c.rule == Rule::Item) t.push_close(s);
    if (c.rule == Rule::File && std::string_view(c.inner) == "pub")
      t.append(lex_ok("fn f() {}", spans));
    SyntaxTree tree(t);
    Parser p(t, 0, t.size(), tree);
    NodeId root = parse(p, c.rule);
    if (root == kNoNode) {
      EXPECT_TRUE(p.error().has_value());
      continue;
    }
    TokenBuffer printed;
    print_node(tree, root, nullptr, printed);
    EXPECT_TRUE(tokens_equal(printed, 0, printed.size(), t, 0, t.size()));
  }
}

}  // namespace
}  // namespace kestrin::adversarial

namespace kestrin::adversarial {
namespace {

// Signatures and field values at the depths the compiler itself takes
// (rustc 1.95: 129 nested `Vec<` and 128 tuples under the default
// recursion limit, 2000 and more with a raised one; 2000 and more nested
// patterns and where-clause types, 782 blocks in an expression) are read
// completely; beyond the budget, the one depth error points into the
// nesting. Sanitized builds have frames several times larger: their
// budget holds the default-limit depths.
TEST(ParserDepth, SignaturesAsDeepAsTheCompilerTakes) {
  const size_t n = kSanitized ? 130 : 2000;
  const size_t blocks = kSanitized ? 130 : 800;
  struct Case {
    const char* name;
    std::string args, item;
  };
  const Case cases[] = {
      {"param type", "", "fn f(a: " + nest("Vec<", "u8", ">", n) + ") {}"},
      {"return type", "", "fn f() -> " + nest("Vec<", "u8", ">", n) + " { loop {} }"},
      {"where clause", "", "fn f<T>() where T: From<" + nest("Vec<", "u8", ">", n) + "> {}"},
      {"paren pattern", "", "fn f(" + nest("(", "a", ")", n) + ": u8) {}"},
      {"tuple pattern", "", "fn f(" + nest("(", "a", ",)", n) + ": " + nest("(", "u8", ",)", n) + ") {}"},
      {"tuple type", "", "fn f(a: " + nest("(", "u8", ",)", n) + ") {}"},
      {"field blocks", "fields(x = " + nest("{", "1", "}", blocks) + ")", "fn f() {}"},
  };
  bool done = run_with_stack(kParseStackBudget + (kSanitized ? 4 << 20 : 1 << 20), [&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SpanTable spans;
      TokenBuffer args = lex_ok(c.args, spans);
      TokenBuffer item = lex_ok(c.item, spans);
      std::string out = to_string(instrument(args, item));
      EXPECT_EQ(out.find("compile_error"), std::string::npos) << out.substr(0, 200);
    }
  });
  EXPECT_TRUE(done);
}

TEST(ParserDepth, TooDeepPatternIsTheDepthErrorInsideIt) {
  SpanTable spans;
  TokenBuffer item = lex_ok("fn f(" + nest("(", "a", ")", 100000) + ": u8) {}", spans);
  SyntaxTree tree(item);
  Parser p(item, 0, item.size(), tree);
  EXPECT_EQ(p.parse_fn_item_whole(), kNoNode);
  ASSERT_TRUE(p.error());
  EXPECT_EQ(p.error()->message, "nesting too deep");
  SourcePos at = spans.at(p.error()->span);
  EXPECT_GT(at.column, 100u) << "inside the parentheses";
}

}  // namespace
}  // namespace kestrin::adversarial

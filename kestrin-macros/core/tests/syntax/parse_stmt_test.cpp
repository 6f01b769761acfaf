// Blocks and statements: the block-like rule, `let` and `let`-`else`,
// items, macro statements against macro expressions, the tail expression,
// attributes and errors.
#include <gtest/gtest.h>

#include <vector>

#include "tree_dump.h"

namespace kestrin::testing {
namespace {

using Case = DumpCase;

// Gives `parse_block` the shape of a rule, a function from parser to node, so that it can be
// passed to `parse_snippet`. The input must therefore be a whole block with its braces.
NodeId block_rule(Parser& p) { return p.parse_block(); }


// Shared by the table tests below. A failure is reported at the line in this helper and not in the
// calling test, so the streamed source text is what identifies the row.
void expect_dumps(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto s = parse_snippet(c.text, block_rule);
    EXPECT_EQ(s->dump(), c.dump) << c.text << "\n  " << s->error();
  }
}

// The Semi flag of each statement of a parsed block, in order.
std::vector<bool> semis(const Snippet& s) {
  // Inner attributes are children of the block too, next to the statements. Skipping them keeps
  // entry n in line with statement n.
  std::vector<bool> out;
  for (NodeId c : s.tree->children(s.root))
    if (s.tree->kind(c) != NodeKind::Attribute)
      out.push_back(s.tree->has(c, NodeFlags::Semi));
  return out;
}

// At the start of a statement, an expression such as `if`, `match`, `loop` or a plain block ends
// the statement with its closing brace. What follows starts a new one, even if it could continue
// the expression.
TEST(ParseStmt, BlockLikeExpressionsEndTheStatement) {
  // So `{} - 1` is a block and then a negated literal, `match x {} (a)` holds no call, and `loop
  // {} [a]` holds no index. A `.` or `?` lifts the rule for the rest of the expression: in `match
  // x {}.foo() + 1` the sum has the method call as its left side. On the right of `x =` the rule
  // does not apply, and `+ 3` adds to the whole `if`.
  expect_dumps({
      // `if a {} *b = 1;` is two statements, not a multiplication.
      {"{ if a {} *b = 1; }",
       "(Block (ExprStmt (IfExpr " PE " (Block))) (ExprStmt (BinaryExpr "
       "(UnaryExpr " PE ") " LIT ")))"},
      {"{ {} - 1 }", "(Block (ExprStmt (BlockExpr (Block))) (ExprStmt "
       "(UnaryExpr " LIT ")))"},
      {"{ match x {} (a) }", "(Block (ExprStmt (MatchExpr " PE ")) (ExprStmt "
       "(ParenExpr " PE ")))"},
      {"{ loop {} [a] }", "(Block (ExprStmt (LoopExpr (Block))) (ExprStmt "
       "(ArrayExpr " PE ")))"},
      {"{ unsafe { a } b }", "(Block (ExprStmt (UnsafeBlockExpr (Block "
       "(ExprStmt " PE ")))) (ExprStmt " PE "))"},
      {"{ 'a: for x in y {} while b {} }",
       "(Block (ExprStmt (ForExpr (Label (Lifetime)) " IP " " PE
       " (Block))) (ExprStmt (WhileExpr " PE " (Block))))"},
      // `.` and `?` continue a block-like expression, then operators too.
      {"{ match x {}.foo() + 1; }",
       "(Block (ExprStmt (BinaryExpr (MethodCallExpr (MatchExpr " PE
       ") (Name)) " LIT ")))"},
      {"{ unsafe { f() }?; }", "(Block (ExprStmt (TryExpr (UnsafeBlockExpr "
       "(Block (ExprStmt (CallExpr " PE ")))))))"},
      // Outside statement position a block-like expression is an operand.
      {"{ x = if a { 1 } else { 2 } + 3; }",
       "(Block (ExprStmt (BinaryExpr " PE " (BinaryExpr (IfExpr " PE
       " (Block (ExprStmt " LIT ")) (Block (ExprStmt " LIT "))) " LIT "))))"},
      {"{ async move {} }", "(Block (ExprStmt (AsyncBlockExpr (Block))))"},
      {"{ Box::pin(async move { x }) }",
       "(Block (ExprStmt (CallExpr (PathExpr (Path (PathSegment (Name)) "
       "(PathSegment (Name)))) (AsyncBlockExpr (Block (ExprStmt " PE "))))))"},
      // A struct literal at the start of a statement is no block.
      {"{ S { a }.f(); }", "(Block (ExprStmt (MethodCallExpr (StructExpr "
       "(Path (PathSegment (Name))) (FieldValue (Member))) (Name))))"},
  });
}

// The dump does not show whether a statement ended in `;`, so the flag is tested on its own. It
// tells a tail expression, which gives the block its value, from one whose value is dropped.
TEST(ParseStmt, SemiFlags) {
  // In `{ if a {} if b {}; c }` the `;` is taken by the second `if` and does not become an empty
  // statement, which gives false, true, false. A lone `;` is an empty statement, and its own flag
  // is false.
  const struct {
    const char* text;
    std::vector<bool> semis;
  } cases[] = {
      {"{ a; b }", {true, false}},
      {"{ if a {} if b {}; c }", {false, true, false}},
      {"{ m!(x); m! {} m![y] }", {true, false, false}},
      {"{ m! {}; }", {true}},
      {"{ ; }", {false}},
  };
  for (const auto& c : cases) {
    auto s = parse_snippet(c.text, block_rule);
    ASSERT_TRUE(s->ok()) << c.text << ": " << s->error();
    // Comparing whole vectors also checks the number of statements.
    EXPECT_EQ(semis(*s), c.semis) << c.text;
  }
}

// The children of a `LetStmt` are the pattern, then the type, the initializer and the `else` block
// as far as they are present.
TEST(ParseStmt, LetStatements) {
  // Without a type the initializer comes second, as in `let (a, mut b) = t`, so a reader has to go
  // by node kind and not by position. The `else` block is a plain `Block` child after the
  // initializer.
  expect_dumps({
      {"{ let x; }", "(Block (LetStmt " IP "))"},
      {"{ let x: u8 = 1; }", "(Block (LetStmt " IP " " PT " " LIT "))"},
      {"{ let (a, mut b) = t; }",
       "(Block (LetStmt (TuplePat " IP " " IP ") " PE "))"},
      {"{ let Some(x) = y else { return; }; }",
       "(Block (LetStmt (TupleStructPat " PATH " " IP ") " PE
       " (Block (ExprStmt (ReturnExpr)))))"},
      {"{ let v: Vec<u8> = Vec::new(); }",
       "(Block (LetStmt " IP " (PathType (Path (PathSegment (Name) "
       "(GenericArgs " PT ")))) (CallExpr (PathExpr (Path (PathSegment "
       "(Name)) (PathSegment (Name)))))))"},
      // A struct literal is fine in an initializer.
      {"{ let s = S { a: 1 }; }", "(Block (LetStmt " IP " (StructExpr " PATH
       " (FieldValue (Member) " LIT "))))"},
  });
}

TEST(ParseStmt, ItemsMacrosAndEmptyStatements) {
  // The `;` of `struct S;` and `use a::b;` belongs to the item, so no `EmptyStmt` follows. The
  // same macro call can become either kind of node: `vec![1]` as the tail is a `MacroExpr` inside
  // an `ExprStmt`, while `m!(a);` is a `MacroStmt`. For words like `unsafe` and `const` the next
  // tokens decide: `unsafe fn` starts an item, `unsafe {` an expression.
  expect_dumps({
      {"{ fn f() {} x }",
       "(Block (ItemStmt (FnItem (FnSig (Name) (ParamList)) (Block))) "
       "(ExprStmt " PE "))"},
      {"{ struct S; use a::b; }",
       "(Block (ItemStmt (StructItem (Name))) (ItemStmt (UseItem (UseTree "
       "(Path (PathSegment (Name)) (PathSegment (Name)))))))"},
      {"{ async fn g() {} const N: u8 = 1; }",
       "(Block (ItemStmt (FnItem (FnSig (Name) (ParamList)) (Block))) "
       "(ItemStmt (ConstItem (Name) " PT " " LIT ")))"},
      {"{ macro_rules! m { () => {} } }",
       "(Block (ItemStmt (MacroRulesItem (Name))))"},
      {"{ ; ; }", "(Block (EmptyStmt) (EmptyStmt))"},
      // Macro statements: with `;`, or braced.
      {"{ m!(a); m! { b } }",
       "(Block (MacroStmt " PATH ") (MacroStmt " PATH "))"},
      {"{ a::m![x]; }",
       "(Block (MacroStmt (Path (PathSegment (Name)) (PathSegment (Name)))))"},
      // Continued by an operator or a method call, or the tail: expressions.
      {"{ m!(x).y(); m!(x) + 1 }",
       "(Block (ExprStmt (MethodCallExpr (MacroExpr " PATH ") (Name))) "
       "(ExprStmt (BinaryExpr (MacroExpr " PATH ") " LIT ")))"},
      {"{ m! {}.x() }",
       "(Block (ExprStmt (MethodCallExpr (MacroExpr " PATH ") (Name))))"},
      {"{ vec![1] }", "(Block (ExprStmt (MacroExpr " PATH ")))"},
      // Not macros: `!=`, and a keyword followed by `!(...)`.
      {"{ a != b }", "(Block (ExprStmt (BinaryExpr " PE " " PE ")))"},
      {"{ if !(a) {} while !(b) {} }",
       "(Block (ExprStmt (IfExpr (UnaryExpr (ParenExpr " PE ")) (Block))) "
       "(ExprStmt (WhileExpr (UnaryExpr (ParenExpr " PE ")) (Block))))"},
      {"{ return !(a); }",
       "(Block (ExprStmt (ReturnExpr (UnaryExpr (ParenExpr " PE ")))))"},
      // `unsafe`, `async`, `const` and `static` lead expressions as well.
      {"{ unsafe fn u() {} unsafe {} }",
       "(Block (ItemStmt (FnItem (FnSig (Name) (ParamList)) (Block))) "
       "(ExprStmt (UnsafeBlockExpr (Block))))"},
      {"{ const {} static || 1 }",
       "(Block (ExprStmt (ConstBlockExpr (Block))) (ExprStmt (ClosureExpr "
       LIT ")))"},
  });
}

// Shows which node an attribute is attached to, which differs by kind of statement.
TEST(ParseStmt, AttributesAndInnerAttributes) {
  // An inner attribute belongs to the `Block`. On a `let` or a macro statement the attribute is a
  // child of the statement, but for items and expressions it goes on the node inside the
  // `ItemStmt` or `ExprStmt`. For an expression that is the outermost node: in `#[b] m!().x()` it
  // is the method call and not the macro.
  expect_dumps({
      {"{ #![allow(x)] #[cfg(a)] let x = 1; #[cfg(b)] f(); }",
       "(Block (Attribute) (LetStmt (Attribute) " IP " " LIT
       ") (ExprStmt (CallExpr (Attribute) " PE ")))"},
      {"{ #[inline] fn f() {} }",
       "(Block (ItemStmt (FnItem (Attribute) (FnSig (Name) (ParamList)) "
       "(Block))))"},
      {"{ #[a] m!(); #[b] m!().x() }",
       "(Block (MacroStmt (Attribute) " PATH ") (ExprStmt (MethodCallExpr "
       "(Attribute) (MacroExpr " PATH ") (Name))))"},
      // Doc comments are attributes.
      {"{ /// doc\n x }", "(Block (ExprStmt (PathExpr (Attribute) " PATH ")))"},
  });
}

TEST(ParseStmt, InvisibleBlockGroup) {
  // `fn f() $body` with `$body:block`.
  auto s = parse_with_group("", "{ a }", "", block_rule);
  // Where a block is required, the invisible group leaves no node: the dump is that of a plain `{
  // a }`.
  EXPECT_EQ(s->dump(), "(Block (ExprStmt " PE "))") << s->error();
  // `{ $b b }`: a block fragment is a block-like statement.
  Snippet g;
  // The stream is put together by hand as brace, invisible group, `{ a }`, end of group, `b`,
  // brace. Opens and closes have to nest properly, so the first `push_close` ends the group and
  // the second the outer block.
  g.tokens.push_open(Delimiter::Brace, kCallSite, kCallSite);
  g.tokens.push_open(Delimiter::None, kCallSite, kCallSite);
  // Both lexed pieces use the snippet's own span table, so all their spans refer to the same
  // table.
  g.tokens.append(lex("{ a }", g.spans).tokens);
  g.tokens.push_close(kCallSite);
  g.tokens.append(lex("b", g.spans).tokens);
  g.tokens.push_close(kCallSite);
  parse_tokens_into(g, block_rule);
  // In statement position the group is kept, as a `GroupExpr` around the block. It also ends its
  // statement without a `;`, so `b` becomes a second one.
  EXPECT_EQ(g.dump(), "(Block (ExprStmt (GroupExpr (BlockExpr (Block "
                      "(ExprStmt " PE "))))) (ExprStmt " PE "))")
      << g.error();
}

TEST(ParseStmt, RejectsWithMessageAndPosition) {
  // The error points at the token found in place of the missing one: in `{ a b }` that is `b`,
  // column 5. `m!(x) y` and `S { a } b` fail because neither a parenthesized macro nor a struct
  // literal ends a statement by itself. A `let` with an `else` block still needs its `;`, so the
  // third row fails at the outer `}` in column 21.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"{ a b }", "1:5: expected `;`"},
      {"{ let x = 1 }", "1:13: expected `;`"},
      {"{ let x = 1 else {} }", "1:21: expected `;`"},
      {"{ let = 1; }", "1:7: expected pattern"},
      {"{ m!(x) y }", "1:9: expected `;`"},
      {"{ S { a } b }", "1:11: expected `;`"},
      {"{ a = ; }", "1:7: expected expression"},
      {"{ if a {} else }", "1:16: expected `if` or curly braces"},
      {"x", "1:1: expected curly braces"},
  };
  for (const auto& c : cases) {
    auto s = parse_snippet(c.text, block_rule);
    EXPECT_FALSE(s->ok()) << c.text;
    EXPECT_EQ(s->error(), c.error) << c.text;
  }
}

TEST(ParseStmt, PrintingAStatementGivesBackItsTokens) {
  // The statements are picked for ranges that are easy to cut wrongly: a leading attribute, a
  // closing `;` or none, a `;` inside macro braces, and `b.0.1`, where Rust lexes `0.1` as one
  // float literal although it names two tuple fields.
  auto s = parse_snippet(
      "{ #[a] let Some(x) = f::<u8>(y)? else { return; }; m! { ; } "
      "if a {} *b.0.1 = &raw const c; }",
      block_rule);
  ASSERT_TRUE(s->ok()) << s->error();
  // Each statement prints as exactly the tokens it was read from.
  const char* expected[] = {"#[a] let Some(x) = f::<u8>(y)? else { return; };",
                            "m! { ; }", "if a {}", "*b.0.1 = &raw const c;"};
  // `texts` collects what the parsed nodes print, `want` what the expected sources print.
  std::vector<std::string> texts, want;
  for (NodeId c : s->tree->children(s->root))
    texts.push_back(node_text(*s->tree, c));
  for (const char* e : expected) {
    SpanTable spans;
    // The expected text is lexed and printed again, so both sides have the printer's spacing and
    // only the tokens matter.
    want.push_back(to_string(lex(e, spans).tokens));
  }
  // Comparing the whole lists also catches a statement that is missing, split or merged with its
  // neighbour.
  EXPECT_EQ(texts, want);
}

}  // namespace
}  // namespace kestrin::testing

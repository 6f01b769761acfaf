// Expressions: precedence and associativity, postfix chains, primaries,
// restrictions, block-like forms, closures, errors and the depth limit.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "tree_dump.h"

namespace kestrin::testing {
namespace {

using Case = DumpCase;

// Adapts the parser's method to the rule argument of the snippet helpers. Tokens left over after
// the rule count as an error, as the `a..b..c` case further down shows.
NodeId expr_rule(Parser& p) { return p.parse_expr(); }

// A mismatch does not stop the loop, so one run reports each wrong case, along with its text and
// the parser's error, if there was one.
void expect_dumps(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    auto s = parse_snippet(c->text, expr_rule);
    EXPECT_EQ(s->dump(), c->dump) << c->text << "\n  " << s->error();
  }
}
// Deduces the table's length and passes it on as a pointer range. The call with two arguments
// picks the overload above, so this does not call itself.
template <size_t N>
void expect_dumps(const Case (&cases)[N]) {
  expect_dumps(cases, cases + N);
}


// Dumps leave out the operators, so nesting is the sole evidence of precedence. `a - b - c` must
// show the inner node on the left, `(a - b) - c`, while `a = b = c` must show it on the right. In
// `a < b | c` the `|` binds first, unlike in C.
TEST(ParseExpr, BinaryPrecedenceAndAssociativity) {
  const Case cases[] = {
      // Assignment is right-associative and loosest.
      {"a = b = c", "(BinaryExpr " PE " (BinaryExpr " PE " " PE "))"},
      {"a += b -= c", "(BinaryExpr " PE " (BinaryExpr " PE " " PE "))"},
      {"a + b = c", "(BinaryExpr (BinaryExpr " PE " " PE ") " PE ")"},
      {"a <<= b >> c", "(BinaryExpr " PE " (BinaryExpr " PE " " PE "))"},
      // Tighter operators nest to the right, equal ones to the left.
      {"a + b * c", "(BinaryExpr " PE " (BinaryExpr " PE " " PE "))"},
      {"a * b + c", "(BinaryExpr (BinaryExpr " PE " " PE ") " PE ")"},
      {"a - b - c", "(BinaryExpr (BinaryExpr " PE " " PE ") " PE ")"},
      {"a || b && c", "(BinaryExpr " PE " (BinaryExpr " PE " " PE "))"},
      {"a == b && c < d",
       "(BinaryExpr (BinaryExpr " PE " " PE ") (BinaryExpr " PE " " PE "))"},
      {"a | b ^ c & d",
       "(BinaryExpr " PE " (BinaryExpr " PE " (BinaryExpr " PE " " PE ")))"},
      {"a & b << c % d",
       "(BinaryExpr " PE " (BinaryExpr " PE " (BinaryExpr " PE " " PE ")))"},
      {"a < b | c", "(BinaryExpr " PE " (BinaryExpr " PE " " PE "))"},
      // `&&` and `||` are single tokens only when joint.
      {"a & &b", "(BinaryExpr " PE " (RefExpr " PE "))"},
      {"a | |b| b", "(BinaryExpr " PE " (ClosureExpr (ClosureParam " IP
       ") " PE "))"},
  };
  expect_dumps(cases);
}

// A range is looser than `||` but tighter than `=`: `a || b..c + d` reads as `(a || b)..(c + d)`,
// while `x = a..b` assigns the whole range. Either end may be missing, and the dump does not say
// which: `a..` and `..b` look the same.
TEST(ParseExpr, RangesCastsAndUnary) {
  const Case cases[] = {
      {"a..b", "(RangeExpr " PE " " PE ")"},
      {"a..=b", "(RangeExpr " PE " " PE ")"},
      {"a..", "(RangeExpr " PE ")"},
      {"..b", "(RangeExpr " PE ")"},
      {"..", "(RangeExpr)"},
      {"x = a..b", "(BinaryExpr " PE " (RangeExpr " PE " " PE "))"},
      {"a || b..c + d",
       "(RangeExpr (BinaryExpr " PE " " PE ") (BinaryExpr " PE " " PE "))"},
      {"..a + b", "(RangeExpr (BinaryExpr " PE " " PE "))"},
      // Unary binds tighter than `as`, postfix tighter than unary.
      {"-a.b()", "(UnaryExpr (MethodCallExpr " PE " (Name)))"},
      {"&a as B", "(CastExpr (RefExpr " PE ") " PT ")"},
      {"-x as u8 * y", "(BinaryExpr (CastExpr (UnaryExpr " PE ") " PT ") " PE
       ")"},
      {"a as u8 as u16", "(CastExpr (CastExpr " PE " " PT ") " PT ")"},
      {"a * b as u8", "(BinaryExpr " PE " (CastExpr " PE " " PT "))"},
      // A cast followed by `<` is a comparison, not generic arguments.
      {"a as u8 < b", "(BinaryExpr (CastExpr " PE " " PT ") " PE ")"},
      {"x as Vec<u8>",
       "(CastExpr " PE " (PathType (Path (PathSegment (Name) (GenericArgs " PT
       ")))))"},
      {"!*-a", "(UnaryExpr (UnaryExpr (UnaryExpr " PE ")))"},
      {"&&x", "(RefExpr (RefExpr " PE "))"},
      {"&mut x", "(RefExpr " PE ")"},
      {"&raw const x", "(RefExpr " PE ")"},
      {"&raw mut x", "(RefExpr " PE ")"},
      // Without `const` / `mut`, `raw` is a plain name.
      {"&raw", "(RefExpr " PE ")"},
  };
  expect_dumps(cases);
}

// `&x` and `&mut x` give the same dump, so the flag is checked here. The operand's text must be
// just `x`, which proves that `raw`, `const` and `mut` were read as part of the operator. `&raw
// const` leaves the flag unset.
TEST(ParseExpr, RefFlags) {
  const struct {
    const char* text;
    bool mut;
  } cases[] = {{"&x", false}, {"&mut x", true}, {"&raw const x", false},
               {"&raw mut x", true}};
  for (const auto& c : cases) {
    auto s = parse_snippet(c.text, expr_rule);
    ASSERT_TRUE(s->ok()) << c.text << ": " << s->error();
    EXPECT_EQ(s->tree->has(s->root, NodeFlags::Mut), c.mut) << c.text;
    EXPECT_EQ(node_text(*s->tree, s->tree->first_non_attr_child(s->root)), "x")
        << c.text;
  }
}

// Each postfix step wraps what was read before it, so the last step in the text is the outermost
// node. A trailing comma in `f(a,)` adds no child. In `collect::<Vec<_>>()` the `>>` has to close
// two argument lists, although the same characters are a shift in `b >> c`.
TEST(ParseExpr, PostfixChains) {
  const Case cases[] = {
      // `x.0.1` is one float token: one field access.
      {"x.0.1", "(FieldExpr " PE " (Member))"},
      {"x.0", "(FieldExpr " PE " (Member))"},
      {"x.0.1.y", "(FieldExpr (FieldExpr " PE " (Member)) (Member))"},
      {"a?.b.await", "(AwaitExpr (FieldExpr (TryExpr " PE ") (Member)))"},
      {"f(a, b)(c)", "(CallExpr (CallExpr " PE " " PE " " PE ") " PE ")"},
      {"f(a,)", "(CallExpr " PE " " PE ")"},
      {"f()", "(CallExpr " PE ")"},
      {"a[i][j]", "(IndexExpr (IndexExpr " PE " " PE ") " PE ")"},
      {"x.f(1).g", "(FieldExpr (MethodCallExpr " PE " (Name) " LIT
       ") (Member))"},
      {"it.collect::<Vec<_>>()",
       "(MethodCallExpr " PE " (Name) (GenericArgs (PathType (Path "
       "(PathSegment (Name) (GenericArgs (InferType)))))))"},
      {"fut.await?", "(TryExpr (AwaitExpr " PE "))"},
      // A method named like the keyword, called: not an await.
      {"x.r#await()", "(MethodCallExpr " PE " (Name))"},
  };
  expect_dumps(cases);
}

// The comma decides between `(a)`, a parenthesized expression, and `(a,)`, a tuple of one. In a
// struct literal the base after `..` is a plain last child without a node of its own, so `S { a,
// .. }` dumps just as `S { a }` would. `a != b` guards against taking `a !` for the start of a
// macro call.
TEST(ParseExpr, Primaries) {
  const Case cases[] = {
      {"1", LIT},
      {"\"s\"", LIT},
      {"true", PE},
      {"_", "(UnderscoreExpr)"},
      {"()", "(TupleExpr)"},
      {"(a)", "(ParenExpr " PE ")"},
      {"(a,)", "(TupleExpr " PE ")"},
      {"(a, b)", "(TupleExpr " PE " " PE ")"},
      {"[]", "(ArrayExpr)"},
      {"[1, 2,]", "(ArrayExpr " LIT " " LIT ")"},
      {"[0; n]", "(ArrayRepeatExpr " LIT " " PE ")"},
      {"a::b::<u8>::c",
       "(PathExpr (Path (PathSegment (Name)) (PathSegment (Name) "
       "(GenericArgs " PT ")) (PathSegment (Name))))"},
      {"<T>::f()", "(CallExpr (PathExpr (Path (QSelf " PT
       ") (PathSegment (Name)))))"},
      {"<T as Tr>::f", "(PathExpr (Path (QSelf " PT
       " (Path (PathSegment (Name)))) (PathSegment (Name))))"},
      {"S { a, b: 1, ..base }",
       "(StructExpr (Path (PathSegment (Name))) (FieldValue (Member)) "
       "(FieldValue (Member) " LIT ") " PE ")"},
      {"S { 0: x }", "(StructExpr (Path (PathSegment (Name))) (FieldValue "
       "(Member) " PE "))"},
      // A bare `..` ends a destructuring assignment's struct.
      {"S { a, .. }",
       "(StructExpr (Path (PathSegment (Name))) (FieldValue (Member)))"},
      {"(a, ..) = t", "(BinaryExpr (TupleExpr " PE " (RangeExpr)) " PE ")"},
      {"[a, .., b] = t",
       "(BinaryExpr (ArrayExpr " PE " (RangeExpr) " PE ") " PE ")"},
      {"_ = f()", "(BinaryExpr (UnderscoreExpr) (CallExpr " PE "))"},
      // Macro calls keep their token groups unparsed.
      {"m!(a b c)", "(MacroExpr (Path (PathSegment (Name))))"},
      {"a::m![1; 2]", "(MacroExpr (Path (PathSegment (Name)) (PathSegment "
       "(Name))))"},
      {"m! { a ; }", "(MacroExpr (Path (PathSegment (Name))))"},
      {"m!(x).len()", "(MethodCallExpr (MacroExpr (Path (PathSegment "
       "(Name)))) (Name))"},
      {"a != b", "(BinaryExpr " PE " " PE ")"},
      // `try!` of 2015 code is a macro call, `async` not leading a block or
      // closure is a name.
      {"try!(x)", "(MacroExpr (Path (PathSegment (Name))))"},
      {"async + 1", "(BinaryExpr " PE " " LIT ")"},
  };
  expect_dumps(cases);
}

// An attribute reaches over postfix and unary operators but stops at binary ones: in `#[a]
// x.y.z()` it lands on the method call, in `#[a] x + y` on `x` alone. The parser thus has to hold
// the attributes back until the postfix chain is complete.
TEST(ParseExpr, AttributesGoToTheOutermostPostfixOrUnaryNode) {
  const Case cases[] = {
      {"#[cfg(x)] a", "(PathExpr (Attribute) (Path (PathSegment (Name))))"},
      {"#[a] #[b] f()", "(CallExpr (Attribute) (Attribute) " PE ")"},
      {"#[a] x.y.z()", "(MethodCallExpr (Attribute) (FieldExpr " PE
       " (Member)) (Name))"},
      {"#[a] -x", "(UnaryExpr (Attribute) " PE ")"},
      {"#[a] x + y", "(BinaryExpr (PathExpr (Attribute) (Path (PathSegment "
       "(Name)))) " PE ")"},
      {"#[a] async move {}", "(AsyncBlockExpr (Attribute) (Block))"},
      {"f(#[a] x)", "(CallExpr " PE " (PathExpr (Attribute) (Path "
       "(PathSegment (Name)))))"},
  };
  expect_dumps(cases);
}

// A label is the first child of the loop or block it names. An `else if` is a nested `IfExpr` in
// the place of the else block. Match arms may drop the comma after a body in braces, which holds
// for `{}` and for a macro call such as `m! { }`; a guard sits between the pattern and the body.
TEST(ParseExpr, BlockLikeForms) {
  const Case cases[] = {
      {"{ a }", "(BlockExpr (Block (ExprStmt " PE ")))"},
      {"'a: { break 'a 1; }",
       "(BlockExpr (Label (Lifetime)) (Block (ExprStmt (BreakExpr "
       "(Lifetime) " LIT "))))"},
      {"'a: loop { continue 'a }",
       "(LoopExpr (Label (Lifetime)) (Block (ExprStmt (ContinueExpr "
       "(Lifetime)))))"},
      {"'outer: while x {}", "(WhileExpr (Label (Lifetime)) " PE " (Block))"},
      {"'l: for i in 0..n {}", "(ForExpr (Label (Lifetime)) " IP
       " (RangeExpr " LIT " " PE ") (Block))"},
      {"unsafe { f() }",
       "(UnsafeBlockExpr (Block (ExprStmt (CallExpr " PE "))))"},
      {"const { 1 }", "(ConstBlockExpr (Block (ExprStmt " LIT ")))"},
      {"async {}", "(AsyncBlockExpr (Block))"},
      {"async move { x.await }",
       "(AsyncBlockExpr (Block (ExprStmt (AwaitExpr " PE "))))"},
      {"if a {} else if b {} else {}",
       "(IfExpr " PE " (Block) (IfExpr " PE " (Block) (Block)))"},
      {"if a { 1 } else { 2 }", "(IfExpr " PE " (Block (ExprStmt " LIT
       ")) (Block (ExprStmt " LIT ")))"},
      {"while let Some(x) = it.next() {}",
       "(WhileExpr (LetExpr (TupleStructPat (Path (PathSegment (Name))) " IP
       ") (MethodCallExpr " PE " (Name))) (Block))"},
      {"loop {}", "(LoopExpr (Block))"},
      {"for (a, b) in x {}", "(ForExpr (TuplePat " IP " " IP ") " PE
       " (Block))"},
      {"match x { A => 1, B | C if c => {} _ => d }",
       "(MatchExpr " PE " (MatchArm " IP " " LIT ") (MatchArm (OrPat " IP " " IP
       ") " PE " (BlockExpr (Block))) "
       "(MatchArm (WildPat) " PE "))"},
      {"match x { | A => m! { } _ => {} }",
       "(MatchExpr " PE " (MatchArm " IP " (MacroExpr (Path (PathSegment (Name))))) (MatchArm (WildPat) "
       "(BlockExpr (Block))))"},
      {"match x {}", "(MatchExpr " PE ")"},
      // A block-like expression inside an expression takes operators.
      {"if a {} else {} as u8", "(CastExpr (IfExpr " PE
       " (Block) (Block)) " PT ")"},
      {"match x {}.f()", "(MethodCallExpr (MatchExpr " PE ") (Name))"},
  };
  expect_dumps(cases);
}

// Without the restriction, `if S {}` would take `S {}` as a struct literal and then find no block.
// For the same reason `0..` and `break` must stop before a `{` rather than read it as their
// operand. Chains nest to the left: `let P = y && z && let D = e` is `((let P = y) && z) && (let D
// = e)`.
TEST(ParseExpr, NoStructRestrictionAndLetChains) {
  const Case cases[] = {
      // A path followed by `{` in a condition is not a struct literal.
      {"if S {}", "(IfExpr " PE " (Block))"},
      {"if a == S {}", "(IfExpr (BinaryExpr " PE " " PE ") (Block))"},
      {"match x {}", "(MatchExpr " PE ")"},
      {"for x in S {}", "(ForExpr " IP " " PE " (Block))"},
      {"while x {}", "(WhileExpr " PE " (Block))"},
      // Parentheses and calls lift the restriction.
      {"if (S {}) {}", "(IfExpr (ParenExpr (StructExpr (Path (PathSegment "
       "(Name))))) (Block))"},
      {"if f(S { a }) {}", "(IfExpr (CallExpr " PE " (StructExpr (Path "
       "(PathSegment (Name))) (FieldValue (Member)))) (Block))"},
      {"for x in 0.. {}", "(ForExpr " IP " (RangeExpr " LIT ") (Block))"},
      {"if break {}", "(IfExpr (BreakExpr) (Block))"},
      {"if let A = b && c {}",
       "(IfExpr (BinaryExpr (LetExpr (IdentPat (Name)) " PE ") " PE
       ") (Block))"},
      {"if let Some(x) = y && z && let D = e {}",
       "(IfExpr (BinaryExpr (BinaryExpr (LetExpr (TupleStructPat (Path "
       "(PathSegment (Name))) " IP ") " PE ") " PE ") (LetExpr " IP " " PE
       ")) (Block))"},
      {"if let A | B = x {}",
       "(IfExpr (LetExpr (OrPat " IP " " IP ") " PE ") (Block))"},
      // The scrutinee binds tighter than `&&`.
      {"if let x = a == b && c {}",
       "(IfExpr (BinaryExpr (LetExpr " IP " (BinaryExpr " PE " " PE ")) " PE
       ") (Block))"},
      {"match x { _ if let Some(y) = z => 1 }",
       "(MatchExpr " PE " (MatchArm (WildPat) (LetExpr (TupleStructPat "
       "(Path (PathSegment (Name))) " IP ") " PE ") " LIT "))"},
  };
  expect_dumps(cases);
}

// `||` arrives as one token and `| |` as two, and both must give an empty parameter list. A body
// after a return type has to be a block, which the error table below checks with `|| -> u8 1`.
TEST(ParseExpr, Closures) {
  const Case cases[] = {
      {"|x| x + 1",
       "(ClosureExpr (ClosureParam " IP ") (BinaryExpr " PE " " LIT "))"},
      {"|| 0", "(ClosureExpr " LIT ")"},
      {"| | 0", "(ClosureExpr " LIT ")"},
      {"move |a: u8, (b, c),| -> u8 { a }",
       "(ClosureExpr (ClosureParam " IP " " PT ") (ClosureParam (TuplePat " IP
       " " IP ")) (ReturnType " PT ") (BlockExpr (Block (ExprStmt " PE
       "))))"},
      {"async move || {}", "(ClosureExpr (BlockExpr (Block)))"},
      {"async |x| x", "(ClosureExpr (ClosureParam " IP ") " PE ")"},
      {"static move || yield", "(ClosureExpr (YieldExpr))"},
      {"for<'a> |x: &'a u8| *x",
       "(ClosureExpr (BoundLifetimes (LifetimeParam (Lifetime))) "
       "(ClosureParam " IP " (RefType (Lifetime) " PT ")) (UnaryExpr " PE
       "))"},
      {"|&x, #[a] _| x", "(ClosureExpr (ClosureParam (RefPat " IP
       ")) (ClosureParam (Attribute) (WildPat)) " PE ")"},
      // The body takes everything, assignments included.
      {"|| a = b", "(ClosureExpr (BinaryExpr " PE " " PE "))"},
  };
  expect_dumps(cases);
  // `async`, `move` and `static` are flags on the closure and do not show in a dump, so they need
  // this second table.
  const struct {
    const char* text;
    uint16_t flags;
  } flag_cases[] = {
      {"|| 0", 0},
      {"move || 0", NodeFlags::Move},
      {"async move || 0", NodeFlags::Async | NodeFlags::Move},
      {"static || 0", NodeFlags::Static},
      {"static async move || 0",
       NodeFlags::Static | NodeFlags::Async | NodeFlags::Move},
  };
  for (const auto& c : flag_cases) {
    auto s = parse_snippet(c.text, expr_rule);
    ASSERT_TRUE(s->ok()) << c.text << ": " << s->error();
    // Comparing the whole flag word also catches a flag that was set by mistake.
    EXPECT_EQ(s->tree->node(s->root).flags, c.flags) << c.text;
  }
}

TEST(ParseExpr, AsyncBlockMoveFlag) {
  for (const char* text : {"async {}", "async move {}"}) {
    auto s = parse_snippet(text, expr_rule);
    ASSERT_TRUE(s->ok()) << text << ": " << s->error();
    // The expected value comes from the text itself: the flag must be set exactly when `move` is
    // written.
    EXPECT_EQ(s->tree->has(s->root, NodeFlags::Move),
              std::string(text).find("move") != std::string::npos)
        << text;
  }
}

// The operand is optional, so the parser must notice when none can start. In `f(return, break)`
// the `,` and the `)` end the two jumps. After `break` a lifetime is read as the label first, and
// what follows it is the value.
TEST(ParseExpr, Jumps) {
  const Case cases[] = {
      {"return", "(ReturnExpr)"},
      {"return a + b", "(ReturnExpr (BinaryExpr " PE " " PE "))"},
      {"break", "(BreakExpr)"},
      {"break 'a", "(BreakExpr (Lifetime))"},
      {"break 'a v", "(BreakExpr (Lifetime) " PE ")"},
      {"continue", "(ContinueExpr)"},
      {"yield x", "(YieldExpr " PE ")"},
      {"become f(x)", "(BecomeExpr (CallExpr " PE " " PE "))"},
      {"a || return", "(BinaryExpr " PE " (ReturnExpr))"},
      {"f(return, break)", "(CallExpr " PE " (ReturnExpr) (BreakExpr))"},
  };
  expect_dumps(cases);
}

// The helper puts its second argument into an invisible group between the first and the third.
// Read as flat tokens, `a + b * c` would multiply `b` by `c`; with the group, the sum stays the
// left operand.
TEST(ParseExpr, InvisibleGroups) {
  // `$e * c` with `$e` = `a + b`: the group keeps `a + b` together.
  auto s = parse_with_group("", "a + b", " * c", expr_rule);
  EXPECT_EQ(s->dump(), "(BinaryExpr (GroupExpr (BinaryExpr " PE " " PE ")) " PE
                       ")")
      << s->error();
  // A group around a single name still gets its own `GroupExpr` node, so later code can tell that
  // it was there.
  s = parse_with_group("", "x", ".f()", expr_rule);
  EXPECT_EQ(s->dump(), "(MethodCallExpr (GroupExpr " PE ") (Name))");
  s = parse_with_group("", "{ a }", "", expr_rule);  // `$b:block`
  EXPECT_EQ(s->dump(), "(GroupExpr (BlockExpr (Block (ExprStmt " PE "))))");
  s = parse_with_group("-", "1", "", expr_rule);  // `-$l`
  EXPECT_EQ(s->dump(), "(UnaryExpr (GroupExpr " LIT "))");
  // An expression must use up its group. Here `b` is left over inside it, and just the message is
  // compared, not the position.
  s = parse_with_group("", "a b", "", expr_rule);
  EXPECT_EQ(s->message, "unexpected token");
}

// Columns count from 1 and name the token where reading had to stop: in `a < b < c` that is the
// second `<`, in column 7. `S { a: 1, 0 }` fails at the `}` because a numbered field has no
// shorthand form. `x.f::<u8>` runs out of input, so there is no token to point at and the position
// is `0:0`. Parentheses lift the struct restriction but do not admit `let`.
TEST(ParseExpr, RejectsWithMessageAndPosition) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"a < b < c", "1:7: comparison operators cannot be chained"},
      {"a == b != c", "1:8: comparison operators cannot be chained"},
      {"(a b)", "1:4: unexpected token, expected `)`"},
      {"f(a,,)", "1:5: expected expression"},
      {"(a +)", "1:5: expected expression"},
      {"(x.)", "1:4: expected identifier or integer literal"},
      {"[a; b; c]", "1:6: unexpected token, expected `]`"},
      {"(a..=)", "1:6: expected expression"},
      {"a..b..c", "1:5: unexpected token"},
      // `let` only in conditions, and only chained with `&&`.
      {"let x = 1", "1:1: expected expression"},
      {"if a || let b = c {}", "1:9: expected expression"},
      {"if (let a = b) {}", "1:5: expected expression"},
      {"S { a: 1, 0 }", "1:13: expected `:`"},
      {"S { a: 1 b }", "1:10: unexpected token, expected `}`"},
      {"match x { A => 1 B => 2 }", "1:18: unexpected token, expected `}`"},
      {"match x { A 1 }", "1:13: expected `=>`"},
      {"if a {} else b", "1:14: expected `if` or curly braces"},
      {"if a b", "1:6: expected curly braces"},
      {"'a: x", "1:5: expected one of: `loop`, `while`, `for`, curly braces"},
      {"|a b| 1", "1:4: expected `,` or `|`"},
      {"|| -> u8 1", "1:10: expected curly braces"},
      {"unsafe x", "1:8: expected curly braces"},
      {"x.f::<u8>", "0:0: expected parentheses"},
      {"else", "1:1: expected expression"},
  };
  for (const auto& c : cases) {
    auto s = parse_snippet(c.text, expr_rule);
    EXPECT_FALSE(s->ok()) << c.text;
    EXPECT_EQ(s->error(), c.error) << c.text;
  }
}

// Runs `fn` on a thread with a 2 MB stack (smaller than the main thread's
// 8 MB), so that a deep recursion shows up as a crash here.
void run_on_small_stack(void (*fn)(void*), void* arg) {
  // `pthread_create` hands over a single pointer, so the function and its argument travel
  // together. The struct lives in this frame, which is sound because the join below waits for the
  // thread before the frame goes away.
  struct Call {
    void (*fn)(void*);
    void* arg;
  } call{fn, arg};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The parser's stack budget and a margin for the sanitizers' frames.
  pthread_attr_setstacksize(&attr, kParseStackBudget + (8u << 20));
  pthread_t thread;
  // The lambda captures nothing, which is what lets it convert to the plain function pointer that
  // `pthread_create` takes.
  auto trampoline = [](void* c) -> void* {
    auto* call = static_cast<Call*>(c);
    call->fn(call->arg);
    return nullptr;
  };
  // On failure this returns from the helper but not from the test that called it. The caller still
  // notices, because the message in its case stays empty.
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &call), 0);
  // Besides keeping `call` alive, the join guarantees that what the thread wrote is visible to the
  // caller afterwards.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Carries one input to the thread and the outcome back. `ok` and `message` may be read once
// `run_on_small_stack` has returned.
struct DeepCase {
  std::string text;
  std::string message;  // filled on the thread
  bool ok = false;
};

// Joins `n` copies without a separator, so a caller that needs a space puts it in `s`: `repeat("||
// ", 2)` is `|| || `. With `n` at 0 the result is empty.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Brackets are not the only way to recurse. In `x = x = x` each right side is parsed inside the
// one before it, and prefix operators, closures and `return` read their operand the same way. A
// new recursive path in the parser needs the depth check too, and a row here.
TEST(ParseExpr, DeepNestingIsAnErrorNotACrash) {
  constexpr size_t kDeep = 100000;
  const std::string cases[] = {
      repeat("(", kDeep) + "x" + repeat(")", kDeep),
      repeat("[", kDeep) + "x" + repeat("]", kDeep),
      repeat("{", kDeep) + repeat("}", kDeep),
      repeat("-", kDeep) + "x",
      repeat("&mut ", kDeep) + "x",
      "x" + repeat(" = x", kDeep),
      repeat("|| ", kDeep) + "x",
      repeat("return ", kDeep),
      repeat("f(", kDeep) + repeat(")", kDeep),
      repeat("if a { ", kDeep) + repeat("}", kDeep),
      repeat("loop { match x { _ => ", kDeep) + repeat("} }", kDeep),
      repeat("..", kDeep),
  };
  // The text is cut to 20 characters in failure output because the inputs are huge: the first one
  // has 200,001 characters.
  for (const std::string& text : cases) {
    DeepCase c{text, "", false};
    // The function is passed as a plain pointer, so the lambda cannot capture `c` and gets it
    // through `arg` instead.
    run_on_small_stack(
        [](void* arg) {
          auto* c = static_cast<DeepCase*>(arg);
          auto s = parse_snippet(c->text, expr_rule);
          // The outcome is copied into the case before `s` goes out of scope at the end of the
          // lambda.
          c->ok = s->ok();
          c->message = s->message;
        },
        &c);
    EXPECT_FALSE(c.ok) << text.substr(0, 20);
    // The exact message matters: failing for some other reason, such as an unexpected token, would
    // not show that the depth limit was what stopped the parse.
    EXPECT_EQ(c.message, "nesting too deep") << text.substr(0, 20);
  }
}

// Guards the other side of the limit: a counter that also rose with every link of a chain would
// reject ordinary long code. `x + x + x` nests to the left and can be built in a loop, unlike the
// `x = x` chain above, which has to recurse.
TEST(ParseExpr, DepthLimitAllowsModerateNestingAndLongChains) {
  // Well below the limit: accepted.
  auto s = parse_snippet(repeat("(", 200) + "x" + repeat(")", 200), expr_rule);
  EXPECT_TRUE(s->ok()) << s->error();
  // Chains read in loops are not nesting: a long `else if` chain, a long
  // method chain and a long sum.
  s = parse_snippet("if a {}" + repeat(" else if a {}", 5000) + " else {}",
                    expr_rule);
  EXPECT_TRUE(s->ok()) << s->error();
  // Each `.f()?` adds two nodes, a method call and a `?`, so the finished tree is 10,000 levels
  // deep although the parser did not recurse to build it.
  s = parse_snippet("x" + repeat(".f()?", 5000), expr_rule);
  EXPECT_TRUE(s->ok()) << s->error();
  s = parse_snippet("x" + repeat(" + x", 5000), expr_rule);
  EXPECT_TRUE(s->ok()) << s->error();
}

}  // namespace
}  // namespace kestrin::testing

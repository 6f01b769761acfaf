// Items: function signatures and parameters as the macro reads them, every
// item kind, invisible groups, errors, and the visitor hooks.
#include <gtest/gtest.h>

#include "tokens/builder.h"
#include "tree_dump.h"

namespace kestrin::testing {
namespace {

using Case = DumpCase;


// Each source text is parsed with `item_rule` and the whole tree is compared as one dump string.
// The dump holds node kinds only: `const unsafe` and `async` leave no mark in it, and a name shows
// up as `(Name)` whatever its spelling. The qualifiers are therefore checked separately, through
// flags, in SignatureAndReceiverFlags.
TEST(ParseItem, FunctionSignatures) {
  // Children stand in source order, and a part that is absent leaves no node: the first row has no
  // `(Generics)`, and a function ending in `;` has no `(Block)`. A receiver is its own kind, so
  // `self: Box<Self>` gives a `Receiver` holding the type and not a `TypedParam`. The C-style
  // `...` gives a `Variadic`, with a pattern inside it only when it is named, as in `args: ...`.
  const Case cases[] = {
      {"#[inline] fn f(x: u8) -> u8 {}",
       "(FnItem (Attribute) (FnSig (Name) (ParamList (TypedParam " IP " " PT
       ")) (ReturnType " PT ")) (Block))"},
      {"pub(crate) const unsafe extern \"C\" fn f<'a, T: Clone + 'a, const N: "
       "usize = 3>(&'a mut self, #[a] x: T, ...) -> impl Tr + 'a where T: "
       "Copy, 'a: 'static, for<'b> &'b T: Sized {}",
       "(FnItem (Visibility) (FnSig (Abi) (Name) (Generics (LifetimeParam "
       "(Lifetime)) (TypeParam (Name) (Bounds " TB " (Lifetime))) (ConstParam "
       "(Name) " PT " (LitExpr))) (ParamList (Receiver (Lifetime)) (TypedParam "
       "(Attribute) " IP " " PT ") (Variadic)) (ReturnType (ImplTraitType "
       "(Bounds " TB " (Lifetime)))) (WhereClause (WherePredicate " PT
       " (Bounds " TB ")) (WherePredicate (Lifetime) (Lifetime)) "
       "(WherePredicate (BoundLifetimes (LifetimeParam (Lifetime))) (RefType "
       "(Lifetime) " PT ") (Bounds " TB ")))) (Block))"},
      {"fn f(self: Box<Self>) {}",
       "(FnItem (FnSig (Name) (ParamList (Receiver (PathType (Path "
       "(PathSegment (Name) (GenericArgs " PT "))))))) (Block))"},
      // 2015 anonymous parameters, and a body-less declaration.
      {"fn f(&self, u8, &'a str);",
       "(FnItem (FnSig (Name) (ParamList (Receiver) (TypedParam " PT
       ") (TypedParam (RefType (Lifetime) " PT ")))))"},
      {"async fn f((b, c): (u8, u8), S { x }: S, _: u8) {}",
       "(FnItem (FnSig (Name) (ParamList (TypedParam (TuplePat " IP " " IP
       ") (TupleType " PT " " PT ")) (TypedParam (StructPat (Path "
       "(PathSegment (Name))) (FieldPat " IP ")) " PT ") (TypedParam "
       "(WildPat) " PT "))) (Block))"},
      {"fn v(fmt: *const u8, args: ...);",
       "(FnItem (FnSig (Name) (ParamList (TypedParam " IP " (PtrType " PT
       ")) (Variadic " IP "))))"},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one bad row does not hide
  // the later ones. The message adds the source text and the parser's error, because all rows fail
  // at the same place in the code.
  for (const Case& c : cases) {
    auto s = parse_snippet(c.text, item_rule);
    EXPECT_EQ(s->dump(), c.dump) << c.text << "\n  " << s->error();
  }
}

// The flags that the macro reads from signatures and parameters.
TEST(ParseItem, SignatureAndReceiverFlags) {
  // All four qualifiers sit in one signature. This tests syntax alone: rustc refuses a function
  // that is both `const` and `async`, but only after parsing it.
  auto s = parse_snippet("const async unsafe extern fn f() {}", item_rule);
  // A failed parse ends the test here, since the lookups below start from the root.
  ASSERT_TRUE(s->ok()) << s->error();
  // The qualifiers are stored on the `FnSig` child and not on the `FnItem` root, so the flags have
  // to be read from there.
  NodeId sig = s->tree->child(s->root, NodeKind::FnSig);
  // Each bit is tested alone. The streamed value tells which one is missing.
  for (uint16_t f : {NodeFlags::Const, NodeFlags::Async, NodeFlags::Unsafe,
                     NodeFlags::Extern})
    EXPECT_TRUE(s->tree->has(sig, f)) << f;

  // `Ref` comes from the `&` and `Mut` from the `mut`, wherever it stands. So `&'a mut self` has
  // both, while `mut self: Box<Self>` has `Mut` alone, because there the binding is mutable and
  // nothing is borrowed.
  const struct {
    const char* param;
    uint16_t flags;
  } receivers[] = {
      {"self", 0},
      {"mut self", NodeFlags::Mut},
      {"&self", NodeFlags::Ref},
      {"&'a mut self", NodeFlags::Ref | NodeFlags::Mut},
      {"mut self: Box<Self>", NodeFlags::Mut},
  };
  for (const auto& r : receivers) {
    // The row `&self`, for example, becomes `fn f(&self) {}`.
    std::string text = std::string("fn f(") + r.param + ") {}";
    auto p = parse_snippet(text, item_rule);
    ASSERT_TRUE(p->ok()) << text << p->error();
    // The path down is root, `FnSig`, `ParamList`, `Receiver`, one lookup by kind for each level.
    NodeId list = p->tree->child(p->tree->child(p->root, NodeKind::FnSig),
                                 NodeKind::ParamList);
    NodeId recv = p->tree->child(list, NodeKind::Receiver);
    // A missing child comes back as `kNoNode`, which must not be passed on to `node()` below, so
    // the test stops here.
    ASSERT_NE(recv, kNoNode) << text;
    // The whole flag word is compared, not single bits, so a stray flag fails too. Plain `self`
    // must have 0.
    EXPECT_EQ(p->tree->node(recv).flags, r.flags) << text;
  }

  // `u8` here is a type without a pattern, the form that edition 2015 allows in trait methods.
  auto anon = parse_snippet("fn f(u8);", item_rule);
  ASSERT_TRUE(anon->ok());
  NodeId list = anon->tree->child(anon->tree->child(anon->root, NodeKind::FnSig),
                                  NodeKind::ParamList);
  // `NoPattern` marks that the parameter's pattern is absent, so a reader need not work it out
  // from the number of children.
  EXPECT_TRUE(anon->tree->has(anon->tree->child(list, NodeKind::TypedParam),
                              NodeFlags::NoPattern));
}

// Each row checks the root kind and the order of its children. What the dump leaves out, such as
// the `!` of a negative impl or the `mut` of a static, is covered by ItemFlags.
TEST(ParseItem, EveryItemKind) {
  // Some shapes are easy to get wrong when reading the tree. `const _` has no `(Name)` child, yet
  // `b as _` in a `use` has one for the `_`. A glob `*` is a `UseTree` without children, and `use
  // ::{...}` has an outer `UseTree` without a path. Macro bodies and arguments are not parsed into
  // nodes, so a `MacroRulesItem` holds just its name. An inner attribute follows the header parts,
  // because children keep source order.
  const Case cases[] = {
      {"struct S;", "(StructItem (Name))"},
      {"struct S<T>(pub T) where T: X;",
       "(StructItem (Name) (Generics (TypeParam (Name))) (TupleFields "
       "(FieldDef (Visibility) " PT ")) (WhereClause (WherePredicate " PT
       " (Bounds " TB "))))"},
      {"pub struct S { pub(crate) a: T, }",
       "(StructItem (Visibility) (Name) (NamedFields (FieldDef (Visibility) "
       "(Name) " PT ")))"},
      {"enum E { A, B(u8), C { x: u8 }, D = 3 }",
       "(EnumItem (Name) (Variant (Name)) (Variant (Name) (TupleFields "
       "(FieldDef " PT "))) (Variant (Name) (NamedFields (FieldDef (Name) " PT
       "))) (Variant (Name) (LitExpr)))"},
      {"union U { a: u8 }",
       "(UnionItem (Name) (NamedFields (FieldDef (Name) " PT ")))"},
      {"pub unsafe auto trait T {}", "(TraitItem (Visibility) (Name))"},
      {"trait T: Sized { type X: Clone = u8; const N: usize; fn f(&self); }",
       "(TraitItem (Name) (Bounds " TB ") (TypeAliasItem (Name) (Bounds " TB
       ") " PT ") (ConstItem (Name) " PT ") (FnItem (FnSig (Name) (ParamList "
       "(Receiver)))))"},
      {"trait A = B + Send;", "(TraitAliasItem (Name) (Bounds " TB " " TB "))"},
      {"impl<T> !Send for S<T> {}",
       "(ImplItem (Generics (TypeParam (Name))) " PT " (PathType (Path "
       "(PathSegment (Name) (GenericArgs " PT ")))))"},
      {"unsafe impl const Tr for S { #![a] type X = u8; }",
       "(ImplItem " PT " " PT " (Attribute) (TypeAliasItem (Name) " PT "))"},
      {"impl <T as X>::Y {}",
       "(ImplItem (PathType (Path (QSelf " PT " (Path (PathSegment (Name)))) "
       "(PathSegment (Name)))))"},
      {"type T<A> where A: X = Vec<A>;",
       "(TypeAliasItem (Name) (Generics (TypeParam (Name))) (WhereClause "
       "(WherePredicate " PT " (Bounds " TB "))) (PathType (Path (PathSegment "
       "(Name) (GenericArgs " PT ")))))"},
      {"const _: () = ();", "(ConstItem (TupleType) (TupleExpr))"},
      {"static mut X: u8 = 1;", "(StaticItem (Name) " PT " (LitExpr))"},
      {"unsafe extern \"C\" { safe fn f(); unsafe static X: u8; type T; }",
       "(ExternBlockItem (Abi) (FnItem (FnSig (Name) (ParamList))) "
       "(StaticItem (Name) " PT ") (TypeAliasItem (Name)))"},
      {"mod m;", "(ModItem (Name))"},
      {"pub mod m { #![allow(x)] fn f() {} }",
       "(ModItem (Visibility) (Name) (Attribute) (FnItem (FnSig (Name) "
       "(ParamList)) (Block)))"},
      {"use a::b::{c, d as e, *, self};",
       "(UseItem (UseTree (Path (PathSegment (Name)) (PathSegment (Name))) "
       "(UseTree (Path (PathSegment (Name)))) (UseTree (Path (PathSegment "
       "(Name))) (Name)) (UseTree) (UseTree (Path (PathSegment (Name))))))"},
      {"use ::{a, b as _};",
       "(UseItem (UseTree (UseTree (Path (PathSegment (Name)))) (UseTree "
       "(Path (PathSegment (Name))) (Name))))"},
      {"extern crate self as foo;", "(ExternCrateItem (Name) (Name))"},
      {"macro_rules! m { () => {} }", "(MacroRulesItem (Name))"},
      {"macro_rules! m ( () => {} );", "(MacroRulesItem (Name))"},
      {"a::m!(x);",
       "(MacroItem (Path (PathSegment (Name)) (PathSegment (Name))))"},
      {"m! { x }", "(MacroItem (Path (PathSegment (Name))))"},
      {"macro m($x:expr) { $x }", "(Macro2Item (Name))"},
  };
  for (const Case& c : cases) {
    auto s = parse_snippet(c.text, item_rule);
    EXPECT_EQ(s->dump(), c.dump) << c.text << "\n  " << s->error();
  }
}

// These flags sit on the item node itself, unlike the function qualifiers, which sit on the
// `FnSig` below it.
TEST(ParseItem, ItemFlags) {
  const struct {
    const char* text;
    uint16_t flags;
  } cases[] = {
      {"impl<T> !Send for S<T> {}", NodeFlags::Negative},
      {"unsafe impl Send for S {}", NodeFlags::Unsafe},
      {"unsafe auto trait T {}", NodeFlags::Unsafe | NodeFlags::Auto},
      {"static mut X: u8 = 0;", NodeFlags::Mut},
      {"unsafe extern \"C\" {}", NodeFlags::Unsafe},
  };
  // The comparison is exact. The `unsafe extern "C" {}` row must therefore carry `Unsafe` and
  // nothing else; that it is an extern block is told by the node kind, not by the `Extern` flag.
  for (const auto& c : cases) {
    auto s = parse_snippet(c.text, item_rule);
    ASSERT_TRUE(s->ok()) << c.text << s->error();
    EXPECT_EQ(s->tree->node(s->root).flags, c.flags) << c.text;
  }
}

// Fragments that `macro_rules!` has substituted arrive wrapped in delimiters of kind None. Here
// `__group__` marks where the second argument goes in as such a group.
TEST(ParseItem, InvisibleGroups) {
  // A group around a whole item stays visible in the tree as a `GroupItem` wrapper.
  auto item = parse_with_group("__group__", "fn f() {}", item_rule);
  EXPECT_EQ(item->dump(),
            "(GroupItem (FnItem (FnSig (Name) (ParamList)) (Block)))")
      << item->error();
  // `$vis`: present and empty.
  auto vis = parse_with_group("__group__ fn f() {}", "pub(crate)", item_rule);
  // Unlike the item above, a grouped visibility gets no wrapper: the `Visibility` hangs directly
  // under the `FnItem`.
  EXPECT_EQ(vis->dump(),
            "(FnItem (Visibility) (FnSig (Name) (ParamList)) (Block))")
      << vis->error();
  // A `$vis` that matched nothing still leaves its empty group in the stream. The parser has to
  // step over it to reach `struct`, and no `Visibility` node may remain.
  auto empty = parse_with_group("__group__ struct S;", "", item_rule);
  EXPECT_EQ(empty->dump(), "(StructItem (Name))") << empty->error();
}

// In this table the `dump` field of the case holds the expected error text.
TEST(ParseItem, RejectsWithPosition) {
  // Positions are line and column, counted from 1. In `fn f {}` the brace is the sixth character,
  // hence 1:6. When the input ends too early there is no token to point at and the position is
  // 0:0, as for `fn f()`. Inside delimiters the closing token is reported instead: `struct S { a
  // }` fails at its `}`, 1:14. `m!(x)` needs a `;` as an item, while the braced `m! { x }` above
  // does not.
  const Case cases[] = {
      {"fn f()", "0:0: expected `;` or curly braces"},
      {"fn f {}", "1:6: expected parentheses"},
      {"fn 1() {}", "1:4: expected identifier"},
      {"struct S { a }", "1:14: expected `:`"},
      {"struct S", "0:0: expected one of: `where`, curly braces, parentheses, "
                   "`;`"},
      {"use a::{b c};", "1:11: unexpected token, expected `}`"},
      {"foo bar",
       "1:1: expected one of: `fn`, `struct`, `enum`, `union`, `trait`, "
       "`impl`, `type`, `const`, `static`, `mod`, `use`, `extern`, `unsafe`, "
       "`async`, macro invocation"},
      {"m!(x)", "0:0: expected `;`"},
      {"fn f(x y) {}", "1:8: unexpected token, expected `)`"},
      {"impl X for {}", "1:12: expected type"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_snippet(c.text, item_rule)->error(), c.dump) << c.text;
}

TEST(ParseItem, WholeFunctionItem) {
  // This entry point is stricter than `item_rule`: it takes a function alone and demands a body.
  // So `fn f();`, which `item_rule` accepts, fails here at the `;` in column 7.
  auto rule = [](Parser& p) { return p.parse_fn_item_whole(); };
  EXPECT_TRUE(parse_snippet("#[a] pub fn f() {}", rule)->ok());
  EXPECT_EQ(parse_snippet("fn f();", rule)->error(),
            "1:7: expected curly braces");
  // Tokens left over after the item are an error at the first of them, here the `x` in column 11.
  EXPECT_EQ(parse_snippet("fn f() {} x", rule)->error(),
            "1:11: unexpected token");
  EXPECT_EQ(parse_snippet("struct S;", rule)->error(), "1:1: expected `fn`");
}

// The peek separates an item from an expression where both can start with the same word.
TEST(ParseItem, PeekItemAfterAttrs) {
  // Most rows come in pairs that differ after the first word: `const X` is an item and `const {` a
  // block expression, `union U` an item and `union(a, b)` a call. `m!(x)` counts as no item here,
  // although `item_rule` would try it as a macro item; `macro_rules! m` does count. The first row
  // starts at the attribute itself, so the peek has to look past it.
  const struct {
    const char* text;
    bool item;
  } cases[] = {
      {"#[a] fn f() {}", true},   {"pub struct S;", true},
      {"const X: u8 = 1;", true}, {"const { 1 }", false},
      {"unsafe fn f() {}", true}, {"unsafe { x }", false},
      {"async fn f() {}", true},  {"async move {}", false},
      {"union U {}", true},       {"union(a, b)", false},
      {"static X: u8 = 1;", true}, {"static || 1", false},
      {"macro_rules! m {}", true}, {"m!(x)", false},
      {"extern crate a;", true},  {"x + 1", false},
  };
  // The parser is built by hand over the full token range, because the peek returns a bool and not
  // a node as the snippet rules do.
  for (const auto& c : cases) {
    SpanTable spans;
    LexResult lexed = lex(c.text, spans);
    SyntaxTree tree(lexed.tokens);
    Parser p(lexed.tokens, 0, lexed.tokens.size(), tree);
    EXPECT_EQ(p.peek_item_after_attrs(), c.item) << c.text;
  }
}

// Replaces every `Self` type with `Foo` and renames the identifier `x`.
class Renamer : public MutVisitor {
 public:
  // The tree is const and stays as it is; the change is recorded in `rw`. Token ranges are
  // half-open, so `token, token + 1` replaces exactly one token.
  void visit_ident(const SyntaxTree& tree, uint32_t token,
                   Rewrites& rw) override {
    if (tree.tokens().is_ident(token, "x")) {
      TokenBuffer with;
      TokenBuilder(with).ident("renamed");
      rw.replace_range(token, token + 1, with);
    }
  }
  // Matches a type that is the single token `Self`: a `PathType` whose half-open range has length
  // one. A longer path that merely starts with `Self` is not replaced as a whole.
  void visit_type(const SyntaxTree& tree, NodeId id, Rewrites& rw) override {
    const Node& n = tree.node(id);
    if (tree.kind(id) == NodeKind::PathType && n.end == n.first + 1 &&
        tree.tokens().is_ident(n.first, "Self")) {
      TokenBuffer with;
      TokenBuilder(with).ident("Foo");
      rw.replace_range(n.first, n.end, with);
      // Returning without `walk` keeps the visitor out of the tokens that were just replaced.
      return;
    }
    // An override has to continue the descent itself. Without this call the `Self` inside
    // `Vec<Self>` would not be reached.
    walk(tree, id, rw);
  }
};

// Checks that both hooks are reached in parameters, return type and where clause, and that their
// edits appear in the printed tokens.
TEST(ParseItem, VisitorHooksRewriteThePrintedItem) {
  auto s = parse_snippet(
      "fn f(x: Self, y: Vec<Self>) -> Option<Self> where Self: Tr<m!(x)>;",
      item_rule);
  ASSERT_TRUE(s->ok()) << s->error();
  Renamer renamer;
  Rewrites rw;
  // The visit must come before printing: it only fills `rw`, and `print_node` then applies those
  // replacements while it writes to `out`.
  renamer.visit(*s->tree, s->root, rw);
  TokenBuffer out;
  print_node(*s->tree, s->root, &rw, out);
  // `Self` as a bound's subject is a type; the macro's tokens are not
  // walked, so its `x` stays.
  EXPECT_EQ(to_string(out),
            "fn f (renamed : Foo, y : Vec < Foo >) -> Option < Foo > where "
            "Foo : Tr < m ! (x) >;");
}

// Runs 100,000 nested modules through the parser. It has to give up with an error at some depth
// instead of recursing until the stack overflows.
TEST(ParseItem, DeepNestingIsAnErrorNotACrash) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "mod m {";
  // The braces are balanced, so the depth is the only thing wrong with the input.
  text += std::string(100000, '}');
  // Compares `message` and not `error()`, which keeps the position, and with it the exact depth
  // limit, out of the test.
  EXPECT_EQ(parse_snippet(text, item_rule)->message, "nesting too deep");
}

}  // namespace
}  // namespace kestrin::testing

// Types: every form, the `+` rules, invisible groups, errors and depth.
#include <gtest/gtest.h>

#include "tree_dump.h"

namespace kestrin::testing {
namespace {

using Case = DumpCase;


// Feeds short snippets to the type rule and compares the outcome as text. `parse_snippet` lexes,
// then runs the rule inside `whole`, so tokens left over after the type count as a failure and not
// as a shorter success. Successful parses are compared through `dump()`, failed ones through
// `error()` or `message`. The dump shows node kinds only, so mutability flags and names are
// checked by separate tests that read the tree directly.
TEST(ParseType, AcceptsEveryForm) {
  const Case cases[] = {
      {"u8", PT},
      {"::std::Vec<u8>",
       "(PathType (Path (PathSegment (Name)) (PathSegment (Name) "
       "(GenericArgs " PT "))))"},
      // `>>` is two `>` tokens: each closes one argument list.
      {"Vec<Vec<u8>>",
       "(PathType (Path (PathSegment (Name) (GenericArgs (PathType (Path "
       "(PathSegment (Name) (GenericArgs " PT "))))))))"},
      {"&'a mut T", "(RefType (Lifetime) " PT ")"},
      {"&&T", "(RefType (RefType " PT "))"},
      {"*const T", "(PtrType " PT ")"},
      {"*mut [u8]", "(PtrType (SliceType " PT "))"},
      {"[u8; 4]", "(ArrayType " PT " (LitExpr))"},
      {"()", "(TupleType)"},
      {"(T,)", "(TupleType " PT ")"},
      {"(A, B)", "(TupleType " PT " " PT ")"},
      {"(T)", "(ParenType " PT ")"},
      {"for<'a> unsafe extern \"C\" fn(&'a u8, b: u8, ...) -> u8",
       "(FnPtrType (BoundLifetimes (LifetimeParam (Lifetime))) (Abi) "
       "(FnPtrParam (RefType (Lifetime) " PT ")) (FnPtrParam (Name) " PT
       ") (FnPtrParam) (ReturnType " PT "))"},
      {"fn()", "(FnPtrType)"},
      {"impl Iterator<Item = u8> + Send",
       "(ImplTraitType (Bounds (TraitBound (Path (PathSegment (Name) "
       "(GenericArgs (AssocType (Name) " PT "))))) " TB "))"},
      {"dyn Fn(u8) -> u8 + Send + 'static",
       "(TraitObjectType (Bounds (TraitBound (Path (PathSegment (Name) "
       "(ParenArgs " PT " (ReturnType " PT "))))) " TB " (Lifetime)))"},
      {"Box<dyn for<'a> Fn(&'a u8)>",
       "(PathType (Path (PathSegment (Name) (GenericArgs (TraitObjectType "
       "(Bounds (TraitBound (BoundLifetimes (LifetimeParam (Lifetime))) "
       "(Path (PathSegment (Name) (ParenArgs (RefType (Lifetime) " PT
       ")))))))))))"},
      // A bare trait object of 2015 code.
      {"Trait + Send", "(TraitObjectType (Bounds " TB " " TB "))"},
      // `dyn` as a 2015 path segment.
      {"dyn::Thing",
       "(PathType (Path (PathSegment (Name)) (PathSegment (Name))))"},
      {"&(dyn A + Send)",
       "(RefType (ParenType (TraitObjectType (Bounds " TB " " TB "))))"},
      {"!", "(NeverType)"},
      {"_", "(InferType)"},
      {"m!(x)", "(MacroType (Path (PathSegment (Name))))"},
      {"<T as Trait>::Assoc",
       "(PathType (Path (QSelf " PT " (Path (PathSegment (Name)))) "
       "(PathSegment (Name))))"},
      {"<Vec<T>>::X",
       "(PathType (Path (QSelf (PathType (Path (PathSegment (Name) "
       "(GenericArgs " PT "))))) (PathSegment (Name))))"},
      {"Option<impl Fn()>",
       "(PathType (Path (PathSegment (Name) (GenericArgs (ImplTraitType "
       "(Bounds (TraitBound (Path (PathSegment (Name) (ParenArgs))))))))))"},
      {"Foo<'a, N, 3, { N }, -1, true>",
       "(PathType (Path (PathSegment (Name) (GenericArgs (Lifetime) " PT
       " (LitExpr) (BlockExpr (Block (ExprStmt " PE "))) (UnaryExpr (LitExpr)) (PathExpr "
       "(Path (PathSegment (Name))))))))"},
      {"Foo<Item: Clone, N = 3, G<'a> = u8>",
       "(PathType (Path (PathSegment (Name) (GenericArgs (AssocConstraint "
       "(Name) (Bounds " TB ")) (AssocConst (Name) (LitExpr)) (AssocType "
       "(Name) (GenericArgs (Lifetime)) " PT ")))))"},
      {"impl ?Sized + ~const Tr + use<'a, T>",
       "(ImplTraitType (Bounds " TB " " TB
       " (UseBound (Lifetime) (Name))))"},
      {"dyn (A) + B", "(TraitObjectType (Bounds " TB " " TB "))"},
  };
  for (const Case& c : cases) {
    auto s = parse_snippet(c.text, type_rule);
    // A failed parse dumps as `<error>`, so a mismatch prints the snippet and `error()`, which
    // gives the position and reason. After a successful parse `error()` is just `0:0: `.
    EXPECT_EQ(s->dump(), c.dump) << c.text << "\n  " << s->error();
  }
}

// `&mut T` and `&T` would have the same dump, because mutability is a flag on the node and not a
// child. It has to be read from the root node itself.
TEST(ParseType, FlagsOfReferencesAndPointers) {
  auto r = parse_snippet("&mut T", type_rule);
  // ASSERT and not EXPECT: after a failed parse `root` is `kNoNode`, which must not be used to
  // look up flags.
  ASSERT_TRUE(r->ok());
  EXPECT_TRUE(r->tree->has(r->root, NodeFlags::Mut));
  auto c = parse_snippet("*const T", type_rule);
  ASSERT_TRUE(c->ok());
  EXPECT_FALSE(c->tree->has(c->root, NodeFlags::Mut));
}

// After `&`, in a fn pointer's and in `Fn()`'s return type, a `+` is not
// part of the type.
TEST(ParseType, PlusIsRefusedWhereRustRefusesIt) {
  // Here the `dump` field holds the expected error text. The reported position is that of the `+`:
  // in `&dyn A + B` it is the eighth character, left over once `&dyn A` has been taken as the
  // type.
  const Case cases[] = {
      {"&dyn A + B", "1:8: unexpected token"},
      {"fn(u8) -> u8 + Send", "1:14: unexpected token"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_snippet(c.text, type_rule)->error(), c.dump) << c.text;
  // `parse_type` accepts `impl A + B` whole. The no-bounds entry point stops after `A`, and
  // `whole` then reports the `+` at column 8.
  auto no_bounds = parse_snippet(
      "impl A + B", [](Parser& p) { return p.parse_type_no_bounds(); });
  EXPECT_EQ(no_bounds->error(), "1:8: unexpected token");
}

TEST(ParseType, RejectsWithPosition) {
  // Snippets that run out of tokens expect 0:0, the others the one-based position of the token
  // that did not fit. In `<T as>::X` that is the `>` at column 6. `Vec<u8, >x` shows that a
  // trailing comma is accepted: the complaint is about the `x` at column 10, not the `>`.
  const Case cases[] = {
      {"Vec<u8", "0:0: expected `>`"},
      {"*u8", "1:2: expected `const` or `mut`"},
      {"(u8 u16)", "1:5: unexpected token, expected `)`"},
      {"impl", "0:0: expected trait bound"},
      {"&'a", "0:0: expected type"},
      {"Vec<u8, >x", "1:10: unexpected token"},
      {"<T as>::X", "1:6: expected identifier"},
      {"5", "1:1: expected type"},
  };
  // A snippet accepted by mistake fails here too, since its `0:0: ` with no message matches none
  // of the rows.
  for (const Case& c : cases)
    EXPECT_EQ(parse_snippet(c.text, type_rule)->error(), c.dump) << c.text;
}

TEST(ParseType, InvisibleGroupIsGroupType) {
  // The type inside the group must surface as a `GroupType` wrapping the `RefType`, so the group
  // boundary stays visible in the tree.
  auto s = parse_with_group("Vec<__group__>", "&'a str", type_rule);
  EXPECT_EQ(s->dump(),
            "(PathType (Path (PathSegment (Name) (GenericArgs (GroupType "
            "(RefType (Lifetime) " PT "))))))")
      << s->error();
}

TEST(ParseType, DeepNestingIsAnErrorNotACrash) {
  for (const char* unit : {"(", "[", "&", "Vec<"}) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += unit;
    text += "u8";
    // `&` is a prefix with nothing to close it, so its closer is empty and the second loop appends
    // nothing. The other units get a matching closer, which lets the text pass the lexer's
    // delimiter check and reach the parser.
    std::string close = unit[0] == '(' ? ")" : unit[0] == '[' ? "]"
                        : unit[0] == 'V'   ? ">"
                                           : "";
    for (int i = 0; i < 100000 && !close.empty(); ++i) text += close;
    auto s = parse_snippet(text, type_rule);
    // Only the message is compared, so the test does not depend on the exact depth at which the
    // parser gives up.
    EXPECT_EQ(s->message, "nesting too deep") << unit;
  }
  // Moderate nesting is fine.
  std::string text;
  // Fifty levels set a floor for the depth limit: lowering it below what this text needs breaks
  // the test.
  for (int i = 0; i < 50; ++i) text += "Vec<";
  text += "u8" + std::string(50, '>');
  EXPECT_TRUE(parse_snippet(text, type_rule)->ok());
}

TEST(ParseType, EqualityIgnoresSpacingAndSpans) {
  auto a = parse_snippet("Vec < u8 >", type_rule);
  auto b = parse_snippet("Vec<u8>", type_rule);
  auto c = parse_snippet("Vec<u16>", type_rule);
  ASSERT_TRUE(a->ok() && b->ok() && c->ok());
  EXPECT_TRUE(nodes_equal(*a->tree, a->root, *b->tree, b->root));
  // `Vec<u8>` and `Vec<u16>` have identical dumps, so this shows that `nodes_equal` compares token
  // text as well as the shape of the tree.
  EXPECT_FALSE(nodes_equal(*a->tree, a->root, *c->tree, c->root));
}

}  // namespace
}  // namespace kestrin::testing

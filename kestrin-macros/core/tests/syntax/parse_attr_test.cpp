// Attributes, visibility, names and lifetimes.
#include <gtest/gtest.h>

#include "tree_dump.h"

namespace kestrin::testing {
namespace {

// The dump prints both styles as `(Attribute)`, so the style is checked through the `Inner` flag.
// The doc comment counts as an outer attribute of the function, which is why `FnItem` has three.
TEST(ParseAttr, OuterAndInnerAttributesKeepTheirOrderAndStyle) {
  // The `\n` ends the doc comment; without it the rest of the snippet would be part of the
  // comment.
  auto s = parse_snippet(
      "#![inner] /// doc\n#[a] #[b(c)] fn f() {}", source_file_rule);
  ASSERT_TRUE(s->ok()) << s->error();
  EXPECT_EQ(s->dump(),
            "(SourceFile (Attribute) (FnItem (Attribute) (Attribute) "
            "(Attribute) (FnSig (Name) (ParamList)) (Block)))");
  const SyntaxTree& t = *s->tree;
  NodeId inner = t.child(s->root, NodeKind::Attribute);
  EXPECT_TRUE(t.has(inner, NodeFlags::Inner));
  NodeId item = t.child(s->root, NodeKind::FnItem);
  // The attributes are the item's first children in source order, so 0 is the doc comment, 1 is
  // `#[a]` and 2 is `#[b(c)]`.
  Vec<NodeId> attrs = t.child_list(item);
  EXPECT_FALSE(t.has(attrs[0], NodeFlags::Inner));
  // Only the start is compared, which is enough to show that the comment was turned into a `doc`
  // attribute.
  EXPECT_EQ(node_text(t, attrs[0]).substr(0, 6), "# [doc");
  EXPECT_EQ(node_text(t, attrs[2]), "# [b (c)]");
}

// Only the `in` form gives the node a child, its path. `pub`, `pub(crate)` and `crate` all dump as
// a bare `(Visibility)`.
TEST(ParseAttr, Visibility) {
  const struct {
    const char* text;
    const char* dump;
  } cases[] = {
      {"pub fn f() {}", "(FnItem (Visibility) (FnSig (Name) (ParamList)) (Block))"},
      {"pub(crate) fn f() {}",
       "(FnItem (Visibility) (FnSig (Name) (ParamList)) (Block))"},
      {"pub(in a::b) fn f() {}",
       "(FnItem (Visibility (Path (PathSegment (Name)) (PathSegment (Name)))) "
       "(FnSig (Name) (ParamList)) (Block))"},
      // `(u8)` after `pub` is a tuple field's type, not a restriction.
      {"struct S(pub (u8));",
       "(StructItem (Name) (TupleFields (FieldDef (Visibility) (ParenType "
       "(PathType (Path (PathSegment (Name))))))))"},
      {"crate fn f() {}",
       "(FnItem (Visibility) (FnSig (Name) (ParamList)) (Block))"},
  };
  for (const auto& c : cases) {
    auto s = parse_snippet(c.text, item_rule);
    // A failed parse dumps as `<error>`, which matches no row, so success needs no check of its
    // own.
    EXPECT_EQ(s->dump(), c.dump) << c.text << "\n  " << s->error();
  }
  // The dump cannot show whether `(crate)` belongs to the visibility, so the node's own tokens are
  // compared.
  auto s = parse_snippet("pub(crate) fn f() {}", item_rule);
  ASSERT_TRUE(s->ok());
  EXPECT_EQ(node_text(*s->tree, s->tree->child(s->root, NodeKind::Visibility)),
            "pub (crate)");
}

TEST(ParseAttr, NamesAndLifetimes) {
  // `parse_name` refuses a keyword such as `fn` but takes it in raw form, `r#fn`. `parse_name_any`
  // is the rule used where `self` must be accepted as a name.
  auto name = [](Parser& p) { return p.parse_name(); };
  auto any = [](Parser& p) { return p.parse_name_any(); };
  auto lifetime = [](Parser& p) { return p.parse_lifetime(); };
  EXPECT_TRUE(parse_snippet("x", name)->ok());
  EXPECT_TRUE(parse_snippet("r#fn", name)->ok());
  EXPECT_EQ(parse_snippet("fn", name)->error(), "1:1: expected identifier, found keyword `fn`");
  EXPECT_TRUE(parse_snippet("self", any)->ok());
  EXPECT_EQ(parse_snippet("'a", lifetime)->dump(), "(Lifetime)");
  EXPECT_EQ(parse_snippet("a", lifetime)->error(), "1:1: expected lifetime");
}

}  // namespace
}  // namespace kestrin::testing

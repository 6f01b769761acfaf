/*
 * Flattens a parameter list into one entry per bound name. For a typed parameter, param_entries
 * first classifies the declared type, then passes that class down through the pattern, where
 * references and groups keep it and destructuring replaces it with Formatted. A receiver skips
 * both steps and yields a single `self` entry. The finished entries are also what skip_name_help
 * searches for a likely misspelling.
 */
#include "expand/params.h"

#include "attr/suggest.h"

#include <array>
#include <string_view>

namespace kestrin {
namespace {

// The size is written by hand and must match the list: more names than 30 do not compile, while
// fewer leave empty views at the end that an empty name would equal.
constexpr std::array<std::string_view, 30> kPrimitiveNames = {
    "bool",        "str",          "u8",           "i8",
    "u16",         "i16",          "u32",          "i32",
    "u64",         "i64",          "u128",         "i128",
    "f32",         "f64",          "usize",        "isize",
    "String",      "NonZeroU8",    "NonZeroI8",    "NonZeroU16",
    "NonZeroI16",  "NonZeroU32",   "NonZeroI32",   "NonZeroU64",
    "NonZeroI64",  "NonZeroU128",  "NonZeroI128",  "NonZeroUsize",
    "NonZeroIsize", "Wrapping",
};

bool is_primitive_name(std::string_view name) {
  for (std::string_view p : kPrimitiveNames)
    if (p == name) return true;
  return false;
}

// The last child of `id` that is a pattern.
NodeId last_pat_child(const SyntaxTree& tree, NodeId id) {
  NodeId found = kNoNode;
  for (NodeId c : tree.children(id))
    if (is_pat_kind(tree.kind(c))) found = c;
  return found;
}

// Recurses through the pattern and appends to `out` in source order. `kind` is the class of the
// whole parameter's type, so it holds only as long as no step has gone into a part of the value.
void collect_names(const SyntaxTree& tree, NodeId pat, RecordType kind,
                   Vec<std::pair<Ident, RecordType>>& out) {
  switch (tree.kind(pat)) {
    case NodeKind::IdentPat: {
      NodeId name = tree.child(pat, NodeKind::Name);
      if (name != kNoNode)
        out.emplace_back(Ident::from_token(tree.tokens(), tree.node(name).first),
                         kind);
      return;  // a `x @ subpattern` is not looked into
    }
    case NodeKind::RefPat:
    // An invisible group is how a `$p:pat` of `macro_rules!` arrives; it
    // binds what the pattern inside binds.
    case NodeKind::GroupPat: {
      NodeId inner = last_pat_child(tree, pat);
      if (inner != kNoNode) collect_names(tree, inner, kind, out);
      return;
    }
    case NodeKind::StructPat:
      for (NodeId field : tree.children(pat)) {
        if (tree.kind(field) != NodeKind::FieldPat) continue;
        NodeId inner = last_pat_child(tree, field);
        // The declared type says nothing here about a field's own type, so `kind` is dropped and
        // Formatted is passed on.
        if (inner != kNoNode)
          collect_names(tree, inner, RecordType::Formatted, out);
      }
      return;
    case NodeKind::TuplePat:
    case NodeKind::TupleStructPat:
      // With `Wrapping(n): Wrapping<u8>` the type is classified Primitive by its last segment, yet
      // `n` comes out Formatted, because it names the content and not the `Wrapping` itself.
      for (NodeId elem : tree.children(pat))
        if (is_pat_kind(tree.kind(elem)))
          collect_names(tree, elem, RecordType::Formatted, out);
      return;
    default:
      return;  // wildcards, literals, slices, or-patterns, `(p)`, ...
  }
}

// The receiver's `self` token: written in a macro as `&$self`, only that
// token carries the hygiene under which the body's `self` resolves.
SpanId self_token_span(const SyntaxTree& tree, NodeId receiver) {
  const TokenBuffer& toks = tree.tokens();
  const Node& n = tree.node(receiver);
  uint32_t pos = n.first;
  // Searches only the receiver's own tokens, meaning the gaps between its children, so that a
  // `self` inside an attribute is not taken for the receiver. `pos` is shared with the loop below,
  // which moves it past each child.
  auto own_self = [&](uint32_t until) -> Opt<SpanId> {
    for (; pos < until; ++pos)
      if (toks.is_ident(pos, "self")) return toks[pos].span;
    return none;
  };
  for (NodeId c : tree.children(receiver)) {
    if (Opt<SpanId> s = own_self(tree.node(c).first)) return *s;
    pos = tree.node(c).end;
  }
  if (Opt<SpanId> s = own_self(n.end)) return *s;
  // Reached when no gap holds a `self` token; the receiver's first span stands in.
  return tree.first_span(receiver);
}

bool has_cfg_attribute(const SyntaxTree& tree, NodeId param) {
  const TokenBuffer& toks = tree.tokens();
  for (NodeId c : tree.children(param)) {
    if (tree.kind(c) != NodeKind::Attribute) continue;
    // `#` `[` name ...
    uint32_t name = tree.node(c).first + 2;
    // For an attribute starting at token 4, `#` is 4, `[` is 5 and the name is 6. The bound keeps
    // the lookup inside an attribute too short to have a name.
    if (name < tree.node(c).end &&
        (toks.is_ident(name, "cfg") || toks.is_ident(name, "cfg_attr")))
      return true;
  }
  return false;
}

}  // namespace

RecordType RecordType::parse_from_ty(const SyntaxTree& tree, NodeId type) {
  switch (tree.kind(type)) {
    case NodeKind::PathType: {
      NodeId path = tree.child(type, NodeKind::Path);
      if (path == kNoNode) return Formatted;
      NodeId last = kNoNode;
      // Later segments overwrite earlier ones, so `std::num::NonZeroU8` is judged by `NonZeroU8`.
      // `Option<u8>` is judged by `Option` and is therefore Formatted, whatever its argument.
      for (NodeId seg : tree.children(path))
        if (tree.kind(seg) == NodeKind::PathSegment) last = seg;
      if (last == kNoNode) return Formatted;
      NodeId name = tree.child(last, NodeKind::Name);
      if (name == kNoNode) return Formatted;
      const TokenBuffer& toks = tree.tokens();
      uint32_t tok = tree.node(name).first;
      // Compared as printed: `r#u8` is not `u8`.
      bool primitive = toks[tok].kind == TokenKind::Ident && !toks[tok].raw &&
                       is_primitive_name(toks.text(tok));
      return primitive ? Primitive : Formatted;
    }
    case NodeKind::RefType:
    // A `$t:ty` fragment arrives in an invisible group: it is recorded as
    // the type written by hand would be.
    case NodeKind::GroupType: {
      NodeId inner = kNoNode;
      for (NodeId c : tree.children(type))
        if (is_type_kind(tree.kind(c))) inner = c;
      if (inner == kNoNode) return Formatted;
      // Peels one layer per call: `&&str` goes from reference to reference to the path `str`, and
      // ends as Primitive.
      return parse_from_ty(tree, inner);
    }
    default:
      return Formatted;
  }
}

Vec<std::pair<Ident, RecordType>> param_names(const SyntaxTree& tree,
                                                      NodeId pat,
                                                      RecordType kind) {
  Vec<std::pair<Ident, RecordType>> out;
  collect_names(tree, pat, kind, out);
  return out;
}

Vec<ParamEntry> param_entries(const SyntaxTree& tree,
                                      NodeId param_list,
                                      Opt<NodeRef> self_type) {
  Vec<ParamEntry> entries;
  for (NodeId param : tree.children(param_list)) {
    // Computed before the branch on the parameter's kind, so a receiver under `#[cfg]` is marked
    // conditional as well.
    bool conditional = has_cfg_attribute(tree, param);
    if (tree.kind(param) == NodeKind::Receiver) {
      Ident self{"self", false, self_token_span(tree, param)};
      entries.push_back({self, self, RecordType::Formatted, conditional});
      continue;
    }
    if (tree.kind(param) != NodeKind::TypedParam ||
        tree.has(param, NodeFlags::NoPattern))
      continue;
    NodeId pat = kNoNode, type = kNoNode;
    for (NodeId c : tree.children(param)) {
      // The first pattern child is kept, and a type counts only after it has been found. Children
      // of other kinds, such as attributes, fall through both tests.
      if (pat == kNoNode && is_pat_kind(tree.kind(c))) pat = c;
      else if (pat != kNoNode && is_type_kind(tree.kind(c))) type = c;
    }
    if (pat == kNoNode || type == kNoNode) continue;
    RecordType kind = RecordType::parse_from_ty(tree, type);
    for (auto& [binding, record] : param_names(tree, pat, kind)) {
      Ident recorded = binding;
      // Only the recorded name changes. The binding stays `_self`, since that is the local the
      // value must be read from, while `skip(self)` can still match the entry. Without a self
      // type, a parameter that happens to be called `_self` keeps its name.
      if (self_type && binding.printed() == "_self")
        recorded = Ident{"self", false, binding.span};
      entries.push_back({recorded, binding, record, conditional});
    }
  }
  return entries;
}

std::string skip_name_help(const Vec<ParamEntry>& entries,
                           std::string_view name) {
  Vec<std::string> names;
  names.reserve(entries.size());
  for (const ParamEntry& e : entries) names.push_back(e.recorded.printed());
  Vec<std::string_view> views;
  views.reserve(names.size());
  // The views point into the strings of `names`, so they are taken in a second loop, once that
  // vector has stopped growing. A reallocation after this point would leave them dangling.
  for (const std::string& n : names) views.push_back(n);
  return did_you_mean(name, views);
}

}  // namespace kestrin

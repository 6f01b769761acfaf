// Which names each parameter contributes to the span, and how each value is
// recorded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/opt.h"
#include "base/vec.h"
#include "item/ident.h"
#include "syntax/tree.h"

namespace kestrin {

// How one parameter value is recorded: as the binding itself, which the
// runtime records natively, or through `::kestrin::field::debug(&binding)`.
class RecordType {
 public:
  enum Value : uint8_t { Primitive, Formatted };
  constexpr RecordType(Value v) : value_(v) {}  // NOLINT: implicit by design
  constexpr operator Value() const { return value_; }

  // `Primitive` for a path type whose last segment is one of the natively
  // recorded names (generic arguments and earlier segments ignored), and for
  // a reference to such a type; `Formatted` for everything else.
  static RecordType parse_from_ty(const SyntaxTree& tree, NodeId type);

 private:
  Value value_;
};

// The identifiers a parameter pattern binds, in source order. `kind`
// reaches identifiers bound directly or through `&`; those found inside a
// struct, tuple or tuple-struct pattern are `Formatted`.
Vec<std::pair<Ident, RecordType>> param_names(const SyntaxTree& tree,
                                                      NodeId pat,
                                                      RecordType kind);

struct ParamEntry {
  Ident recorded;  // the field name, matched against skip and field names
  Ident binding;   // the local the field's value reads
  RecordType kind = RecordType::Formatted;
  // The parameter carries `#[cfg]` / `#[cfg_attr]`: it may be configured
  // out after this macro runs, so it is never recorded as a field (it still
  // counts as a parameter for `skip(...)`).
  bool conditional = false;
};

// The entries of a whole parameter list, in declaration order. With a self
// type (the nested function of an async-method rewrite) a parameter bound
// as `_self` is recorded under the name `self`.
Vec<ParamEntry> param_entries(const SyntaxTree& tree,
                                      NodeId param_list,
                                      Opt<NodeRef> self_type);

// "\nhelp: did you mean `x`" when `name`, a name of `skip(...)` that no
// entry records, is a misspelling of an entry's recorded name; else "".
std::string skip_name_help(const Vec<ParamEntry>& entries,
                           std::string_view name);

}  // namespace kestrin

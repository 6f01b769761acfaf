// The span's pieces: its name, the follows-from statement and the
// expression that makes the span, with target, parent, level, name,
// parameter fields and custom fields, and its follows-from links.
#pragma once

#include <string_view>

#include "attr/args.h"
#include "base/opt.h"
#include "base/vec.h"
#include "expand/params.h"
#include "item/ident.h"
#include "syntax/tree.h"
#include "tokens/builder.h"

namespace kestrin {

// Where the function's parameters live: the parameter list node of the
// item's tree.
struct ParamListRef {
  const SyntaxTree* tree = nullptr;
  NodeId list = kNoNode;
};

// The span name: the `name` argument as written, or a string literal of the
// function name at the call site.
void emit_span_name(const InstrumentArgs& args, std::string_view fn_name,
                    TokenBuilder& out);

// `for cause in $causes { __kestrin_attr_span.follows_from(cause); }`, or
// nothing without `follows_from`.
void emit_follows_from(const InstrumentArgs& args, TokenBuilder& out);

// The span expression: a `::kestrin::Span`, made (its values evaluated,
// its follows-from links recorded) only when the level is enabled.
// Rewrites the custom field values of `args` in place
// (the renamer). A name in `skip(...)` that names no parameter makes the
// expression `compile_error!("attempting to skip non-existent parameter")`
// at that name instead.
// With `entered`, the expression is the span entered at once, as a guard
// that owns it (`::kestrin::EnteredSpan`).
void emit_span_expr(InstrumentArgs& args, ParamListRef params,
                    std::string_view fn_name, Opt<NodeRef> self_type,
                    bool entered, TokenBuilder& out);

// For each entry, whether the span records it as a field: its value is
// read then (only when the span is enabled), which is a use of the binding.
Vec<bool> recorded_params(const InstrumentArgs& args,
                                  const Vec<ParamEntry>& entries);

}  // namespace kestrin

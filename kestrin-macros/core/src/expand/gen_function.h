// The rewritten function item: attributes, visibility and signature as
// written, around a body guarded by a fake return and instrumented by
// `gen_block`.
#pragma once

#include <optional>
#include <string_view>

#include "attr/args.h"
#include "expand/ident.h"
#include "lib/maybe_item_fn.h"
#include "tokens/token.h"

namespace kestrin {

// `self_type` is what `Self` stands for in custom field values; only the
// nested function of an async-method rewrite has one. Never fails.
TokenBuffer gen_function(const MaybeItemFnView& fn, InstrumentArgs args,
                         std::string_view fn_name,
                         std::optional<NodeRef> self_type);

// `#[allow(...)] if false { let __kestrin_attr_fake_return: $type =
// loop {}; return __kestrin_attr_fake_return; }`: never runs, but makes the
// body's value check against the declared return type.
void emit_fake_return(const SyntaxTree& tree, NodeId signature,
                      TokenBuffer& out);

}  // namespace kestrin

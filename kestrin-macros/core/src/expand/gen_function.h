// The rewritten function item: attributes, visibility and signature as
// written, around the body instrumented by `gen_block`.
#pragma once

#include <string_view>

#include "attr/args.h"
#include "base/opt.h"
#include "item/ident.h"
#include "item/maybe_item_fn.h"
#include "tokens/token.h"

namespace kestrin {

// `self_type` is what `Self` stands for in custom field values; only the
// nested function of an async-method rewrite has one. Never fails.
TokenBuffer gen_function(const MaybeItemFnView& fn, InstrumentArgs&& args,
                         std::string_view fn_name,
                         Opt<NodeRef> self_type);

}  // namespace kestrin

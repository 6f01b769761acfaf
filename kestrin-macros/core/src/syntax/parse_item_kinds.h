// The rules for each item kind, called by `Parser::parse_item` once the
// item's attributes and visibility are read; each finishes its node at `s`
// so that the attributes and the visibility become its first children.
#pragma once

#include "syntax/parse_helpers.h"

namespace kestrin {

NodeId parse_fn_item(Parser& p, Parser::Start s);
NodeId parse_struct_item(Parser& p, Parser::Start s);
NodeId parse_union_item(Parser& p, Parser::Start s);
NodeId parse_enum_item(Parser& p, Parser::Start s);
NodeId parse_trait_item(Parser& p, Parser::Start s);
NodeId parse_impl_item(Parser& p, Parser::Start s);
NodeId parse_type_alias_item(Parser& p, Parser::Start s);
NodeId parse_const_item(Parser& p, Parser::Start s);
NodeId parse_static_item(Parser& p, Parser::Start s);
NodeId parse_mod_item(Parser& p, Parser::Start s);
NodeId parse_use_item(Parser& p, Parser::Start s);
NodeId parse_extern_crate_item(Parser& p, Parser::Start s);
NodeId parse_extern_block_item(Parser& p, Parser::Start s);

// Is a function signature ahead, after qualifiers such as `const`,
// `async`, `unsafe`, `safe` and `extern "abi"`?
bool peek_fn_after_qualifiers(const Parser& p);

}  // namespace kestrin

// Grammar helpers shared by the item, type, path, pattern and generics
// rules. They sit on the Parser's public interface only.
#pragma once

#include "syntax/parser.h"

namespace kestrin {

// Can the identifier at tree n be a path segment (`self`, `Self`, `super`,
// `crate`, `$crate`, a non-keyword, or a 2018 keyword read as 2015 name)?
bool peek_path_segment_ident(const Parser& p, uint32_t n = 0);
// Can a path start at the cursor (`::`, `<` for a qualified path, a
// segment identifier)?
bool peek_path_start(const Parser& p);

// Types with or without a top-level `+`.
NodeId parse_type_with(Parser& p, bool allow_plus);
// `-> T`, kNoNode with no error when absent.
NodeId parse_return_type_with(Parser& p, bool allow_plus);

// Bounds: finishes a Bounds node at `s`. With `first_done` the first bound
// is already finished (and waits to be adopted).
NodeId parse_bounds_from(Parser& p, Parser::Start s, bool allow_plus,
                         bool first_done);
bool peek_bound_start(const Parser& p);

// A const generic argument or default: a literal, `-literal`, `{ block }`,
// `true` / `false`. Fails with "expected const argument" otherwise.
bool peek_const_arg(const Parser& p);
NodeId parse_const_arg(Parser& p);

// `true` / `false` / a keyword as a one-segment path (Path > PathSegment >
// Name).
NodeId parse_keyword_path(Parser& p);

// `extern` with its optional ABI string.
NodeId parse_abi(Parser& p);

// `{ #![inner] item* }`: the brace body of a module, trait, impl or extern
// block; the items become children of the node being built.
bool parse_item_body(Parser& p);

// Does an item start at token index `i` (outer attributes skipped) of a
// region that ends at `limit`?
bool item_starts_at(const Parser& p, uint32_t i, uint32_t limit);

// Is token `i` the punctuation `c`, and (for `alone`) not joint to the
// next punctuation?
bool is_punct_token(const TokenBuffer& t, uint32_t i, uint32_t limit, char c);

}  // namespace kestrin

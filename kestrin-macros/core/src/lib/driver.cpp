#include "lib/driver.h"

#include <string>
#include <utility>

#include "expand/async_info.h"
#include "expand/gen_function.h"
#include "item/compile_error.h"
#include "item/maybe_item_fn.h"
#include "syntax/fragment_groups.h"

namespace kestrin {
namespace {

constexpr std::string_view kConstFn =
    "the `#[instrument]` attribute may not be used with `const fn`s";

}  // namespace

PreciseResult instrument_precise(InstrumentArgs&& args,
                                 const TokenBuffer& item) {
  PreciseResult result;
  SyntaxTree tree(item);
  // A function's tree has somewhat fewer nodes than the item has tokens.
  tree.reserve(item.size());
  NodeId fn_item;
  {
    Parser p(item, 0, item.size(), tree);
    fn_item = p.parse_fn_item_whole();
    if (fn_item == kNoNode) {
      result.error = p.error() ? *p.error()
                               : ParseError{"expected a function", kCallSite,
                                            kCallSite};
      return result;
    }
  }
  NodeId sig = tree.child(fn_item, NodeKind::FnSig);
  std::string fn_name = fn_name_text(tree, sig);

  if (tree.has(sig, NodeFlags::Const)) {
    // The three tokens alone make the compiler also demand a `;` after a
    // macro in item position: the `;` keeps the message the only error.
    result.output.emplace();
    emit_compile_error_stmt(kConstFn, kCallSite, *result.output);
    return result;
  }

  FragmentGroups groups;
  groups.collect(args.tree);
  groups.collect(tree);

  // The async-rewrite shapes are recognised here, before the ordinary path.
  if (Opt<AsyncInfo> info = AsyncInfo::from_fn(tree, fn_item)) {
    result.output =
        AsyncInfo::gen_async(std::move(*info), std::move(args), fn_name);
    groups.apply(*result.output);
    return result;
  }

  MaybeItemFn fn = maybe_item_fn_from_item(std::move(tree), fn_item);
  result.output = gen_function(fn.as_ref(), std::move(args), fn_name,
                               none);
  groups.apply(*result.output);
  return result;
}

TokenBuffer instrument_speculative(InstrumentArgs&& args,
                                   const TokenBuffer& item) {
  MaybeItemFnParse parsed = parse_maybe_item_fn(item);
  TokenBuffer out;
  if (!parsed.item) {
    emit_compile_error(*parsed.error, out);
    return out;
  }
  const MaybeItemFn& fn = *parsed.item;
  std::string fn_name = fn_name_text(fn.tree, fn.signature);
  FragmentGroups groups;
  groups.collect(args.tree);
  groups.collect(fn.tree);
  for (const TokenRange& r : fn.body)
    groups.collect_unparsed(item, r.begin, r.end);
  out = gen_function(fn.as_ref(), std::move(args), fn_name, none);
  groups.apply(out);
  return out;
}

}  // namespace kestrin

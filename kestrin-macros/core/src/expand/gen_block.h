// The instrumented body: create the span, enter it (or instrument the
// body's future with it), run the body as written and emit the result
// events.
#pragma once

#include <string_view>

#include "attr/args.h"
#include "base/opt.h"
#include "expand/hidden_lints.h"
#include "expand/span_expr.h"
#include "item/ident.h"
#include "syntax/tree.h"
#include "tokens/token.h"

namespace kestrin {

// The declared return type as the wrapping needs it.
struct ReturnType {
  // The type with `impl Trait` erased to `_` and the function's own
  // lifetime parameters to `'_` (see `erase_impl_trait`); none without `->`
  // or when the whole type is erased (no annotation is then written).
  const TokenBuffer* erased = nullptr;
  bool never = false;  // `-> !`
  bool unit = false;   // no `->`: the body's value is `()`
};

// The block `gen_block_into` wraps, written straight to where it goes in the
// output, so that the body is not first built in a buffer of its own.
class BlockBody {
 public:
  // About how many tokens and bytes of text `write` appends.
  virtual uint32_t token_hint() const = 0;
  virtual size_t text_hint() const = 0;
  // Appends one brace-delimited block.
  virtual void write(TokenBuffer& out) const = 0;
  // Whether the block may `return` or use `?` (conservatively).
  virtual bool may_leave_early() const = 0;
  // Whether its early exits are all its own `return`s (`return_rewrite.h`),
  // and the block with each of them written `break '__kestrin_body`.
  virtual bool returns_rewritable() const { return false; }
  virtual void write_breaking(TokenBuffer& out) const { write(out); }
  virtual ReturnType return_type() const { return {}; }
  // The block's statements without its braces, to stand directly in the
  // braces of the function (or async block) that hold the wrapping.
  virtual void write_contents(TokenBuffer& out) const { write(out); }
  // A span of the user's own block, for the braces and label the wrapping
  // writes around its statements: blocks take their edition (and with it
  // the drop scope of their tail) from their span.
  virtual SpanId block_span() const { return kCallSite; }
  // The span of the function's `async` keyword, for the async block that
  // runs the body: a block at the user's span is checked by lints as the
  // function's body is (a final `return` draws `clippy::needless_return`).
  virtual SpanId async_span() const { return kCallSite; }
  // Whether the block ends in a value (what follows its last statement)
  // whose tokens hold no `return`: bound to a local and returned from the
  // async block that runs it, that value draws no lint it would not draw
  // at the block's tail.
  virtual bool tail_without_return() const { return false; }
  // Whether the block's last statement (or its tail) holds a `return`:
  // where a needless one draws `clippy::needless_return`, which a `return`
  // rewritten as a `break` would not.
  virtual bool ends_in_return() const { return false; }
  // The first token's span of the block's tail value; the call site when
  // the block ends in a statement.
  virtual SpanId tail_span() const { return kCallSite; }
  // Whether the identifier `name` appears in the block at all.
  virtual bool mentions(std::string_view name) const {
    (void)name;
    return true;
  }
  // Whether the block is a stub that cannot return: it ends in `todo!()`
  // or `unimplemented!()` and has no other way out.
  virtual bool stub() const { return false; }
  // The span of the function's `#[track_caller]`, if it has one.
  virtual Opt<SpanId> track_caller() const { return none; }

 protected:
  ~BlockBody() = default;
};

// `gen_block`, appending its result to `out`.
void gen_block_into(const BlockBody& body, ParamListRef params,
                    bool async_flag, InstrumentArgs&& args,
                    std::string_view fn_name,
                    Opt<NodeRef> self_type, TokenBuffer& out);

// The lints of the body that the form `gen_block_into` chooses for it keeps
// the compiler from drawing.
HiddenLints hidden_lints(const BlockBody& body, bool async_flag,
                         const InstrumentArgs& args);

// `body` is one brace-delimited block, emitted once and unchanged. The
// result is the complete content of the function's (or async block's)
// braces. Never fails: an error only this stage sees is a `compile_error!`
// inside the result.
TokenBuffer gen_block(const TokenBuffer& body, ParamListRef params,
                      bool async_flag, InstrumentArgs&& args,
                      std::string_view fn_name,
                      Opt<NodeRef> self_type);

// The same for a parsed block of `tree`.
TokenBuffer gen_block(const SyntaxTree& tree, NodeId block,
                      ParamListRef params, bool async_flag,
                      InstrumentArgs&& args, std::string_view fn_name,
                      Opt<NodeRef> self_type);

}  // namespace kestrin

// Deferred warnings as code that trips the deprecation lint at each
// unrecognised argument.
#include <string>

#include "attr/args.h"
#include "attr/messages.h"

namespace kestrin {
namespace {

namespace msg = attr_messages;

// {
//   #[deprecated(note = $note)]
//   const KESTRIN_INSTRUMENT_WARNING: () = ();
//   let _ = KESTRIN_INSTRUMENT_WARNING;
// }
// with the tokens at the warning's span, so the compiler points there. No
// lint attribute (one would collide with a `forbid` of the user's) and no
// `since` (clippy checks it for a version); the `let`, `_`, `=` and `;` are
// the macro's own, so that lints on the statement see code of a macro.
void warning_item(const ParseError& warning, TokenBuilder& out) {
  TokenBuilder b(out.buffer(), warning.span);
  b.open(Delimiter::Brace);
  b.op("#").open(Delimiter::Bracket).ident("deprecated").open(Delimiter::Paren);
  b.ident("note").op("=").string(std::string(msg::kWarningPrefix) +
                                 warning.message);
  b.close().close();
  b.ident("const").ident("KESTRIN_INSTRUMENT_WARNING").op(":");
  b.open(Delimiter::Paren).close().op("=").open(Delimiter::Paren).close();
  b.op(";");
  b.ident("let", kCallSite).ident("_", kCallSite).op("=", kCallSite);
  b.ident("KESTRIN_INSTRUMENT_WARNING").op(";", kCallSite);
  b.close();
}

}  // namespace

// Nothing at all when there is nothing to warn about.
void InstrumentArgs::warnings(TokenBuilder& out) const {
  if (deferred_warnings.empty()) return;
  out.open(Delimiter::Brace, kCallSite);
  for (const ParseError& w : deferred_warnings) warning_item(w, out);
  out.close(kCallSite);
}

}  // namespace kestrin

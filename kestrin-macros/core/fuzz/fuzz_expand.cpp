// The whole expansion: the input is split at the first "\n@@\n" into the
// attribute's arguments and the item, each lexed as Rust text. On every
// input the output is well formed and its spans are handles of the inputs
// (or the call site), and the C interface that the shim calls returns the
// same tokens. When the arguments fail to parse, the output is exactly
// that one compile error and nothing else. When the item parses completely
// it prints back to its own tokens, the expansion adds at most one error,
// and unless that error is all it returns, the expansion is itself Rust
// that parses.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "attr/args.h"
#include "bridge/c_api.h"
#include "fuzz_checks.h"
#include "lib/entry.h"
#include "tokens/lexer.h"
#include "wire_codec.h"

namespace {

using kestrin::TokenBuffer;
using kestrin::TokenKind;

// Is `t` exactly `compile_error ! (...)` or `compile_error ! {...}`?
bool is_lone_compile_error(const TokenBuffer& t) {
  return t.size() >= 4 && t.is_ident(0, "compile_error") && t.is_punct(1, '!') &&
         t[2].kind == TokenKind::Open && t[2].match == t.size() - 1 &&
         t[3].kind == TokenKind::Literal && t.size() == 5;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrin;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t at = input.find("\n@@\n");
  std::string_view args_text = at == std::string_view::npos ? "" : input.substr(0, at);
  std::string_view item_text =
      at == std::string_view::npos ? input : input.substr(at + 4);

  SpanTable spans;
  LexResult args = lex(args_text, spans);
  LexResult item = lex(item_text, spans);
  if (args.error || item.error) return 0;

  TokenBuffer out = instrument(args.tokens, item.tokens);
  fuzz::check_well_formed(out, spans.size());

  // The same expansion through the C interface, as the shim calls it: the
  // same tokens come back, with span handles of the shim's table.
  std::string wire_in;
  wire_codec::Sent sent;
  wire_codec::encode_input(args.tokens, wire_in, &sent);
  wire_codec::encode_input(item.tokens, wire_in, &sent);
  uint8_t* bytes = nullptr;
  size_t len = 0;
  if (kestrin_expand(reinterpret_cast<const uint8_t*>(wire_in.data()),
                     wire_in.size(), &bytes, &len) != KESTRIN_OK)
    fuzz::violated("the C interface refused well-formed input");
  TokenBuffer back;
  bool decoded = wire_codec::decode_output(bytes, len, back, &sent);
  kestrin_free(bytes, len);
  if (!decoded) fuzz::violated("the C interface returned malformed bytes");
  fuzz::check_well_formed(back, 1 + wire_codec::spans_numbered(args.tokens) +
                                    wire_codec::spans_numbered(item.tokens));
  if (!tokens_equal(back, 0, back.size(), out, 0, out.size()))
    fuzz::violated("the C interface and instrument() disagree");

  ArgsParseResult parsed_args = parse_instrument_args(args.tokens);
  if (parsed_args.args.has_value() == parsed_args.error.has_value())
    fuzz::violated("argument parse with both or neither of record and error");
  if (parsed_args.error) {
    if (!is_lone_compile_error(out))
      fuzz::violated("failed argument parse without exactly one error: " +
                     to_string(out).substr(0, 300));
    return 0;
  }

  SyntaxTree tree(item.tokens);
  Parser p(item.tokens, 0, item.tokens.size(), tree);
  NodeId fn = p.parse_fn_item_whole();
  fuzz::check_outcome(p, fn);
  if (fn == kNoNode) return 0;
  fuzz::check_tree(tree, fn);
  fuzz::check_round_trip(tree, fn);

  // The expansion of a complete function reports at most one error of its
  // own: alone (a `const fn`) or in place of the span in an otherwise
  // complete function (a skipped parameter that does not exist). Unless
  // it is alone, the output parses.
  size_t errors_in = checks::count_compile_errors(item.tokens);
  size_t errors_out = checks::count_compile_errors(out);
  if (errors_out > errors_in + 1)
    fuzz::violated("more than one error of the expansion's own: " +
                   to_string(out).substr(0, 300));
  if (is_lone_compile_error(out)) return 0;
  SyntaxTree out_tree(out);
  Parser op(out, 0, out.size(), out_tree);
  NodeId file = op.parse_source_file();
  if (file == kNoNode && op.error()->message != "nesting too deep")
    fuzz::violated("the expansion does not parse: " + op.error()->message +
                   "\n" + to_string(out).substr(0, 2000));
  return 0;
}

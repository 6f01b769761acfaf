// Rust source text to token trees, as the compiler tokenizes it for a proc
// macro. Serves the C++ tests, the tools and the fuzzers; the macro itself
// gets its tokens from the compiler.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/opt.h"
#include "base/vec.h"
#include "tokens/token.h"

namespace kestrin {

struct SourcePos {
  uint32_t line = 0;    // 1-based; 0 for the call site
  uint32_t column = 0;  // 1-based, in characters
};

// Owns the positions that lexed spans stand for. Span 0 is the call site.
class SpanTable {
 public:
  SpanTable() { positions_.push_back(SourcePos{}); }
  SpanId add(SourcePos pos) {
    positions_.push_back(pos);
    return SpanId{static_cast<uint32_t>(positions_.size() - 1)};
  }
  // Out-of-range handles resolve to the call site.
  SourcePos at(SpanId s) const {
    return s.value < positions_.size() ? positions_[s.value] : SourcePos{};
  }
  size_t size() const { return positions_.size(); }

 private:
  Vec<SourcePos> positions_;
};

struct LexError {
  std::string message;
  SourcePos pos;
};

struct LexResult {
  TokenBuffer tokens;
  Opt<LexError> error;  // set when lexing failed
};

// Lexes a whole source text. Doc comments become `#[doc = "..."]` /
// `#![doc = "..."]`; a lifetime is a joint `'` followed by an identifier; a
// leading shebang line is skipped. Never fails on any byte sequence except
// with a LexError.
LexResult lex(std::string_view source, SpanTable& spans);

}  // namespace kestrin

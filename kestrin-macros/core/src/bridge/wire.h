// The byte format between the Rust shim and the core.
//
// Input (shim to core), one stream after the other, each a sequence of
// records; spans are implicit: the shim numbers them in the order it meets
// them, from 1 (0 is the call site), one per identifier, punctuation and
// literal, three per group (whole, open, close):
//   'I' raw:u8 len:u32 bytes      identifier (text without `r#`)
//   'P' char:u8 joint:u8          punctuation
//   'L' len:u32 bytes             literal (its source text)
//   '(' delim:u8                  group open (0 paren, 1 brace, 2 bracket, 3 none)
//   ')'                           group close
// A stream ends with 'E'. Output (core to shim) uses the same records with
// explicit spans: 'I' raw span:u32 len bytes, 'P' char joint span:u32,
// 'L' span:u32 len bytes, '(' delim span:u32, ')', and a final 'E'; and
//   'R' index:u32                 the input literal `index` (counted from 0
//                                 over both input streams), unchanged
//   'G' index:u32                 the input group `index` (counted from 0
//                                 over both input streams, in the order
//                                 met), with all its content unchanged
//   'H' index:u32 span:u32        the same group, its delimiters given
//                                 `span` (what rebuilding it would give)
// The shim hands such a literal back as the very token the compiler gave
// it: a literal rebuilt from its text is lexed again by the compiler, which
// then reports what it finds in it (a bidi control character) a second
// time, in a source of its own. A group handed back whole is the
// compiler's own group: it keeps its open and close spans, and the shim
// builds none of its tokens again, which is most of an expansion's output
// (the function body).
// Integers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/vec.h"
#include "tokens/token.h"

namespace kestrin::wire {

// The literals of the input, in the order met: an output literal with the
// span and the text of one of them is that very token.
class InputLiterals {
 public:
  void add(SpanId span, std::string_view text) {
    spans_.push_back(span.value);
    texts_.push_back(text);
  }
  // The index of the input literal with this span and text, or -1.
  int64_t find(SpanId span, std::string_view text) const;
  size_t size() const { return spans_.size(); }

 private:
  Vec<uint32_t> spans_;  // ascending: spans are numbered in order
  // Views into the input bytes, which outlive the expansion.
  Vec<std::string_view> texts_;
};

// The groups of the input, in the order met: an output group with the
// whole span, the delimiter and exactly the content of one of them (every
// token's kind, text and span) is that very group.
class InputGroups {
 public:
  // The group opened at `buf[open]`; `buf` must outlive every find().
  void add(const TokenBuffer* buf, uint32_t open) {
    spans_.push_back((*buf)[open].group_span.value);
    opens_.push_back({buf, open});
  }
  // The index of the input group that `out[open]` (an Open) reproduces, or
  // -1.
  int64_t find(const TokenBuffer& out, uint32_t open) const;
  // The index of the input group whose open delimiter `out[open]` keeps and
  // whose content it reproduces, whatever its whole span; or -1.
  int64_t find_content(const TokenBuffer& out, uint32_t open) const;
  size_t size() const { return spans_.size(); }

 private:
  struct Open {
    const TokenBuffer* buf;
    uint32_t index;
  };
  // The index of the input group whose whole span is `whole`, or -1.
  int64_t at_span(uint32_t whole) const;
  // Does `out`'s group at `open` hold what input group `i` holds?
  bool same_content(const TokenBuffer& out, uint32_t open, size_t i) const;

  Vec<uint32_t> spans_;  // ascending: spans are numbered in order
  Vec<Open> opens_;
};

// What the output may hand back by index: the input's literals and groups.
struct InputIndex {
  InputLiterals literals;
  InputGroups groups;
};

// Decodes one input stream starting at `*offset`, numbering spans from
// `*next_span`; both advance. Its literals and groups are added to `*index`
// (when given), which then refers into `data` and `out`. False on malformed
// input.
bool decode_input(const uint8_t* data, size_t len, size_t* offset,
                  uint32_t* next_span, TokenBuffer& out,
                  InputIndex* index = nullptr);

// Encodes an output stream; a literal or a whole group found in `index`
// becomes an 'R', 'G' or 'H' record.
void encode_output(const TokenBuffer& tokens, std::string& out,
                   const InputIndex* index = nullptr);

}  // namespace kestrin::wire

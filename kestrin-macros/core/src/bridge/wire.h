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
// 'L' span:u32 len bytes, '(' delim span:u32, ')', and a final 'E'.
// Integers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tokens/token.h"

namespace kestrin::wire {

// Decodes one input stream starting at `*offset`, numbering spans from
// `*next_span`; both advance. False on malformed input.
bool decode_input(const uint8_t* data, size_t len, size_t* offset,
                  uint32_t* next_span, TokenBuffer& out);

// Encodes an output stream.
void encode_output(const TokenBuffer& tokens, std::string& out);

}  // namespace kestrin::wire

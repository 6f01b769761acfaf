// The core's C interface, called by the Rust shim.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  KESTRIN_OK = 0,
  KESTRIN_BAD_INPUT = 1,       // the input bytes were malformed
  KESTRIN_INTERNAL_ERROR = 2,  // the core failed (out of memory, a bug)
};

// Expands `#[instrument(args)] item`. `input` holds the argument stream and
// then the item stream (see bridge/wire.h). On KESTRIN_OK, `*out` and
// `*out_len` hold the output stream, to be released with kestrin_free.
// Never throws; safe to call concurrently.
int32_t kestrin_expand(const uint8_t* input, size_t input_len, uint8_t** out,
                       size_t* out_len);

void kestrin_free(uint8_t* data, size_t len);

#ifdef __cplusplus
}
#endif

/*
 * Carries one expansion across the C boundary: input bytes become two token buffers, the expanded
 * tokens become bytes, and the caller gets a malloc'd copy. After the null check the outputs are
 * cleared, and they are set only on success.
 */
#include "bridge/c_api.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "bridge/wire.h"
#include "lib/entry.h"

namespace {

int32_t expand(const uint8_t* input, size_t input_len, uint8_t** out,
               size_t* out_len) {
#ifdef KESTRIN_SIMULATE_FAILURE
  // Test builds: behave as if the core had failed.
  (void)input, (void)input_len, (void)out, (void)out_len;
  return KESTRIN_INTERNAL_ERROR;
#else
  kestrin::TokenBuffer args, item;
  kestrin::wire::InputIndex index;
  size_t offset = 0;
  uint32_t next_span = 1;
  // Both calls share the offset, span counter and index: if the arguments are one identifier and
  // one literal (spans 1 and 2), the item starts at span 3.
  if (!kestrin::wire::decode_input(input, input_len, &offset, &next_span,
                                   args, &index) ||
      !kestrin::wire::decode_input(input, input_len, &offset, &next_span,
                                   item, &index) ||
      offset != input_len) {  // exactly two streams, nothing after them
    return KESTRIN_BAD_INPUT;
  }
  kestrin::TokenBuffer result = kestrin::instrument(args, item);
  if (!result.groups_balanced()) return KESTRIN_INTERNAL_ERROR;
  std::string bytes;
  kestrin::wire::encode_output(result, bytes, &index);
  // Never a zero-size request, since the stream ends with at least 'E'.
  auto* data = static_cast<uint8_t*>(std::malloc(bytes.size()));
  if (data == nullptr) return KESTRIN_INTERNAL_ERROR;
  std::memcpy(data, bytes.data(), bytes.size());
  *out = data;
  *out_len = bytes.size();
  return KESTRIN_OK;
#endif
}

}  // namespace

extern "C" int32_t kestrin_expand(const uint8_t* input, size_t input_len,
                                  uint8_t** out, size_t* out_len) {
  if (input == nullptr || out == nullptr || out_len == nullptr)
    return KESTRIN_BAD_INPUT;
  *out = nullptr;
  *out_len = 0;
  // No exception may unwind into the C caller, so std::bad_alloc also becomes a return code.
  try {
    return expand(input, input_len, out, out_len);
  } catch (...) {
    return KESTRIN_INTERNAL_ERROR;
  }
}

extern "C" void kestrin_free(uint8_t* data, size_t len) {
  (void)len;
  std::free(data);
}

// Helpers of the adversarial tests: big inputs made from text, the wire
// format both ways, and a thread with a fixed, small stack.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "../../fuzz/stream_checks.h"
#include "../../fuzz/wire_codec.h"
#include "tokens/lexer.h"
#include "tokens/token.h"

namespace kestrin::adversarial {

inline std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out.append(s.data(), s.size());
  return out;
}

// `n` copies of `open`, then `middle`, then `n` copies of `close`.
inline std::string nest(std::string_view open, std::string_view middle,
                        std::string_view close, size_t n) {
  return repeat(open, n) + std::string(middle) + repeat(close, n);
}

// Lexes text that must lex.
inline TokenBuffer lex_ok(std::string_view text, SpanTable& spans) {
  LexResult r = lex(text, spans);
  EXPECT_FALSE(r.error.has_value())
      << (r.error ? r.error->message : "") << " in: "
      << text.substr(0, 200);
  return std::move(r.tokens);
}

// True when the sanitizers instrument this build: their frames are larger.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// Runs `fn` on a new thread whose stack is `bytes` large and waits for it.
// A stack overflow there crashes the test binary, which fails the test.
inline bool run_with_stack(size_t bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t thread;
  auto* task = new std::function<void()>(fn);
  auto trampoline = [](void* p) -> void* {
    auto* f = static_cast<std::function<void()>*>(p);
    (*f)();
    return nullptr;
  };
  int rc = pthread_create(&thread, &attr, trampoline, task);
  pthread_attr_destroy(&attr);
  if (rc == 0) pthread_join(thread, nullptr);
  delete task;
  return rc == 0;
}

using wire_codec::decode_output;
using wire_codec::encode_input;
using wire_codec::put_u32;
using wire_codec::spans_numbered;

}  // namespace kestrin::adversarial

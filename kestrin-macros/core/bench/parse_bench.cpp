// Lexing, parsing and printing one large real Rust source file, in tokens
// per second. The file is the first argument that is not a benchmark flag,
// else $KESTRIN_BENCH_FILE, else syn's expression module.
//
//   parse_bench [file.rs] [--benchmark_filter=...]
//
// Parsing and printing together should cost far less than lexing twice.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "syntax/parser.h"
#include "syntax/tree.h"
#include "tokens/lexer.h"

namespace kestrin {
namespace {

constexpr const char* kDefaultFile =
    "/usr/share/cargo/registry/syn-1.0.107/src/expr.rs";

// The benchmarked input: its text and its tokens, read once.
struct Input {
  std::string path;
  std::string text;
  TokenBuffer tokens;
};

// This counter kind multiplies by the iteration count itself, so it takes the tokens of one
// iteration: 1000 tokens, 50 times in 0.1 s, give 500,000 per second. All four benchmarks use the
// same token count, which makes their rates comparable.
void set_token_rate(benchmark::State& state, const Input& in) {
  state.counters["tokens/s"] = benchmark::Counter(
      static_cast<double>(in.tokens.size()),
      benchmark::Counter::kIsIterationInvariantRate);
}

void bench_lex(benchmark::State& state, const Input& in) {
  for (auto _ : state) {
    // A new table each time, so no iteration finds spans left by the one before.
    SpanTable spans;
    LexResult r = lex(in.text, spans);
    benchmark::DoNotOptimize(r.tokens.size());
  }
  set_token_rate(state, in);
}

void bench_parse(benchmark::State& state, const Input& in) {
  const TokenBuffer& toks = in.tokens;
  for (auto _ : state) {
    SyntaxTree tree(toks);
    Parser p(toks, 0, toks.size(), tree);
    NodeId root = p.parse_source_file();
    if (root == kNoNode) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(tree.node_count());
  }
  set_token_rate(state, in);
}

// Parses once before the loop, so only printing is timed. The tree must stay alive through the
// loop, as each iteration reads it.
void bench_print(benchmark::State& state, const Input& in) {
  const TokenBuffer& toks = in.tokens;
  SyntaxTree tree(toks);
  Parser p(toks, 0, toks.size(), tree);
  NodeId root = p.parse_source_file();
  if (root == kNoNode) {
    state.SkipWithError("parse failed");
    return;
  }
  for (auto _ : state) {
    TokenBuffer out;
    print_node(tree, root, nullptr, out);
    benchmark::DoNotOptimize(out.size());
  }
  set_token_rate(state, in);
}

// Its cost is below two lexings when its rate is above half that of "lex": with lex at 10 million
// tokens per second, above 5 million.
void bench_parse_and_print(benchmark::State& state, const Input& in) {
  const TokenBuffer& toks = in.tokens;
  for (auto _ : state) {
    SyntaxTree tree(toks);
    Parser p(toks, 0, toks.size(), tree);
    NodeId root = p.parse_source_file();
    if (root == kNoNode) {
      state.SkipWithError("parse failed");
      // Leaves before print_node, which would otherwise get kNoNode as its root.
      break;
    }
    TokenBuffer out;
    print_node(tree, root, nullptr, out);
    benchmark::DoNotOptimize(out.size());
  }
  set_token_rate(state, in);
}

// On a lex error the path and text are already stored but the tokens are not, so the caller must
// not use `in` after false.
bool load(const std::string& path, Input& in) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::stringstream ss;
  ss << f.rdbuf();
  in.path = path;
  in.text = ss.str();
  SpanTable spans;
  LexResult r = lex(in.text, spans);
  if (r.error) {
    std::fprintf(stderr, "%s: lex error: %s\n", path.c_str(),
                 r.error->message.c_str());
    return false;
  }
  in.tokens = std::move(r.tokens);
  return true;
}

}  // namespace
}  // namespace kestrin

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string path = kestrin::kDefaultFile;
  // Later assignments win: an argument overrides the environment variable, which overrides the
  // default.
  if (const char* env = std::getenv("KESTRIN_BENCH_FILE")) path = env;
  if (argc > 1) path = argv[1];  // flags were removed by Initialize
  // The registered lambdas hold a reference to this object, so it has to outlive
  // RunSpecifiedBenchmarks.
  kestrin::Input in;
  if (!kestrin::load(path, in)) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  std::fprintf(stderr, "%s: %zu bytes, %u tokens\n", path.c_str(),
               in.text.size(), in.tokens.size());
  using Fn = void (*)(benchmark::State&, const kestrin::Input&);
  const std::pair<const char*, Fn> benches[] = {
      {"lex", kestrin::bench_lex},
      {"parse", kestrin::bench_parse},
      {"print", kestrin::bench_print},
      {"parse_and_print", kestrin::bench_parse_and_print},
  };
  // fn is copied into each lambda by an explicit capture, since the lambda runs after the loop
  // variable is gone.
  for (const auto& [name, fn] : benches)
    benchmark::RegisterBenchmark(name, [fn = fn, &in](benchmark::State& st) {
      fn(st, in);
    });
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

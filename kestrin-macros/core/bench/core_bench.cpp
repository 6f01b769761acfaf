// The C++ core alone, without the compiler and the Rust shim: expansions per
// second and input tokens per second of `kestrin::instrument` on generated
// functions, and the peak heap memory of one expansion next to the size of
// its input.
//
// `core_bench --once` expands each function once, for callgrind.
//
// Input: the file named by KESTRIN_BENCH_INPUT, as written by the benchmark
// crate generator (records "ARGS <n>\n<n bytes>\nITEM <n>\n<n bytes>\n").
// Without it, a built-in set of functions is used.
//
// Memory is measured by the counting operator new/delete of this binary: for
// each expansion, the highest number of live heap bytes above the level
// before the call, the returned buffer included.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "lib/entry.h"
#include "tokens/lexer.h"

// ------------------------------------------------------------ heap counting

namespace {
// Live bytes as malloc_usable_size reports them, so a block counts with its rounded-up size, not
// the size asked for. The three counters are plain variables, so the figures hold only while one
// thread allocates at a time.
size_t g_live = 0;
// Only ever rises while allocating; report_memory pulls it back down to g_live before each
// expansion it measures.
size_t g_peak = 0;
size_t g_allocs = 0;

// A request for zero bytes asks malloc for one, because malloc(0) may return null and that would
// be taken for exhausted memory here.
void* counted_alloc(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  g_live += malloc_usable_size(p);
  g_peak = std::max(g_peak, g_live);
  ++g_allocs;
  return p;
}

// The size has to be read before std::free, since the block may not be touched afterwards. It is
// the same measure that counted_alloc added, so freeing a block takes g_live back by exactly what
// it had gained.
void counted_free(void* p) {
  if (!p) return;
  g_live -= malloc_usable_size(p);
  std::free(p);
}
}  // namespace

void* operator new(size_t n) { return counted_alloc(n); }
void* operator new[](size_t n) { return counted_alloc(n); }
// The exception must be caught inside: the function is noexcept, so a bad_alloc leaving it would
// end the program instead of giving the caller null.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try { return counted_alloc(n); } catch (...) { return nullptr; }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  try { return counted_alloc(n); } catch (...) { return nullptr; }
}
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
// The size passed by the compiler is ignored, because the counters work with the usable size,
// which can be larger.
void operator delete(void* p, size_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t) noexcept { counted_free(p); }

// ------------------------------------------------------------ input

namespace {

// One function ready to expand. The texts are lexed once, in cases(), so the timed loops pay for
// the expansion and not for the lexer.
struct Case {
  kestrin::TokenBuffer args;
  kestrin::TokenBuffer item;
  size_t tokens() const { return args.size() + item.size(); }
  // The base for the "x input bytes" figures in report_memory: the token arrays plus the text they
  // refer to, without any spare capacity of the buffers.
  size_t bytes() const {
    return (args.size() + item.size()) * sizeof(kestrin::Token) + args.text_bytes() +
           item.text_bytes();
  }
};

struct Source {
  std::string args;
  std::string item;
};

// A few functions of the shapes the generator writes, used when no input
// file is given.
std::vector<Source> builtin_sources() {
  const char* items[] = {
      "pub fn f(id: u64, name: &str, values: Vec<u64>) -> u64 {\n"
      "    let mut acc: u64 = 7;\n"
      "    for v in values.iter().filter(|v| **v > 3) { acc = acc.wrapping_add(*v); }\n"
      "    match acc % 3 { 0 => acc += id, 1 => acc ^= name.len() as u64, _ => {} }\n"
      "    acc\n}",
      "pub fn m(&self, cfg: Config, map: HashMap<String, u64>) -> Result<u64, AppError> {\n"
      "    let keys: Vec<&String> = map.keys().collect();\n"
      "    let total = map.values().sum::<u64>() + keys.len() as u64;\n"
      "    if cfg.verbose { return Err(AppError(\"verbose\".into())); }\n"
      "    let checked = check(total)?;\n    Ok(checked)\n}",
      "pub async fn g<T: Debug + Clone>(item: T, limit: Option<u32>) -> String {\n"
      "    let copy = item.clone();\n"
      "    let n = limit.map(|v| v as u64).unwrap_or_default();\n"
      "    let t = tick(n).await;\n"
      "    format!(\"{:?}-{}\", copy, t)\n}",
      "pub fn h(shape: Shape, out: &mut Vec<String>) {\n"
      "    let area = match &shape { Shape::Circle(r) => *r * 3.0, Shape::Rect { w, h } => w * h, "
      "Shape::Empty => 0.0 };\n"
      "    out.push(format!(\"{}\", area));\n}",
  };
  // Paired with items by index: args[2] is the attribute of the third function. The loop below
  // runs over items, so a function added there needs an entry here too.
  const char* args[] = {"", "err, level = \"debug\"", "ret, skip(item)",
                        "fields(batch = 5u64, kind = \"gen\")"};
  std::vector<Source> out;
  // Fifty copies of four functions make 200 cases, so the "tenth" taken by the size benchmark and
  // the memory report is 20 cases.
  for (int copy = 0; copy < 50; ++copy) {
    for (size_t i = 0; i < std::size(items); ++i) out.push_back({args[i], items[i]});
  }
  return out;
}

// Returns false if the file does not open, a record is malformed or there is no record at all, so
// success means at least one source. After a failure, out may still hold the records read before
// the bad one.
bool read_sources(const char* path, std::vector<Source>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = 0;
  // Reads one field at `at` and moves past it. For "ARGS 3\nret\n" the tag ends at 5, the newline
  // is at 6, n is 3, dst becomes "ret" and `at` ends at 11. Because the length is given, the bytes
  // themselves may contain newlines.
  auto field = [&](const char* tag, std::string& dst) {
    size_t tag_len = std::char_traits<char>::length(tag);
    if (data.compare(at, tag_len, tag) != 0) return false;
    at += tag_len;
    size_t nl = data.find('\n', at);
    if (nl == std::string::npos) return false;
    size_t n = std::stoul(data.substr(at, nl - at));
    at = nl + 1;
    if (at + n > data.size()) return false;
    dst = data.substr(at, n);
    at += n + 1;  // the newline after the bytes
    return true;
  };
  while (at < data.size()) {
    Source s;
    if (!field("ARGS ", s.args) || !field("ITEM ", s.item)) return false;
    out.push_back(std::move(s));
  }
  return !out.empty();
}

// Built on the first call and shared by all later ones. Callers make that first call before timing
// or measuring, or reading and lexing would be counted as well. The vector is not changed
// afterwards, so pointers to its elements stay valid. Bad input ends the process with status 2.
std::vector<Case>& cases() {
  static std::vector<Case> all = [] {
    std::vector<Source> sources;
    const char* path = std::getenv("KESTRIN_BENCH_INPUT");
    if (path && *path) {
      if (!read_sources(path, sources)) {
        std::fprintf(stderr, "core_bench: cannot read %s\n", path);
        std::exit(2);
      }
    } else {
      sources = builtin_sources();
    }
    std::vector<Case> out;
    for (const Source& s : sources) {
      // Arguments and item share one table, so their span handles come from a single numbering.
      // The table goes away after each round; the stored tokens keep just the handles.
      kestrin::SpanTable spans;
      kestrin::LexResult a = kestrin::lex(s.args, spans);
      kestrin::LexResult i = kestrin::lex(s.item, spans);
      if (a.error || i.error) {
        std::fprintf(stderr, "core_bench: input does not lex: %s\n",
                     (a.error ? a.error : i.error)->message.c_str());
        std::exit(2);
      }
      out.push_back(Case{std::move(a.tokens), std::move(i.tokens)});
    }
    return out;
  }();
  return all;
}

size_t total_tokens() {
  size_t n = 0;
  for (const Case& c : cases()) n += c.tokens();
  return n;
}

// One iteration expands every function once.
void BM_ExpandAll(benchmark::State& state) {
  const std::vector<Case>& all = cases();
  size_t out_tokens = 0;
  // Destroying the returned buffer falls inside the timed loop too, so its cost is part of the
  // result.
  for (auto _ : state) {
    for (const Case& c : all) {
      kestrin::TokenBuffer out = kestrin::instrument(c.args, c.item);
      out_tokens += out.size();
      benchmark::DoNotOptimize(out);
    }
  }
  const double n = static_cast<double>(state.iterations());
  // kIsRate divides by the elapsed time only, so the value must be the total over all iterations:
  // 10 iterations over 200 functions give 2000 expansions.
  state.counters["expansions/s"] =
      benchmark::Counter(n * all.size(), benchmark::Counter::kIsRate);
  state.counters["tokens/s"] =
      benchmark::Counter(n * total_tokens(), benchmark::Counter::kIsRate);
  // out_tokens has grown over all iterations, hence the division by n as well; the input average
  // below comes from a single pass and needs none.
  state.counters["out_tokens/exp"] = static_cast<double>(out_tokens) / (n * all.size());
  state.counters["in_tokens/exp"] = static_cast<double>(total_tokens()) / all.size();
}
BENCHMARK(BM_ExpandAll)->Unit(benchmark::kMillisecond);

// The functions with the fewest and the most tokens (a tenth each), to
// show that the cost grows with the input and not faster.
void BM_ExpandBySize(benchmark::State& state) {
  // Sorts pointers, which leaves the shared cases in their order and copies no token buffers.
  std::vector<const Case*> sorted;
  for (const Case& c : cases()) sorted.push_back(&c);
  std::sort(sorted.begin(), sorted.end(),
            [](const Case* a, const Case* b) { return a->tokens() < b->tokens(); });
  // At least one case, so that fewer than ten inputs still give a non-empty pick: 7 / 10 is 0 and
  // becomes 1.
  size_t tenth = std::max<size_t>(1, sorted.size() / 10);
  std::vector<const Case*> pick(state.range(0) == 0 ? sorted.begin() : sorted.end() - tenth,
                                state.range(0) == 0 ? sorted.begin() + tenth : sorted.end());
  size_t tokens = 0;
  for (const Case* c : pick) tokens += c->tokens();
  for (auto _ : state) {
    for (const Case* c : pick) {
      kestrin::TokenBuffer out = kestrin::instrument(c->args, c->item);
      benchmark::DoNotOptimize(out);
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.SetLabel(state.range(0) == 0 ? "smallest tenth" : "largest tenth");
  // If the cost grows linearly, this rate is about the same for both arguments; a clearly lower
  // rate for the largest tenth means it grows faster.
  state.counters["tokens/s"] = benchmark::Counter(n * tokens, benchmark::Counter::kIsRate);
  state.counters["in_tokens/exp"] = static_cast<double>(tokens) / pick.size();
}
BENCHMARK(BM_ExpandBySize)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Peak heap bytes of each expansion against its input.
void report_memory() {
  struct Row {
    size_t tokens, bytes, peak, allocs;
  };
  std::vector<Row> rows;
  for (const Case& c : cases()) {
    // The level before the call is the zero point. With 1000 bytes live and a peak of 5000, the
    // expansion is charged 4000.
    size_t base = g_live;
    g_peak = g_live;
    size_t allocs = g_allocs;
    {
      kestrin::TokenBuffer out = kestrin::instrument(c.args, c.item);
      benchmark::DoNotOptimize(out);
    }
    // The differences are computed before push_back runs, so growth of rows is not charged to this
    // expansion, and the next round takes a new base that includes it.
    rows.push_back({c.tokens(), c.bytes(), g_peak - base, g_allocs - allocs});
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.tokens < b.tokens; });
  // The printed ratios divide sums, so large functions weigh more, while worst is the highest
  // ratio of a single function. Inputs of 100 and 300 bytes with peaks of 300 and 600 give 900 /
  // 400 = 2.25 and a worst of 3.00.
  auto summary = [](const char* what, const Row* begin, const Row* end) {
    size_t tokens = 0, bytes = 0, peak = 0, allocs = 0;
    double worst = 0;
    for (const Row* r = begin; r != end; ++r) {
      tokens += r->tokens;
      bytes += r->bytes;
      peak += r->peak;
      allocs += r->allocs;
      worst = std::max(worst, static_cast<double>(r->peak) / r->bytes);
    }
    size_t n = static_cast<size_t>(end - begin);
    std::printf(
        "  %-15s %5zu fns  in %7.1f tokens (%8.0f B)  peak %9.0f B  = %6.1f B/token  "
        "= %5.2f x input bytes (worst %5.2f)  %6.1f allocs\n",
        what, n, double(tokens) / n, double(bytes) / n, double(peak) / n, double(peak) / tokens,
        double(peak) / bytes, worst, double(allocs) / n);
  };
  std::printf("\npeak heap memory per expansion (input bytes = tokens x %zu B + identifier/literal text)\n",
              sizeof(kestrin::Token));
  const Row* b = rows.data();
  const Row* e = rows.data() + rows.size();
  // With few rows the groups overlap; a single row appears in all three lines.
  size_t tenth = std::max<size_t>(1, rows.size() / 10);
  summary("all", b, e);
  summary("smallest tenth", b, b + tenth);
  summary("largest tenth", e - tenth, e);
}

}  // namespace

// `core_bench --once`: expands every function once and exits, for a
// profiler (callgrind counts instructions of exactly that work).
int run_once() {
  size_t out_tokens = 0;
  for (const Case& c : cases()) out_tokens += kestrin::instrument(c.args, c.item).size();
  std::printf("expanded %zu functions once: %zu tokens in, %zu tokens out\n", cases().size(),
              total_tokens(), out_tokens);
  return 0;
}

int main(int argc, char** argv) {
  // Recognised only as the first argument, and before the benchmark library sees the command line,
  // which would reject it as unknown.
  if (argc > 1 && std::string(argv[1]) == "--once") {
    cases();  // lex outside the measured part
    return run_once();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // This is the first use of cases(), so loading and lexing are finished before any benchmark
  // starts.
  std::printf("input: %zu functions, %zu tokens (%s)\n", cases().size(), total_tokens(),
              std::getenv("KESTRIN_BENCH_INPUT") ? std::getenv("KESTRIN_BENCH_INPUT")
                                                 : "built-in functions");
  std::fflush(stdout);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A separate pass over all cases, whatever benchmarks a filter selected.
  report_memory();
  return 0;
}

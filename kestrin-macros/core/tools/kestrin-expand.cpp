// kestrin-expand: shows what `#[instrument]` makes of a Rust source file.
//
//   kestrin-expand FILE             print FILE with every instrumented
//                                   function expanded
//   kestrin-expand --parse-only FILE...
//                                   parse each file, check that printing
//                                   gives back the lexed tokens; one line
//                                   per file; non-zero exit on any failure
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/expand_file.h"
#include "syntax/parse_check.h"

namespace {

bool read_file(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

int parse_only(int argc, char** argv) {
  int failures = 0;
  for (int i = 2; i < argc; ++i) {
    std::string text;
    if (!read_file(argv[i], text)) {
      std::printf("%s: cannot read\n", argv[i]);
      ++failures;
      continue;
    }
    kestrin::ParseCheckResult r = kestrin::check_source_text(text);
    if (r.ok) {
      std::printf("ok %s fn_items=%u\n", argv[i], r.fn_items);
    } else {
      std::printf("%s:%u:%u: %s\n", argv[i], r.line, r.column,
                  r.message.c_str());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}

int expand(const char* path) {
  std::string text;
  if (!read_file(path, text)) {
    std::fprintf(stderr, "kestrin-expand: cannot read %s\n", path);
    return 1;
  }
  std::string error;
  std::string out = kestrin::expand_source_file(text, &error);
  if (!error.empty()) {
    std::fprintf(stderr, "%s: %s\n", path, error.c_str());
    return 1;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--parse-only") == 0)
    return parse_only(argc, argv);
  if (argc == 2 && argv[1][0] != '-') return expand(argv[1]);
  std::fprintf(stderr,
               "usage: kestrin-expand FILE\n"
               "       kestrin-expand --parse-only FILE...\n");
  return 2;
}

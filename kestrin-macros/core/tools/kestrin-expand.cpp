// kestrin-expand: shows what `#[instrument]` makes of a Rust source file.
//
//   kestrin-expand FILE             print FILE with every instrumented
//                                   function expanded
//   kestrin-expand --parse-only FILE...
//                                   parse each file, check that printing
//                                   gives back the lexed tokens; one line
//                                   per file; non-zero exit on any failure
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/expand_file.h"
#include "syntax/parse_check.h"

namespace {

// The system's reason for `errno`, in the tool's lower-case style.
std::string reason(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] += 'a' - 'A';
  return text;
}

// Reads the whole file; on failure returns false with the system's reason
// in `*why`. A directory opens for reading on some systems but fails at
// the first read, which is what is checked here, not only the open.
bool read_file(const char* path, std::string& out, std::string* why) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    *why = reason(errno);
    return false;
  }
  char chunk[1 << 16];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, n);
  bool failed = std::ferror(f) != 0;
  if (failed) *why = reason(errno);
  std::fclose(f);
  return !failed;
}

int parse_only(int argc, char** argv) {
  int failures = 0;
  for (int i = 2; i < argc; ++i) {
    std::string text, why;
    if (!read_file(argv[i], text, &why)) {
      std::printf("%s: cannot read: %s\n", argv[i], why.c_str());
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
  std::string text, why;
  if (!read_file(path, text, &why)) {
    std::fprintf(stderr, "kestrin-expand: cannot read `%s`: %s\n", path,
                 why.c_str());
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

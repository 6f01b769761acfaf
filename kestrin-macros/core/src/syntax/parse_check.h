// Whole-file parse check: lex, parse as a source file, and verify that
// printing the tree gives back exactly the lexed tokens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrin {

struct ParseCheckResult {
  bool ok = false;
  std::string message;   // the lex, parse or round-trip error
  uint32_t line = 0;     // 1-based; 0 when the error has no position
  uint32_t column = 0;
  uint32_t fn_items = 0;  // function items in the file, nested ones too
};

ParseCheckResult check_source_text(std::string_view text);

}  // namespace kestrin

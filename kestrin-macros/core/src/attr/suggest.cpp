#include "attr/suggest.h"

#include <algorithm>
#include <cctype>

namespace kestrin {
namespace {

char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Edit distance with adjacent transpositions (`feilds` is one edit from
// `fields`), letter case ignored; three rows.
size_t edit_distance(std::string_view a, std::string_view b) {
  Vec<size_t> before(b.size() + 1), prev(b.size() + 1),
      row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      bool same = lower(a[i - 1]) == lower(b[j - 1]);
      row[j] = std::min({prev[j] + 1, row[j - 1] + 1, prev[j - 1] + !same});
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
          lower(a[i - 2]) == lower(b[j - 1]))
        row[j] = std::min(row[j], before[j - 2] + 1);
    }
    std::swap(before, prev);
    std::swap(prev, row);
  }
  return prev[b.size()];
}

}  // namespace

std::string_view nearest_name(std::string_view word,
                              const Vec<std::string_view>& candidates) {
  // Names are short; a very long word is no misspelling of any of them,
  // and a word of one or two letters is near too many.
  if (word.size() < 3 || word.size() > 64) return {};
  size_t limit = std::max<size_t>(1, word.size() / 3);
  std::string_view best;
  size_t best_distance = limit + 1;
  for (std::string_view c : candidates) {
    if (c == word) return {};  // the word is a name: nothing to suggest
    size_t d = edit_distance(word, c);
    if (d < best_distance) {
      best = c;
      best_distance = d;
    }
  }
  return best;
}

std::string did_you_mean(std::string_view word,
                         const Vec<std::string_view>& candidates) {
  std::string_view near = nearest_name(word, candidates);
  if (near.empty()) return {};
  return "\nhelp: did you mean `" + std::string(near) + "`";
}

}  // namespace kestrin

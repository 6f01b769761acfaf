/*
 * Decodes UTF-8 and finds where identifiers, numbers and quoted literals end, working on byte
 * offsets and keeping no state between calls. find_invalid_utf8 has to pass first, since char_at
 * decodes without validating. A malformed literal still yields an end offset beside its error, so
 * the caller knows how much text it covers. Escapes are only stepped over here, not decoded.
 */
#include "tokens/lexer_scan.h"

#include "tokens/lexer_unicode.h"

namespace kestrin {
namespace lexer_detail {

char32_t char_at(std::string_view s, size_t i, size_t* len) {
  if (i >= s.size()) {
    if (len) *len = 0;
    return 0;
  }
  unsigned char b = static_cast<unsigned char>(s[i]);
  // The lead byte alone gives the length: C3 A9 starts below 0xE0, so it takes 2 bytes and decodes
  // to (0x03 << 6) | 0x29 = 0xE9. A stray continuation byte would also count as a 2-byte lead.
  size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (i + n > s.size()) n = s.size() - i;  // only on unvalidated text
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) {
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  if (len) *len = n;
  return c;
}

bool is_ident_start(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  return is_xid_start_non_ascii(c);
}

bool is_ident_continue(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           is_digit(c);
  }
  return is_xid_continue_non_ascii(c);
}

bool is_whitespace(char32_t c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0x200E: case 0x200F: case 0x2028: case 0x2029:
      return true;
    default:
      return false;
  }
}

size_t find_invalid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    char32_t min;
    // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 would pass U+10FFFF, so
    // none of them is accepted.
    if (b >= 0xC2 && b <= 0xDF) n = 2, min = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) n = 3, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) n = 4, min = 0x10000;
    else return i;
    if (i + n > s.size()) return i;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return i;
    }
    char32_t c = char_at(s, i);
    // Rejects what the bit patterns still allow: E0 80 80 decodes to 0, below the 0x800 minimum,
    // and ED A0 80 decodes to the surrogate 0xD800.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return i;
    i += n;
  }
  return std::string_view::npos;
}

size_t scan_ident(std::string_view s, size_t i) {
  size_t len = 0;
  // The first character is taken untested, so the caller must already know that it can start an
  // identifier.
  char_at(s, i, &len);
  i += len;
  while (i < s.size()) {
    char32_t c = char_at(s, i, &len);
    if (!is_ident_continue(c)) break;
    i += len;
  }
  return i;
}

size_t scan_suffix(std::string_view s, size_t i) {
  return is_ident_start(char_at(s, i)) ? scan_ident(s, i) : i;
}

namespace {

bool is_hex(char32_t c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Digits and underscores; true when at least one digit was eaten.
bool eat_digits(std::string_view s, size_t& i, bool hex) {
  bool any = false;
  while (i < s.size()) {
    char c = s[i];
    if (c == '_') {
      ++i;
    } else if (hex ? is_hex(static_cast<unsigned char>(c)) : is_digit(c)) {
      any = true;
      ++i;
    } else {
      break;
    }
  }
  return any;
}

// `e`/`E` already eaten: an optional sign and at least one digit.
bool eat_exponent(std::string_view s, size_t& i) {
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  return eat_digits(s, i, false);
}

const char* base_name(int base) {
  switch (base) {
    case 2: return "binary";
    case 8: return "octal";
    default: return "hexadecimal";
  }
}

}  // namespace

// number = dec_digits ( "." !("." | ident_start) (dec_digits exponent?)? | exponent )?
//        | "0" ("b" | "o" | "x") digits ; then a suffix
Scan scan_number(std::string_view s, size_t i) {
  Scan out;
  size_t start = i;
  int base = 10;
  bool empty_int = false;
  if (s[i] == '0' && i + 1 < s.size() &&
      (s[i + 1] == 'b' || s[i + 1] == 'o' || s[i + 1] == 'x')) {
    base = s[i + 1] == 'b' ? 2 : s[i + 1] == 'o' ? 8 : 16;
    i += 2;
    // Decimal digits are eaten for bases 2 and 8 too, so 0b12 stays one token and gets its error
    // below instead of splitting after the 1.
    empty_int = !eat_digits(s, i, base == 16);
  } else {
    eat_digits(s, i, false);
  }
  size_t digits_end = i;
  bool is_float = false;
  bool empty_exponent = false;
  char32_t first = char_at(s, i);
  if (!empty_int && first == '.') {
    char32_t second = char_at(s, i + 1);
    // The dot is left out when it may begin a range or a member access: 1..2 and 1.max(2) both
    // stop after the 1, while 1. and 1.5 are floats.
    if (second != '.' && !is_ident_start(second)) {
      is_float = true;
      ++i;
      if (is_digit(char_at(s, i))) {
        eat_digits(s, i, false);
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
          ++i;
          empty_exponent = !eat_exponent(s, i);
        }
      }
    }
  } else if (!empty_int && (first == 'e' || first == 'E')) {
    is_float = true;
    ++i;
    empty_exponent = !eat_exponent(s, i);
  }
  // A prefix without digits takes no suffix: 0bxyz ends after 0b.
  out.end = empty_int ? i : scan_suffix(s, i);
  if (empty_int) {
    out.error = "no valid digits found for number";
  } else if (empty_exponent) {
    out.error = "expected at least one digit in exponent";
  } else if (is_float && base != 10) {
    out.error = std::string(base_name(base)) + " float literal is not supported";
  } else if (base == 2 || base == 8) {
    // digits_end leaves out the suffix, so the 8 in 0o7u8 is not checked, while 0o18 fails on its
    // 8.
    for (size_t k = start + 2; k < digits_end; ++k) {
      if (s[k] != '_' && s[k] - '0' >= base) {
        out.error = "invalid digit for a base " + std::to_string(base) + " literal";
        break;
      }
    }
  }
  return out;
}

bool scan_single_quoted(std::string_view s, size_t q, size_t& end) {
  size_t i = q + 1;
  size_t len = 0;
  char32_t first = char_at(s, i, &len);
  // The one-character form is tried first so that '/' and ''' end at their last quote; the loop
  // below would stop at the slash or take the second quote as the end.
  if (first != '\\' && char_at(s, i + len) == '\'' && i < s.size()) {
    end = i + len + 1;
    return true;
  }
  while (i < s.size()) {
    char32_t c = char_at(s, i, &len);
    if (c == '\'') {
      end = i + 1;
      return true;
    }
    if (c == '/') break;
    if (c == '\n' && char_at(s, i + 1) != '\'') break;
    if (c == '\\') {
      // Skips the backslash and the whole character after it, so the escaped quote in '\'' does
      // not end the literal.
      i += 1;
      char_at(s, i, &len);
    }
    i += len;
  }
  end = i < s.size() ? i : s.size();
  return false;
}

Scan scan_double_quoted(std::string_view s, size_t q, const char* unterminated) {
  Scan out;
  size_t i = q + 1;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      out.end = scan_suffix(s, i + 1);
      return out;
    }
    // Only an escaped backslash or quote affects where the string ends. In "a\\" the two
    // backslashes are skipped together, so the quote after them closes it.
    if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
      ++i;
    }
    ++i;
  }
  out.end = s.size();
  out.error = unterminated;
  return out;
}

Scan scan_raw(std::string_view s, size_t i, const char* unterminated) {
  Scan out;
  size_t hashes = 0;
  while (i < s.size() && s[i] == '#') ++hashes, ++i;
  if (hashes > 255) {
    out.end = i;
    out.error = "too many `#` symbols: raw strings may be delimited by up to 255 "
                "`#` symbols, but found " + std::to_string(hashes);
    return out;
  }
  if (i >= s.size() || s[i] != '"') {
    out.end = i;
    out.error = "found invalid character; only `#` is allowed in raw string "
                "delimitation";
    return out;
  }
  ++i;
  while (i < s.size()) {
    if (s[i++] != '"') continue;
    // i stands just after a quote and stays there when too few hashes follow. In r##"a"#b"## the
    // quote after a has 1 hash of 2, so the scan goes on to the last quote.
    size_t closing = 0;
    while (closing < hashes && i + closing < s.size() && s[i + closing] == '#') {
      ++closing;
    }
    if (closing == hashes) {
      out.end = scan_suffix(s, i + hashes);
      return out;
    }
  }
  out.end = s.size();
  out.error = unterminated;
  return out;
}

}  // namespace lexer_detail
}  // namespace kestrin

/*
 * Decodes the source text of Rust literals. Quoted ones are split into mode, body and suffix, and
 * one decoder then walks the body, building the value and stopping at the first rule it breaks.
 * The string value call and the validity check share that decoder: one keeps the decoded text, the
 * other only the error message. Integers have a separate path that accumulates digits up to 64
 * bits and checks the suffix.
 */
#include "tokens/literal.h"

#include "tokens/token.h"

namespace kestrin {
namespace {

// What a quoted literal's body may hold.
enum class QuoteMode { Char, Byte, Str, ByteStr, CStr };

struct QuotedParts {
  QuoteMode mode = QuoteMode::Str;
  bool raw = false;
  std::string_view body;
  std::string_view suffix;
};

// Splits `b'x'`, `"..."suffix`, `cr##"..."##` into mode, body and suffix.
// The closing quote is the last quote character: a suffix is an identifier.
Opt<QuotedParts> split_quoted(std::string_view t) {
  QuotedParts p;
  size_t i = 0;
  if (i < t.size() && (t[i] == 'b' || t[i] == 'c')) {
    // Takes the string form first; a `'` found below turns ByteStr into Byte, or the default Str
    // into Char.
    p.mode = t[i] == 'b' ? QuoteMode::ByteStr : QuoteMode::CStr;
    ++i;
  }
  if (i < t.size() && t[i] == 'r') {
    p.raw = true;
    ++i;
  }
  size_t hashes = 0;
  while (p.raw && i < t.size() && t[i] == '#') ++hashes, ++i;
  if (i >= t.size()) return none;
  char quote = t[i];
  if (quote == '\'') {
    if (p.raw || p.mode == QuoteMode::CStr) return none;
    p.mode = p.mode == QuoteMode::ByteStr ? QuoteMode::Byte : QuoteMode::Char;
  } else if (quote != '"') {
    return none;
  }
  // For `cr##"a"##` the opening quote is at 4 and the last one at 6; the loop then matches the two
  // hashes and leaves an empty suffix. A lone quote finds itself and is refused.
  size_t close = t.rfind(quote);
  if (close == i) return none;
  size_t end = close + 1;
  for (size_t h = 0; h < hashes; ++h, ++end) {
    if (end >= t.size() || t[end] != '#') return none;
  }
  p.body = t.substr(i + 1, close - i - 1);
  p.suffix = t.substr(end);
  return p;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a valid code point, as unicode_escape() ensures: 0xE9 becomes the bytes C3 A9.
void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// `\u{...}` after the `u`: 1 to 6 hex digits, underscores after the first.
const char* unicode_escape(std::string_view body, size_t& i, uint32_t& value) {
  if (i >= body.size() || body[i] != '{') return "incorrect unicode escape sequence";
  ++i;
  if (i < body.size() && body[i] == '_') return "invalid start of unicode escape: `_`";
  size_t digits = 0;
  value = 0;
  while (i < body.size() && body[i] != '}') {
    char c = body[i++];
    if (c == '_') continue;
    int v = hex_value(c);
    if (v < 0) return "invalid character in unicode escape";
    // Six digits keep the value within 24 bits, so the range tests after the loop never see an
    // overflowed number.
    if (++digits > 6) return "overlong unicode escape";
    value = value * 16 + static_cast<uint32_t>(v);
  }
  if (i >= body.size()) return "unterminated unicode escape";
  ++i;  // '}'
  if (digits == 0) return "empty unicode escape";
  if (value > 0x10FFFF) return "invalid unicode character escape";
  if (value >= 0xD800 && value <= 0xDFFF) return "invalid unicode character escape";
  return nullptr;
}

// Decodes the body of a quoted literal into `out` (UTF-8 for text, raw bytes
// for byte strings). Returns why it is malformed, or null.
const char* decode_body(const QuotedParts& p, std::string& out) {
  std::string_view b = p.body;
  bool bytes = p.mode == QuoteMode::Byte || p.mode == QuoteMode::ByteStr;
  bool single = p.mode == QuoteMode::Char || p.mode == QuoteMode::Byte;
  // Counts characters, not bytes, for the one-character rule of Char and Byte: `é` is one unit of
  // two bytes.
  size_t units = 0;
  for (size_t i = 0; i < b.size(); ++units) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    if (c == '\r' && !single) return "bare CR not allowed in string, use `\\r` instead";
    if (c >= 0x80 && bytes) return "non-ASCII character in byte string literal";
    if (c == 0 && p.mode == QuoteMode::CStr) {
      return "null characters in C string literals are not supported";
    }
    if (p.raw || c != '\\') {
      if (single && (c == '\n' || c == '\t' || c == '\r' || c == '\'')) {
        return "character constant must be escaped";
      }
      // split_quoted() closes at the last quote, so `"a"b"` arrives here with a quote in its body,
      // and this test is what refuses it.
      if (!p.raw && c == '"' && !single) return "unescaped quote in string";
      out += static_cast<char>(c);
      ++i;
      // Continuation bytes of a multi-byte character belong to this unit.
      while (i < b.size() && (static_cast<unsigned char>(b[i]) & 0xC0) == 0x80) {
        out += b[i++];
      }
      continue;
    }
    if (i + 1 >= b.size()) return "unterminated escape";
    char e = b[i + 1];
    i += 2;
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case '\'': out += '\''; break;
      case '"': out += '"'; break;
      case '0':
        if (p.mode == QuoteMode::CStr) {
          return "null characters in C string literals are not supported";
        }
        out += '\0';
        break;
      case 'x': {
        // i already stands after `\x`, and two digits must still fit: the body `\x4` is too short.
        if (i + 2 > b.size()) return "numeric character escape is too short";
        int hi = hex_value(b[i]), lo = hex_value(b[i + 1]);
        if (hi < 0 || lo < 0) return "invalid character in numeric character escape";
        i += 2;
        int v = hi * 16 + lo;
        // Text must stay valid UTF-8, so `\xff` is refused in Str and Char; byte and C strings
        // take it as the single byte FF.
        bool any_byte = bytes || p.mode == QuoteMode::CStr;
        if (v > 0x7F && !any_byte) return "out of range hex escape";
        if (v == 0 && p.mode == QuoteMode::CStr) {
          return "null characters in C string literals are not supported";
        }
        out += static_cast<char>(v);
        break;
      }
      case 'u': {
        if (bytes) return "unicode escape in byte string";
        uint32_t v = 0;
        if (const char* err = unicode_escape(b, i, v)) return err;
        if (v == 0 && p.mode == QuoteMode::CStr) {
          return "null characters in C string literals are not supported";
        }
        append_utf8(out, v);
        break;
      }
      case '\n':
        if (single) return "unknown character escape";
        // Line continuation: the newline and the whitespace after it.
        while (i < b.size() &&
               (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r')) {
          ++i;
        }
        // Cancels the loop's own increment, as a continuation adds no character. At zero the
        // unsigned count wraps and that increment brings it back.
        --units;
        break;
      default:
        return "unknown character escape";
    }
  }
  if (single && units == 0) return "empty character literal";
  if (single && units > 1) return "character literal may only contain one codepoint";
  return nullptr;
}

}  // namespace

Opt<std::string> string_literal_value(std::string_view text) {
  Opt<QuotedParts> parts = split_quoted(text);
  // Only the `"..."` and `r"..."` forms have a value here; byte, C and character literals yield
  // none, and so does a suffix.
  if (!parts || parts->mode != QuoteMode::Str || !parts->suffix.empty()) {
    return none;
  }
  std::string value;
  if (decode_body(*parts, value)) return none;
  return value;
}

const char* quoted_literal_error(std::string_view text) {
  Opt<QuotedParts> parts = split_quoted(text);
  // Null also for text without the shape of a quoted literal, so a null result alone does not
  // prove that it is one.
  if (!parts) return nullptr;
  std::string scratch;
  return decode_body(*parts, scratch);
}

Opt<uint64_t> integer_literal_value(std::string_view text) {
  if (text.empty() || text[0] < '0' || text[0] > '9' ||
      classify_literal(text) != LiteralKind::Integer) {
    return none;
  }
  uint64_t base = 10;
  size_t i = 0;
  if (text.size() >= 2 && text[0] == '0') {
    switch (text[1]) {
      case 'x': base = 16; i = 2; break;
      case 'o': base = 8; i = 2; break;
      case 'b': base = 2; i = 2; break;
      default: break;
    }
  }
  uint64_t value = 0;
  bool any_digit = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') continue;
    int d = hex_value(c);
    // In `1_000u16` the `u` ends the digits. A letter from a to f does so too outside base 16, but
    // counts as a digit within it.
    if (d < 0 || (base != 16 && !(c >= '0' && c <= '9'))) break;  // suffix
    if (static_cast<uint64_t>(d) >= base) return none;
    // Tests before multiplying, so nothing wraps: for 18446744073709551616 the value
    // 1844674407370955161 with digit 6 exceeds the limit 1844674407370955160 and gives none.
    if (value > (UINT64_MAX - static_cast<uint64_t>(d)) / base) return none;
    value = value * base + static_cast<uint64_t>(d);
    any_digit = true;
  }
  // Refuses a base prefix without digits, such as `0x`.
  if (!any_digit) return none;
  std::string_view suffix = text.substr(i);
  static constexpr std::string_view kSuffixes[] = {
      "", "u8", "u16", "u32", "u64", "u128", "usize",
      "i8", "i16", "i32", "i64", "i128", "isize"};
  // The suffix must be empty or an integer type; the value is not compared with that type's range.
  for (std::string_view s : kSuffixes) {
    if (suffix == s) return value;
  }
  return none;
}

}  // namespace kestrin

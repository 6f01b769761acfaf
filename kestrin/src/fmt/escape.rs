//! Escaping of user text, so that one record is one line and no value can
//! move the cursor, recolour the terminal or reorder what follows it.
//!
//! Escaped are the C0 controls (CR and LF included), DEL, the C1 controls,
//! the line and paragraph separators and the bidirectional marks,
//! embeddings, overrides and isolates, each written as `Debug` for `str`
//! writes it (`\n`, `\r`, `\t`, `\0`, `\u{1b}`, `\u{202e}`, ...).

/// True for the characters that text output never writes as they are.
#[inline]
pub(crate) fn needs_escape(c: char) -> bool {
    match c {
        '\0'..='\u{1f}' | '\u{7f}'..='\u{9f}' => true,
        '\u{20}'..='\u{7e}' => false,
        '\u{061c}' | '\u{200e}' | '\u{200f}' | '\u{2028}' | '\u{2029}' => true,
        '\u{202a}'..='\u{202e}' | '\u{2066}'..='\u{2069}' => true,
        _ => false,
    }
}

/// Appends `text` to `out`, escaping what [`needs_escape`] names.
pub(crate) fn push_escaped(out: &mut String, text: &str) {
    if text.bytes().all(|b| (0x20..0x7f).contains(&b)) {
        out.push_str(text);
        return;
    }
    let mut start = 0;
    for (at, c) in text.char_indices() {
        if needs_escape(c) {
            out.push_str(&text[start..at]);
            out.extend(c.escape_debug());
            start = at + c.len_utf8();
        }
    }
    out.push_str(&text[start..]);
}

/// Appends `text` as the contents of a JSON string (without the quotes):
/// what JSON requires escaped, and what [`needs_escape`] names as `\uXXXX`.
pub(crate) fn push_json_escaped(out: &mut String, text: &str) {
    let mut start = 0;
    for (at, c) in text.char_indices() {
        let escape: Option<&str> = match c {
            '"' => Some("\\\""),
            '\\' => Some("\\\\"),
            '\n' => Some("\\n"),
            '\r' => Some("\\r"),
            '\t' => Some("\\t"),
            _ if needs_escape(c) => None,
            _ => continue,
        };
        out.push_str(&text[start..at]);
        match escape {
            Some(escape) => out.push_str(escape),
            // Every character `needs_escape` names is in the BMP.
            None => {
                use std::fmt::Write as _;
                let _ = write!(out, "\\u{:04x}", c as u32);
            }
        }
        start = at + c.len_utf8();
    }
    out.push_str(&text[start..]);
}

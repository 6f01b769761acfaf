//! Token streams to and from the core's byte format (see
//! `core/src/bridge/wire.h`). Both directions walk iteratively, so nesting
//! depth never grows the stack.

use std::fmt::{self, Display, Write};

use proc_macro::{
    token_stream, Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree,
};

// The shim runs at the user's (usually debug) profile, where every call
// into generic std code is unoptimised: `push` costs about a third of a
// short `extend_from_slice`, and writing a token's Display straight into
// the buffer half of `to_string` and a copy. The per-token work below is
// chosen by those counts.

/// What the output refers to by index: the compiler's spans, in the order
/// the core numbers them, and its literals and groups, in the order met.
pub struct Tables {
    pub spans: Vec<Span>,
    pub literals: Vec<Literal>,
    pub groups: Vec<Group>,
}

/// Appends one stream, pushing one span per token (three per group:
/// whole, open, close) and every literal and group to the tables.
pub fn encode(stream: TokenStream, out: &mut Vec<u8>, tables: &mut Tables) {
    let spans = &mut tables.spans;
    let mut stack: Vec<token_stream::IntoIter> = Vec::with_capacity(16);
    stack.push(stream.into_iter());
    while let Some(iter) = stack.last_mut() {
        let Some(tree) = iter.next() else {
            stack.pop();
            if !stack.is_empty() {
                out.push(b')');
            }
            continue;
        };
        match tree {
            TokenTree::Ident(ident) => {
                // 'I' raw len text: the text as displayed, `r#` moved into
                // the raw flag.
                let at = out.len();
                out.push(b'I');
                out.push(0);
                put_zero_u32(out);
                let text = at + 6;
                put_display(out, &ident);
                if out[text..].starts_with(b"r#") {
                    out.copy_within(text + 2.., text);
                    out.truncate(out.len() - 2);
                    out[at + 1] = 1;
                }
                let len = (out.len() - text) as u32;
                out[at + 2..text].copy_from_slice(&len.to_le_bytes());
                spans.push(ident.span());
            }
            TokenTree::Punct(punct) => {
                out.push(b'P');
                out.push(punct.as_char() as u8);
                out.push(u8::from(punct.spacing() == Spacing::Joint));
                spans.push(punct.span());
            }
            TokenTree::Literal(lit) => {
                let at = out.len();
                out.push(b'L');
                put_zero_u32(out);
                let text = at + 5;
                put_display(out, &lit);
                let len = (out.len() - text) as u32;
                out[at + 1..text].copy_from_slice(&len.to_le_bytes());
                spans.push(lit.span());
                tables.literals.push(lit);
            }
            TokenTree::Group(group) => {
                let delim = match group.delimiter() {
                    Delimiter::Parenthesis => 0,
                    Delimiter::Brace => 1,
                    Delimiter::Bracket => 2,
                    Delimiter::None => 3,
                };
                out.push(b'(');
                out.push(delim);
                spans.push(group.span());
                spans.push(group.span_open());
                spans.push(group.span_close());
                stack.push(group.stream().into_iter());
                tables.groups.push(group);
            }
        }
    }
    out.push(b'E');
}

/// Room for a length, written once the text is in.
fn put_zero_u32(out: &mut Vec<u8>) {
    out.push(0);
    out.push(0);
    out.push(0);
    out.push(0);
}

/// Writes a token's text into the buffer without an intermediate String.
fn put_display(out: &mut Vec<u8>, value: &dyn Display) {
    struct Bytes<'a>(&'a mut Vec<u8>);
    impl Write for Bytes<'_> {
        fn write_str(&mut self, s: &str) -> fmt::Result {
            self.0.extend_from_slice(s.as_bytes());
            Ok(())
        }
    }
    // Neither the Vec nor a token's Display can fail.
    let _ = fmt::write(&mut Bytes(out), format_args!("{value}"));
}

/// A little-endian u32 from four bytes, in plain arithmetic (no call).
fn le32(b0: u8, b1: u8, b2: u8, b3: u8) -> u32 {
    b0 as u32 | (b1 as u32) << 8 | (b2 as u32) << 16 | (b3 as u32) << 24
}

/// `len` bytes of UTF-8 text at the start of `rest`, and what follows.
fn text(rest: &[u8], len: u32) -> Option<(&str, &[u8])> {
    let len = len as usize;
    if rest.len() < len {
        return None;
    }
    let (text, rest) = rest.split_at(len);
    Some((std::str::from_utf8(text).ok()?, rest))
}

/// Rebuilds the core's output stream; `None` when it is malformed.
///
/// Each record is matched as one slice pattern: at the debug profile that
/// reads its fixed fields without a call per field.
pub fn decode(bytes: &[u8], tables: &Tables) -> Option<TokenStream> {
    // The high bit: the call site's hygiene at the place of the span below.
    const CALL_SITE_AT: u32 = 1 << 31;
    let span = |i: u32| {
        let at = match tables.spans.get((i & !CALL_SITE_AT) as usize) {
            Some(s) => *s,
            None => return Span::call_site(),
        };
        if i & CALL_SITE_AT != 0 {
            Span::call_site().located_at(at)
        } else {
            at
        }
    };
    let mut rest = bytes;
    // Open groups: their delimiter, span and the trees gathered so far.
    let mut stack: Vec<(Delimiter, Span, Vec<TokenTree>)> = Vec::with_capacity(16);
    let mut top: Vec<TokenTree> = Vec::with_capacity(64);
    loop {
        let tree = match *rest {
            [b'I', raw, s0, s1, s2, s3, n0, n1, n2, n3, ref tail @ ..] => {
                let s = span(le32(s0, s1, s2, s3));
                let (name, tail) = text(tail, le32(n0, n1, n2, n3))?;
                rest = tail;
                TokenTree::Ident(if raw != 0 { Ident::new_raw(name, s) } else { Ident::new(name, s) })
            }
            [b'P', c, joint, s0, s1, s2, s3, ref tail @ ..] => {
                rest = tail;
                let spacing = if joint != 0 { Spacing::Joint } else { Spacing::Alone };
                let mut p = Punct::new(c as char, spacing);
                p.set_span(span(le32(s0, s1, s2, s3)));
                TokenTree::Punct(p)
            }
            [b'L', s0, s1, s2, s3, n0, n1, n2, n3, ref tail @ ..] => {
                let (source, tail) = text(tail, le32(n0, n1, n2, n3))?;
                rest = tail;
                let mut lit = literal(source)?;
                lit.set_span(span(le32(s0, s1, s2, s3)));
                TokenTree::Literal(lit)
            }
            [b'R', i0, i1, i2, i3, ref tail @ ..] => {
                // The compiler's own token: never lexed a second time.
                rest = tail;
                TokenTree::Literal(tables.literals.get(le32(i0, i1, i2, i3) as usize)?.clone())
            }
            [b'G', i0, i1, i2, i3, ref tail @ ..] => {
                // A group the core hands back whole: the compiler's own,
                // with its delimiter spans, none of its tokens rebuilt.
                rest = tail;
                TokenTree::Group(tables.groups.get(le32(i0, i1, i2, i3) as usize)?.clone())
            }
            [b'H', i0, i1, i2, i3, s0, s1, s2, s3, ref tail @ ..] => {
                // The same, its delimiters at another span: only the
                // group's span is set, its tokens stay the compiler's.
                rest = tail;
                let mut g = tables.groups.get(le32(i0, i1, i2, i3) as usize)?.clone();
                g.set_span(span(le32(s0, s1, s2, s3)));
                TokenTree::Group(g)
            }
            [b'(', d, s0, s1, s2, s3, ref tail @ ..] => {
                rest = tail;
                let delim = match d {
                    0 => Delimiter::Parenthesis,
                    1 => Delimiter::Brace,
                    2 => Delimiter::Bracket,
                    3 => Delimiter::None,
                    _ => return None,
                };
                let outer = std::mem::replace(&mut top, Vec::with_capacity(16));
                stack.push((delim, span(le32(s0, s1, s2, s3)), outer));
                continue;
            }
            [b')', ref tail @ ..] => {
                rest = tail;
                let (delim, s, outer) = stack.pop()?;
                let inner = std::mem::replace(&mut top, outer);
                let mut g = Group::new(delim, inner.into_iter().collect());
                g.set_span(s);
                TokenTree::Group(g)
            }
            [b'E', ..] => {
                return if stack.is_empty() { Some(top.into_iter().collect()) } else { None };
            }
            _ => return None,
        };
        top.push(tree);
    }
}

/// A literal from its source text. Parsing asks the compiler to lex the
/// text; the two forms the expansion emits most, plain decimal integers and
/// string literals without escapes, are built directly instead, to the same
/// token.
fn literal(text: &str) -> Option<Literal> {
    let bytes = text.as_bytes();
    let plain_int = !bytes.is_empty()
        && bytes.len() <= 19
        && (bytes[0] != b'0' || bytes.len() == 1)
        && bytes.iter().all(u8::is_ascii_digit);
    if plain_int {
        if let Ok(n) = text.parse::<u64>() {
            return Some(Literal::u64_unsuffixed(n));
        }
    }
    if let Some(inner) = text.strip_prefix('"').and_then(|t| t.strip_suffix('"')) {
        let plain = inner
            .bytes()
            .all(|b| (b' '..=b'~').contains(&b) && b != b'"' && b != b'\\' && b != b'\'');
        if plain {
            return Some(Literal::string(inner));
        }
    }
    text.parse().ok()
}

/// The compile error for a failed expansion, at the attribute.
pub fn failure(status: i32) -> TokenStream {
    let message = match status {
        1 => "the `#[instrument]` expansion failed: the macro could not read its input",
        _ => "the `#[instrument]` expansion failed: internal error in the macro's core",
    };
    let s = Span::call_site();
    let mut bang = Punct::new('!', Spacing::Alone);
    bang.set_span(s);
    let mut lit = Literal::string(message);
    lit.set_span(s);
    let mut group = Group::new(Delimiter::Brace, TokenTree::Literal(lit).into());
    group.set_span(s);
    [
        TokenTree::Ident(Ident::new("compile_error", s)),
        TokenTree::Punct(bang),
        TokenTree::Group(group),
    ]
    .into_iter()
    .collect()
}

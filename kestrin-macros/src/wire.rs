//! Token streams to and from the core's byte format (see
//! `core/src/bridge/wire.h`). Both directions walk iteratively, so nesting
//! depth never grows the stack.

use proc_macro::{
    token_stream, Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree,
};

/// Appends one stream, pushing one span per token (three per group:
/// whole, open, close), in the order the core numbers them.
pub fn encode(stream: TokenStream, out: &mut Vec<u8>, spans: &mut Vec<Span>) {
    let mut stack: Vec<token_stream::IntoIter> = vec![stream.into_iter()];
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
                let text = ident.to_string();
                let (raw, name) = match text.strip_prefix("r#") {
                    Some(name) => (1u8, name),
                    None => (0u8, text.as_str()),
                };
                out.push(b'I');
                out.push(raw);
                put_bytes(out, name.as_bytes());
                spans.push(ident.span());
            }
            TokenTree::Punct(punct) => {
                out.push(b'P');
                out.push(punct.as_char() as u8);
                out.push(u8::from(punct.spacing() == Spacing::Joint));
                spans.push(punct.span());
            }
            TokenTree::Literal(lit) => {
                out.push(b'L');
                put_bytes(out, lit.to_string().as_bytes());
                spans.push(lit.span());
            }
            TokenTree::Group(group) => {
                out.push(b'(');
                out.push(match group.delimiter() {
                    Delimiter::Parenthesis => 0,
                    Delimiter::Brace => 1,
                    Delimiter::Bracket => 2,
                    Delimiter::None => 3,
                });
                spans.push(group.span());
                spans.push(group.span_open());
                spans.push(group.span_close());
                stack.push(group.stream().into_iter());
            }
        }
    }
    out.push(b'E');
}

fn put_bytes(out: &mut Vec<u8>, bytes: &[u8]) {
    out.extend_from_slice(&(bytes.len() as u32).to_le_bytes());
    out.extend_from_slice(bytes);
}

struct Reader<'a> {
    bytes: &'a [u8],
    pos: usize,
}

impl<'a> Reader<'a> {
    fn u8(&mut self) -> Option<u8> {
        let b = *self.bytes.get(self.pos)?;
        self.pos += 1;
        Some(b)
    }
    fn u32(&mut self) -> Option<u32> {
        let b = self.bytes.get(self.pos..self.pos + 4)?;
        self.pos += 4;
        Some(u32::from_le_bytes([b[0], b[1], b[2], b[3]]))
    }
    fn str(&mut self) -> Option<&'a str> {
        let n = self.u32()? as usize;
        let b = self.bytes.get(self.pos..self.pos.checked_add(n)?)?;
        self.pos += n;
        std::str::from_utf8(b).ok()
    }
}

/// Rebuilds the core's output stream; `None` when it is malformed.
pub fn decode(bytes: &[u8], spans: &[Span]) -> Option<TokenStream> {
    let span = |i: u32| spans.get(i as usize).copied().unwrap_or_else(Span::call_site);
    let mut r = Reader { bytes, pos: 0 };
    // Open groups: their delimiter, span and the trees gathered so far.
    let mut stack: Vec<(Delimiter, Span, Vec<TokenTree>)> = Vec::new();
    let mut top: Vec<TokenTree> = Vec::new();
    loop {
        let tree = match r.u8()? {
            b'I' => {
                let raw = r.u8()? != 0;
                let s = span(r.u32()?);
                let text = r.str()?;
                TokenTree::Ident(if raw { Ident::new_raw(text, s) } else { Ident::new(text, s) })
            }
            b'P' => {
                let c = r.u8()? as char;
                let spacing = if r.u8()? != 0 { Spacing::Joint } else { Spacing::Alone };
                let s = span(r.u32()?);
                let mut p = Punct::new(c, spacing);
                p.set_span(s);
                TokenTree::Punct(p)
            }
            b'L' => {
                let s = span(r.u32()?);
                let text = r.str()?;
                let mut lit: Literal = text.parse().ok()?;
                lit.set_span(s);
                TokenTree::Literal(lit)
            }
            b'(' => {
                let delim = match r.u8()? {
                    0 => Delimiter::Parenthesis,
                    1 => Delimiter::Brace,
                    2 => Delimiter::Bracket,
                    3 => Delimiter::None,
                    _ => return None,
                };
                let s = span(r.u32()?);
                stack.push((delim, s, std::mem::take(&mut top)));
                continue;
            }
            b')' => {
                let (delim, s, outer) = stack.pop()?;
                let inner = std::mem::replace(&mut top, outer);
                let mut g = Group::new(delim, inner.into_iter().collect());
                g.set_span(s);
                TokenTree::Group(g)
            }
            b'E' => {
                return if stack.is_empty() { Some(top.into_iter().collect()) } else { None };
            }
            _ => return None,
        };
        top.push(tree);
    }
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

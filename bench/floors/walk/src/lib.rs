//! Floor 2: an attribute that reads every token of both inputs, text and
//! span, and builds a fresh stream from what it read. This is the work no
//! token-rewriting macro can avoid: taking the compiler's tokens apart and
//! handing new ones back. The rebuilt argument stream is dropped, the
//! rebuilt item is returned.

use proc_macro::{Group, Ident, Literal, Punct, TokenStream, TokenTree};

#[proc_macro_attribute]
pub fn instrument(args: TokenStream, item: TokenStream) -> TokenStream {
    let mut text_bytes = 0usize;
    let rebuilt_args = rebuild(args, &mut text_bytes);
    drop(rebuilt_args);
    let out = rebuild(item, &mut text_bytes);
    std::hint::black_box(text_bytes);
    out
}

fn rebuild(stream: TokenStream, text_bytes: &mut usize) -> TokenStream {
    let mut out = Vec::new();
    for tree in stream {
        let new = match tree {
            TokenTree::Group(g) => {
                let inner = rebuild(g.stream(), text_bytes);
                let mut ng = Group::new(g.delimiter(), inner);
                ng.set_span(g.span());
                TokenTree::Group(ng)
            }
            TokenTree::Ident(i) => {
                let text = i.to_string();
                *text_bytes += text.len();
                let ni = match text.strip_prefix("r#") {
                    Some(raw) => Ident::new_raw(raw, i.span()),
                    None => Ident::new(&text, i.span()),
                };
                TokenTree::Ident(ni)
            }
            TokenTree::Punct(p) => {
                let mut np = Punct::new(p.as_char(), p.spacing());
                np.set_span(p.span());
                TokenTree::Punct(np)
            }
            TokenTree::Literal(l) => {
                let text = l.to_string();
                *text_bytes += text.len();
                let mut nl: Literal = text.parse().expect("a literal re-parses");
                nl.set_span(l.span());
                TokenTree::Literal(nl)
            }
        };
        out.push(new);
    }
    out.into_iter().collect()
}

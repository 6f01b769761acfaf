//! Writes the tokens the compiler hands a proc macro, one per line, in the
//! canonical form `kestrin-lex` prints, so the two can be diffed.
//!
//! Usage: `lexcheck::dump! { "out-path" <tokens...> }`. The tokens are the
//! content of a source file placed after a one-line header, so lines are
//! reported one less than the compiler sees them.

use proc_macro::{Delimiter, Spacing, Span, TokenStream, TokenTree};
use std::fmt::Write;

#[proc_macro]
pub fn dump(input: TokenStream) -> TokenStream {
    let mut iter = input.into_iter();
    let path = match iter.next() {
        Some(TokenTree::Literal(lit)) => {
            let text = lit.to_string();
            text.trim_matches('"').to_string()
        }
        _ => panic!("expected an output path literal"),
    };
    let mut out = String::new();
    write_stream(iter.collect(), &mut out);
    std::fs::write(&path, out).expect("cannot write the dump");
    TokenStream::new()
}

fn pos(span: Span) -> String {
    format!("{}:{}", span.line() - 1, span.column())
}

fn escape(text: &str) -> String {
    text.replace('\\', "\\\\").replace('\n', "\\n").replace('\r', "\\r")
}

// Iterative walk: a stack of token iterators, one per open group.
fn write_stream(stream: TokenStream, out: &mut String) {
    let mut stack = vec![(stream.into_iter(), None::<(char, Span)>)];
    while let Some((iter, _)) = stack.last_mut() {
        match iter.next() {
            Some(TokenTree::Ident(i)) => {
                let _ = writeln!(out, "{} ident {}", pos(i.span()), i);
            }
            Some(TokenTree::Punct(p)) => {
                let spacing = match p.spacing() {
                    Spacing::Joint => "joint",
                    Spacing::Alone => "alone",
                };
                let _ = writeln!(out, "{} punct {} {}", pos(p.span()), p.as_char(), spacing);
            }
            Some(TokenTree::Literal(l)) => {
                let _ = writeln!(out, "{} literal {}", pos(l.span()), escape(&l.to_string()));
            }
            Some(TokenTree::Group(g)) => {
                let (open, close) = match g.delimiter() {
                    Delimiter::Parenthesis => ('(', ')'),
                    Delimiter::Brace => ('{', '}'),
                    Delimiter::Bracket => ('[', ']'),
                    Delimiter::None => ('«', '»'),
                };
                let _ = writeln!(out, "{} open {}", pos(g.span_open()), open);
                stack.push((g.stream().into_iter(), Some((close, g.span_close()))));
            }
            None => {
                if let Some((_, Some((close, span)))) = stack.pop() {
                    let _ = writeln!(out, "{} close {}", pos(span), close);
                }
            }
        }
    }
}

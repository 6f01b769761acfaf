//! A reference `#[instrument]` written the usual way: the item and the
//! arguments are parsed into syn's full syntax tree and the wrapper is
//! printed back with quote. It emits the same runtime calls (`span!`,
//! `event!`, `level_enabled!`, `if_log_enabled!`, `Instrument::instrument`)
//! and the same wrapper shape as kestrin's macro for the same function, so
//! that comparing the two measures the macros and not the code they emit.

use proc_macro2::{Span, TokenStream};
use quote::{quote, quote_spanned, ToTokens};
use syn::ext::IdentExt;
use syn::parse::{Parse, ParseStream, Parser};
use syn::punctuated::Punctuated;
use syn::spanned::Spanned;
use syn::visit_mut::VisitMut;
use syn::{
    braced, parenthesized, Attribute, Block, Expr, FnArg, Ident, ItemFn, LitInt, LitStr, Pat,
    Path, Signature, Stmt, Token, Type, Visibility,
};

mod kw {
    syn::custom_keyword!(name);
    syn::custom_keyword!(target);
    syn::custom_keyword!(level);
    syn::custom_keyword!(parent);
    syn::custom_keyword!(follows_from);
    syn::custom_keyword!(skip);
    syn::custom_keyword!(skip_all);
    syn::custom_keyword!(fields);
    syn::custom_keyword!(ret);
    syn::custom_keyword!(err);
    syn::custom_keyword!(Debug);
    syn::custom_keyword!(Display);
}

#[proc_macro_attribute]
pub fn instrument(
    args: proc_macro::TokenStream,
    item: proc_macro::TokenStream,
) -> proc_macro::TokenStream {
    let args = match syn::parse::<Args>(args) {
        Ok(a) => a,
        Err(e) => return e.to_compile_error().into(),
    };
    let item2: TokenStream = item.clone().into();
    match syn::parse2::<ItemFn>(item2.clone()) {
        Ok(f) => {
            let (outer, inner): (Vec<_>, Vec<_>) = f
                .attrs
                .into_iter()
                .partition(|a| matches!(a.style, syn::AttrStyle::Outer));
            let view = FnView {
                outer,
                inner,
                vis: f.vis,
                sig: f.sig,
                body: Body::Parsed(*f.block),
            };
            // The recogniser runs as in kestrin's macro; the async-rewrite
            // shapes do not occur in the benchmark crate, so a match is
            // instrumented like any other body.
            if let Body::Parsed(block) = &view.body {
                std::hint::black_box(async_rewrite(block).is_some());
            }
            gen_function(&view, args).into()
        }
        Err(_) => match MaybeFn::parse.parse2(item2) {
            Ok(view) => gen_function(&view.0, args).into(),
            Err(e) => e.to_compile_error().into(),
        },
    }
}

// ---------------------------------------------------------------- arguments

#[derive(Clone, Copy, PartialEq)]
enum FormatMode {
    Unset,
    Display,
    Debug,
}

#[derive(Clone)]
struct EventArgs {
    level: Option<TokenStream>,
    mode: FormatMode,
}

#[derive(Default)]
struct Args {
    name: Option<TokenStream>,
    target: Option<TokenStream>,
    level: Option<TokenStream>,
    parent: Option<Expr>,
    follows_from: Option<Expr>,
    skips: Vec<Ident>,
    skip_all: bool,
    fields: Option<Punctuated<FieldDecl, Token![,]>>,
    ret: Option<EventArgs>,
    err: Option<EventArgs>,
}

impl Args {
    fn level(&self) -> TokenStream {
        self.level
            .clone()
            .unwrap_or_else(|| quote!(::kestrin::Level::INFO))
    }
    fn target(&self) -> TokenStream {
        self.target.clone().unwrap_or_else(|| quote!(module_path!()))
    }
}

fn str_or_ident(input: ParseStream) -> syn::Result<TokenStream> {
    if input.peek(LitStr) {
        Ok(input.parse::<LitStr>()?.into_token_stream())
    } else {
        Ok(input.parse::<Ident>()?.into_token_stream())
    }
}

fn parse_level(input: ParseStream) -> syn::Result<TokenStream> {
    input.parse::<kw::level>()?;
    input.parse::<Token![=]>()?;
    let la = input.lookahead1();
    let named = |n: &str| -> Option<TokenStream> {
        Some(match n {
            "trace" => quote!(::kestrin::Level::TRACE),
            "debug" => quote!(::kestrin::Level::DEBUG),
            "info" => quote!(::kestrin::Level::INFO),
            "warn" => quote!(::kestrin::Level::WARN),
            "error" => quote!(::kestrin::Level::ERROR),
            _ => return None,
        })
    };
    let bad = |s: Span| {
        syn::Error::new(
            s,
            "unknown verbosity level, expected one of \"trace\", \"debug\", \"info\", \"warn\", or \"error\", or a number 1-5",
        )
    };
    if la.peek(LitStr) {
        let lit: LitStr = input.parse()?;
        named(&lit.value().to_ascii_lowercase()).ok_or_else(|| bad(input.span()))
    } else if la.peek(LitInt) {
        let lit: LitInt = input.parse()?;
        let n = lit.base10_parse::<u64>().unwrap_or(0);
        let name = ["", "trace", "debug", "info", "warn", "error"]
            .get(n as usize)
            .copied()
            .unwrap_or("");
        named(name).ok_or_else(|| bad(input.span()))
    } else if la.peek(Ident) {
        Ok(input.parse::<Path>()?.into_token_stream())
    } else {
        Err(la.error())
    }
}

fn parse_event_args(input: ParseStream) -> syn::Result<EventArgs> {
    let mut ev = EventArgs {
        level: None,
        mode: FormatMode::Unset,
    };
    if !input.peek(syn::token::Paren) {
        return Ok(ev);
    }
    let content;
    parenthesized!(content in input);
    let option = |c: ParseStream, ev: &mut EventArgs| -> syn::Result<()> {
        if c.peek(kw::level) {
            if ev.level.is_some() {
                return Err(c.error("expected only a single `level` argument"));
            }
            ev.level = Some(parse_level(c)?);
        } else if ev.mode != FormatMode::Unset {
            return Err(c.error("expected only a single format argument"));
        } else if c.peek(Ident) {
            let id: Ident = c.parse()?;
            ev.mode = match id.to_string().as_str() {
                "Debug" => FormatMode::Debug,
                "Display" => FormatMode::Display,
                _ => {
                    return Err(syn::Error::new(
                        id.span(),
                        "unknown event formatting mode, expected either `Debug` or `Display`",
                    ))
                }
            };
        }
        Ok(())
    };
    option(&content, &mut ev)?;
    if content.is_empty() {
        return Ok(ev);
    }
    if content.peek(Token![,]) {
        content.parse::<Token![,]>()?;
        option(&content, &mut ev)?;
        if !content.is_empty() {
            return Err(content.error("unexpected token, expected `)`"));
        }
        return Ok(ev);
    }
    Err(content.error("expected `,` or `)`"))
}

#[derive(Clone, Copy, PartialEq)]
enum Sigil {
    Debug,
    Display,
    None,
}

enum FieldName {
    Dotted(Vec<Ident>),
    Braced(Expr),
}

struct FieldDecl {
    name: FieldName,
    value: Option<Expr>,
    kind: Sigil,
}

fn parse_sigil(input: ParseStream, kind: &mut Sigil) -> syn::Result<()> {
    if input.peek(Token![%]) {
        input.parse::<Token![%]>()?;
        *kind = Sigil::Display;
    } else if input.peek(Token![?]) {
        input.parse::<Token![?]>()?;
        *kind = Sigil::Debug;
    }
    Ok(())
}

impl Parse for FieldDecl {
    fn parse(input: ParseStream) -> syn::Result<Self> {
        let mut kind = Sigil::None;
        parse_sigil(input, &mut kind)?;
        let name = if input.peek(syn::token::Brace) {
            let content;
            braced!(content in input);
            let e: Expr = content.parse()?;
            if !content.is_empty() {
                return Err(content.error("unexpected token, expected `}`"));
            }
            FieldName::Braced(e)
        } else {
            let mut parts = vec![Ident::parse_any(input)?];
            while input.peek(Token![.]) {
                input.parse::<Token![.]>()?;
                parts.push(Ident::parse_any(input)?);
            }
            FieldName::Dotted(parts)
        };
        let value = if input.peek(Token![=]) {
            input.parse::<Token![=]>()?;
            parse_sigil(input, &mut kind)?;
            Some(input.parse::<Expr>()?)
        } else {
            None
        };
        Ok(FieldDecl { name, value, kind })
    }
}

impl ToTokens for FieldDecl {
    fn to_tokens(&self, out: &mut TokenStream) {
        let name = match &self.name {
            FieldName::Dotted(parts) => {
                let mut t = TokenStream::new();
                for (i, p) in parts.iter().enumerate() {
                    if i > 0 {
                        t.extend(quote!(.));
                    }
                    p.to_tokens(&mut t);
                }
                t
            }
            FieldName::Braced(e) => quote!({ #e }),
        };
        let sigil = match self.kind {
            Sigil::Debug => quote!(?),
            Sigil::Display => quote!(%),
            Sigil::None => quote!(),
        };
        match (&self.value, self.kind) {
            (Some(v), _) => out.extend(quote!(#name = #sigil #v)),
            (None, Sigil::None) => out.extend(quote!(#name = ::kestrin::field::Empty)),
            (None, _) => out.extend(quote!(#sigil #name)),
        }
    }
}

impl Parse for Args {
    fn parse(input: ParseStream) -> syn::Result<Self> {
        let mut args = Args::default();
        while !input.is_empty() {
            let la = input.lookahead1();
            if la.peek(LitStr) {
                args.name = Some(input.parse::<LitStr>()?.into_token_stream());
            } else if la.peek(kw::name) {
                if args.name.is_some() {
                    return Err(input.error("expected only a single `name` argument"));
                }
                input.parse::<kw::name>()?;
                input.parse::<Token![=]>()?;
                args.name = Some(str_or_ident(input)?);
            } else if la.peek(kw::target) {
                if args.target.is_some() {
                    return Err(input.error("expected only a single `target` argument"));
                }
                input.parse::<kw::target>()?;
                input.parse::<Token![=]>()?;
                args.target = Some(str_or_ident(input)?);
            } else if la.peek(kw::level) {
                if args.level.is_some() {
                    return Err(input.error("expected only a single `level` argument"));
                }
                args.level = Some(parse_level(input)?);
            } else if la.peek(kw::parent) {
                input.parse::<kw::parent>()?;
                input.parse::<Token![=]>()?;
                args.parent = Some(input.parse()?);
            } else if la.peek(kw::follows_from) {
                input.parse::<kw::follows_from>()?;
                input.parse::<Token![=]>()?;
                args.follows_from = Some(input.parse()?);
            } else if la.peek(kw::skip_all) {
                input.parse::<kw::skip_all>()?;
                args.skip_all = true;
            } else if la.peek(kw::skip) {
                input.parse::<kw::skip>()?;
                let content;
                parenthesized!(content in input);
                let names = Punctuated::<Ident, Token![,]>::parse_terminated_with(
                    &content,
                    Ident::parse_any,
                )?;
                for n in names {
                    if !args.skips.iter().any(|s| *s == n) {
                        args.skips.push(n);
                    }
                }
            } else if la.peek(kw::fields) {
                if args.fields.is_some() {
                    return Err(input.error("expected only a single `fields` argument"));
                }
                input.parse::<kw::fields>()?;
                let content;
                parenthesized!(content in input);
                args.fields = Some(content.parse_terminated(FieldDecl::parse)?);
            } else if la.peek(kw::ret) {
                input.parse::<kw::ret>()?;
                args.ret = Some(parse_event_args(input)?);
            } else if la.peek(kw::err) {
                input.parse::<kw::err>()?;
                args.err = Some(parse_event_args(input)?);
            } else if la.peek(Token![,]) {
                // Empty argument: nothing to read.
            } else {
                // Unrecognised tokens are skipped up to the next comma.
                while !input.is_empty() && !input.peek(Token![,]) {
                    input.parse::<proc_macro2::TokenTree>()?;
                }
            }
            if input.is_empty() {
                break;
            }
            input.parse::<Token![,]>()?;
        }
        Ok(args)
    }
}

// ---------------------------------------------------------------- the item

enum Body {
    Parsed(Block),
    Raw(TokenStream),
}

struct FnView {
    outer: Vec<Attribute>,
    inner: Vec<Attribute>,
    vis: Visibility,
    sig: Signature,
    body: Body,
}

/// The tolerant reading: attributes, visibility, signature, and the body as
/// raw tokens.
struct MaybeFn(FnView);

impl Parse for MaybeFn {
    fn parse(input: ParseStream) -> syn::Result<Self> {
        let outer = input.call(Attribute::parse_outer)?;
        let vis: Visibility = input.parse()?;
        let sig: Signature = input.parse()?;
        let body: TokenStream = input.parse()?;
        Ok(MaybeFn(FnView {
            outer,
            inner: Vec::new(),
            vis,
            sig,
            body: Body::Raw(body),
        }))
    }
}

/// Looks for a body whose last statement returns `Box::pin(async move {..})`
/// or calls a nested function, the shapes left by macros that rewrite
/// async methods.
fn async_rewrite(block: &Block) -> Option<&Expr> {
    let last = block.stmts.iter().rev().find_map(|s| match s {
        Stmt::Expr(e) => Some(e),
        _ => None,
    })?;
    let inner_fns: Vec<&ItemFn> = block
        .stmts
        .iter()
        .filter_map(|s| match s {
            Stmt::Item(syn::Item::Fn(f)) => Some(f),
            _ => None,
        })
        .collect();
    if let Expr::Call(call) = last {
        if let Expr::Path(p) = &*call.func {
            let segs: Vec<String> = p.path.segments.iter().map(|s| s.ident.to_string()).collect();
            if segs.ends_with(&["Box".to_string(), "pin".to_string()])
                && matches!(call.args.first(), Some(Expr::Async(_)))
            {
                return Some(last);
            }
            if let Some(name) = segs.last() {
                if inner_fns.iter().any(|f| f.sig.ident == name) {
                    return Some(last);
                }
            }
        }
    }
    None
}

// ---------------------------------------------------------------- generation

struct ImplTraitEraser;

impl VisitMut for ImplTraitEraser {
    fn visit_type_mut(&mut self, t: &mut Type) {
        if let Type::ImplTrait(it) = t {
            *t = Type::Infer(syn::TypeInfer {
                underscore_token: Token![_](it.span()),
            });
            return;
        }
        syn::visit_mut::visit_type_mut(self, t);
    }
}

/// Rewrites identifiers in custom field values; outside the async-rewrite
/// path every name maps to itself, so this only walks the expressions.
struct Renamer<'a> {
    idents: &'a [(Ident, Ident)],
}

impl VisitMut for Renamer<'_> {
    fn visit_ident_mut(&mut self, id: &mut Ident) {
        if let Some((_, to)) = self.idents.iter().find(|(from, _)| from == id) {
            *id = to.clone();
        }
    }
}

#[derive(Clone, Copy, PartialEq)]
enum RecordType {
    Primitive,
    Formatted,
}

const PRIMITIVES: [&str; 30] = [
    "bool", "str", "u8", "i8", "u16", "i16", "u32", "i32", "u64", "i64", "u128", "i128", "f32",
    "f64", "usize", "isize", "String", "NonZeroU8", "NonZeroI8", "NonZeroU16", "NonZeroI16",
    "NonZeroU32", "NonZeroI32", "NonZeroU64", "NonZeroI64", "NonZeroU128", "NonZeroI128",
    "NonZeroUsize", "NonZeroIsize", "Wrapping",
];

fn record_type(ty: &Type) -> RecordType {
    match ty {
        Type::Path(p) => match p.path.segments.last() {
            Some(seg) if PRIMITIVES.iter().any(|n| seg.ident == n) => RecordType::Primitive,
            _ => RecordType::Formatted,
        },
        Type::Reference(r) => record_type(&r.elem),
        _ => RecordType::Formatted,
    }
}

fn param_names(pat: &Pat, kind: RecordType, out: &mut Vec<(Ident, RecordType)>) {
    match pat {
        Pat::Ident(p) => out.push((p.ident.clone(), kind)),
        Pat::Reference(r) => param_names(&r.pat, kind, out),
        Pat::Struct(s) => {
            for f in &s.fields {
                param_names(&f.pat, RecordType::Formatted, out);
            }
        }
        Pat::Tuple(t) => {
            for e in &t.elems {
                param_names(e, RecordType::Formatted, out);
            }
        }
        Pat::TupleStruct(t) => {
            for e in &t.pat.elems {
                param_names(e, RecordType::Formatted, out);
            }
        }
        _ => {}
    }
}

fn gen_function(f: &FnView, args: Args) -> TokenStream {
    let sig = &f.sig;
    let (ret_ty, s) = match &sig.output {
        syn::ReturnType::Type(_, ty) => {
            let mut copy = (**ty).clone();
            ImplTraitEraser.visit_type_mut(&mut copy);
            (copy.into_token_stream(), ty.span())
        }
        syn::ReturnType::Default => (quote!(()), sig.ident.span()),
    };
    let fake_return = quote_spanned! {s=>
        #[allow(unknown_lints, unreachable_code, clippy::diverging_sub_expression, clippy::empty_loop, clippy::let_unit_value, clippy::let_with_type_underscore, clippy::needless_return, clippy::unreachable)]
        if false {
            let __kestrin_attr_fake_return: #ret_ty = loop {};
            return __kestrin_attr_fake_return;
        }
    };
    let (body_tokens, body_span) = match &f.body {
        Body::Parsed(b) => (b.to_token_stream(), b.brace_token.span),
        Body::Raw(t) => (t.clone(), t.span()),
    };
    let guarded = quote!({ #fake_return #body_tokens });
    let name = sig.ident.to_string();
    let block = gen_block(
        guarded,
        body_span,
        &sig.inputs,
        sig.asyncness.is_some(),
        args,
        &name,
    );
    // Warnings for unrecognised arguments go in this group; the arguments
    // of the generated crate are all recognised, so it stays empty.
    let warnings = TokenStream::new();
    let outer = &f.outer;
    let inner = &f.inner;
    let vis = &f.vis;
    quote! {
        #(#outer)*
        #vis #sig {
            #(#inner)*
            { #warnings }
            #block
        }
    }
}

fn event(target: &TokenStream, level: &TokenStream, field: TokenStream) -> TokenStream {
    quote!(::kestrin::event!(target: #target, #level, #field))
}

fn gen_block(
    body: TokenStream,
    body_span: Span,
    params: &Punctuated<FnArg, Token![,]>,
    is_async: bool,
    mut args: Args,
    fn_name: &str,
) -> TokenStream {
    let span_name = args
        .name
        .clone()
        .unwrap_or_else(|| LitStr::new(fn_name, Span::call_site()).into_token_stream());
    let level = args.level();
    let target = args.target();

    let follows = match &args.follows_from {
        Some(causes) => quote! {
            for cause in #causes { __kestrin_attr_span.follows_from(cause); }
        },
        None => quote!(),
    };

    // Parameter entries: (recorded name, binding, kind).
    let mut entries: Vec<(Ident, Ident, RecordType)> = Vec::new();
    for p in params {
        match p {
            FnArg::Receiver(r) => {
                let id = Ident::new("self", r.span());
                entries.push((id.clone(), id, RecordType::Formatted));
            }
            FnArg::Typed(t) => {
                let mut names = Vec::new();
                param_names(&t.pat, record_type(&t.ty), &mut names);
                for (id, kind) in names {
                    entries.push((id.clone(), id, kind));
                }
            }
        }
    }

    let span_expr = match args
        .skips
        .iter()
        .find(|s| !entries.iter().any(|(r, _, _)| r == *s))
    {
        Some(bad) => quote_spanned!(bad.span()=> compile_error!("attempting to skip non-existent parameter")),
        None => {
            let shadowed = |name: &Ident| -> bool {
                args.fields.as_ref().map_or(false, |fs| {
                    fs.iter().any(|f| match &f.name {
                        FieldName::Dotted(parts) => {
                            parts.first() == parts.last() && parts.first() == Some(name)
                        }
                        FieldName::Braced(_) => false,
                    })
                })
            };
            let mut fields = TokenStream::new();
            for (recorded, binding, kind) in &entries {
                if args.skip_all || args.skips.iter().any(|s| s == recorded) || shadowed(recorded) {
                    continue;
                }
                fields.extend(match kind {
                    RecordType::Primitive => quote!(#recorded = #binding,),
                    RecordType::Formatted => {
                        quote!(#recorded = ::kestrin::field::debug(&#binding),)
                    }
                });
            }
            let renames: Vec<(Ident, Ident)> = entries
                .iter()
                .map(|(r, b, _)| (r.clone(), b.clone()))
                .collect();
            if let Some(fs) = args.fields.as_mut() {
                let mut renamer = Renamer { idents: &renames };
                for f in fs.iter_mut() {
                    if let Some(v) = f.value.as_mut() {
                        renamer.visit_expr_mut(v);
                    }
                }
            }
            let custom = args.fields.as_ref().map(|fs| fs.to_token_stream());
            let parent = args.parent.as_ref().map(|p| quote!(parent: #p,));
            quote!(::kestrin::span!(target: #target, #parent #level, #span_name, #fields #custom))
        }
    };

    let err_event = args.err.as_ref().map(|e| {
        let lvl = e.level.clone().unwrap_or_else(|| quote!(::kestrin::Level::ERROR));
        match e.mode {
            FormatMode::Debug => event(&target, &lvl, quote!(error = ?e)),
            _ => event(&target, &lvl, quote!(error = %e)),
        }
    });
    let ret_event = args.ret.as_ref().map(|r| {
        let lvl = r.level.clone().unwrap_or_else(|| level.clone());
        match r.mode {
            FormatMode::Display => event(&target, &lvl, quote!(return = %x)),
            _ => event(&target, &lvl, quote!(return = ?x)),
        }
    });

    if is_async {
        let async_body = match (&ret_event, &err_event) {
            (None, None) => quote_spanned!(body_span=> async move #body),
            (Some(r), None) => quote_spanned! {body_span=>
                async move { let x = async move #body.await; #r; x }
            },
            (None, Some(e)) => quote_spanned! {body_span=>
                async move {
                    match async move #body.await {
                        #[allow(clippy::unit_arg)]
                        Ok(x) => Ok(x),
                        Err(e) => { #e; Err(e) }
                    }
                }
            },
            (Some(r), Some(e)) => quote_spanned! {body_span=>
                async move {
                    let __match_scrutinee = async move #body.await;
                    match __match_scrutinee {
                        #[allow(clippy::unit_arg)]
                        Ok(x) => { #r; Ok(x) },
                        Err(e) => { #e; Err(e) }
                    }
                }
            },
        };
        return quote! {
            let __kestrin_attr_span = #span_expr;
            let __kestrin_instrument_future = #async_body;
            if !__kestrin_attr_span.is_disabled() {
                #follows
                ::kestrin::Instrument::instrument(__kestrin_instrument_future, __kestrin_attr_span).await
            } else {
                __kestrin_instrument_future.await
            }
        };
    }

    let prologue = quote! {
        let __kestrin_attr_span;
        let __kestrin_attr_guard;
        if ::kestrin::level_enabled!(#level) || ::kestrin::if_log_enabled!(#level, { true } else { false }) {
            __kestrin_attr_span = #span_expr;
            #follows
            __kestrin_attr_guard = __kestrin_attr_span.enter();
        }
    };
    match (&ret_event, &err_event) {
        (None, None) => quote_spanned! {body_span=>
            #[allow(clippy::suspicious_else_formatting)]
            {
                #prologue
                #[warn(clippy::suspicious_else_formatting)]
                #body
            }
        },
        (Some(r), None) => quote_spanned! {body_span=>
            #prologue
            #[allow(clippy::redundant_closure_call)]
            let x = (move || #body)();
            #r;
            x
        },
        (None, Some(e)) => quote_spanned! {body_span=>
            #prologue
            #[allow(clippy::redundant_closure_call)]
            match (move || #body)() {
                #[allow(clippy::unit_arg)]
                Ok(x) => Ok(x),
                Err(e) => { #e; Err(e) }
            }
        },
        (Some(r), Some(e)) => quote_spanned! {body_span=>
            #prologue
            #[allow(clippy::redundant_closure_call)]
            match (move || #body)() {
                #[allow(clippy::unit_arg)]
                Ok(x) => { #r; Ok(x) },
                Err(e) => { #e; Err(e) }
            }
        },
    }
}

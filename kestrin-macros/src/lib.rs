//! The `#[instrument]` attribute macro.
//!
//! This crate is a thin shim: it walks the compiler's two token streams into
//! a byte buffer, hands it to the C++ core (compiled by `build.rs`), and
//! rebuilds the token stream that the core returns. Every decision is the
//! core's. Spans cross the boundary as indices into a table kept here, and
//! so do the literals and the whole groups the core hands back unchanged.

extern crate proc_macro;

mod wire;

use proc_macro::{Span, TokenStream};

extern "C" {
    fn kestrin_expand(
        input: *const u8,
        input_len: usize,
        out: *mut *mut u8,
        out_len: *mut usize,
    ) -> i32;
    fn kestrin_free(data: *mut u8, len: usize);
}

/// Instruments a function with a `kestrin` span.
///
/// Every call creates a span named after the function, at level `INFO`
/// unless `level = ...` says otherwise, records the parameters as fields and
/// enters the span around the body (or instruments the future of an
/// `async fn`). Arguments: `name = ...` (or a bare string), `target = ...`,
/// `level = ...`, `parent = ...`, `follows_from = ...`, `skip(...)`,
/// `skip_all`, `fields(...)`, `ret`, `err` (with optional `(Debug)`,
/// `(Display)`, `(level = ...)`).
#[proc_macro_attribute]
pub fn instrument(args: TokenStream, item: TokenStream) -> TokenStream {
    let mut tables =
        wire::Tables { spans: vec![Span::call_site()], literals: Vec::new(), groups: Vec::new() };
    let mut input = Vec::new();
    wire::encode(args, &mut input, &mut tables);
    wire::encode(item, &mut input, &mut tables);

    let mut out: *mut u8 = std::ptr::null_mut();
    let mut out_len: usize = 0;
    // SAFETY: `input` is a valid buffer for the call; on success the core
    // hands back a buffer that stays valid until `kestrin_free`.
    let status = unsafe { kestrin_expand(input.as_ptr(), input.len(), &mut out, &mut out_len) };
    if status != 0 || out.is_null() {
        return wire::failure(status);
    }
    // SAFETY: the core returned `out_len` initialised bytes at `out`.
    let bytes = unsafe { std::slice::from_raw_parts(out, out_len) };
    let result = std::panic::catch_unwind(std::panic::AssertUnwindSafe(|| wire::decode(bytes, &tables)));
    // SAFETY: released exactly once, with the length the core gave.
    unsafe { kestrin_free(out, out_len) };
    match result {
        Ok(Some(stream)) => stream,
        _ => wire::failure(-1),
    }
}

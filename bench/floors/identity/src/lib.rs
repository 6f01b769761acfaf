//! Floor 1: an attribute that hands its item back untouched. Its expansion
//! cost is what the compiler spends calling any attribute macro at all.

use proc_macro::TokenStream;

#[proc_macro_attribute]
pub fn instrument(_args: TokenStream, item: TokenStream) -> TokenStream {
    item
}

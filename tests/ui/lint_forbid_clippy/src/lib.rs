//! Forbidden clippy lints that the wrapping could trip: no diagnostic.
#![forbid(clippy::all, clippy::pedantic, clippy::nursery)]
#![forbid(clippy::redundant_closure_call, clippy::unit_arg, clippy::needless_return, clippy::let_unit_value, clippy::suspicious_else_formatting, clippy::used_underscore_binding, clippy::shadow_unrelated, clippy::pattern_type_mismatch, clippy::let_underscore_untyped, clippy::diverging_sub_expression, clippy::empty_loop, clippy::let_with_type_underscore, clippy::unreachable)]

// The instrumented functions that every lint-policy crate compiles.
include!("../../lint_forms.rs");

//! Instrumented functions under `#![forbid(unknown_lints)]`: no diagnostic.
#![forbid(unknown_lints)]

// The instrumented functions that every lint-policy crate compiles.
include!("../../lint_forms.rs");

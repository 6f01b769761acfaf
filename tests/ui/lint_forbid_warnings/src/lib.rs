//! Instrumented functions under `#![forbid(warnings)]`: no diagnostic.
#![forbid(warnings)]

// The instrumented functions that every lint-policy crate compiles.
include!("../../lint_forms.rs");

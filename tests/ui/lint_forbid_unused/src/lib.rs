//! Instrumented functions under `#![forbid(unused)]`: no diagnostic.
#![forbid(unused)]

// The instrumented functions that every lint-policy crate compiles.
include!("../../lint_forms.rs");

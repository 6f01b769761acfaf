//! Instrumented functions under `#![forbid(unreachable_code)]`: no diagnostic.
#![forbid(unreachable_code)]

// The instrumented functions that every lint-policy crate compiles.
include!("../../lint_forms.rs");

//! `kestrin`: a small span and event instrumentation library, with the
//! `#[instrument]` attribute.
//!
//! Code creates spans with [`span!`] (or [`info_span!`] and the other
//! per-level forms) and events with [`event!`] (or [`info!`] and the
//! others); a [`Subscriber`] installed through [`dispatch`] receives them. A
//! function carrying `#[instrument]` gets a span for each call. [`fmt`]
//! prints what happens, filtered by [`filter`] directives (`KESTRIN_LOG`),
//! and [`testing`] records it for tests. Several observers run together as
//! [`registry`](mod@registry) layers, each with its own filter (see
//! `examples/layers.rs`).
//!
//! ```
//! use kestrin::{info, info_span, warn};
//!
//! let (_, records) = kestrin::testing::capture(|| {
//!     let user = String::from("ada");
//!     let span = info_span!("login", user = %user);
//!     let _entered = span.enter();
//!     warn!(attempts = 3u32, "password rejected for {user}");
//!     info!("logged in");
//! });
//! assert_eq!(records.len(), 6); // new span, enter, two events, exit, close
//! ```
//!
#![cfg_attr(
    feature = "attributes",
    doc = "The attribute's page, [`macro@instrument`], explains its arguments with examples.\n"
)]
//!
//! # Features
//!
//! `attributes` (on by default) re-exports the `#[instrument]` attribute
//! from `kestrin-macros`, which needs a C++17 compiler to build. A library
//! that only creates spans and events can do without it:
//!
//! ```toml
//! kestrin = { version = "0.1", default-features = false }
//! ```
//!
//! # Tests with threads
//!
//! [`testing::capture`] records what happens on the thread that runs it,
//! and nothing from other threads: tests run in parallel, and records of
//! unrelated tests would mix. A thread the test starts itself joins the
//! capture when started with [`thread::spawn`] (or when its work is wrapped
//! in [`thread::carry`]), which is `dispatch::current()` taken on the test's
//! thread and `dispatch::with_dispatch` on the new one:
//!
//! ```
//! use kestrin::testing::{capture, Record};
//!
//! let (_, records) = capture(|| {
//!     let current = kestrin::dispatch::current().unwrap();
//!     std::thread::spawn(move || {
//!         kestrin::dispatch::with_dispatch(&current, || kestrin::info!("from a thread"));
//!     })
//!     .join()
//!     .unwrap();
//!     kestrin::thread::spawn(|| kestrin::info!("the same, shorter")).join().unwrap();
//! });
//! assert!(records.iter().all(|r| matches!(r, Record::Event { .. })));
//! assert_eq!(records.len(), 2);
//! ```

#![warn(missing_docs)]

mod event;
mod instrument;
mod level;
mod macros;
mod slab;
mod span;
mod subscriber;

pub mod callsite;
pub mod dispatch;
pub mod field;
pub mod filter;
pub mod fmt;
pub mod registry;
pub mod testing;
pub mod thread;

#[doc(hidden)]
#[path = "private.rs"]
pub mod __private;

pub use callsite::Metadata;
pub use event::{dispatch_event, Event};
pub use instrument::{Instrument, Instrumented, WithDispatch, WithSubscriber};
#[cfg(feature = "attributes")]
#[doc = include_str!("../docs/instrument.md")]
pub use kestrin_macros::instrument;
pub use level::{Level, LevelFilter, ParseLevelError};
pub use registry::registry;
pub use span::{Attributes, Entered, EnteredSpan, Id, Span, MAX_ENTERED};
pub use subscriber::Subscriber;

// The README's snippets run as doctests.
#[cfg(all(doctest, feature = "attributes"))]
#[doc = include_str!("../../README.md")]
mod readme {}

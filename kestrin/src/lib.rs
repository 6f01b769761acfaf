//! `kestrin`: a small span and event instrumentation library, with the
//! `#[instrument]` attribute.
//!
//! Code creates spans with [`span!`] and events with [`event!`]; a
//! [`Subscriber`] installed through [`dispatch`] receives them. A function
//! carrying [`#[instrument]`](instrument) gets a span for each call.
//! [`testing`] records what happens for tests, and [`fmt`] prints it.
//!
//! ```
//! use kestrin::{event, span, Level};
//!
//! let (_, records) = kestrin::testing::capture(|| {
//!     let user = String::from("ada");
//!     let span = span!(Level::INFO, "login", user = %user);
//!     let _entered = span.enter();
//!     event!(Level::WARN, attempts = 3u32);
//! });
//! assert_eq!(records.len(), 5); // new span, enter, event, exit, close
//! ```

#![warn(missing_docs)]

mod event;
mod instrument;
mod level;
mod macros;
mod span;
mod subscriber;

pub mod dispatch;
pub mod field;
pub mod fmt;
pub mod testing;

#[doc(hidden)]
#[path = "private.rs"]
pub mod __private;

pub use event::Event;
pub use instrument::{Instrument, Instrumented};
pub use kestrin_macros::instrument;
pub use level::{Level, ParseLevelError};
pub use span::{Attributes, Entered, Id, Span};
pub use subscriber::Subscriber;

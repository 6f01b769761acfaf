//! `#[kestrin::instrument]` together with `#[async_trait]`: the working
//! placements are tested in `tests/`; the ones that cannot work are here.
//!
//! `#[async_trait]` on an impl or a trait expands before the attributes of
//! the methods inside it, and keeps them: our attribute then sees a plain
//! method returning `Pin<Box<dyn Future ...>>` whose body is
//! `Box::pin(async move { ... })`, and instruments that future. So it
//! belongs on the methods, inside an impl (or on a default method body of a
//! trait) that carries `#[async_trait]`.
//!
//! A method declaration without a body has nothing to instrument:
//!
//! ```compile_fail
//! #[async_trait::async_trait]
//! trait Store {
//!     #[kestrin::instrument]
//!     async fn get(&self, key: u32) -> u32;
//! }
//! ```
//!
//! Nor can our attribute go on the impl itself, above `#[async_trait]`
//! (it expands first and sees an impl, not a function)...
//!
//! ```compile_fail
//! #[async_trait::async_trait]
//! trait Store {
//!     async fn get(&self, key: u32) -> u32;
//! }
//! struct Memory;
//! #[kestrin::instrument]
//! #[async_trait::async_trait]
//! impl Store for Memory {
//!     async fn get(&self, key: u32) -> u32 { key }
//! }
//! ```
//!
//! ...or below it (`#[async_trait]` hands the impl on with our attribute
//! still on it):
//!
//! ```compile_fail
//! #[async_trait::async_trait]
//! trait Store {
//!     async fn get(&self, key: u32) -> u32;
//! }
//! struct Memory;
//! #[async_trait::async_trait]
//! #[kestrin::instrument]
//! impl Store for Memory {
//!     async fn get(&self, key: u32) -> u32 { key }
//! }
//! ```
//!
//! The same impl with the attribute on the method compiles:
//!
//! ```
//! #[async_trait::async_trait]
//! trait Store {
//!     async fn get(&self, key: u32) -> u32;
//! }
//! #[derive(Debug)]
//! struct Memory;
//! #[async_trait::async_trait]
//! impl Store for Memory {
//!     #[kestrin::instrument]
//!     async fn get(&self, key: u32) -> u32 { key }
//! }
//! ```

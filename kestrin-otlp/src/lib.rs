//! `kestrin-otlp`: sends the spans of a `kestrin` program to an
//! OpenTelemetry collector over OTLP/HTTP, and carries a trace across
//! processes through the W3C `traceparent` header.
//!
//! [`OtlpLayer`] is a layer of `kestrin`'s registry. Every span it sees
//! becomes an OTLP span when it closes, with its trace and span ids, parent,
//! times, typed fields, events, status, links and source location; a
//! background thread sends them in batches to the collector.
//!
//! ```no_run
//!
//! let layer = kestrin_otlp::Builder::from_env()
//!     .service_name("checkout")
//!     .build()
//!     .expect("exporter settings");
//! let guard = layer.guard();
//! kestrin::registry().with(layer).init();
//! // ... instrumented code ...
//! drop(guard); // sends what is queued, within the shutdown deadline
//! ```
//!
//! # Settings
//!
//! [`Builder::from_env`] reads `OTEL_EXPORTER_OTLP_TRACES_ENDPOINT` (the
//! URL as it stands) or `OTEL_EXPORTER_OTLP_ENDPOINT` (plus `/v1/traces`;
//! default `http://localhost:4318`), `OTEL_EXPORTER_OTLP_PROTOCOL`
//! (`http/protobuf`, the default, or `http/json`),
//! `OTEL_EXPORTER_OTLP_HEADERS`, `OTEL_EXPORTER_OTLP_TIMEOUT` (ms), each
//! also in its `_TRACES_` form, `OTEL_SERVICE_NAME` (default: the
//! executable's name), `OTEL_RESOURCE_ATTRIBUTES`, and the batching
//! variables `OTEL_BSP_MAX_QUEUE_SIZE`, `OTEL_BSP_MAX_EXPORT_BATCH_SIZE`,
//! `OTEL_BSP_SCHEDULE_DELAY` and `OTEL_BSP_EXPORT_TIMEOUT` (ms). Each has
//! a builder method too. Only plain `http://` is spoken: for https, send to
//! a local collector or agent that forwards.
//!
//! # Across processes
//!
//! [`inject`] writes the current span's `traceparent` into an outgoing
//! request; [`SpanContext::extract_headers`] reads one from an incoming
//! request, and [`remote_parent`] makes the local span that stands for the
//! remote parent, for `parent: &span` or `#[instrument(parent = ..)]`.

#![warn(missing_docs)]

mod builder;
mod config;
mod export;
mod http;
mod ids;
mod json;
mod layer;
mod model;
mod proto;
mod propagation;
mod report;

pub use builder::{Builder, Error};
pub use config::Protocol;
pub use export::{ExportGuard, Exporter, Stats};
pub use ids::{SpanId, TraceId};
pub use layer::{context_of, current_context, inject, remote_parent, OtlpLayer};
pub use model::{AnyValue, KeyValue, Link, Resource, SpanData, SpanEvent, SpanKind, Status, Text};
pub use propagation::{normalize_tracestate, parse_traceparent, SpanContext, TRACEPARENT, TRACESTATE};

/// Encoders of the export request body, for tests and custom transports.
pub mod encode {
    pub use crate::json::encode_request as json;
    pub use crate::proto::encode_request as protobuf;
}

// The README's snippets run as doctests.
#[cfg(doctest)]
#[doc = include_str!("../README.md")]
mod readme {}

//! `kestrin-otlp`: sends the spans of a `kestrin` program to an
//! OpenTelemetry collector over OTLP/HTTP, and carries a trace across
//! processes through the W3C `traceparent` header.

#![warn(missing_docs)]

mod builder;
mod config;
mod export;
mod http;
mod ids;
mod json;
mod model;
mod proto;
mod propagation;

pub use builder::{Builder, Error};
pub use config::Protocol;
pub use export::{ExportGuard, Exporter, Stats};
pub use ids::{SpanId, TraceId};
pub use model::{AnyValue, KeyValue, Link, Resource, SpanData, SpanEvent, SpanKind, Status};
pub use propagation::{normalize_tracestate, parse_traceparent, SpanContext, TRACEPARENT, TRACESTATE};

/// Encoders of the export request body, for tests and custom transports.
pub mod encode {
    pub use crate::json::encode_request as json;
    pub use crate::proto::encode_request as protobuf;
}

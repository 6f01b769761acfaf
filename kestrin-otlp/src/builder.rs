//! The builder: every setting of the exporter, starting from the `OTEL_*`
//! environment or from the defaults.

use std::fmt;
use std::time::Duration;

use crate::config::{traces_url, Config, Protocol};
use crate::export::Exporter;
use crate::model::KeyValue;

/// A setting that cannot work, or a worker thread that could not start.
#[derive(Debug, Clone, PartialEq, Eq)]
pub struct Error(pub(crate) String);

impl fmt::Display for Error {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "kestrin-otlp: {}", self.0)
    }
}

impl std::error::Error for Error {}

/// Configures the exporter. [`Builder::from_env`] starts from the `OTEL_*`
/// variables; each method then overrides one setting.
///
/// ```no_run
/// use std::time::Duration;
/// let exporter = kestrin_otlp::Builder::from_env()
///     .endpoint("http://127.0.0.1:4318/v1/traces")
///     .protocol(kestrin_otlp::Protocol::HttpJson)
///     .header("x-api-key", "secret")
///     .timeout(Duration::from_secs(3))
///     .service_name("checkout")
///     .build_exporter()
///     .unwrap();
/// # drop(exporter);
/// ```
#[derive(Clone, Debug)]
pub struct Builder {
    pub(crate) config: Config,
}

impl Builder {
    /// The defaults, ignoring the environment: `http://localhost:4318/v1/traces`,
    /// protobuf, a 10 s timeout, a queue of 2048 spans sent in batches of up
    /// to 512 at least every 5 s, 5 retries, a 5 s deadline at shutdown,
    /// `service.name` the executable's name.
    pub fn new() -> Builder {
        Builder { config: Config::default() }
    }

    /// The defaults, then the `OTEL_*` variables of the process (see the
    /// crate documentation for the list). A variable that does not parse is
    /// reported on stderr when the exporter is built, and ignored.
    pub fn from_env() -> Builder {
        Builder::new().env(|name| std::env::var(name).ok())
    }

    /// Applies the `OTEL_*` variables that `get` answers for, as
    /// [`from_env`](Builder::from_env) does with the process environment.
    pub fn env(mut self, get: impl Fn(&str) -> Option<String>) -> Builder {
        self.config.apply_env(&get);
        self
    }

    /// The full URL spans are POSTed to, taken as it stands
    /// (`OTEL_EXPORTER_OTLP_TRACES_ENDPOINT`).
    pub fn endpoint(mut self, url: impl Into<String>) -> Builder {
        self.config.endpoint = url.into();
        self
    }

    /// The collector's base URL; spans go to `<url>/v1/traces`
    /// (`OTEL_EXPORTER_OTLP_ENDPOINT`).
    pub fn collector(mut self, base_url: &str) -> Builder {
        self.config.endpoint = traces_url(base_url);
        self
    }

    /// Protobuf or JSON bodies (`OTEL_EXPORTER_OTLP_PROTOCOL`).
    pub fn protocol(mut self, protocol: Protocol) -> Builder {
        self.config.protocol = protocol;
        self
    }

    /// A header sent with every export, replacing one of the same name
    /// (`OTEL_EXPORTER_OTLP_HEADERS`). A name that is not an HTTP token or
    /// that the client writes itself (`Host`, `Content-Length`,
    /// `Content-Type`, `Transfer-Encoding`, `Connection`), or a value with
    /// a control character (a CR or LF would start another header), makes
    /// the build fail.
    pub fn header(mut self, name: impl Into<String>, value: impl Into<String>) -> Builder {
        let name = name.into();
        self.config.headers.retain(|(n, _)| !n.eq_ignore_ascii_case(&name));
        self.config.headers.push((name, value.into()));
        self
    }

    /// How long one export request may take (`OTEL_EXPORTER_OTLP_TIMEOUT`).
    pub fn timeout(mut self, timeout: Duration) -> Builder {
        self.config.timeout = timeout;
        self
    }

    /// How many closed spans may wait; more are dropped and counted
    /// (`OTEL_BSP_MAX_QUEUE_SIZE`).
    pub fn queue_size(mut self, spans: usize) -> Builder {
        self.config.queue_size = spans.max(1);
        self
    }

    /// The most spans in one request (`OTEL_BSP_MAX_EXPORT_BATCH_SIZE`).
    pub fn batch_size(mut self, spans: usize) -> Builder {
        self.config.batch_size = spans.max(1);
        self
    }

    /// How long spans may wait for a batch to fill (`OTEL_BSP_SCHEDULE_DELAY`).
    pub fn interval(mut self, interval: Duration) -> Builder {
        self.config.interval = interval;
        self
    }

    /// How long the guard's shutdown may take to send what is queued
    /// (`OTEL_BSP_EXPORT_TIMEOUT`).
    pub fn shutdown_deadline(mut self, deadline: Duration) -> Builder {
        self.config.shutdown_deadline = deadline;
        self
    }

    /// Retries of a batch after a connection error or a 429/502/503/504,
    /// waiting `initial` at first, twice as long each time up to `max`,
    /// or as long as the collector's `Retry-After` says.
    pub fn retries(mut self, max_retries: u32, initial: Duration, max: Duration) -> Builder {
        self.config.max_retries = max_retries;
        self.config.initial_backoff = initial;
        self.config.max_backoff = max.max(initial);
        self
    }

    /// The resource's `service.name` (`OTEL_SERVICE_NAME`).
    pub fn service_name(mut self, name: impl Into<String>) -> Builder {
        self.config.service_name = name.into();
        self
    }

    /// A resource attribute (`OTEL_RESOURCE_ATTRIBUTES`).
    pub fn resource_attribute(mut self, key: impl Into<String>, value: impl Into<String>) -> Builder {
        let kv = KeyValue::str(key.into(), value.into());
        if kv.key == "service.name" {
            return self.service_name(kv.value_string());
        }
        self.config.resource.retain(|r| r.key != kv.key);
        self.config.resource.push(kv);
        self
    }

    /// Starts the exporter's worker thread.
    pub fn build_exporter(self) -> Result<Exporter, Error> {
        for warning in &self.config.warnings {
            crate::report::report(warning);
        }
        self.config.check_headers().map_err(Error)?;
        let endpoint = self.config.endpoint().map_err(Error)?;
        Exporter::start(&self.config, endpoint, self.config.resource())
            .map_err(|e| Error(format!("cannot start the export thread: {e}")))
    }
}

impl Default for Builder {
    fn default() -> Builder {
        Builder::new()
    }
}

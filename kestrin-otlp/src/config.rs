//! Settings: defaults, then the `OTEL_*` environment, then the builder.

use std::fmt;
use std::time::Duration;

use crate::http::Endpoint;
use crate::model::{KeyValue, Resource};

/// The body format of an export.
#[derive(Clone, Copy, Debug, PartialEq, Eq, Default)]
pub enum Protocol {
    /// `http/protobuf`: `application/x-protobuf` (the default).
    #[default]
    HttpProtobuf,
    /// `http/json`: `application/json`.
    HttpJson,
}

impl Protocol {
    pub(crate) fn content_type(self) -> &'static str {
        match self {
            Protocol::HttpProtobuf => "application/x-protobuf",
            Protocol::HttpJson => "application/json",
        }
    }
}

/// Everything the exporter needs; built by [`Builder`](crate::Builder).
#[derive(Clone)]
pub struct Config {
    pub(crate) endpoint: String,
    pub(crate) protocol: Protocol,
    pub(crate) headers: Vec<(String, String)>,
    pub(crate) timeout: Duration,
    pub(crate) queue_size: usize,
    pub(crate) batch_size: usize,
    pub(crate) interval: Duration,
    pub(crate) shutdown_deadline: Duration,
    pub(crate) max_retries: u32,
    pub(crate) initial_backoff: Duration,
    pub(crate) max_backoff: Duration,
    pub(crate) service_name: String,
    pub(crate) resource: Vec<KeyValue>,
    /// Problems met while reading the environment, reported once at build.
    pub(crate) warnings: Vec<String>,
}

// Header values are credentials as often as not (`authorization`,
// `api-key`): shown by name only.
impl fmt::Debug for Config {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        let headers: Vec<(&str, &str)> = self.headers.iter().map(|(name, _)| (name.as_str(), "<redacted>")).collect();
        f.debug_struct("Config")
            .field("endpoint", &crate::report::without_userinfo(&self.endpoint))
            .field("protocol", &self.protocol)
            .field("headers", &headers)
            .field("timeout", &self.timeout)
            .field("queue_size", &self.queue_size)
            .field("batch_size", &self.batch_size)
            .field("interval", &self.interval)
            .field("shutdown_deadline", &self.shutdown_deadline)
            .field("max_retries", &self.max_retries)
            .field("initial_backoff", &self.initial_backoff)
            .field("max_backoff", &self.max_backoff)
            .field("service_name", &self.service_name)
            .field("resource", &self.resource)
            .field("warnings", &self.warnings)
            .finish()
    }
}

pub(crate) const DEFAULT_ENDPOINT: &str = "http://localhost:4318";

impl Default for Config {
    fn default() -> Config {
        Config {
            endpoint: format!("{DEFAULT_ENDPOINT}/v1/traces"),
            protocol: Protocol::HttpProtobuf,
            headers: Vec::new(),
            timeout: Duration::from_secs(10),
            queue_size: 2048,
            batch_size: 512,
            interval: Duration::from_secs(5),
            shutdown_deadline: Duration::from_secs(5),
            max_retries: 5,
            initial_backoff: Duration::from_millis(100),
            max_backoff: Duration::from_secs(5),
            service_name: executable_name(),
            resource: Vec::new(),
            warnings: Vec::new(),
        }
    }
}

fn executable_name() -> String {
    std::env::current_exe()
        .ok()
        .and_then(|p| p.file_stem().map(|s| s.to_string_lossy().into_owned()))
        .filter(|s| !s.is_empty())
        .unwrap_or_else(|| "unknown_service".to_owned())
}

impl Config {
    /// Applies the `OTEL_*` variables that `get` answers for.
    pub(crate) fn apply_env(&mut self, get: &dyn Fn(&str) -> Option<String>) {
        let get = |name: &str| get(name).filter(|v| !v.trim().is_empty());
        if let Some(url) = get("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT") {
            self.endpoint = url.trim().to_owned();
        } else if let Some(base) = get("OTEL_EXPORTER_OTLP_ENDPOINT") {
            self.endpoint = traces_url(&base);
        }
        if let Some(p) = get("OTEL_EXPORTER_OTLP_TRACES_PROTOCOL").or_else(|| get("OTEL_EXPORTER_OTLP_PROTOCOL")) {
            match p.trim() {
                "http/protobuf" => self.protocol = Protocol::HttpProtobuf,
                "http/json" => self.protocol = Protocol::HttpJson,
                other => self.warnings.push(format!(
                    "OTEL_EXPORTER_OTLP_PROTOCOL=`{other}` is not supported (http/protobuf or http/json); using http/protobuf"
                )),
            }
        }
        for var in ["OTEL_EXPORTER_OTLP_HEADERS", "OTEL_EXPORTER_OTLP_TRACES_HEADERS"] {
            if let Some(list) = get(var) {
                for (k, v) in self.parse_list(var, &list, true) {
                    if let Err(why) = check_header(&k, &v) {
                        self.warnings.push(format!("{var}: {why}; skipped"));
                        continue;
                    }
                    self.headers.retain(|(name, _)| !name.eq_ignore_ascii_case(&k));
                    self.headers.push((k, v));
                }
            }
        }
        let millis = |cfg: &mut Config, vars: &[&str]| -> Option<Duration> {
            let (var, text) = vars.iter().find_map(|v| get(v).map(|t| (*v, t)))?;
            match text.trim().parse::<u64>() {
                Ok(ms) => Some(Duration::from_millis(ms)),
                Err(_) => {
                    cfg.warnings.push(format!("{var}=`{text}` is not a number of milliseconds; ignored"));
                    None
                }
            }
        };
        if let Some(t) = millis(self, &["OTEL_EXPORTER_OTLP_TRACES_TIMEOUT", "OTEL_EXPORTER_OTLP_TIMEOUT"]) {
            self.timeout = t;
        }
        if let Some(t) = millis(self, &["OTEL_BSP_SCHEDULE_DELAY"]) {
            self.interval = t;
        }
        if let Some(t) = millis(self, &["OTEL_BSP_EXPORT_TIMEOUT"]) {
            self.shutdown_deadline = t;
        }
        let count = |cfg: &mut Config, var: &str| -> Option<usize> {
            let text = get(var)?;
            match text.trim().parse::<usize>() {
                Ok(n) if n > 0 => Some(n),
                _ => {
                    cfg.warnings.push(format!("{var}=`{text}` is not a positive number; ignored"));
                    None
                }
            }
        };
        if let Some(n) = count(self, "OTEL_BSP_MAX_QUEUE_SIZE") {
            self.queue_size = n;
        }
        if let Some(n) = count(self, "OTEL_BSP_MAX_EXPORT_BATCH_SIZE") {
            self.batch_size = n;
        }
        if let Some(list) = get("OTEL_RESOURCE_ATTRIBUTES") {
            for (k, v) in self.parse_list("OTEL_RESOURCE_ATTRIBUTES", &list, false) {
                if k == "service.name" {
                    self.service_name = v;
                } else {
                    self.resource.retain(|kv| kv.key != k);
                    self.resource.push(KeyValue::str(k, v));
                }
            }
        }
        // OTEL_SERVICE_NAME wins over a service.name in OTEL_RESOURCE_ATTRIBUTES.
        if let Some(name) = get("OTEL_SERVICE_NAME") {
            self.service_name = name.trim().to_owned();
        }
    }

    // `key=value,key=value`, values percent-decoded; a malformed entry is
    // reported and skipped, the rest kept.
    /// The `key=value` entries of `list`. With `secret_values` (headers),
    /// a report of a bad entry quotes its key at most, never a value.
    fn parse_list(&mut self, var: &str, list: &str, secret_values: bool) -> Vec<(String, String)> {
        let mut out = Vec::new();
        for (n, entry) in list.split(',').map(str::trim).filter(|e| !e.is_empty()).enumerate() {
            match entry.split_once('=') {
                Some((k, v)) if !k.trim().is_empty() => match (percent_decode(k.trim()), percent_decode(v.trim())) {
                    (Some(k), Some(v)) => out.push((k, v)),
                    _ if secret_values => self
                        .warnings
                        .push(format!("{var}: bad percent-encoding in the entry for `{}`; skipped", k.trim())),
                    _ => self.warnings.push(format!("{var}: bad percent-encoding in `{entry}`; skipped")),
                },
                _ if secret_values => {
                    self.warnings.push(format!("{var}: entry {} is not key=value; skipped", n + 1));
                }
                _ => self.warnings.push(format!("{var}: `{entry}` is not key=value; skipped")),
            }
        }
        out
    }

    /// The first header that cannot go on the wire as it stands.
    pub(crate) fn check_headers(&self) -> Result<(), String> {
        self.headers.iter().try_for_each(|(name, value)| check_header(name, value))
    }

    pub(crate) fn endpoint(&self) -> Result<Endpoint, String> {
        Endpoint::parse(&self.endpoint)
    }

    pub(crate) fn resource(&self) -> Resource {
        let mut attributes = vec![KeyValue::str("service.name", self.service_name.clone())];
        attributes.extend(self.resource.iter().filter(|kv| kv.key != "service.name").cloned());
        // Keys are unique: one the user set is kept as set.
        for (key, value) in [
            ("telemetry.sdk.name", "kestrin-otlp"),
            ("telemetry.sdk.language", "rust"),
            ("telemetry.sdk.version", env!("CARGO_PKG_VERSION")),
        ] {
            if !attributes.iter().any(|kv| kv.key == key) {
                attributes.push(KeyValue::str(key, value));
            }
        }
        Resource { attributes }
    }
}

/// The traces URL under a base endpoint: `<base>/v1/traces`.
pub(crate) fn traces_url(base: &str) -> String {
    format!("{}/v1/traces", base.trim().trim_end_matches('/'))
}

/// A header name must be an HTTP token, and not one of the headers the
/// client writes; a value may hold no control character but the tab: a CR
/// or LF would end the header early and start another one (or the body).
/// The message names a valid name only, never the value.
fn check_header(name: &str, value: &str) -> Result<(), String> {
    let tchar = |b: u8| b.is_ascii_alphanumeric() || b"!#$%&'*+-.^_`|~".contains(&b);
    if name.is_empty() || !name.bytes().all(tchar) {
        return Err("a header name that is not an HTTP token".to_owned());
    }
    // The request's framing and the headers the client writes itself: a
    // second `Content-Length` or a `Transfer-Encoding` would change where
    // the collector takes the body to end.
    if ["host", "content-length", "content-type", "transfer-encoding", "connection"]
        .iter()
        .any(|own| name.eq_ignore_ascii_case(own))
    {
        return Err(format!("header `{name}` is written by the exporter itself"));
    }
    if value.chars().any(|c| c.is_control() && c != '\t') {
        return Err(format!("the value of header `{name}` holds a control character"));
    }
    Ok(())
}

fn percent_decode(s: &str) -> Option<String> {
    let bytes = s.as_bytes();
    let mut out = Vec::with_capacity(bytes.len());
    let mut i = 0;
    while i < bytes.len() {
        if bytes[i] == b'%' {
            let hex = s.get(i + 1..i + 3)?;
            out.push(u8::from_str_radix(hex, 16).ok()?);
            i += 3;
        } else {
            out.push(bytes[i]);
            i += 1;
        }
    }
    String::from_utf8(out).ok()
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::model::AnyValue;

    fn with_env(vars: &[(&str, &str)]) -> Config {
        let mut c = Config::default();
        c.apply_env(&|name| vars.iter().find(|(n, _)| *n == name).map(|(_, v)| v.to_string()));
        c
    }

    #[test]
    fn endpoint_precedence_and_path() {
        assert_eq!(with_env(&[]).endpoint, "http://localhost:4318/v1/traces");
        assert_eq!(with_env(&[("OTEL_EXPORTER_OTLP_ENDPOINT", "http://c:4318/")]).endpoint, "http://c:4318/v1/traces");
        let both = with_env(&[
            ("OTEL_EXPORTER_OTLP_ENDPOINT", "http://base:1"),
            ("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "http://exact:2/custom"),
        ]);
        assert_eq!(both.endpoint, "http://exact:2/custom", "the traces endpoint is taken as it stands");
        assert_eq!(with_env(&[("OTEL_EXPORTER_OTLP_ENDPOINT", "")]).endpoint, "http://localhost:4318/v1/traces");
    }

    #[test]
    fn protocol_headers_timeouts_and_batching() {
        let c = with_env(&[
            ("OTEL_EXPORTER_OTLP_PROTOCOL", "http/json"),
            ("OTEL_EXPORTER_OTLP_HEADERS", "api-key=s%20ecret, x-tenant = a=b ,broken,%zz=1"),
            ("OTEL_EXPORTER_OTLP_TRACES_HEADERS", "API-KEY=override"),
            ("OTEL_EXPORTER_OTLP_TIMEOUT", "250"),
            ("OTEL_BSP_MAX_QUEUE_SIZE", "0"),
            ("OTEL_BSP_MAX_EXPORT_BATCH_SIZE", "7"),
            ("OTEL_BSP_SCHEDULE_DELAY", "soon"),
        ]);
        assert_eq!(c.protocol, Protocol::HttpJson);
        assert_eq!(c.headers, [("x-tenant".to_owned(), "a=b".to_owned()), ("API-KEY".to_owned(), "override".to_owned())]);
        assert_eq!(c.timeout, Duration::from_millis(250));
        assert_eq!((c.queue_size, c.batch_size, c.interval), (2048, 7, Duration::from_secs(5)));
        assert_eq!(c.warnings.len(), 4, "{:?}", c.warnings); // `broken`, `%zz`, queue size 0, `soon`
        let grpc = with_env(&[("OTEL_EXPORTER_OTLP_PROTOCOL", "grpc")]);
        assert_eq!(grpc.protocol, Protocol::HttpProtobuf);
        assert!(grpc.warnings[0].contains("`grpc` is not supported"));
    }

    #[test]
    fn header_values_are_never_shown() {
        let c = with_env(&[
            ("OTEL_EXPORTER_OTLP_HEADERS", "authorization=Bearer%20tok1,tok2-without-key,api-key=tok3%zz"),
            ("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "http://user:tok4@collector:4318/v1/traces"),
        ]);
        assert_eq!(c.headers, [("authorization".to_owned(), "Bearer tok1".to_owned())]);
        let shown = format!("{c:?} {:?} {:?}", c.warnings, crate::Builder { config: c.clone() });
        for secret in ["tok1", "tok2", "tok3", "tok4"] {
            assert!(!shown.contains(secret), "{secret} in {shown}");
        }
        assert!(shown.contains("authorization") && shown.contains("<redacted>"), "{shown}");
        assert!(c.warnings.iter().any(|w| w.contains("entry 2 is not key=value")), "{:?}", c.warnings);
        assert!(c.warnings.iter().any(|w| w.contains("the entry for `api-key`")), "{:?}", c.warnings);
        let https = Endpoint::parse("https://user:tok5@collector").unwrap_err();
        assert!(!https.contains("tok5") && https.contains("<credentials>@collector"), "{https}");
    }

    #[test]
    fn headers_that_would_break_the_request_are_refused() {
        // From the environment: skipped and reported, by name or not at all.
        let c = with_env(&[("OTEL_EXPORTER_OTLP_HEADERS", "x-a=sec1%0D%0Ax-injected: 1,bad%20name=sec2,x-b=tab%09ok,x-c=sec3%00")]);
        assert_eq!(c.headers, [("x-b".to_owned(), "tab\tok".to_owned())]);
        assert_eq!(c.warnings.len(), 3, "{:?}", c.warnings);
        let shown = format!("{:?}", c.warnings);
        assert!(shown.contains("`x-a`") && shown.contains("not an HTTP token"), "{shown}");
        assert!(!shown.contains("sec") && !shown.contains("bad name"), "{shown}");
        // From the builder: the build fails.
        for (name, value) in [("x-a", "sec1\r\nx-injected: 1"), ("x-a", "sec1\n"), ("x a", "sec1"), ("", "sec1"), ("Content-Length", "0"), ("transfer-encoding", "chunked")] {
            let err = crate::Builder::new().header(name, value).build_exporter().err().unwrap().to_string();
            assert!(!err.contains("sec1"), "{err}");
        }
    }

    #[test]
    fn resource_from_service_name_and_attributes() {
        let c = with_env(&[
            ("OTEL_RESOURCE_ATTRIBUTES", "service.name=from-attrs,deployment.environment=prod,team=a%2Cb,telemetry.sdk.language=rust-nightly"),
            ("OTEL_SERVICE_NAME", "checkout"),
        ]);
        let r = c.resource();
        assert_eq!(r.attributes[0], KeyValue::str("service.name", "checkout"));
        assert_eq!(r.attributes[1], KeyValue::str("deployment.environment", "prod"));
        assert_eq!(r.attributes[2].value, AnyValue::Str("a,b".into()));
        for key in ["service.name", "telemetry.sdk.language", "telemetry.sdk.name"] {
            assert_eq!(r.attributes.iter().filter(|kv| kv.key == key).count(), 1, "{key}: {:?}", r.attributes);
        }
        assert!(r.attributes.contains(&KeyValue::str("telemetry.sdk.language", "rust-nightly")));
        let only_attrs = with_env(&[("OTEL_RESOURCE_ATTRIBUTES", "service.name=from-attrs")]);
        assert_eq!(only_attrs.service_name, "from-attrs");
        assert!(!with_env(&[]).service_name.is_empty(), "defaults to the executable's name");
    }
}

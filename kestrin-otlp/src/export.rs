//! The batch exporter: a bounded queue that the instrumented threads push
//! closed spans into, and one background thread that sends them in batches,
//! retrying what a collector may accept later.

use std::collections::VecDeque;
use std::sync::atomic::{AtomicBool, AtomicU64, Ordering};
use std::sync::mpsc;
use std::sync::{Arc, Condvar, Mutex, MutexGuard};
use std::thread;
use std::time::{Duration, Instant, SystemTime, UNIX_EPOCH};

use crate::config::{Config, Protocol};
use crate::http::{Client, Endpoint, Interrupt, Response};
use crate::model::{Resource, SpanData};
use crate::{json, proto};

/// `d` from now; a wait too long for the clock (`Duration::MAX` as "for
/// ever") ends in a century.
fn later(d: Duration) -> Instant {
    let now = Instant::now();
    now.checked_add(d).unwrap_or_else(|| now + Duration::from_secs(100 * 365 * 86_400))
}

/// The shortest wait between timed sends (`OTEL_BSP_SCHEDULE_DELAY=0`).
const MIN_INTERVAL: Duration = Duration::from_millis(1);

/// The exporter's counts so far.
#[derive(Clone, Copy, Debug, Default, PartialEq, Eq)]
pub struct Stats {
    /// Spans the collector accepted.
    pub exported: u64,
    /// Spans dropped because the queue was full (or the exporter shut down).
    pub dropped: u64,
    /// Spans given up on: refused by the collector, or still failing when
    /// the retries or the shutdown deadline ran out.
    pub failed: u64,
    /// Spans waiting in the queue or being sent now.
    pub pending: u64,
}

struct State {
    queue: VecDeque<Box<SpanData>>,
    /// Exported spans, handed back to the instrumented threads: a span's
    /// memory (and its lists' capacity) is reused rather than allocated on
    /// one thread and freed on another.
    recycled: Vec<Box<SpanData>>,
    in_flight: usize,
    /// Spans ever queued, and those whose sending has ended (sent, refused
    /// or given up on): a flush waits for the second to reach what the
    /// first was at its call, whatever was queued after it.
    queued_total: u64,
    ended_total: u64,
    flush_wanted: bool,
    shutdown_by: Option<Instant>,
    worker_done: bool,
}

struct Shared {
    state: Mutex<State>,
    wake: Condvar,
    idle: Condvar,
    capacity: usize,
    batch_size: usize,
    exported: AtomicU64,
    dropped: AtomicU64,
    failed: AtomicU64,
    warned: AtomicBool,
}

impl Shared {
    fn lock(&self) -> MutexGuard<'_, State> {
        // A panic elsewhere while holding the lock leaves the queue usable.
        self.state.lock().unwrap_or_else(|e| e.into_inner())
    }
}

/// The sending half of the layer; cloned handles share one queue and worker.
#[derive(Clone)]
pub struct Exporter {
    inner: Arc<Handle>,
}

struct Handle {
    shared: Arc<Shared>,
    done: Mutex<Option<mpsc::Receiver<()>>>,
    shutdown_deadline: Duration,
    /// Breaks off the worker's request when the shutdown deadline passes.
    interrupt: Interrupt,
}

impl Drop for Handle {
    fn drop(&mut self) {
        shutdown(self, self.shutdown_deadline);
    }
}

impl Exporter {
    /// Starts the worker thread for `config`.
    pub(crate) fn start(config: &Config, endpoint: Endpoint, resource: Resource) -> std::io::Result<Exporter> {
        let shared = Arc::new(Shared {
            state: Mutex::new(State {
                queue: VecDeque::with_capacity(config.queue_size.min(4096)),
                recycled: Vec::new(),
                in_flight: 0,
                queued_total: 0,
                ended_total: 0,
                flush_wanted: false,
                shutdown_by: None,
                worker_done: false,
            }),
            wake: Condvar::new(),
            idle: Condvar::new(),
            capacity: config.queue_size.max(1),
            // A batch larger than the queue would never fill, and the queue
            // would only be emptied at the interval.
            batch_size: config.batch_size.clamp(1, config.queue_size.max(1)),
            exported: AtomicU64::new(0),
            dropped: AtomicU64::new(0),
            failed: AtomicU64::new(0),
            warned: AtomicBool::new(false),
        });
        let (tx, rx) = mpsc::channel();
        let client = Client::new(endpoint);
        let interrupt = client.interrupter();
        let worker = Worker {
            shared: shared.clone(),
            client,
            resource,
            protocol: config.protocol,
            headers: config.headers.clone(),
            timeout: config.timeout,
            // A zero interval would make the idle worker spin on a zero wait.
            interval: config.interval.max(MIN_INTERVAL),
            max_retries: config.max_retries,
            initial_backoff: config.initial_backoff,
            max_backoff: config.max_backoff,
        };
        let stopped = Stopped(shared.clone());
        thread::Builder::new().name("kestrin-otlp".into()).spawn(move || {
            let _stopped = stopped;
            worker.run();
            let _ = tx.send(());
        })?;
        Ok(Exporter {
            inner: Arc::new(Handle {
                shared,
                done: Mutex::new(Some(rx)),
                shutdown_deadline: config.shutdown_deadline,
                interrupt,
            }),
        })
    }

    /// Queues a closed span. Never waits for the worker: when the queue is
    /// full, or the exporter has shut down, the span is dropped and counted.
    pub fn export(&self, span: SpanData) {
        self.export_and_recycle(Box::new(span));
    }

    /// Queues a span, and takes back an exported one (to be emptied and
    /// reused for the next span) if the worker returned any.
    pub(crate) fn export_and_recycle(&self, span: Box<SpanData>) -> Option<Box<SpanData>> {
        let shared = &self.inner.shared;
        let mut state = shared.lock();
        if state.shutdown_by.is_some() || state.queue.len() >= shared.capacity {
            drop(state);
            shared.dropped.fetch_add(1, Ordering::Relaxed);
            return None;
        }
        state.queue.push_back(span);
        state.queued_total += 1;
        let full_batch = state.queue.len() == shared.batch_size;
        let recycled = state.recycled.pop();
        drop(state);
        if full_batch {
            shared.wake.notify_one();
        }
        recycled
    }

    /// The counts so far.
    pub fn stats(&self) -> Stats {
        let shared = &self.inner.shared;
        let pending = {
            let state = shared.lock();
            (state.queue.len() + state.in_flight) as u64
        };
        Stats {
            exported: shared.exported.load(Ordering::Relaxed),
            dropped: shared.dropped.load(Ordering::Relaxed),
            failed: shared.failed.load(Ordering::Relaxed),
            pending,
        }
    }

    /// Sends what is queued now and waits until it is sent (or given up on),
    /// at most `timeout`. True when all of it was; spans queued after the
    /// call are not waited for.
    pub fn flush(&self, timeout: Duration) -> bool {
        let shared = &self.inner.shared;
        let until = later(timeout);
        let mut state = shared.lock();
        let target = state.queued_total;
        state.flush_wanted = true;
        shared.wake.notify_one();
        loop {
            if state.ended_total >= target || state.worker_done {
                return state.ended_total >= target;
            }
            let left = until.saturating_duration_since(Instant::now());
            if left.is_zero() {
                return false;
            }
            state = shared.idle.wait_timeout(state, left).unwrap_or_else(|e| e.into_inner()).0;
        }
    }

    /// Stops accepting spans, sends what is queued within `deadline`, and
    /// stops the worker; a request still in flight at the deadline is
    /// broken off. What could not be sent by then counts as failed.
    /// Later calls return at once. True when the worker finished in time.
    pub fn shutdown(&self, deadline: Duration) -> bool {
        shutdown(&self.inner, deadline)
    }

    /// A guard that shuts the exporter down when dropped, within the
    /// configured deadline (`OTEL_BSP_EXPORT_TIMEOUT`, 5 s by default).
    pub fn guard(&self) -> ExportGuard {
        ExportGuard { exporter: self.clone() }
    }
}

fn shutdown(handle: &Handle, deadline: Duration) -> bool {
    let Some(rx) = handle.done.lock().unwrap_or_else(|e| e.into_inner()).take() else {
        return true;
    };
    let until = later(deadline);
    handle.shared.lock().shutdown_by = Some(until);
    handle.shared.wake.notify_all();
    if rx.recv_timeout(deadline).is_ok() {
        return true;
    }
    // A request that began before the shutdown runs to its own timeout,
    // which may be later: it is broken off (again until the worker stops,
    // in case it was between two connections), and the worker then needs
    // a moment to count what it gave up on.
    let end = Instant::now() + Duration::from_millis(200);
    loop {
        handle.interrupt.interrupt();
        match rx.recv_timeout(Duration::from_millis(20)) {
            Ok(()) => return true,
            Err(mpsc::RecvTimeoutError::Timeout) if Instant::now() < end => {}
            Err(_) => return false,
        }
    }
}

// Dropped when the worker thread ends. Should it end by a panic, the
// exporter is marked shut down and what it held counts as failed, so that
// `flush` and `shutdown` return at once and later spans count as dropped.
struct Stopped(Arc<Shared>);

impl Drop for Stopped {
    fn drop(&mut self) {
        let mut state = self.0.lock();
        if !state.worker_done {
            let left = (state.queue.len() + state.in_flight) as u64;
            state.queue.clear();
            state.in_flight = 0;
            state.ended_total += left;
            state.worker_done = true;
            state.shutdown_by.get_or_insert_with(Instant::now);
            drop(state);
            self.0.failed.fetch_add(left, Ordering::Relaxed);
        } else {
            drop(state);
        }
        self.0.idle.notify_all();
    }
}

/// Shuts the exporter down when dropped; keep it alive in `main`.
#[must_use = "the exporter shuts down when the guard is dropped"]
pub struct ExportGuard {
    exporter: Exporter,
}

impl ExportGuard {
    /// The counts so far.
    pub fn stats(&self) -> Stats {
        self.exporter.stats()
    }
}

impl Drop for ExportGuard {
    fn drop(&mut self) {
        self.exporter.shutdown(self.exporter.inner.shutdown_deadline);
    }
}

struct Worker {
    shared: Arc<Shared>,
    client: Client,
    resource: Resource,
    protocol: Protocol,
    headers: Vec<(String, String)>,
    timeout: Duration,
    interval: Duration,
    max_retries: u32,
    initial_backoff: Duration,
    max_backoff: Duration,
}

enum Outcome {
    Sent { rejected: u64 },
    Refused(String),
    Retry { after: Option<Duration>, why: String },
}

impl Worker {
    fn run(mut self) {
        let mut next_tick = later(self.interval);
        // The queue is swapped with this emptied one under the lock, so that
        // taking a batch costs the instrumented threads no copying and no
        // allocation; its capacity goes back and forth.
        let mut spare: VecDeque<Box<SpanData>> = VecDeque::new();
        loop {
            let shutdown_by = {
                let mut state = self.shared.lock();
                loop {
                    let due = state.queue.len() >= self.shared.batch_size
                        || state.flush_wanted
                        || state.shutdown_by.is_some()
                        || (Instant::now() >= next_tick && !state.queue.is_empty());
                    if due {
                        break;
                    }
                    let now = Instant::now();
                    if now >= next_tick {
                        next_tick = later(self.interval);
                    }
                    let wait = next_tick.saturating_duration_since(now);
                    state = self.shared.wake.wait_timeout(state, wait).unwrap_or_else(|e| e.into_inner()).0;
                }
                if let Some(by) = state.shutdown_by {
                    if state.queue.is_empty() || Instant::now() >= by {
                        let left = state.queue.len() as u64;
                        state.queue.clear();
                        state.ended_total += left;
                        state.worker_done = true;
                        drop(state);
                        self.shared.failed.fetch_add(left, Ordering::Relaxed);
                        self.shared.idle.notify_all();
                        return;
                    }
                }
                std::mem::swap(&mut state.queue, &mut spare);
                state.in_flight = spare.len();
                state.flush_wanted = false;
                state.shutdown_by
            };
            next_tick = later(self.interval);
            let batch_size = self.shared.batch_size;
            let mut shutdown_by = shutdown_by;
            for batch in spare.make_contiguous().chunks(batch_size) {
                self.send(batch, shutdown_by);
                let mut state = self.shared.lock();
                state.in_flight -= batch.len();
                state.ended_total += batch.len() as u64;
                shutdown_by = state.shutdown_by;
            }
            // Keep at most a queue's worth of spans for reuse.
            let room = self.shared.capacity.saturating_sub(self.shared.lock().recycled.len());
            // They go back as they are: the instrumented thread that takes
            // one empties it, and so frees what was most likely allocated
            // there (cheaper than a free from this thread).
            let mut emptied: Vec<Box<SpanData>> = spare.drain(..).take(room).collect();
            spare.clear();
            if !emptied.is_empty() {
                self.shared.lock().recycled.append(&mut emptied);
            }
            self.shared.idle.notify_all();
        }
    }

    fn send(&mut self, batch: &[Box<SpanData>], mut shutdown_by: Option<Instant>) {
        let n = batch.len() as u64;
        let body = match self.protocol {
            Protocol::HttpProtobuf => proto::encode_request(&self.resource, batch),
            Protocol::HttpJson => json::encode_request(&self.resource, batch),
        };
        let mut backoff = self.initial_backoff;
        let mut attempt = 0;
        loop {
            let mut deadline = later(self.timeout);
            if let Some(by) = shutdown_by {
                deadline = deadline.min(by);
            }
            let outcome = match self.client.post(self.protocol.content_type(), &self.headers, &body, deadline) {
                Ok(response) => self.judge(&response),
                Err(e) => Outcome::Retry { after: None, why: format!("{}: {e}", self.client.endpoint()) },
            };
            match outcome {
                Outcome::Sent { rejected } => {
                    let rejected = rejected.min(n);
                    self.shared.exported.fetch_add(n - rejected, Ordering::Relaxed);
                    self.shared.failed.fetch_add(rejected, Ordering::Relaxed);
                    self.shared.warned.store(false, Ordering::Relaxed);
                    return;
                }
                Outcome::Refused(why) => {
                    self.give_up(n, &why);
                    return;
                }
                Outcome::Retry { after, why } => {
                    attempt += 1;
                    if attempt > self.max_retries {
                        self.give_up(n, &format!("{why} (after {attempt} attempts)"));
                        return;
                    }
                    let wait = after.unwrap_or(backoff).min(Duration::from_secs(300));
                    backoff = backoff.saturating_mul(2).min(self.max_backoff);
                    match self.sleep(wait, &mut shutdown_by) {
                        true => continue,
                        false => {
                            self.give_up(n, &format!("{why} (shutdown deadline reached)"));
                            return;
                        }
                    }
                }
            }
        }
    }

    fn judge(&self, response: &Response) -> Outcome {
        match response.status {
            200..=299 => Outcome::Sent {
                rejected: match self.protocol {
                    Protocol::HttpProtobuf => proto::rejected_spans(&response.body),
                    Protocol::HttpJson => json_rejected_spans(&response.body),
                },
            },
            429 | 502 | 503 | 504 => Outcome::Retry {
                after: response.header("retry-after").and_then(parse_retry_after),
                why: format!("{} answered {}", self.client.endpoint(), response.status),
            },
            status => Outcome::Refused(format!(
                "{} answered {status}: {}",
                self.client.endpoint(),
                quoted_answer(&response.body, &self.headers)
            )),
        }
    }

    // Waits before a retry; false when the shutdown deadline comes first.
    fn sleep(&self, wait: Duration, shutdown_by: &mut Option<Instant>) -> bool {
        let until = Instant::now() + wait;
        let mut state = self.shared.lock();
        loop {
            *shutdown_by = state.shutdown_by;
            if shutdown_by.is_some_and(|by| by < until) {
                return false;
            }
            let left = until.saturating_duration_since(Instant::now());
            if left.is_zero() {
                return true;
            }
            state = self.shared.wake.wait_timeout(state, left).unwrap_or_else(|e| e.into_inner()).0;
        }
    }

    fn give_up(&self, n: u64, why: &str) {
        self.shared.failed.fetch_add(n, Ordering::Relaxed);
        // One line per run of failures, not one per batch.
        if !self.shared.warned.swap(true, Ordering::Relaxed) {
            crate::report::report(&format!("{n} spans not exported: {why}"));
        }
    }
}

// The start of a refusal's body, for the report, with the values of our
// own headers (credentials, most likely) taken out: a server or proxy may
// echo the request it refused.
fn quoted_answer(body: &[u8], headers: &[(String, String)]) -> String {
    let mut text = String::from_utf8_lossy(body).into_owned();
    for (_, value) in headers {
        // `Bearer <token>` may come back as the token alone.
        let token = value.rsplit(' ').next().unwrap_or("");
        for secret in [value.as_str(), token] {
            if secret.len() >= 4 {
                text = text.replace(secret, "<redacted>");
            }
        }
    }
    let end = text.char_indices().nth(200).map_or(text.len(), |(at, _)| at);
    text[..end].trim().to_owned()
}

// `{"partialSuccess":{"rejectedSpans":"3"}}`, the number quoted or not.
fn json_rejected_spans(body: &[u8]) -> u64 {
    let text = String::from_utf8_lossy(body);
    let Some(at) = text.find("\"rejectedSpans\"") else { return 0 };
    let rest = text[at + "\"rejectedSpans\"".len()..].trim_start();
    let Some(rest) = rest.strip_prefix(':') else { return 0 };
    let digits: String = rest.trim_start().trim_start_matches('"').chars().take_while(char::is_ascii_digit).collect();
    digits.parse().unwrap_or(0)
}

/// `Retry-After`: a number of seconds or an HTTP date.
pub(crate) fn parse_retry_after(value: &str) -> Option<Duration> {
    let value = value.trim();
    if !value.is_empty() && value.bytes().all(|b| b.is_ascii_digit()) {
        // More seconds than a u64 holds is a long wait all the same (the
        // caller caps it).
        return Some(Duration::from_secs(value.parse::<u64>().unwrap_or(u64::MAX)));
    }
    let at = parse_http_date(value)?;
    let now = SystemTime::now().duration_since(UNIX_EPOCH).ok()?.as_secs();
    Some(Duration::from_secs(at.saturating_sub(now)))
}

// An HTTP date as seconds since the epoch, in the three forms that HTTP
// recipients read: `Sun, 06 Nov 1994 08:49:37 GMT` (IMF-fixdate),
// `Sunday, 06-Nov-94 08:49:37 GMT` (the obsolete RFC 850 form) and
// `Sun Nov  6 08:49:37 1994` (C's asctime).
fn parse_http_date(s: &str) -> Option<u64> {
    let (day, month_name, year, time) = match s.split_once(", ") {
        Some((_, rest)) => {
            let mut parts = rest.split(' ');
            let date = parts.next()?;
            let (day, month, year) = match date.split('-').collect::<Vec<_>>()[..] {
                [day, month, year] => {
                    // A two-digit year: 1970 to 2069.
                    let yy: i64 = year.parse().ok().filter(|_| year.len() == 2)?;
                    (day, month, if yy < 70 { 2000 + yy } else { 1900 + yy })
                }
                _ => (date, parts.next()?, parts.next()?.parse().ok()?),
            };
            let time = parts.next()?;
            if parts.next()? != "GMT" || parts.next().is_some() {
                return None;
            }
            (day, month, year, time)
        }
        None => {
            let mut parts = s.split_ascii_whitespace().skip(1);
            let month = parts.next()?;
            let (day, time, year) = (parts.next()?, parts.next()?, parts.next()?.parse().ok()?);
            if parts.next().is_some() {
                return None;
            }
            (day, month, year, time)
        }
    };
    let day: u64 = day.parse().ok()?;
    // Four-digit years only: the arithmetic below stays far from overflow.
    if !(1..=9999).contains(&year) {
        return None;
    }
    let month = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
        .iter()
        .position(|m| *m == month_name)? as u64
        + 1;
    let mut hms = time.split(':').map(|x| x.parse::<u64>().ok());
    let (h, m, sec) = (hms.next()??, hms.next()??, hms.next()??);
    if hms.next().is_some() || !(1..=31).contains(&day) || h > 23 || m > 59 || sec > 60 {
        return None;
    }
    // Days from the civil date (proleptic Gregorian), after H. Hinnant.
    let y = if month <= 2 { year - 1 } else { year };
    let era = y.div_euclid(400);
    let yoe = y - era * 400;
    let mp = (month as i64 + 9) % 12;
    let doy = (153 * mp + 2) / 5 + day as i64 - 1;
    let doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    let days = era * 146_097 + doe - 719_468;
    u64::try_from(days).ok().map(|d| d * 86_400 + h * 3600 + m * 60 + sec)
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn retry_after_forms() {
        assert_eq!(parse_retry_after(" 3 "), Some(Duration::from_secs(3)));
        assert_eq!(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), Some(784_111_777));
        assert_eq!(parse_http_date("Thu, 01 Jan 1970 00:00:00 GMT"), Some(0));
        // The obsolete forms name the same instant.
        assert_eq!(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), Some(784_111_777));
        assert_eq!(parse_http_date("Sun Nov  6 08:49:37 1994"), Some(784_111_777));
        assert_eq!(parse_http_date("Thursday, 01-Jan-26 00:00:00 GMT"), Some(1_767_225_600));
        assert_eq!(parse_retry_after("99999999999999999999"), Some(Duration::from_secs(u64::MAX)), "a long wait, capped by the caller");
        assert_eq!(parse_retry_after("Sun, 06 Nov 1994 08:49:37 GMT"), Some(Duration::ZERO), "a past date: retry now");
        for bad in ["soon", "-1", "1.5", "Sun, 32 Nov 1994 08:49:37 GMT", "Sun, 06 Foo 1994 08:49:37 GMT", "Sunday, 06-Nov-1994 08:49:37 GMT", "Sun Nov  6 08:49:37", "", "Sun, 06 Nov 99999999999999999 08:49:37 GMT", "Sun Nov  6 08:49:37 -99999999999999999"] {
            assert_eq!(parse_retry_after(bad), None, "{bad}");
        }
        assert_eq!(json_rejected_spans(br#"{"partialSuccess":{"rejectedSpans":"4","errorMessage":"x"}}"#), 4);
        assert_eq!(json_rejected_spans(br#"{"partialSuccess":{"rejectedSpans": 2}}"#), 2);
        assert_eq!(json_rejected_spans(b"{}"), 0);
    }

    #[test]
    fn a_refusal_is_quoted_without_our_header_values() {
        let headers = [("authorization".to_owned(), "Bearer s3cr3t-token".to_owned()), ("x-k".to_owned(), "k3y".to_owned())];
        let echo = format!("{}denied: authorization: Bearer s3cr3t-token (token s3cr3t-token){}", "x".repeat(150), "y".repeat(100));
        let quoted = quoted_answer(echo.as_bytes(), &headers);
        assert!(!quoted.contains("s3cr3t"), "{quoted}");
        assert_eq!(quoted.chars().count(), 200, "the first 200 characters");
        assert_eq!(quoted_answer(" short k3y ".as_bytes(), &headers), "short k3y", "values under 4 bytes are too common to take out");
    }
}

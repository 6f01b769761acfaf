//! Helpers shared by the runtime's tests.
#![allow(dead_code)]

use std::io::{self, Write};
use std::sync::{Arc, Mutex};

use kestrin::testing::Record;

/// A writer whose bytes the test reads back.
#[derive(Clone, Default)]
pub struct Buffer(Arc<Mutex<Vec<u8>>>);

impl Buffer {
    pub fn lines(&self) -> Vec<String> {
        let text = String::from_utf8(self.0.lock().unwrap().clone()).unwrap();
        text.lines().map(str::to_owned).collect()
    }
}

impl Write for Buffer {
    fn write(&mut self, bytes: &[u8]) -> io::Result<usize> {
        self.0.lock().unwrap().extend_from_slice(bytes);
        Ok(bytes.len())
    }
    fn flush(&mut self) -> io::Result<()> {
        Ok(())
    }
}

/// Builds expected fields from string pairs.
pub fn fields(pairs: &[(&str, Option<&str>)]) -> Vec<(String, Option<String>)> {
    pairs
        .iter()
        .map(|(name, value)| (name.to_string(), value.map(str::to_string)))
        .collect()
}

/// The fields of the only span or event among `records`.
pub fn only_fields(records: &[Record]) -> Vec<(String, Option<String>)> {
    let found: Vec<_> = records
        .iter()
        .filter_map(|record| match record {
            Record::NewSpan { fields, .. } | Record::Event { fields, .. } => Some(fields.clone()),
            _ => None,
        })
        .collect();
    assert_eq!(found.len(), 1, "expected one span or event in {records:#?}");
    found.into_iter().next().unwrap()
}

/// The id of the `index`-th span created among `records`.
pub fn span_id(records: &[Record], index: usize) -> u64 {
    records
        .iter()
        .filter_map(|record| match record {
            Record::NewSpan { id, .. } => Some(*id),
            _ => None,
        })
        .nth(index)
        .expect("no such span")
}

/// Runs `case` on a thread of its own; fails when it has not finished
/// within a minute (a deadlock or an endless loop), and passes on its
/// panic.
pub fn watched<T: Send + 'static>(name: &str, case: impl FnOnce() -> T + Send + 'static) -> T {
    use std::sync::mpsc;
    use std::time::Duration;
    let limit = Duration::from_secs(60);
    let (done, finished) = mpsc::channel();
    let runner = std::thread::Builder::new()
        .name(name.to_owned())
        .spawn(move || {
            let _ = done.send(case());
        })
        .expect("spawn the case thread");
    match finished.recv_timeout(limit) {
        Ok(value) => value,
        Err(mpsc::RecvTimeoutError::Disconnected) => match runner.join() {
            Err(payload) => std::panic::resume_unwind(payload),
            Ok(()) => unreachable!("the case ended without a result"),
        },
        Err(mpsc::RecvTimeoutError::Timeout) => {
            panic!("`{name}` did not finish within {limit:?}: deadlock or endless loop")
        }
    }
}

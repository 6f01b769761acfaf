//! The text subscriber: line format, filtering, colour.

use std::io::{self, Write};
use std::sync::{Arc, Mutex};

use kestrin::dispatch::with_default;
use kestrin::fmt::{max_level_from, FmtSubscriber};
use kestrin::{event, span, Level};

/// A writer whose bytes the test reads back.
#[derive(Clone, Default)]
struct Buffer(Arc<Mutex<Vec<u8>>>);

impl Write for Buffer {
    fn write(&mut self, bytes: &[u8]) -> io::Result<usize> {
        self.0.lock().unwrap().extend_from_slice(bytes);
        Ok(bytes.len())
    }
    fn flush(&mut self) -> io::Result<()> {
        Ok(())
    }
}

fn printed(max_level: Level, ansi: bool, f: impl FnOnce()) -> Vec<String> {
    let buffer = Buffer::default();
    let subscriber = FmtSubscriber::new(max_level, buffer.clone()).with_ansi(ansi);
    with_default(subscriber, f);
    let text = String::from_utf8(buffer.0.lock().unwrap().clone()).unwrap();
    text.lines().map(str::to_owned).collect()
}

#[test]
fn lines_for_spans_and_events_carry_the_span_chain() {
    let lines = printed(Level::INFO, false, || {
        let outer = span!(target: "my_crate", Level::INFO, "outer", a = 1u8);
        let _outer = outer.enter();
        let inner =
            span!(target: "my_crate", Level::INFO, "inner", b = "x", later = kestrin::field::Empty);
        inner.in_scope(|| {
            event!(target: "my_crate", Level::INFO, return = 5u8);
            event!(target: "my_crate", Level::WARN, message = "plain text", d = ?vec![1], e = %"shown");
        });
        inner.record("later", true);
        drop(inner);
        event!(parent: None, Level::ERROR, root = true);
        span!(Level::DEBUG, "filtered", never = 1u8);
        event!(Level::DEBUG, never = 1u8);
    });
    let module = module_path!();
    assert_eq!(
        lines,
        vec![
            "INFO outer{a=1}: my_crate: new".to_owned(),
            "INFO outer{a=1}:inner{b=\"x\"}: my_crate: new".to_owned(),
            "INFO outer{a=1}:inner{b=\"x\"}: my_crate: return=5".to_owned(),
            "WARN outer{a=1}:inner{b=\"x\"}: my_crate: plain text d=[1] e=shown".to_owned(),
            "INFO outer{a=1}:inner{b=\"x\" later=true}: my_crate: close".to_owned(),
            format!("ERROR {module}: root=true"),
            "INFO outer{a=1}: my_crate: close".to_owned(),
        ]
    );
}

#[test]
fn colour_only_when_asked() {
    let coloured = printed(
        Level::INFO,
        true,
        || event!(target: "t", Level::ERROR, n = 1u8),
    );
    assert_eq!(coloured, ["\x1b[31mERROR\x1b[0m \x1b[2mt\x1b[0m: n=1"]);
    let plain = printed(
        Level::INFO,
        false,
        || event!(target: "t", Level::ERROR, n = 1u8),
    );
    assert_eq!(plain, ["ERROR t: n=1"]);
}

#[test]
fn filter_variable_values() {
    let table = [
        (None, Level::INFO),
        (Some("trace"), Level::TRACE),
        (Some("DEBUG"), Level::DEBUG),
        (Some("warn"), Level::WARN),
        (Some(" error "), Level::ERROR),
        (Some("loud"), Level::INFO),
        (Some(""), Level::INFO),
    ];
    for (value, expected) in table {
        assert_eq!(max_level_from(value), expected, "KESTRIN_LOG={value:?}");
    }
    assert_eq!(kestrin::fmt::FILTER_VARIABLE, "KESTRIN_LOG");
}

//! Testing instrumented code with `kestrin::testing::capture`: the tests
//! below run with `cargo test -p kestrin --example testing_with_capture`
//! (and with `cargo test`). `capture` installs a recording subscriber for
//! the closure on the current thread and returns what it recorded.

use kestrin::instrument;

#[instrument(ret, err)]
fn parse_port(text: &str) -> Result<u16, std::num::ParseIntError> {
    text.trim().parse()
}

fn main() {
    let (port, records) = kestrin::testing::capture(|| parse_port("8080"));
    println!("{port:?}");
    for record in records {
        println!("{record:?}");
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use kestrin::testing::{capture, Record};
    use kestrin::Level;

    #[test]
    fn the_span_records_the_argument_and_the_event_the_result() {
        let (port, records) = capture(|| parse_port("8080"));
        assert_eq!(port, Ok(8080));
        let Record::NewSpan {
            id, name, fields, ..
        } = &records[0]
        else {
            panic!("{records:?}")
        };
        assert_eq!(name, "parse_port");
        assert_eq!(fields, &[("text".to_owned(), Some("8080".to_owned()))]);
        assert!(records.contains(&Record::Event {
            level: Level::INFO,
            target: module_path!().replace("::tests", ""),
            span: Some(*id),
            fields: vec![("return".to_owned(), Some("8080".to_owned()))],
        }));
    }

    #[test]
    fn an_error_is_an_error_event() {
        let (_, records) = capture(|| parse_port("http"));
        let errors: Vec<_> = records
            .iter()
            .filter(|r| {
                matches!(
                    r,
                    Record::Event {
                        level: Level::ERROR,
                        ..
                    }
                )
            })
            .collect();
        assert_eq!(errors.len(), 1, "{records:?}");
    }

    #[test]
    fn threads_join_the_capture_when_started_with_kestrin_thread() {
        let (_, records) = capture(|| {
            kestrin::thread::spawn(|| parse_port("1"))
                .join()
                .unwrap()
                .unwrap();
            // Not carried: recorded by no one.
            std::thread::spawn(|| parse_port("2"))
                .join()
                .unwrap()
                .unwrap();
        });
        let spans = records
            .iter()
            .filter(|r| matches!(r, Record::NewSpan { .. }))
            .count();
        assert_eq!(spans, 1);
    }
}

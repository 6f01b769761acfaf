//! What an instrumented function's span says of where it is written: the
//! module it is in, the file and the line of the attribute, the names of
//! its fields; in every form the expansion writes.
#![deny(warnings)]

use kestrin::instrument;
use kestrin::testing::{capture_detailed, Captured, Record};

// Each function returns the line of its attribute: attribute, signature
// and body on one line.
#[rustfmt::skip]
mod shapes {
    use kestrin::instrument;

    #[instrument] pub fn tuple(a: u8) -> u32 { let _ = a; line!() }
    #[instrument(target = "elsewhere", fields(k = h()))] pub fn closure() -> u32 { line!() }
    #[instrument(fields(k = g()?))] pub fn early() -> Result<u32, ()> { Ok(line!()) }
    #[instrument(name = NAME)] pub fn named() -> u32 { line!() }
    #[instrument] pub fn generic<T: std::fmt::Debug>(t: T) -> u32 { let _ = t; line!() }
    #[instrument] pub async fn future() -> u32 { line!() }
    #[track_caller] #[instrument] pub fn tracked() -> u32 { line!() }

    const NAME: &str = "named";

    fn g() -> Result<u8, ()> {
        Ok(h())
    }

    fn h() -> u8 {
        1
    }
}

fn span_of(records: &[Captured]) -> (&Captured, &str, Vec<&str>) {
    let spans: Vec<_> = records
        .iter()
        .filter(|c| matches!(c.record, Record::NewSpan { .. }))
        .collect();
    assert_eq!(spans.len(), 1, "{records:#?}");
    let Record::NewSpan { name, fields, .. } = &spans[0].record else { unreachable!() };
    (spans[0], name, fields.iter().map(|(n, _)| n.as_str()).collect())
}

#[test]
fn each_form_names_its_module_file_and_line() {
    let module = format!("{}::shapes", module_path!());
    let cases: [(&str, fn() -> u32, &[&str]); 7] = [
        ("tuple", || shapes::tuple(1), &["a"]),
        ("closure", shapes::closure, &["k"]),
        ("early", || shapes::early().unwrap(), &["k"]),
        ("named", shapes::named, &[]),
        ("generic", || shapes::generic("x") + shapes::generic(1u8) * 0, &["t"]),
        ("future", || kestrin::testing::block_on(shapes::future()), &[]),
        ("tracked", shapes::tracked, &[]),
    ];
    for (name, call, names) in cases {
        let (line, records) = capture_detailed(call);
        let records: Vec<Captured> = if name == "generic" {
            // Two instantiations, one call site: the same metadata twice.
            assert_eq!(records.iter().filter(|c| matches!(c.record, Record::NewSpan { .. })).count(), 2);
            let first = records.iter().position(|c| matches!(c.record, Record::Close(_))).unwrap();
            let (a, b) = records.split_at(first + 1);
            assert_eq!(span_of(a).0.line, span_of(b).0.line);
            a.to_vec()
        } else {
            records
        };
        let (span, span_name, fields) = span_of(&records);
        assert_eq!(span_name, name);
        assert_eq!(fields, names, "{name}");
        // The module the function is in, also with `target = ..`.
        assert_eq!(span.module_path.as_deref(), Some(module.as_str()), "{name}");
        assert_eq!(span.file.as_deref(), Some(file!()), "{name}");
        assert_eq!(span.line, Some(line), "{name}");
    }
}

#[instrument(ret)]
fn with_result(n: u8) -> u8 {
    n
}

#[test]
fn the_result_event_is_located_too() {
    let (_, records) = capture_detailed(|| with_result(2));
    let event = records.iter().find(|c| matches!(c.record, Record::Event { .. })).unwrap();
    assert_eq!(event.file.as_deref(), Some(file!()));
    assert!(event.line.is_some());
}

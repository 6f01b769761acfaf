//! Every form of `fields(...)`, recorded as written, next to the parameters.
#![deny(warnings)]

mod common;

use common::only_span;
use kestrin::instrument;
use kestrin::testing::capture;

const KEY: &str = "from_const";

struct Req {
    id: u32,
    path: &'static str,
}

#[instrument(skip(req), fields(
    plain = 1,
    dotted.name = "x",
    r#type = 2,
    shown = %req.path,
    debugged = ?req.path,
    empty,
    %tag,
    ?tag,
    req.id,
    ?req.path,
    { KEY } = 3,
    { KEY } = ?"k",
))]
fn every_form(req: &Req, tag: &str) -> u32 {
    req.id
}

#[test]
fn every_field_form_records_its_value_under_its_name() {
    let req = Req { id: 7, path: "/a" };
    let (id, recs) = capture(|| every_form(&req, "t"));
    assert_eq!(id, 7);
    let got: Vec<(String, Option<String>)> = only_span(&recs).fields;
    // `%tag` takes the place of the parameter `tag`; a name without a value
    // or sigil declares the field without recording it.
    let want: Vec<(&str, Option<&str>)> = vec![
        ("plain", Some("1")),
        ("dotted.name", Some("x")),
        ("type", Some("2")),
        ("shown", Some("/a")),
        ("debugged", Some("\"/a\"")),
        ("empty", None),
        ("tag", Some("t")),
        ("tag", Some("\"t\"")),
        ("req.id", None),
        ("req.path", Some("\"/a\"")),
        ("from_const", Some("3")),
        ("from_const", Some("\"k\"")),
    ];
    let want: Vec<(String, Option<String>)> =
        want.into_iter().map(|(k, v)| (k.to_string(), v.map(str::to_string))).collect();
    assert_eq!(got, want);
}

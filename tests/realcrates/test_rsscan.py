"""Checks of the scanner that decides where attributes go and what they skip."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rsscan  # noqa: E402
import instrument_crate  # noqa: E402


def facts_of(src):
    f = rsscan.CrateFacts()
    f.scan(rsscan.build_tree(rsscan.lex(src)))
    return f


def run(src, mode="skip_all"):
    out, sites, consts = rsscan.instrument_source(src, facts_of(src), mode)
    return out, sites, consts


def attrs(src):
    """Function name -> attribute, in debug mode."""
    _, sites, _ = run(src, "debug")
    return {s.name: s.attr_args for s in sites}


class Placement(unittest.TestCase):
    def test_attribute_goes_after_attributes_before_visibility(self):
        src = "/// doc\n#[inline]\n    pub(crate) unsafe fn f() {}\n"
        out, sites, _ = run(src)
        self.assertEqual(out, "/// doc\n#[inline]\n    #[kestrin::instrument(skip_all)] pub(crate) unsafe fn f() {}\n")
        self.assertEqual(sites[0].line, 3)

    def test_extern_abi_string_is_a_qualifier(self):
        out, _, _ = run('pub extern "C" fn f() {}')
        self.assertEqual(out, '#[kestrin::instrument(skip_all)] pub extern "C" fn f() {}')

    def test_const_fns_are_left_alone(self):
        src = "const fn a() {}\npub const unsafe fn b() {}\nconst X: u8 = 1; fn c() {}\n"
        out, sites, consts = run(src)
        self.assertEqual([s.name for s in sites], ["c"])
        self.assertEqual(sorted(s.name for s in consts), ["a", "b"])
        self.assertIn("const X: u8 = 1; #[kestrin::instrument(skip_all)] fn c", out)

    def test_functions_without_body_are_left_alone(self):
        src = 'trait T { fn d(&self); fn e(&self) {} }\nextern "C" { fn g(x: i32); }\ntype F = fn(u8) -> u8;'
        _, sites, _ = run(src)
        self.assertEqual([s.name for s in sites], ["e"])

    def test_macro_bodies_are_left_alone(self):
        src = ("macro_rules! m { ($n:ident) => { fn $n() {} }; () => { macro_rules! inner { () => { fn z() {} } } } }\n"
               "m!(q);\nquickcheck! { fn prop(x: u8) -> bool { true } }\nfn real() { let v = vec![1]; m! { w } }\n")
        _, sites, _ = run(src)
        self.assertEqual([s.name for s in sites], ["real"])

    def test_comments_strings_and_char_literals_hide_nothing(self):
        src = ('/* fn c1() {} /* nested */ fn c2() {} */\n'
               '// fn c3() {}\n'
               'fn a<\'x>(s: &\'x str) -> char { let _ = "fn s1() {\\" }"; let _ = r#"fn s2() { "# ; '
               "let _ = b'{'; let c = '{'; 'outer: loop { break 'outer; } let _ = '\\''; c }\n"
               'fn b() {}\n')
        out, sites, _ = run(src)
        self.assertEqual([s.name for s in sites], ["a", "b"])
        self.assertEqual(out.count("\n"), src.count("\n"))

    def test_nested_items_in_bodies_impls_and_test_modules(self):
        src = ("struct S;\nimpl S { pub fn m(&self) { fn helper() {} } }\n"
               "#[cfg(test)]\nmod tests { #[test] fn t() {} }\n")
        _, sites, _ = run(src)
        self.assertEqual([s.name for s in sites], ["m", "helper", "t"])

    def test_raw_identifier_names(self):
        _, sites, _ = run("fn r#match(r#type: u8) {}")
        self.assertEqual(sites[0].name, "r#match")


class DebugSkips(unittest.TestCase):
    def test_generic_without_debug_bound_is_skipped(self):
        a = attrs("use std::fmt::Debug;\nfn f<T: Debug, U: Clone>(t: T, u: U) {}\n"
                  "fn g<T>(t: T) where T: std::fmt::Debug + Clone {}")
        self.assertEqual(a["f"], "#[kestrin::instrument(skip(u))]")
        self.assertEqual(a["g"], "#[kestrin::instrument]")

    def test_closures_pointers_and_trait_objects_are_skipped(self):
        a = attrs("fn f(c: impl Fn(u8) -> u8, p: *const u8, d: &dyn Write, ok: &[Option<u64>], f: &mut fmt::Formatter) {}")
        self.assertEqual(a["f"], "#[kestrin::instrument(skip(c, p, d, f))]")

    def test_native_types_need_no_debug(self):
        a = attrs("struct Opaque;\nfn f(a: &str, b: String, c: std::num::NonZeroU8, d: &&mut u64, e: Opaque) {}")
        self.assertEqual(a["f"], "#[kestrin::instrument(skip(e))]")

    def test_self_follows_the_type_debug_derive(self):
        a = attrs("#[derive(Clone, Debug)]\nstruct D<T>(T);\nstruct N;\n"
                  "impl<T: Debug> D<T> { fn d(&self) {} }\nimpl<T> D<T> { fn dg(&self) {} }\n"
                  "impl N { fn n(&mut self) {} }\nimpl fmt::Debug for N2 { fn fmt(&self, f: &mut fmt::Formatter) {} }\n"
                  "struct N2;\ntrait Tr { fn t(&self) {} }\n")
        self.assertEqual(a["d"], "#[kestrin::instrument]")
        self.assertEqual(a["dg"], "#[kestrin::instrument(skip(self))]")
        self.assertEqual(a["n"], "#[kestrin::instrument(skip(self))]")
        # a hand-written Debug impl would format `self` through itself
        self.assertEqual(a["fmt"], "#[kestrin::instrument(skip(self, f))]")
        self.assertEqual(a["t"], "#[kestrin::instrument(skip(self))]")

    def test_std_paths_are_not_the_crates_types(self):
        a = attrs("#[derive(Debug)]\npub struct Formatter;\n"
                  "fn f(a: &mut fmt::Formatter<'_>, b: Formatter, c: std::fmt::Formatter, d: crate::Formatter) {}")
        self.assertEqual(a["f"], "#[kestrin::instrument(skip(a, c))]")

    def test_a_name_defined_twice_is_debug_only_if_both_are(self):
        a = attrs("mod a { #[derive(Debug)] pub struct E; }\nmod b { pub struct E; }\nfn f(e: E) {}")
        self.assertEqual(a["f"], "#[kestrin::instrument(skip(e))]")

    def test_skip_names_only_what_the_macro_records(self):
        # Parenthesized, slice and wildcard patterns record nothing, so they
        # must not appear in skip(...); tuple and struct patterns record
        # their bindings, formatted.
        a = attrs("struct P { x: u8, y: u8 }\n"
                  "fn f((a): u8, [b, c]: [u8; 2], _: u8, (d, e): (u8, u8), P { x, y: g }: P, &h: &u8, ref mut i: u8) {}")
        self.assertEqual(a["f"], "#[kestrin::instrument(skip(d, e, x, g))]")


class Manifest(unittest.TestCase):
    def test_edits_keep_valid_toml_and_touch_only_what_is_asked(self):
        import tempfile
        import tomllib
        d = tempfile.mkdtemp()
        os.makedirs(os.path.join(d, "tests"))
        open(os.path.join(d, "tests", "kept.rs"), "w").close()
        with open(os.path.join(d, "Cargo.toml"), "w") as f:
            f.write('[package]\nedition = "2018"\nname = "demo"\nversion = "1.0.0"\n\n'
                    '[[example]]\nname = "gone"\n\n[[test]]\nname = "kept"\n\n'
                    '[dependencies.serde]\nversion = "1"\n\n'
                    '[dev-dependencies.criterion]\nversion = "0.3"\n\n'
                    '[dev-dependencies.quickcheck]\nversion = "0.7"\ndefault-features = false\n')
        editions = []
        cfg = {"drop_dev_deps": ["criterion"], "dev_dep_versions": {"quickcheck": "1"}, "patch_self": True}
        instrument_crate.edit_manifest(os.path.join(d, "Cargo.toml"), cfg, editions)
        with open(os.path.join(d, "Cargo.toml"), "rb") as f:
            m = tomllib.load(f)
        self.assertEqual(editions, ["2018"])
        self.assertEqual(m["dependencies"]["kestrin"]["path"], instrument_crate.KESTRIN)
        self.assertEqual(m["dependencies"]["serde"], {"version": "1"})
        self.assertEqual(m["dev-dependencies"], {"quickcheck": {"version": "1", "default-features": False}})
        self.assertEqual(m["patch"]["crates-io"]["demo"], {"path": "."})
        self.assertNotIn("example", m)
        self.assertEqual(m["test"], [{"name": "kept"}])
        self.assertEqual(m["workspace"], {})


class Results(unittest.TestCase):
    def test_test_lines_are_keyed_by_target(self):
        out = ("     Running unittests src/lib.rs (target/debug/deps/x-1)\n"
               "test a::b ... ok\ntest a::c ... FAILED\ntest d ... ignored, slow\n"
               "     Running tests/t.rs (target/debug/deps/t-2)\ntest a::b ... ok\n"
               "   Doc-tests x\ntest src/lib.rs - f (line 3) ... ok\n")
        self.assertEqual(instrument_crate.parse_tests(out), {
            "src/lib.rs :: a::b": "ok", "src/lib.rs :: a::c": "FAILED", "src/lib.rs :: d": "ignored",
            "tests/t.rs :: a::b": "ok", "doc:x :: src/lib.rs - f (line 3)": "ok"})


if __name__ == "__main__":
    unittest.main()

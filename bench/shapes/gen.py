#!/usr/bin/env python3
"""Writes one small crate per code shape, each N copies of one function, to
time what each shape of instrumented code costs `cargo check`.

The function is the same in every crate; only what surrounds its body
differs: plain, with the attribute, with the wrapper forms written out by
hand (the closure form and the tuple form of the span's fields), and the
same for an `async fn`, where the body becomes a second future awaited
inside the function's own.
"""
import argparse
import os

META = '&(::kestrin::Level::INFO, module_path!(), "f{i}")'
FIELDS_CLOSURE = ('|s| s.build(&[("a", &::kestrin::__private::Native(&a).__kestrin_field()), '
                  '("b", &::kestrin::__private::Native(&b).__kestrin_field())])')
FIELDS_TUPLE = ('&["a", "b"], (::kestrin::__private::Native(&a).__kestrin_field(), '
                '::kestrin::__private::Native(&b).__kestrin_field())')


def body(i):
    return f"""
    let mut acc: u64 = {i};
    for k in 0..a {{ acc = acc.wrapping_add(k ^ b.len() as u64); }}
    if acc % 3 == 0 {{ acc += 1; }}
    acc"""


def sig(i, asyncness=""):
    return f"pub {asyncness}fn f{i}(a: u64, b: &str) -> u64"


def tuple_span(i, entered):
    meta = META.format(i=i)
    if entered:
        return (f"if ::kestrin::__private::enabled({meta}) {{ ::kestrin::__private::entered_with("
                f"{meta}, {FIELDS_TUPLE}) }} else {{ ::kestrin::__private::none_entered() }}")
    return (f"if ::kestrin::__private::enabled({meta}) {{ ::kestrin::__private::span_with("
            f"{meta}, {FIELDS_TUPLE}) }} else {{ ::kestrin::Span::none() }}")


# name -> (what it is, the function i)
SHAPES = {
    "plain": ("fn, no attribute",
              lambda i: f"{sig(i)} {{{body(i)}\n}}\n"),
    "attribute": ("fn, #[kestrin::instrument]",
                  lambda i: f"#[kestrin::instrument]\n{sig(i)} {{{body(i)}\n}}\n"),
    "closure": ("fn, fields in a closure (written out)",
                lambda i: f"{sig(i)} {{\n    let _g = ::kestrin::__private::entered("
                          f"{META.format(i=i)}, {FIELDS_CLOSURE});\n    {{{body(i)}\n    }}\n}}\n"),
    "tuple": ("fn, fields as a tuple (written out)",
              lambda i: f"{sig(i)} {{\n    let _g = {tuple_span(i, True)};\n"
                        f"    {{{body(i)}\n    }}\n}}\n"),
    "async_plain": ("async fn, no attribute",
                    lambda i: f"{sig(i, 'async ')} {{{body(i)}\n}}\n"),
    "async_attribute": ("async fn, #[kestrin::instrument]",
                        lambda i: f"#[kestrin::instrument]\n{sig(i, 'async ')} {{{body(i)}\n}}\n"),
    "async_nested": ("async fn, body awaited as an inner async block, no span",
                     lambda i: f"{sig(i, 'async ')} {{\n    async move {{{body(i)}\n    }}.await\n}}\n"),
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--n", type=int, default=2000)
    ap.add_argument("--kestrin", required=True, help="path of the kestrin crate")
    a = ap.parse_args()
    for name, (_, fn) in SHAPES.items():
        d = os.path.join(a.out, name)
        os.makedirs(os.path.join(d, "src"), exist_ok=True)
        with open(os.path.join(d, "Cargo.toml"), "w") as f:
            f.write(f'[package]\nname = "shape-{name.replace("_", "-")}"\nversion = "0.0.0"\n'
                    f'edition = "2021"\npublish = false\n\n[dependencies]\n'
                    f'kestrin = {{ path = "{a.kestrin}" }}\n\n[workspace]\n')
        mods = []
        per = max(1, a.n // 10)
        for m in range(0, a.n, per):
            src = "".join(fn(i) for i in range(m, min(a.n, m + per)))
            with open(os.path.join(d, "src", f"m{m // per}.rs"), "w") as f:
                f.write(src)
            mods.append(f"pub mod m{m // per};")
        with open(os.path.join(d, "src", "lib.rs"), "w") as f:
            f.write("#![allow(unused)]\n" + "\n".join(mods) + "\n")
    with open(os.path.join(a.out, "shapes.txt"), "w") as f:
        for name, (what, _) in SHAPES.items():
            f.write(f"{name}\t{what}\n")
    print(f"wrote {len(SHAPES)} crates of {a.n} functions under {a.out}")


if __name__ == "__main__":
    main()

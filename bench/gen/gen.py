#!/usr/bin/env python3
"""Writes a realistic crate of N instrumented functions, in several variants.

Every variant holds the very same functions; only the attribute on them
differs:

  kestrin   #[kestrin::instrument(...)]
  none      no attribute
  identity  #[bench_identity::instrument(...)]  (returns its item)
  walk      #[bench_walk::instrument(...)]      (walks and rebuilds tokens)
  synref    #[bench_synref::instrument(...)]    (syn-based reference)

The functions are free functions and methods, some generic, some async,
with parameters of primitive, String, collection and user types, bodies of
5 to 30 lines (matches, loops, closures, method chains) and a mix of the
`skip`, `fields`, `ret`, `err`, `level` and `name` arguments.

Also writes core_input.txt: every (arguments, item) pair as the macro sees
it, for the C++ core benchmark. Output is deterministic for a given seed.

usage: gen.py --out DIR [--n 2000] [--seed 8] [--kestrin PATH] [--bench PATH]
"""

import argparse
import os
import random

VARIANTS = {
    "kestrin": "kestrin::instrument",
    "none": None,
    "identity": "bench_identity::instrument",
    "walk": "bench_walk::instrument",
    "synref": "bench_synref::instrument",
}

PRELUDE = """\
use std::collections::HashMap;
use std::fmt::Debug;

#[derive(Debug, Clone, Default)]
pub struct Account {
    pub id: u64,
    pub name: String,
    pub tags: Vec<String>,
}

#[derive(Debug, Clone)]
pub enum Shape {
    Circle(f64),
    Rect { w: f64, h: f64 },
    Empty,
}

#[derive(Debug, Clone, Copy, Default)]
pub struct Config {
    pub retries: u32,
    pub verbose: bool,
}

#[derive(Debug)]
pub struct AppError(pub String);

impl std::fmt::Display for AppError {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        write!(f, "app error: {}", self.0)
    }
}

pub fn check(v: u64) -> Result<u64, AppError> {
    if v % 1009 == 7 { Err(AppError(format!("bad value {}", v))) } else { Ok(v / 2 + 1) }
}

pub async fn tick(v: u64) -> u64 {
    v.rotate_left(3) ^ 0x5a
}
"""

# (type, snippet using the parameter `{p}`; may mutate `acc` and `items`)
PARAM_TYPES = [
    ("u64", "acc = acc.wrapping_add({p});"),
    ("u32", "acc = acc.wrapping_mul({p} as u64 | 1);"),
    ("i64", "acc = acc.wrapping_add({p}.unsigned_abs());"),
    ("usize", "items.push({p} as u64 % 97);"),
    ("bool", "if {p} {{ acc += 1; }} else {{ acc = acc.saturating_sub(1); }}"),
    ("f64", "acc = acc.wrapping_add(({p} * 10.0) as u64);"),
    ("&str", "acc = acc.wrapping_add({p}.len() as u64);\n    items.extend({p}.bytes().map(|b| b as u64).take(4));"),
    ("String", "acc = acc.wrapping_add({p}.chars().filter(|c| c.is_alphanumeric()).count() as u64);"),
    ("Vec<u64>", "items.extend({p}.iter().copied().filter(|v| *v > 3).take(5));"),
    ("&[i32]", "acc = acc.wrapping_add({p}.iter().map(|v| v.unsigned_abs() as u64).sum::<u64>() % 100);"),
    ("HashMap<String, u64>", "let mut keys: Vec<&String> = {p}.keys().collect();\n    keys.sort();\n    acc = acc.wrapping_add(keys.len() as u64 + {p}.values().sum::<u64>() % 7);"),
    ("Option<u32>", "acc = acc.wrapping_add({p}.map(|v| v as u64).unwrap_or_default());"),
    ("&Account", "acc = acc.wrapping_add({p}.id + {p}.tags.len() as u64);\n    items.push({p}.name.len() as u64);"),
    ("Account", "let joined_{p} = {p}.tags.iter().map(|t| t.to_uppercase()).collect::<Vec<_>>().join(\"/\");\n    acc = acc.wrapping_add(joined_{p}.len() as u64 + {p}.id);"),
    ("Shape", "acc = acc.wrapping_add(match &{p} {{\n        Shape::Circle(r) => (*r as u64) * 3,\n        Shape::Rect {{ w, h }} => (*w * *h) as u64,\n        Shape::Empty => 0,\n    }});"),
    ("&mut Vec<String>", "{p}.push(format!(\"{{}}\", acc));\n    acc = acc.wrapping_add({p}.len() as u64);"),
    ("Config", "if {p}.verbose {{\n        acc = acc.wrapping_add({p}.retries as u64);\n    }}"),
]

FILLERS = [
    """let bucket = match acc % 5 {{
        0 => "zero",
        1 | 2 => "low",
        3 => {{
            acc = acc.wrapping_add({k});
            "mid"
        }}
        _ => "high",
    }};
    acc = acc.wrapping_add(bucket.len() as u64);""",
    """for i in 0..(acc % 7 + 2) {{
        if i % 2 == 0 {{
            acc = acc.wrapping_mul(3).wrapping_add(i);
        }} else {{
            acc ^= i << 2;
        }}
    }}""",
    """let scale = |v: u64| v.wrapping_mul({k}) % 1000;
    let total: u64 = items.iter().copied().filter(|v| v % 2 == 1).map(scale).sum();
    acc = acc.wrapping_add(total);""",
    """let mut n = acc % 13;
    while n > 0 {{
        n -= 1;
        items.push(n * {k});
    }}""",
    """let text = items
        .iter()
        .take(3)
        .map(|v| v.to_string())
        .collect::<Vec<_>>()
        .join(",");
    acc = acc.wrapping_add(text.len() as u64);""",
    """if let Some(first) = items.first().copied() {{
        acc = acc.wrapping_add(first);
    }} else {{
        items.push(acc % {k});
    }}""",
    """match (acc % 3, items.len()) {{
        (0, 0) => acc += 1,
        (0, n) => acc = acc.wrapping_add(n as u64),
        (_, n) if n > 4 => items.truncate(4),
        _ => {{}}
    }}""",
    """let mut pairs: Vec<(u64, u64)> = items.iter().enumerate().map(|(i, v)| (i as u64, *v)).collect();
    pairs.sort_by(|a, b| b.1.cmp(&a.1).then(a.0.cmp(&b.0)));
    acc = acc.wrapping_add(pairs.first().map(|p| p.0 * {k}).unwrap_or(0));""",
    """let limit = items.len().min(6);
    let mut window = 0u64;
    'outer: for i in 0..limit {{
        for j in i..limit {{
            if items[j] > {k} * 10 {{
                break 'outer;
            }}
            window = window.wrapping_add(items[j] ^ items[i]);
        }}
    }}
    acc = acc.wrapping_add(window);""",
]

RETURNS = [
    ("()", "let _ = (acc, items.len());", False),
    ("u64", "acc.wrapping_add(items.len() as u64)", True),
    ("String", "format!(\"{}-{}\", acc, items.len())", True),
    ("bool", "acc % 2 == 0 || items.is_empty()", True),
    ("Vec<u64>", "items.push(acc);\n    items", False),
    ("Option<String>", "if acc % 3 == 0 {\n        None\n    } else {\n        Some(acc.to_string())\n    }", False),
    ("Result<u64, AppError>", "let checked = check(acc)?;\n    if items.len() > 100 {\n        return Err(AppError(\"too many\".into()));\n    }\n    Ok(checked)", False),
]

LEVELS = ['"debug"', '"trace"', '"warn"', '2', '"INFO"', '"error"']


class Fn:
    __slots__ = ("args", "item", "method_of")


def make_args(rng, params, ret_ty, ret_display):
    args = []
    names = [n for n, _ in params]
    r = rng.random()
    if r < 0.15 and names:
        args.append("skip({})".format(rng.choice(names)))
    elif r < 0.22:
        args.append("skip_all")
    if rng.random() < 0.25:
        args.append("level = {}".format(rng.choice(LEVELS)))
    if rng.random() < 0.2:
        choice = rng.randrange(4)
        if choice == 0:
            args.append("fields(batch = {}u64, kind = \"gen\")".format(rng.randrange(1000)))
        elif choice == 1 and names:
            args.append("fields(seen = ?{}, extra)".format(rng.choice(names)))
        elif choice == 2:
            args.append("fields(request.id = {}, %label = \"x\")".format(rng.randrange(100)))
        else:
            args.append("fields(started)")
    is_result = ret_ty.startswith("Result")
    if is_result and rng.random() < 0.6:
        args.append(rng.choice(["err", "err", "err(Debug)", "err(level = \"warn\")"]))
    if ret_ty != "()" and rng.random() < 0.3:
        if ret_display and rng.random() < 0.3:
            args.append("ret(Display)")
        else:
            args.append(rng.choice(["ret", "ret", "ret(level = \"debug\")"]))
    if rng.random() < 0.05:
        args.append("name = \"renamed_{}\"".format(rng.randrange(10000)))
    if rng.random() < 0.04:
        args.append("target = \"bench::custom\"")
    rng.shuffle(args)
    return ", ".join(args)


def make_fn(rng, idx, receiver):
    """One function item (text without the attribute) and its arguments."""
    generic = rng.random() < 0.15
    is_async = rng.random() < 0.15
    nparams = rng.randrange(0, 4)
    params = []
    snippets = []
    used = set()
    for j in range(nparams):
        ty, snip = rng.choice(PARAM_TYPES)
        name = rng.choice(["id", "count", "name", "data", "user", "cfg", "shape", "flag",
                           "limit", "label", "values", "map", "out", "ratio", "key"])
        name = "{}_{}".format(name, j) if name in used else name
        used.add(name)
        params.append((name, ty))
        snippets.append(snip.format(p=name))
    tuple_param = rng.random() < 0.08
    if generic:
        params.append(("item", "T"))
        snippets.append("let copy = item.clone();\n    acc = acc.wrapping_add(format!(\"{:?}\", copy).len() as u64);")
    ret_ty, tail, ret_display = rng.choice(RETURNS)
    k = rng.randrange(2, 50)
    lines = ["let mut acc: u64 = {};".format(rng.randrange(1, 1000)),
             "let mut items: Vec<u64> = Vec::with_capacity({});".format(rng.randrange(2, 16))]
    if receiver == "&self":
        lines.append("acc = acc.wrapping_add(self.id + self.tags.len() as u64);")
    elif receiver == "&mut self":
        lines.append("self.tags.push(format!(\"t{}\", acc % 10));")
    if tuple_param:
        lines.append("acc = acc.wrapping_add((lo as u64) * (hi as u64));")
    lines += snippets
    if is_async:
        lines.append("acc = acc.wrapping_add(tick(acc).await);")
    # Fillers up to a body of at most 30 lines (at least one filler).
    count = lambda parts: sum(p.count("\n") + 1 for p in parts)
    room = 30 - count(lines) - count([tail])
    for n in range(rng.randrange(1, 4)):
        filler = rng.choice(FILLERS).format(k=k)
        if n > 0 and count([filler]) > room:
            break
        lines.append(filler)
        room -= count([filler])
    lines.append(tail)
    body = "\n    ".join(lines)

    plist = []
    if receiver:
        plist.append(receiver)
    plist += ["{}: {}".format(n, t) for n, t in params]
    if tuple_param:
        plist.append("(lo, hi): (u32, u32)")
    gens = ""
    where = ""
    if generic:
        if rng.random() < 0.5:
            gens = "<T: Debug + Clone>"
        else:
            gens = "<T>"
            where = "\nwhere\n    T: Debug + Clone,"
    doc = "/// Generated function {} of the benchmark crate.\n".format(idx)
    name = ("m{}" if receiver else "f{}").format(idx)
    ret = "" if ret_ty == "()" else " -> " + ret_ty
    item = "{doc}pub {asy}fn {name}{gens}({plist}){ret}{where} {{\n    {body}\n}}".format(
        doc=doc, asy="async " if is_async else "", name=name, gens=gens,
        plist=", ".join(plist), ret=ret, where=where, body=body)
    f = Fn()
    f.args = make_args(rng, params + ([("lo", "u32")] if tuple_param else []), ret_ty, ret_display)
    f.item = item
    return f


def attr_line(path, args):
    if path is None:
        return ""
    return "#[{}]\n".format(path) if not args else "#[{}({})]\n".format(path, args)


def indent(text, pad):
    return "\n".join(pad + l if l else l for l in text.split("\n"))


def generate(n, seed):
    """Modules: list of (module name, [entries]) where an entry is a free
    function or a group of methods on one type."""
    rng = random.Random(seed)
    per_module = 100
    modules = []
    idx = 0
    while idx < n:
        entries = []
        count = min(per_module, n - idx)
        made = 0
        while made < count:
            if rng.random() < 0.15 and count - made >= 2:
                m = min(rng.randrange(2, 6), count - made)
                group = []
                for _ in range(m):
                    recv = rng.choice(["&self", "&self", "&mut self"])
                    group.append(make_fn(rng, idx, recv))
                    idx += 1
                entries.append(("impl", group))
                made += m
            else:
                entries.append(("fn", make_fn(rng, idx, None)))
                idx += 1
                made += 1
        modules.append(("m{:02}".format(len(modules)), entries))
    return modules


def write_variant(root, variant, modules, kestrin_path, bench_path):
    path = VARIANTS[variant]
    os.makedirs(os.path.join(root, "src"), exist_ok=True)
    deps = ['kestrin = {{ path = "{}" }}'.format(kestrin_path)]
    if variant in ("identity", "walk"):
        deps.append('bench-{v} = {{ path = "{b}/floors/{v}" }}'.format(v=variant, b=bench_path))
    if variant == "synref":
        deps.append('bench-synref = {{ path = "{}/synref" }}'.format(bench_path))
    with open(os.path.join(root, "Cargo.toml"), "w") as f:
        f.write('[package]\nname = "gen-{}"\nversion = "0.0.0"\nedition = "2021"\npublish = false\n\n'
                '[lib]\npath = "src/lib.rs"\n\n[dependencies]\n{}\n\n[workspace]\n'.format(
                    variant, "\n".join(deps)))
    lib = ["//! Generated benchmark crate ({} variant).".format(variant),
           "#![allow(dead_code, unused, clippy::all)]", "", PRELUDE]
    for name, _ in modules:
        lib.append("pub mod {};".format(name))
    with open(os.path.join(root, "src", "lib.rs"), "w") as f:
        f.write("\n".join(lib) + "\n")
    for name, entries in modules:
        out = ["use super::*;", ""]
        for kind, e in entries:
            if kind == "fn":
                out.append(attr_line(path, e.args) + e.item)
            else:
                inner = [indent(attr_line(path, m.args) + m.item, "    ") for m in e]
                out.append("impl Account {\n" + "\n\n".join(inner) + "\n}")
            out.append("")
        with open(os.path.join(root, "src", name + ".rs"), "w") as f:
            f.write("\n".join(out))


def write_core_input(path, modules):
    with open(path, "wb") as f:
        for _, entries in modules:
            for kind, e in entries:
                for fn in ([e] if kind == "fn" else e):
                    a = fn.args.encode()
                    i = fn.item.encode()
                    f.write(b"ARGS %d\n" % len(a) + a + b"\nITEM %d\n" % len(i) + i + b"\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    bench = os.path.dirname(here)
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--n", type=int, default=2000)
    ap.add_argument("--seed", type=int, default=8)
    ap.add_argument("--kestrin", default=os.path.join(os.path.dirname(bench), "kestrin"))
    ap.add_argument("--bench", default=bench)
    ap.add_argument("--variants", default=",".join(VARIANTS))
    a = ap.parse_args()
    modules = generate(a.n, a.seed)
    for v in a.variants.split(","):
        write_variant(os.path.join(a.out, v), v, modules, os.path.abspath(a.kestrin),
                      os.path.abspath(a.bench))
    write_core_input(os.path.join(a.out, "core_input.txt"), modules)
    nfn = sum(1 if k == "fn" else len(e) for _, es in modules for k, e in es)
    print("generated {} functions in {} modules under {}".format(nfn, len(modules), a.out))


if __name__ == "__main__":
    main()

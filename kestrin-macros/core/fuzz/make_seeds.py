#!/usr/bin/env python3
"""Seeds a fuzz corpus: make_seeds.py TARGET DIR [REPO_ROOT].

fuzz_lexer, fuzz_parser: Rust sources (the repository's fixtures and tests,
and real crates from /usr/share/cargo/registry) and snippets of every
token kind. fuzz_expand: `ARGS\\n@@\\nITEM` pairs, the argument lists of
the repository's `#[instrument(...)]` attributes joined with function
items taken from the fixtures and from the real crates.
"""
import re
import sys
from pathlib import Path

MAX_FILE = 64 * 1024
MAX_SEEDS = 400
CRATES = ["syn-", "nom-", "serde_json-", "regex-syntax-", "futures-util-"]

SNIPPETS = [
    "fn main() {}", "#!/usr/bin/env rust\nfn f() {}", "#![allow(x)] //! inner doc",
    "/// doc\n/** block doc */ fn f() {}", "/* a /* nested */ comment */ x",
    "r#\"raw \" string\"#", "br##\"raw bytes\"##", "c\"c str\" cr\"raw c\"",
    "b'x' b'\\n' b'\\x7f' '\\u{1F980}' '\\''", "\"\\n\\t\\\\\\0\\x41\\u{10FFFF}\"",
    "'a 'static 'r#fn &'a T", "r#match r#async r#type", "0x1F 0o17 0b1010 1_000u64 1e10 2.5f32 1.",
    "a::<B>::c >>= <<= ..= ... -> => :: && || != == <= >=", "é ñ λ 日本",
    "x.0.1 1.0.max(2.0)", "match x { 1..=2 | 3.. => {} _ => {} }",
    "async move { x.await? }", "|a: u8, b| -> u8 { a } || 1", "impl<'a, T: ?Sized + 'a> Tr for &'a T where T: Sized {}",
    "macro_rules! m { ($x:expr) => { $x }; }", "let [a, .., b] = s; let S { x, .. } = s;",
]

ARG_SNIPPETS = [
    "", "level = \"debug\"", "level = 5", "level = Level::WARN", "name = \"n\", target = \"t\"",
    "skip(a), fields(x = 1, y = %a, z = ?b, w)", "skip_all", "err, ret", "err(Debug), ret(Display)",
    "ret(level = \"warn\")", "parent = None", "follows_from = a", "fields(a.b.c = 1, \"s\" = 2)",
    "\"name\"", "unknown", "fields(x)", "err(level = 2)",
]


def rust_files(root):
    dirs = [root / "tests", root / "kestrin", root / "kestrin-macros" / "core" / "tests"]
    reg = Path("/usr/share/cargo/registry")
    if reg.is_dir():
        dirs += sorted(d for d in reg.iterdir() if any(d.name.startswith(c) for c in CRATES))
    files = []
    for d in dirs:
        files += sorted(p for p in d.rglob("*.rs")
                        if "target" not in p.parts and p.stat().st_size <= MAX_FILE)
    return files


def spread(items, n):
    """Up to n items, evenly from the whole list."""
    if len(items) <= n:
        return items
    step = len(items) / n
    return [items[int(i * step)] for i in range(n)]


def matching(text, i, open_c, close_c):
    """Index after the group that opens at text[i], or -1 (strings,
    characters and comments are skipped roughly)."""
    depth = 0
    j = i
    while j < len(text):
        c = text[j]
        if text.startswith("//", j):
            j = text.find("\n", j)
            if j < 0:
                return -1
        elif c == '"':
            j += 1
            while j < len(text) and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
        elif c == open_c:
            depth += 1
        elif c == close_c:
            depth -= 1
            if depth == 0:
                return j + 1
        j += 1
    return -1


FN_START = re.compile(r"^[ \t]*(pub(\([^)]*\))? )?(const |async |unsafe |extern \"C\" )*fn \w+",
                      re.M)
ATTR = re.compile(r"#\[(?:kestrin::)?instrument")


def functions(text):
    out = []
    for m in FN_START.finditer(text):
        brace = text.find("{", m.end())
        semi = text.find(";", m.end())
        if brace < 0 or (0 <= semi < brace):
            continue
        end = matching(text, brace, "{", "}")
        if end > 0 and end - m.start() < 16 * 1024:
            out.append(text[m.start():end].strip())
    return out


def attribute_args(text):
    out = []
    for m in ATTR.finditer(text):
        if text.startswith("(", m.end()):
            end = matching(text, m.end(), "(", ")")
            if end > 0:
                out.append(text[m.end() + 1:end - 1])
        else:
            out.append("")
    return out


def main():
    target, out_dir = sys.argv[1], Path(sys.argv[2])
    root = Path(sys.argv[3]) if len(sys.argv) > 3 else Path(__file__).resolve().parents[3]
    out_dir.mkdir(parents=True, exist_ok=True)
    files = rust_files(root)
    seeds = []
    if target in ("fuzz_lexer", "fuzz_parser"):
        seeds = [s.encode() for s in SNIPPETS]
        seeds += [f.read_bytes() for f in spread(files, MAX_SEEDS - len(seeds))]
    elif target == "fuzz_expand":
        args, fns = list(ARG_SNIPPETS), []
        for f in files:
            text = f.read_text(errors="replace")
            args += attribute_args(text)
            fns += functions(text)
        args = sorted(set(args))
        fns = spread(sorted(set(fns)), MAX_SEEDS)
        for i, fn in enumerate(fns):
            seeds.append((args[i % len(args)] + "\n@@\n" + fn).encode())
    else:
        sys.exit(f"unknown target {target}")
    for i, s in enumerate(seeds):
        (out_dir / f"seed_{i:04d}").write_bytes(s)
    print(f"{target}: {len(seeds)} seeds in {out_dir}")


if __name__ == "__main__":
    main()

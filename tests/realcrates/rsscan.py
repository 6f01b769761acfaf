"""A small Rust scanner: finds the function items that can carry an
attribute macro and works out, for each, the attribute to put before it.

The scanner lexes a file (comments, strings, raw strings, byte strings,
char literals against lifetimes), builds token trees for (), [] and {},
and walks them. It never descends into a macro invocation's group
(`name! { ... }`, `macro_rules! name { ... }`) or an attribute, so
functions written inside macro bodies are left alone.
"""

import re

# ---------------------------------------------------------------- lexer


class Tok:
    __slots__ = ("kind", "text", "start", "end")

    def __init__(self, kind, text, start, end):
        self.kind = kind  # 'ident', 'lifetime', 'lit', 'punct', 'open', 'close'
        self.text = text
        self.start = start
        self.end = end

    def __repr__(self):
        return "Tok(%s %r)" % (self.kind, self.text)


class LexError(Exception):
    pass


def _is_ident_start(c):
    return c == "_" or c.isalpha()


def _is_ident_char(c):
    return c == "_" or c.isalnum()


def _skip_quoted(src, i, quote):
    """`i` is just past the opening quote; returns the index past the closing one."""
    n = len(src)
    while i < n:
        c = src[i]
        if c == "\\":
            i += 2
            continue
        if c == quote:
            return i + 1
        i += 1
    raise LexError("unterminated literal")


def _raw_string_end(src, i):
    """`i` points at the first `#` or `"` after the `r` prefix; returns the
    index past the literal, or None if this is not a raw string."""
    j = i
    while j < len(src) and src[j] == "#":
        j += 1
    if j >= len(src) or src[j] != '"':
        return None
    hashes = j - i
    close = '"' + "#" * hashes
    k = src.find(close, j + 1)
    if k < 0:
        raise LexError("unterminated raw string")
    return k + len(close)


def lex(src):
    toks = []
    i = 0
    n = len(src)
    if src.startswith("#!") and not src.startswith("#!["):
        i = src.find("\n")
        i = n if i < 0 else i
    while i < n:
        c = src[i]
        if c.isspace():
            i += 1
            continue
        if src.startswith("//", i):
            j = src.find("\n", i)
            i = n if j < 0 else j
            continue
        if src.startswith("/*", i):
            depth = 1
            j = i + 2
            while depth and j < n:
                if src.startswith("/*", j):
                    depth += 1
                    j += 2
                elif src.startswith("*/", j):
                    depth -= 1
                    j += 2
                else:
                    j += 1
            if depth:
                raise LexError("unterminated block comment")
            i = j
            continue
        start = i
        # literal prefixes: r"", r#""#, b"", b'', br"", c"", cr""
        if c in "rbc":
            m = re.match(r"(br|cr|r|b|c)", src[i:i + 2])
            pre = m.group(1) if m else ""
            if pre and pre.endswith("r") and i + len(pre) < n and src[i + len(pre)] in '#"':
                end = _raw_string_end(src, i + len(pre))
                if end is not None:
                    toks.append(Tok("lit", src[start:end], start, end))
                    i = end
                    continue
            if pre in ("b", "c") and i + 1 < n and src[i + 1] == '"':
                end = _skip_quoted(src, i + 2, '"')
                toks.append(Tok("lit", src[start:end], start, end))
                i = end
                continue
            if pre == "b" and i + 1 < n and src[i + 1] == "'":
                end = _skip_quoted(src, i + 2, "'")
                toks.append(Tok("lit", src[start:end], start, end))
                i = end
                continue
            if c == "r" and src.startswith("r#", i) and i + 2 < n and _is_ident_start(src[i + 2]):
                j = i + 2
                while j < n and _is_ident_char(src[j]):
                    j += 1
                toks.append(Tok("ident", src[start:j], start, j))
                i = j
                continue
        if _is_ident_start(c):
            j = i + 1
            while j < n and _is_ident_char(src[j]):
                j += 1
            toks.append(Tok("ident", src[start:j], start, j))
            i = j
            continue
        if c.isdigit():
            j = i + 1
            while j < n:
                if _is_ident_char(src[j]):
                    j += 1
                elif src[j] == "." and j + 1 < n and src[j + 1].isdigit():
                    j += 1
                elif src[j] in "+-" and src[j - 1] in "eE" and not src[start:j].lower().startswith("0x"):
                    j += 1
                else:
                    break
            toks.append(Tok("lit", src[start:j], start, j))
            i = j
            continue
        if c == '"':
            end = _skip_quoted(src, i + 1, '"')
            toks.append(Tok("lit", src[start:end], start, end))
            i = end
            continue
        if c == "'":
            # char literal or lifetime / label
            if i + 1 < n and src[i + 1] == "\\":
                end = _skip_quoted(src, i + 1, "'")
                toks.append(Tok("lit", src[start:end], start, end))
                i = end
                continue
            if i + 2 < n and src[i + 2] == "'":
                toks.append(Tok("lit", src[start:i + 3], start, i + 3))
                i += 3
                continue
            j = i + 1
            if src.startswith("r#", j):
                j += 2
            while j < n and _is_ident_char(src[j]):
                j += 1
            if j == i + 1:
                raise LexError("stray quote at offset %d" % i)
            toks.append(Tok("lifetime", src[start:j], start, j))
            i = j
            continue
        if c in "([{":
            toks.append(Tok("open", c, i, i + 1))
            i += 1
            continue
        if c in ")]}":
            toks.append(Tok("close", c, i, i + 1))
            i += 1
            continue
        two = src[i:i + 2]
        if two in ("::", "->", "=>"):
            toks.append(Tok("punct", two, i, i + 2))
            i += 2
            continue
        toks.append(Tok("punct", c, i, i + 1))
        i += 1
    return toks


# ---------------------------------------------------------------- trees


class Group:
    __slots__ = ("delim", "children", "start", "end")

    kind = "group"

    def __init__(self, delim, children, start, end):
        self.delim = delim  # '(', '[' or '{'
        self.children = children
        self.start = start
        self.end = end

    text = property(lambda self: self.delim)

    def __repr__(self):
        return "Group(%s %d)" % (self.delim, len(self.children))


_CLOSE = {"(": ")", "[": "]", "{": "}"}


def build_tree(toks):
    stack = [[]]
    opens = []
    for t in toks:
        if t.kind == "open":
            opens.append(t)
            stack.append([])
        elif t.kind == "close":
            if not opens or _CLOSE[opens[-1].text] != t.text:
                raise LexError("unbalanced %r at offset %d" % (t.text, t.start))
            o = opens.pop()
            children = stack.pop()
            stack[-1].append(Group(o.text, children, o.start, t.end))
        else:
            stack[-1].append(t)
    if opens:
        raise LexError("unclosed %r at offset %d" % (opens[-1].text, opens[-1].start))
    return stack[0]


def is_tok(node, text, kind=None):
    return not isinstance(node, Group) and node.text == text and (kind is None or node.kind == kind)


def is_ident(node, text=None):
    return not isinstance(node, Group) and node.kind == "ident" and (text is None or node.text == text)


def is_group(node, delim=None):
    return isinstance(node, Group) and (delim is None or node.delim == delim)


def split_top(nodes, sep=","):
    """Split a node list at `sep` tokens outside angle brackets."""
    parts, cur, depth = [], [], 0
    for nd in nodes:
        if not isinstance(nd, Group) and nd.kind == "punct":
            if nd.text == "<":
                depth += 1
            elif nd.text == ">" and depth:
                depth -= 1
            elif nd.text == sep and depth == 0:
                parts.append(cur)
                cur = []
                continue
        cur.append(nd)
    if cur:
        parts.append(cur)
    return parts


# ---------------------------------------------------------------- crate facts


STD_DEBUG = {
    # primitives and std types that are Debug whenever their arguments are
    "bool", "char", "str", "u8", "i8", "u16", "i16", "u32", "i32", "u64", "i64",
    "u128", "i128", "usize", "isize", "f32", "f64", "String",
    "Option", "Vec", "Box", "Rc", "Arc", "Cow", "Result", "VecDeque", "HashMap",
    "HashSet", "BTreeMap", "BTreeSet", "Range", "RangeInclusive", "Wrapping",
    "Duration", "Path", "PathBuf", "OsStr", "OsString", "Ordering", "PhantomData",
    "Pin", "Reverse",
    "NonZeroU8", "NonZeroI8", "NonZeroU16", "NonZeroI16", "NonZeroU32",
    "NonZeroI32", "NonZeroU64", "NonZeroI64", "NonZeroU128", "NonZeroI128",
    "NonZeroUsize", "NonZeroIsize",
}

# Types that the macro records natively (last path segment); they need no Debug.
NATIVE = {
    "bool", "str", "u8", "i8", "u16", "i16", "u32", "i32", "u64", "i64", "u128",
    "i128", "f32", "f64", "usize", "isize", "String", "NonZeroU8", "NonZeroI8",
    "NonZeroU16", "NonZeroI16", "NonZeroU32", "NonZeroI32", "NonZeroU64",
    "NonZeroI64", "NonZeroU128", "NonZeroI128", "NonZeroUsize", "NonZeroIsize",
    "Wrapping",
}


# First segments of paths that name std items, whatever the crate defines.
STD_ROOTS = {
    "std", "core", "alloc", "fmt", "io", "str", "string", "vec", "collections",
    "rc", "sync", "ops", "cmp", "iter", "num", "result", "option", "borrow",
    "boxed", "char", "slice", "mem", "marker", "cell", "hash", "path", "ffi",
    "time", "error", "any", "task", "future", "pin", "ptr",
}


class CrateFacts:
    """Which type names the crate defines, and which of them are Debug.

    A name counts as Debug only when every definition of it in the scanned
    files derives Debug and the files hold no `impl Debug for Name`.
    """

    def __init__(self):
        self.defs = {}  # name -> [derives Debug?]
        self.debug_impls = set()

    def is_defined(self, name):
        return name in self.defs

    def is_debug(self, name):
        # A hand-written Debug impl may call the type's own (instrumented)
        # methods, which would format `self` again, without end: only
        # derived Debug counts.
        d = self.defs.get(name)
        if d is None or name in self.debug_impls:
            return False
        return all(d)

    def scan(self, nodes):
        attrs_debug = False
        i = 0
        while i < len(nodes):
            nd = nodes[i]
            if is_tok(nd, "#") and i + 1 < len(nodes) and is_group(nodes[i + 1], "["):
                inner = nodes[i + 1].children
                if inner and is_ident(inner[0], "derive") and len(inner) > 1 and is_group(inner[1], "("):
                    if any(is_ident(x, "Debug") for x in inner[1].children):
                        attrs_debug = True
                i += 2
                continue
            if is_ident(nd) and nd.text in ("struct", "enum", "union", "type", "trait") \
                    and i + 1 < len(nodes) and is_ident(nodes[i + 1]):
                name = nodes[i + 1].text
                derived = attrs_debug and nd.text in ("struct", "enum", "union")
                self.defs.setdefault(name, []).append(derived)
                attrs_debug = False
            elif is_ident(nd, "impl"):
                self._scan_impl(nodes, i)
            elif is_tok(nd, ";") or is_group(nd, "{"):
                attrs_debug = False
            if isinstance(nd, Group):
                self.scan(nd.children)
            i += 1

    def _scan_impl(self, nodes, i):
        j = i + 1
        head = []
        while j < len(nodes) and not is_group(nodes[j], "{") and not is_tok(nodes[j], ";"):
            head.append(nodes[j])
            j += 1
        for k, nd in enumerate(head):
            if is_ident(nd, "for") and k > 0 and is_ident(head[k - 1], "Debug"):
                rest = head[k + 1:]
                if rest and is_ident(rest[-1]) and len(rest) == 1:
                    self.debug_impls.add(rest[0].text)
                elif rest:
                    # `Name<...>`: take the name before `<`
                    for m, x in enumerate(rest):
                        if is_tok(x, "<") and m > 0 and is_ident(rest[m - 1]):
                            self.debug_impls.add(rest[m - 1].text)
                            break


# ---------------------------------------------------------------- types


def _bounds_have_debug(nodes):
    for bound in split_top(nodes, "+"):
        # last identifier before any generic arguments
        last = None
        for x in bound:
            if is_tok(x, "<"):
                break
            if is_ident(x):
                last = x.text
        if last == "Debug":
            return True
    return False


class Scope:
    def __init__(self, params=None, self_debug=False):
        self.params = dict(params or {})  # type param -> Debug bound?
        self.self_debug = self_debug

    def child(self):
        return Scope(self.params, self.self_debug)


def parse_generics(nodes, k, scope):
    """`nodes[k]` is `<`. Adds the type parameters to `scope`; returns the index past `>`."""
    depth = 0
    j = k
    inner = []
    while j < len(nodes):
        nd = nodes[j]
        if is_tok(nd, "<"):
            depth += 1
            if depth == 1:
                j += 1
                continue
        elif is_tok(nd, ">"):
            depth -= 1
            if depth == 0:
                j += 1
                break
        inner.append(nd)
        j += 1
    for param in split_top(inner):
        if not param or param[0].kind == "lifetime" or is_ident(param[0], "const"):
            continue
        if is_tok(param[0], "#"):
            continue
        if is_ident(param[0]):
            name = param[0].text
            bounds = []
            if len(param) > 1 and is_tok(param[1], ":"):
                bounds = param[2:]
                eq = [m for m, x in enumerate(bounds) if is_tok(x, "=")]
                if eq:
                    bounds = bounds[:eq[0]]
            scope.params[name] = _bounds_have_debug(bounds)
    return j


def apply_where(nodes, scope):
    for pred in split_top(nodes):
        if len(pred) >= 2 and is_ident(pred[0]) and is_tok(pred[1], ":") and pred[0].text in scope.params:
            if _bounds_have_debug(pred[2:]):
                scope.params[pred[0].text] = True


def type_is_debug(ty, scope, facts):
    if not ty:
        return False
    first = ty[0]
    if is_tok(first, "&"):
        rest = ty[1:]
        if rest and not isinstance(rest[0], Group) and rest[0].kind == "lifetime":
            rest = rest[1:]
        if rest and is_ident(rest[0], "mut"):
            rest = rest[1:]
        return type_is_debug(rest, scope, facts)
    if is_ident(first, "impl") or is_ident(first, "dyn"):
        return _bounds_have_debug(ty[1:])
    if is_group(first, "("):
        if len(ty) != 1:
            return False
        parts = split_top(first.children)
        return all(type_is_debug(p, scope, facts) for p in parts)
    if is_group(first, "["):
        if len(ty) != 1:
            return False
        parts = split_top(first.children, ";")
        return bool(parts) and type_is_debug(parts[0], scope, facts)
    # a path type
    segs = []  # (name, args or None)
    j = 0
    if is_tok(first, "::"):
        j = 1
    while j < len(ty):
        nd = ty[j]
        if not is_ident(nd):
            return False
        name = nd.text
        j += 1
        args = None
        if j < len(ty) and is_tok(ty[j], "::") and j + 1 < len(ty) and is_tok(ty[j + 1], "<"):
            j += 1
        if j < len(ty) and is_tok(ty[j], "<"):
            depth = 0
            inner = []
            while j < len(ty):
                x = ty[j]
                if is_tok(x, "<"):
                    depth += 1
                    if depth == 1:
                        j += 1
                        continue
                elif is_tok(x, ">"):
                    depth -= 1
                    if depth == 0:
                        j += 1
                        break
                inner.append(x)
                j += 1
            args = split_top(inner)
        segs.append((name, args))
        if j < len(ty):
            if is_tok(ty[j], "::"):
                j += 1
                continue
            return False
    if not segs:
        return False
    name, args = segs[-1]
    if len(segs) > 1 and (segs[0][0] in scope.params or segs[0][0] == "Self"):
        return False
    if len(segs) == 1 and name in scope.params:
        return args is None and scope.params[name]
    if name == "Self":
        return len(segs) == 1 and scope.self_debug
    if len(segs) > 1 and segs[0][0] in STD_ROOTS:
        ok = name in STD_DEBUG
    elif facts.is_defined(name):
        ok = facts.is_debug(name)
    else:
        ok = name in STD_DEBUG
    if not ok:
        return False
    for a in args or []:
        if not a:
            return False
        if len(a) == 1 and not isinstance(a[0], Group) and a[0].kind == "lifetime":
            continue
        if len(a) > 1 and is_tok(a[1], "="):
            return False
        if not type_is_debug(a, scope, facts):
            return False
    return True


def type_is_native(ty):
    """Whether the macro records a value of this type without Debug: a path
    whose last segment is one of NATIVE, behind any number of references."""
    while ty and is_tok(ty[0], "&"):
        ty = ty[1:]
        if ty and not isinstance(ty[0], Group) and ty[0].kind == "lifetime":
            ty = ty[1:]
        if ty and is_ident(ty[0], "mut"):
            ty = ty[1:]
    if not ty or not is_ident(ty[0]) and not is_tok(ty[0], "::"):
        return False
    last = None
    depth = 0
    for x in ty:
        if is_tok(x, "<"):
            depth += 1
        elif is_tok(x, ">"):
            depth -= 1
        elif depth == 0:
            if is_ident(x):
                last = x.text
            elif not is_tok(x, "::"):
                return False
    return last in NATIVE


# ---------------------------------------------------------------- patterns


def pattern_names(pat, direct=True):
    """The identifiers that the macro records for a parameter pattern, each
    with whether its value is bound directly (or through `&` patterns)."""
    if not pat:
        return []
    if is_tok(pat[0], "&"):
        rest = pat[1:]
        if rest and is_ident(rest[0], "mut"):
            rest = rest[1:]
        return pattern_names(rest, direct)
    if is_group(pat[0], "("):
        if len(pat) != 1:
            return []
        ch = pat[0].children
        if not any(is_tok(x, ",") for x in ch) and ch:
            return []  # a parenthesized pattern
        out = []
        for el in split_top(ch):
            out += pattern_names(el, False)
        return out
    # identifier pattern: ref? mut? ident (@ subpattern)?
    k = 0
    if k < len(pat) and is_ident(pat[k], "ref"):
        k += 1
    if k < len(pat) and is_ident(pat[k], "mut"):
        k += 1
    if k < len(pat) and is_ident(pat[k]) and pat[k].text not in ("_",):
        if k + 1 == len(pat) or is_tok(pat[k + 1], "@"):
            if pat[k].text == "_":
                return []
            return [(pat[k].text, direct)]
    # tuple-struct or struct pattern: path followed by a group
    j = 0
    while j < len(pat) and (is_ident(pat[j]) or is_tok(pat[j], "::")):
        j += 1
    if j > 0 and j == len(pat) - 1 and is_group(pat[j]):
        g = pat[j]
        out = []
        if g.delim == "(":
            for el in split_top(g.children):
                out += pattern_names(el, False)
        elif g.delim == "{":
            for field in split_top(g.children):
                if len(field) >= 2 and is_tok(field[1], ":") and not is_tok(field[1], "::"):
                    out += pattern_names(field[2:], False)
                elif field and not is_tok(field[0], "."):
                    out += pattern_names(field, False)
        return out
    return []


# ---------------------------------------------------------------- functions


QUALIFIERS = {"pub", "const", "async", "unsafe", "extern", "default", "safe"}


class FnSite:
    def __init__(self, name, offset, line, params, const, has_body):
        self.name = name
        self.offset = offset  # where the attribute goes
        self.line = line
        self.params = params  # [(recorded name, debug?)]
        self.const = const
        self.has_body = has_body
        self.attr_args = None

    def __repr__(self):
        return "FnSite(%s@%d)" % (self.name, self.line)


def _item_start(nodes, i):
    """Walk back from `fn` over qualifiers and visibility; returns (index, const?)."""
    k = i
    const = False
    while k > 0:
        prev = nodes[k - 1]
        if is_ident(prev) and prev.text in QUALIFIERS:
            if prev.text == "const":
                const = True
            k -= 1
        elif not isinstance(prev, Group) and prev.kind == "lit" and k >= 2 and is_ident(nodes[k - 2], "extern"):
            k -= 1
        elif is_group(prev, "(") and k >= 2 and is_ident(nodes[k - 2], "pub"):
            k -= 1
        else:
            break
    return k, const


def _params(group, scope, facts):
    out = []
    for param in split_top(group.children):
        while len(param) >= 2 and is_tok(param[0], "#") and is_group(param[1], "["):
            param = param[2:]
        if not param:
            continue
        # receiver forms
        toks = [x for x in param]
        k = 0
        if k < len(toks) and is_tok(toks[k], "&"):
            k += 1
            if k < len(toks) and not isinstance(toks[k], Group) and toks[k].kind == "lifetime":
                k += 1
        if k < len(toks) and is_ident(toks[k], "mut"):
            k += 1
        if k < len(toks) and is_ident(toks[k], "self") and (k + 1 == len(toks) or is_tok(toks[k + 1], ":")):
            out.append(("self", scope.self_debug))
            continue
        colon = None
        for m, x in enumerate(param):
            if is_tok(x, ":"):
                colon = m
                break
        if colon is None:
            continue
        pat, ty = param[:colon], param[colon + 1:]
        native = type_is_native(ty)
        debug = type_is_debug(ty, scope, facts)
        for name, direct in pattern_names(pat):
            if direct:
                out.append((name, native or debug))
            else:
                out.append((name, False))
    return out


class Scanner:
    def __init__(self, src, facts):
        self.src = src
        self.facts = facts
        self.sites = []

    def line_of(self, off):
        return self.src.count("\n", 0, off) + 1

    def walk(self, nodes, scope):
        i = 0
        n = len(nodes)
        while i < n:
            nd = nodes[i]
            # attributes: `#[...]`, `#![...]`
            if is_tok(nd, "#"):
                j = i + 1
                if j < n and is_tok(nodes[j], "!"):
                    j += 1
                if j < n and is_group(nodes[j], "["):
                    i = j + 1
                    continue
            # macro invocations and definitions: `path! (...)`, `macro_rules! name {...}`
            if is_ident(nd) and i + 1 < n and is_tok(nodes[i + 1], "!"):
                j = i + 2
                if j < n and is_ident(nodes[j]) and j + 1 < n and is_group(nodes[j + 1]):
                    i = j + 2
                    continue
                if j < n and is_group(nodes[j]):
                    i = j + 1
                    continue
            if is_ident(nd, "fn") and i + 1 < n and is_ident(nodes[i + 1]):
                i = self._fn(nodes, i, scope)
                continue
            if is_ident(nd, "impl") or (is_ident(nd, "trait") and i + 1 < n and is_ident(nodes[i + 1])):
                j = self._block(nodes, i, scope)
                if j is not None:
                    i = j
                    continue
            if isinstance(nd, Group):
                self.walk(nd.children, Scope())
            i += 1

    def _block(self, nodes, i, scope):
        """An `impl` or `trait` block: walk its body with the block's generics and Self."""
        j = i + 1
        inner = Scope()
        head = []
        if j < len(nodes) and is_tok(nodes[j], "<") and is_ident(nodes[i], "impl"):
            j = parse_generics(nodes, j, inner)
        while j < len(nodes) and not is_group(nodes[j], "{"):
            if is_tok(nodes[j], ";"):
                return None
            head.append(nodes[j])
            j += 1
        if j >= len(nodes):
            return None
        body = nodes[j]
        if is_ident(nodes[i], "trait"):
            rest = head[1:]
            if rest and is_tok(rest[0], "<"):
                rest = rest[parse_generics(rest, 0, inner):]
            where = [m for m, x in enumerate(rest) if is_ident(x, "where")]
            sup = rest[:where[0]] if where else rest
            if where:
                apply_where(rest[where[0] + 1:], inner)
            inner.self_debug = bool(sup) and is_tok(sup[0], ":") and _bounds_have_debug(sup[1:])
        else:
            where = [m for m, x in enumerate(head) if is_ident(x, "where")]
            if where:
                apply_where(head[where[0] + 1:], inner)
                head = head[:where[0]]
            fors = [m for m, x in enumerate(head) if is_ident(x, "for") and not (m + 1 < len(head) and is_tok(head[m + 1], "<"))]
            self_ty = head[fors[-1] + 1:] if fors else head
            inner.self_debug = type_is_debug(self_ty, inner, self.facts)
        self.walk(body.children, inner)
        return j + 1

    def _fn(self, nodes, i, scope):
        start, const = _item_start(nodes, i)
        name = nodes[i + 1].text
        fscope = scope.child()
        j = i + 2
        if j < len(nodes) and is_tok(nodes[j], "<"):
            j = parse_generics(nodes, j, fscope)
        params_group = None
        where_at = None
        body = None
        while j < len(nodes):
            x = nodes[j]
            if is_tok(x, ";"):
                break
            if is_group(x, "(") and params_group is None:
                params_group = x
            elif is_ident(x, "where") and where_at is None:
                where_at = j
            elif is_group(x, "{"):
                body = x
                break
            j += 1
        if body is None:
            return j + 1
        if where_at is not None:
            apply_where(nodes[where_at + 1:j], fscope)
        params = _params(params_group, fscope, self.facts) if params_group else []
        off = nodes[start].start
        self.sites.append(FnSite(name, off, self.line_of(off), params, const, True))
        self.walk(body.children, Scope())
        return j + 1


def scan(src, facts):
    tree = build_tree(lex(src))
    sc = Scanner(src, facts)
    sc.walk(tree, Scope())
    return sc.sites


def attribute_for(site, mode):
    if mode == "skip_all":
        return "#[kestrin::instrument(skip_all)]"
    skips = [name for name, dbg in site.params if not dbg]
    if not skips:
        return "#[kestrin::instrument]"
    return "#[kestrin::instrument(skip(%s))]" % ", ".join(skips)


def instrument_source(src, facts, mode, skip_all_fns=()):
    """Returns (new source, sites instrumented, const fns left alone).
    Functions named in `skip_all_fns` get `skip_all` in every mode."""
    sites = scan(src, facts)
    chosen = [s for s in sites if not s.const]
    out = src
    for s in sorted(chosen, key=lambda s: s.offset, reverse=True):
        s.attr_args = attribute_for(s, "skip_all" if s.name in skip_all_fns or "*" in skip_all_fns else mode)
        out = out[:s.offset] + s.attr_args + " " + out[s.offset:]
    return out, sorted(chosen, key=lambda s: s.offset), [s for s in sites if s.const]

// Literals of the arguments and the body reach the compiler as the tokens
// it gave the macro: a bidi control character in one is reported once, at
// the literal, as in the same function without the attribute, never again
// in a source of the macro's own.
use kestrin::instrument;

#[instrument]
pub fn marked() -> &'static str {
    "abc‮def"
}

pub fn plain() -> &'static str {
    "abc‮def"
}

#[instrument(fields(note = "x⁧y"), ret)]
pub fn in_field(n: u8) -> (u8, &'static [u8], f64) {
    (n, b"z", 1.5e3)
}

#[instrument(name = "n‮", target = "t⁧", level = "debug")]
pub fn named(text: &str) -> usize {
    let inner = |s: &str| s.len() + "‮".len();
    inner(text)
}

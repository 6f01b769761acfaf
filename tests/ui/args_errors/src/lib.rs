// Malformed arguments on well-formed functions: one error each, at the
// offending token (the attribute itself at the end of the arguments),
// and the function is not emitted, so nothing else is reported.
use kestrin::instrument;

#[instrument(name = "a", "b")]
pub fn case_0(a: u32, b: u32) -> u32 { a + b }

#[instrument("a", name = "b")]
pub fn case_1(a: u32, b: u32) -> u32 { a + b }

#[instrument(name = self)]
pub fn case_2(a: u32, b: u32) -> u32 { a + b }

#[instrument(target = "a", target = "b")]
pub fn case_3(a: u32, b: u32) -> u32 { a + b }

#[instrument(parent = None, parent = x)]
pub fn case_4(a: u32, b: u32) -> u32 { a + b }

#[instrument(follows_from = a, follows_from = b)]
pub fn case_5(a: u32, b: u32) -> u32 { a + b }

#[instrument(level = "info", level = "warn")]
pub fn case_6(a: u32, b: u32) -> u32 { a + b }

#[instrument(level = "warning")]
pub fn case_7(a: u32, b: u32) -> u32 { a + b }

#[instrument(level = 6, ret)]
pub fn case_8(a: u32, b: u32) -> u32 { a + b }

#[instrument(level = self::X)]
pub fn case_9(a: u32, b: u32) -> u32 { a + b }

#[instrument(skip(a), skip(b))]
pub fn case_10(a: u32, b: u32) -> u32 { a + b }

#[instrument(skip_all, skip(a))]
pub fn case_11(a: u32, b: u32) -> u32 { a + b }

#[instrument(skip_all, skip_all)]
pub fn case_12(a: u32, b: u32) -> u32 { a + b }

#[instrument(skip(a, b, a))]
pub fn case_13(a: u32, b: u32) -> u32 { a + b }

#[instrument(skip)]
pub fn case_14(a: u32, b: u32) -> u32 { a + b }

#[instrument(fields(a), fields(b))]
pub fn case_15(a: u32, b: u32) -> u32 { a + b }

#[instrument(fields(a b))]
pub fn case_16(a: u32, b: u32) -> u32 { a + b }

#[instrument(fields({a b} = 1))]
pub fn case_17(a: u32, b: u32) -> u32 { a + b }

#[instrument(err(debug))]
pub fn case_18(a: u32, b: u32) -> u32 { a + b }

#[instrument(err(Debug, Display))]
pub fn case_19(a: u32, b: u32) -> u32 { a + b }

#[instrument(err(Debug level = "info"))]
pub fn case_20(a: u32, b: u32) -> u32 { a + b }

#[instrument(err(level = "warn", level = "info"))]
pub fn case_21(a: u32, b: u32) -> u32 { a + b }

#[instrument(ret(Debug, level = "info", extra))]
pub fn case_22(a: u32, b: u32) -> u32 { a + b }

#[instrument(name)]
pub fn case_23(a: u32, b: u32) -> u32 { a + b }


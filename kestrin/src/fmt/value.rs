//! Field values as the formatter keeps them, taken from user code without
//! letting a failing or panicking `Debug`/`Display` escape.

use std::fmt::{self, Write as _};
use std::panic::{catch_unwind, AssertUnwindSafe};

use super::escape::{push_escaped, push_json_escaped};
use crate::field::ValueRef;

/// Written after what a value wrote when its `Debug` or `Display` returns an
/// error or panics.
pub const FORMAT_ERROR_MARKER: &str = "<error formatting value>";

/// Appends what `write` writes to `out`; when it fails or panics, what it
/// wrote so far followed by [`FORMAT_ERROR_MARKER`].
pub(crate) fn write_guarded(out: &mut String, write: impl FnOnce(&mut String) -> fmt::Result) {
    // A `String` never fails a write: an error is the value's own.
    let result = catch_unwind(AssertUnwindSafe(|| write(out)));
    if !matches!(result, Ok(Ok(()))) {
        out.push_str(FORMAT_ERROR_MARKER);
    }
}

/// `value` through its `Display`, guarded as [`write_guarded`] does.
pub(crate) fn display_string(value: &dyn fmt::Display) -> String {
    let mut text = String::new();
    write_guarded(&mut text, |out| write!(out, "{value}"));
    text
}

/// `value` through its `Debug`, guarded as [`write_guarded`] does.
pub(crate) fn debug_string(value: &dyn fmt::Debug) -> String {
    let mut text = String::new();
    write_guarded(&mut text, |out| write!(out, "{value:?}"));
    text
}

/// A recorded value, owned: native values as they are, `Debug` and
/// `Display` values as the text they wrote (not yet escaped).
#[derive(Clone, Debug, PartialEq)]
pub(crate) enum FieldValue {
    Bool(bool),
    I64(i64),
    U64(u64),
    I128(i128),
    U128(u128),
    F32(f32),
    F64(f64),
    /// A native string.
    Str(String),
    /// What a `Debug` or `Display` value wrote.
    Text(String),
}

impl FieldValue {
    pub(crate) fn of(value: ValueRef<'_>) -> FieldValue {
        match value {
            ValueRef::Bool(v) => FieldValue::Bool(v),
            ValueRef::I64(v) => FieldValue::I64(v),
            ValueRef::U64(v) => FieldValue::U64(v),
            ValueRef::I128(v) => FieldValue::I128(v),
            ValueRef::U128(v) => FieldValue::U128(v),
            ValueRef::F32(v) => FieldValue::F32(v),
            ValueRef::F64(v) => FieldValue::F64(v),
            ValueRef::Str(v) => FieldValue::Str(v.to_owned()),
            ValueRef::Debug(v) => FieldValue::Text(debug_string(v)),
            ValueRef::Display(v) => FieldValue::Text(display_string(v)),
        }
    }

    /// The value as plain text, strings unquoted, nothing escaped: what a
    /// field directive compares with.
    pub(crate) fn plain(&self) -> std::borrow::Cow<'_, str> {
        match self {
            FieldValue::Str(text) | FieldValue::Text(text) => text.as_str().into(),
            other => {
                let mut text = String::new();
                other.push_number(&mut text);
                text.into()
            }
        }
    }

    fn push_number(&self, out: &mut String) {
        let _ = match *self {
            FieldValue::Bool(v) => write!(out, "{v}"),
            FieldValue::I64(v) => write!(out, "{v}"),
            FieldValue::U64(v) => write!(out, "{v}"),
            FieldValue::I128(v) => write!(out, "{v}"),
            FieldValue::U128(v) => write!(out, "{v}"),
            FieldValue::F32(v) => write!(out, "{v}"),
            FieldValue::F64(v) => write!(out, "{v}"),
            FieldValue::Str(_) | FieldValue::Text(_) => Ok(()),
        };
    }

    /// Appends the value as text output shows it: native strings quoted as
    /// `Debug` quotes them, other text escaped, numbers as written.
    pub(crate) fn push_text(&self, out: &mut String) {
        match self {
            FieldValue::Str(text) => {
                let _ = write!(out, "{text:?}");
            }
            FieldValue::Text(text) => push_escaped(out, text),
            other => other.push_number(out),
        }
    }

    /// Appends the value as text with no quotes, escaped: how a message is
    /// shown.
    pub(crate) fn push_unquoted(&self, out: &mut String) {
        match self {
            FieldValue::Str(text) | FieldValue::Text(text) => push_escaped(out, text),
            other => other.push_number(out),
        }
    }

    /// Appends the value as a JSON value: booleans and finite numbers as
    /// themselves, text and the floats JSON has no number for (NaN and the
    /// infinities) as strings.
    pub(crate) fn push_json(&self, out: &mut String) {
        match self {
            FieldValue::Str(text) | FieldValue::Text(text) => push_json_string(out, text),
            FieldValue::F32(v) if !v.is_finite() => push_json_string(out, &v.to_string()),
            FieldValue::F64(v) if !v.is_finite() => push_json_string(out, &v.to_string()),
            other => other.push_number(out),
        }
    }
}

/// Appends `text` as a JSON string, quotes included.
pub(crate) fn push_json_string(out: &mut String, text: &str) {
    out.push('"');
    push_json_escaped(out, text);
    out.push('"');
}

/// The value as plain text, strings unquoted and nothing escaped, with a
/// failing `Debug`/`Display` written up to the failure plus
/// [`FORMAT_ERROR_MARKER`]: what [`crate::testing`] records.
pub fn plain_text(value: ValueRef<'_>) -> String {
    match value {
        ValueRef::Str(text) => text.to_owned(),
        ValueRef::Debug(v) => debug_string(v),
        ValueRef::Display(v) => display_string(v),
        other => FieldValue::of(other).plain().into_owned(),
    }
}

/// [`plain_text`], appended to `out`: for a caller that reuses its strings.
pub fn push_plain_text(out: &mut String, value: ValueRef<'_>) {
    match value {
        ValueRef::Str(text) => out.push_str(text),
        ValueRef::Debug(v) => write_guarded(out, |out| write!(out, "{v:?}")),
        ValueRef::Display(v) => write_guarded(out, |out| write!(out, "{v}")),
        other => out.push_str(&FieldValue::of(other).plain()),
    }
}

//! Field values: what a span or an event records, and how.

use std::fmt;
use std::num::{
    NonZeroI128, NonZeroI16, NonZeroI32, NonZeroI64, NonZeroI8, NonZeroIsize, NonZeroU128,
    NonZeroU16, NonZeroU32, NonZeroU64, NonZeroU8, NonZeroUsize, Wrapping,
};

/// A borrowed view of a recorded value, as a subscriber receives it.
#[derive(Clone, Copy)]
pub enum ValueRef<'a> {
    /// A boolean.
    Bool(bool),
    /// A signed integer.
    I64(i64),
    /// An unsigned integer.
    U64(u64),
    /// A signed integer that does not fit in 64 bits.
    I128(i128),
    /// An unsigned integer that does not fit in 64 bits.
    U128(u128),
    /// A 32-bit float, kept apart so that it prints as written.
    F32(f32),
    /// A 64-bit float.
    F64(f64),
    /// A string.
    Str(&'a str),
    /// A value recorded through its `Debug` formatting.
    Debug(&'a dyn fmt::Debug),
    /// A value recorded through its `Display` formatting.
    Display(&'a dyn fmt::Display),
}

impl ValueRef<'_> {
    /// The value as text: native values through `Display` (strings
    /// unquoted), `Debug` values through `{:?}`, `Display` values through `{}`.
    pub fn to_plain_string(&self) -> String {
        // A value whose formatting fails is written up to the failure,
        // with a marker: no panic.
        crate::fmt::plain_text(*self)
    }
}

impl fmt::Display for ValueRef<'_> {
    /// Writes native values through `Display`; strings come out unquoted.
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match *self {
            ValueRef::Bool(v) => fmt::Display::fmt(&v, f),
            ValueRef::I64(v) => fmt::Display::fmt(&v, f),
            ValueRef::U64(v) => fmt::Display::fmt(&v, f),
            ValueRef::I128(v) => fmt::Display::fmt(&v, f),
            ValueRef::U128(v) => fmt::Display::fmt(&v, f),
            ValueRef::F32(v) => fmt::Display::fmt(&v, f),
            ValueRef::F64(v) => fmt::Display::fmt(&v, f),
            ValueRef::Str(v) => f.write_str(v),
            ValueRef::Debug(v) => fmt::Debug::fmt(v, f),
            ValueRef::Display(v) => fmt::Display::fmt(v, f),
        }
    }
}

impl fmt::Debug for ValueRef<'_> {
    /// Like `Display`, except that native strings are quoted.
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match *self {
            ValueRef::Str(v) => fmt::Debug::fmt(v, f),
            _ => fmt::Display::fmt(self, f),
        }
    }
}

/// A value that a span or an event can record as a field.
pub trait Value {
    /// The value as recorded, or `None` for a field declared without a value.
    fn value_ref(&self) -> Option<ValueRef<'_>>;
}

macro_rules! impl_value {
    ($variant:ident as $wide:ty: $($ty:ty),+) => {
        $(impl Value for $ty {
            fn value_ref(&self) -> Option<ValueRef<'_>> {
                Some(ValueRef::$variant(<$wide>::from(*self)))
            }
        })+
    };
}

impl_value!(Bool as bool: bool);
impl_value!(U64 as u64: u8, u16, u32, u64);
impl_value!(I64 as i64: i8, i16, i32, i64);
impl_value!(U128 as u128: u128);
impl_value!(I128 as i128: i128);
impl_value!(F32 as f32: f32);
impl_value!(F64 as f64: f64);

macro_rules! impl_nonzero_value {
    ($variant:ident as $wide:ty: $($ty:ty),+) => {
        $(impl Value for $ty {
            fn value_ref(&self) -> Option<ValueRef<'_>> {
                Some(ValueRef::$variant(<$wide>::from(self.get())))
            }
        })+
    };
}

impl_nonzero_value!(U64 as u64: NonZeroU8, NonZeroU16, NonZeroU32, NonZeroU64);
impl_nonzero_value!(I64 as i64: NonZeroI8, NonZeroI16, NonZeroI32, NonZeroI64);
impl_nonzero_value!(U128 as u128: NonZeroU128);
impl_nonzero_value!(I128 as i128: NonZeroI128);

// `usize` and `isize` are at most 64 bits wide on every supported target;
// the conversion is checked anyway, and a wider value is kept whole.
fn usize_ref(v: usize) -> ValueRef<'static> {
    match u64::try_from(v) {
        Ok(v) => ValueRef::U64(v),
        Err(_) => ValueRef::U128(v as u128),
    }
}

fn isize_ref(v: isize) -> ValueRef<'static> {
    match i64::try_from(v) {
        Ok(v) => ValueRef::I64(v),
        Err(_) => ValueRef::I128(v as i128),
    }
}

impl Value for usize {
    fn value_ref(&self) -> Option<ValueRef<'_>> {
        Some(usize_ref(*self))
    }
}

impl Value for isize {
    fn value_ref(&self) -> Option<ValueRef<'_>> {
        Some(isize_ref(*self))
    }
}

impl Value for NonZeroUsize {
    fn value_ref(&self) -> Option<ValueRef<'_>> {
        Some(usize_ref(self.get()))
    }
}

impl Value for NonZeroIsize {
    fn value_ref(&self) -> Option<ValueRef<'_>> {
        Some(isize_ref(self.get()))
    }
}

impl Value for str {
    fn value_ref(&self) -> Option<ValueRef<'_>> {
        Some(ValueRef::Str(self))
    }
}

impl Value for String {
    fn value_ref(&self) -> Option<ValueRef<'_>> {
        Some(ValueRef::Str(self))
    }
}

impl<T: Value> Value for Wrapping<T> {
    fn value_ref(&self) -> Option<ValueRef<'_>> {
        self.0.value_ref()
    }
}

impl<T: Value + ?Sized> Value for &T {
    fn value_ref(&self) -> Option<ValueRef<'_>> {
        (**self).value_ref()
    }
}

impl<T: Value + ?Sized> Value for &mut T {
    fn value_ref(&self) -> Option<ValueRef<'_>> {
        (**self).value_ref()
    }
}

/// Declares a field without a value; its value can be recorded later with
/// [`Span::record`](crate::Span::record).
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub struct Empty;

impl Value for Empty {
    fn value_ref(&self) -> Option<ValueRef<'_>> {
        None
    }
}

/// A value recorded through its `Debug` formatting; made by [`debug`].
#[derive(Clone, Copy)]
pub struct DebugValue<T>(T);

/// Records `value` through its `Debug` formatting.
pub fn debug<T: fmt::Debug>(value: T) -> DebugValue<T> {
    DebugValue(value)
}

impl<T: fmt::Debug> Value for DebugValue<T> {
    fn value_ref(&self) -> Option<ValueRef<'_>> {
        Some(ValueRef::Debug(&self.0))
    }
}

impl<T: fmt::Debug> fmt::Debug for DebugValue<T> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        self.0.fmt(f)
    }
}

/// A value recorded through its `Display` formatting; made by [`display`].
#[derive(Clone, Copy)]
pub struct DisplayValue<T>(T);

/// Records `value` through its `Display` formatting.
pub fn display<T: fmt::Display>(value: T) -> DisplayValue<T> {
    DisplayValue(value)
}

impl<T: fmt::Display> Value for DisplayValue<T> {
    fn value_ref(&self) -> Option<ValueRef<'_>> {
        Some(ValueRef::Display(&self.0))
    }
}

impl<T: fmt::Display> fmt::Debug for DisplayValue<T> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        self.0.fmt(f)
    }
}

/// The fields of one span, event or record call, in the order written.
#[derive(Clone, Copy)]
pub struct FieldSet<'a> {
    entries: &'a [(&'static str, &'a dyn Value)],
}

impl<'a> FieldSet<'a> {
    /// Wraps a list of named values.
    pub fn new(entries: &'a [(&'static str, &'a dyn Value)]) -> Self {
        FieldSet { entries }
    }

    /// Each field's name and recorded value (`None` for [`Empty`]).
    pub fn iter(&self) -> impl Iterator<Item = (&'static str, Option<ValueRef<'a>>)> + 'a {
        self.entries
            .iter()
            .map(|&(name, value)| (name, value.value_ref()))
    }

    /// The field names, in order.
    pub fn names(&self) -> impl Iterator<Item = &'static str> + 'a {
        self.entries.iter().map(|&(name, _)| name)
    }

    /// The number of fields.
    pub fn len(&self) -> usize {
        self.entries.len()
    }

    /// True when there are no fields.
    pub fn is_empty(&self) -> bool {
        self.entries.is_empty()
    }
}

impl fmt::Debug for FieldSet<'_> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_map().entries(self.iter()).finish()
    }
}

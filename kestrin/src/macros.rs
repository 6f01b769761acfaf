//! The `span!`, `event!`, `level_enabled!` and `if_log_enabled!` macros.

/// Creates a span.
///
/// `span!(target: T, parent: P, LEVEL, NAME, FIELDS)`, where `target:`
/// (default: `module_path!()`) and `parent:` (default: the current span) are
/// optional, `LEVEL` is a [`Level`](crate::Level), `NAME` a `&'static str`
/// and `FIELDS` a comma-separated list, trailing comma optional, of
/// `a = v`, `a = %v` (through `Display`), `a = ?v` (through `Debug`), `%a`,
/// `?a` and `a` (for `a = a`), with dotted names such as `self.name` in all
/// of these forms, and `{ K } = v` / `%v` / `?v` for a `&'static str`
/// constant `K`. `a = kestrin::field::Empty` declares a field to record
/// later. `parent:` takes a `&Span`, `Span`, `Id`, `&Id` or `Option<Id>`;
/// `parent: None` makes a root span.
///
/// Every value is borrowed, never moved. When the level is not enabled no
/// value is evaluated and the span is disabled; otherwise each value is
/// evaluated exactly once, in the order written.
#[macro_export]
macro_rules! span {
    (target: $target:expr, parent: $parent:expr, $level:expr, $name:expr $(, $($fields:tt)*)?) => {
        $crate::__span!(($target), ($crate::__private::explicit_parent($parent)), ($level), ($name), $($($fields)*)?)
    };
    (target: $target:expr, $level:expr, $name:expr $(, $($fields:tt)*)?) => {
        $crate::__span!(($target), ($crate::__private::Parent::Current), ($level), ($name), $($($fields)*)?)
    };
    (parent: $parent:expr, $level:expr, $name:expr $(, $($fields:tt)*)?) => {
        $crate::__span!((module_path!()), ($crate::__private::explicit_parent($parent)), ($level), ($name), $($($fields)*)?)
    };
    ($level:expr, $name:expr $(, $($fields:tt)*)?) => {
        $crate::__span!((module_path!()), ($crate::__private::Parent::Current), ($level), ($name), $($($fields)*)?)
    };
}

#[doc(hidden)]
#[macro_export]
macro_rules! __span {
    (($target:expr), ($parent:expr), ($level:expr), ($name:expr), $($fields:tt)*) => {{
        let level: $crate::Level = $level;
        let target: &'static str = $target;
        if $crate::dispatch::enabled(level, target) {
            $crate::Span::__new(level, target, $name, $parent, &$crate::__fields!([] $($fields)*))
        } else {
            $crate::Span::none()
        }
    }};
}

/// Emits an event.
///
/// `event!(target: T, parent: P, LEVEL, FIELDS)`, with the optional parts
/// and the field syntax of [`span!`]. The event belongs to the explicit
/// `parent:` or else to the current span; `parent: None` makes a root event
/// even inside an entered span. When the level is not enabled no value is
/// evaluated.
#[macro_export]
macro_rules! event {
    (target: $target:expr, parent: $parent:expr, $level:expr $(, $($fields:tt)*)?) => {
        $crate::__event!(($target), ($crate::__private::explicit_parent($parent)), ($level), $($($fields)*)?)
    };
    (target: $target:expr, $level:expr $(, $($fields:tt)*)?) => {
        $crate::__event!(($target), ($crate::__private::Parent::Current), ($level), $($($fields)*)?)
    };
    (parent: $parent:expr, $level:expr $(, $($fields:tt)*)?) => {
        $crate::__event!((module_path!()), ($crate::__private::explicit_parent($parent)), ($level), $($($fields)*)?)
    };
    ($level:expr $(, $($fields:tt)*)?) => {
        $crate::__event!((module_path!()), ($crate::__private::Parent::Current), ($level), $($($fields)*)?)
    };
}

#[doc(hidden)]
#[macro_export]
macro_rules! __event {
    (($target:expr), ($parent:expr), ($level:expr), $($fields:tt)*) => {{
        let level: $crate::Level = $level;
        let target: &'static str = $target;
        if $crate::dispatch::enabled(level, target) {
            $crate::__private::event(level, target, $parent, &$crate::__fields!([] $($fields)*));
        }
    }};
}

/// Turns a field list into an array of `(name, &dyn Value)` pairs, one field
/// (or a run of eight plain fields) per step, so that the recursion depth
/// grows linearly with the number of fields.
#[doc(hidden)]
#[macro_export]
macro_rules! __fields {
    ([$($done:tt)*]) => {
        [$($done)*]
    };

    // Eight plain `name = value` fields in one step, the form that
    // `#[instrument]` writes for parameters; this keeps the recursion depth
    // low for long parameter lists.
    ([$($done:tt)*] $h0:ident $(. $t0:ident)* = $v0:expr, $h1:ident $(. $t1:ident)* = $v1:expr, $h2:ident $(. $t2:ident)* = $v2:expr, $h3:ident $(. $t3:ident)* = $v3:expr, $h4:ident $(. $t4:ident)* = $v4:expr, $h5:ident $(. $t5:ident)* = $v5:expr, $h6:ident $(. $t6:ident)* = $v6:expr, $h7:ident $(. $t7:ident)* = $v7:expr $(, $($rest:tt)*)?) => {
        $crate::__fields!([$($done)* ($crate::__field_name!($h0 $(. $t0)*), $crate::__private::value(&($v0))), ($crate::__field_name!($h1 $(. $t1)*), $crate::__private::value(&($v1))), ($crate::__field_name!($h2 $(. $t2)*), $crate::__private::value(&($v2))), ($crate::__field_name!($h3 $(. $t3)*), $crate::__private::value(&($v3))), ($crate::__field_name!($h4 $(. $t4)*), $crate::__private::value(&($v4))), ($crate::__field_name!($h5 $(. $t5)*), $crate::__private::value(&($v5))), ($crate::__field_name!($h6 $(. $t6)*), $crate::__private::value(&($v6))), ($crate::__field_name!($h7 $(. $t7)*), $crate::__private::value(&($v7))),] $($($rest)*)?)
    };

    // { K } = ?v, { K } = %v, { K } = v
    ([$($done:tt)*] { $key:expr } = ?$value:expr $(, $($rest:tt)*)?) => {
        $crate::__fields!([$($done)* ($key, $crate::__private::value(&$crate::field::debug(&($value)))),] $($($rest)*)?)
    };
    ([$($done:tt)*] { $key:expr } = %$value:expr $(, $($rest:tt)*)?) => {
        $crate::__fields!([$($done)* ($key, $crate::__private::value(&$crate::field::display(&($value)))),] $($($rest)*)?)
    };
    ([$($done:tt)*] { $key:expr } = $value:expr $(, $($rest:tt)*)?) => {
        $crate::__fields!([$($done)* ($key, $crate::__private::value(&($value))),] $($($rest)*)?)
    };

    // a.b = ?v, a.b = %v, a.b = v
    ([$($done:tt)*] $head:ident $(. $tail:ident)* = ?$value:expr $(, $($rest:tt)*)?) => {
        $crate::__fields!([$($done)* ($crate::__field_name!($head $(. $tail)*), $crate::__private::value(&$crate::field::debug(&($value)))),] $($($rest)*)?)
    };
    ([$($done:tt)*] $head:ident $(. $tail:ident)* = %$value:expr $(, $($rest:tt)*)?) => {
        $crate::__fields!([$($done)* ($crate::__field_name!($head $(. $tail)*), $crate::__private::value(&$crate::field::display(&($value)))),] $($($rest)*)?)
    };
    ([$($done:tt)*] $head:ident $(. $tail:ident)* = $value:expr $(, $($rest:tt)*)?) => {
        $crate::__fields!([$($done)* ($crate::__field_name!($head $(. $tail)*), $crate::__private::value(&($value))),] $($($rest)*)?)
    };

    // ?a.b, %a.b, a.b: the field is named after the place it records.
    ([$($done:tt)*] ?$head:ident $(. $tail:ident)* $(, $($rest:tt)*)?) => {
        $crate::__fields!([$($done)* ($crate::__field_name!($head $(. $tail)*), $crate::__private::value(&$crate::field::debug(&($head $(. $tail)*)))),] $($($rest)*)?)
    };
    ([$($done:tt)*] %$head:ident $(. $tail:ident)* $(, $($rest:tt)*)?) => {
        $crate::__fields!([$($done)* ($crate::__field_name!($head $(. $tail)*), $crate::__private::value(&$crate::field::display(&($head $(. $tail)*)))),] $($($rest)*)?)
    };
    ([$($done:tt)*] $head:ident $(. $tail:ident)* $(, $($rest:tt)*)?) => {
        $crate::__fields!([$($done)* ($crate::__field_name!($head $(. $tail)*), $crate::__private::value(&($head $(. $tail)*))),] $($($rest)*)?)
    };
}

/// The text of a dotted field name: `a.b.c` becomes `"a.b.c"`, and a raw
/// identifier `r#type` becomes `"type"`.
#[doc(hidden)]
#[macro_export]
macro_rules! __field_name {
    ($head:ident) => {
        $crate::__private::unraw(stringify!($head))
    };
    ($head:ident $(. $tail:ident)+) => {
        concat!(stringify!($head) $(, ".", stringify!($tail))+)
    };
}

/// True when the current subscriber records `LEVEL` for the calling module;
/// false without a subscriber.
#[macro_export]
macro_rules! level_enabled {
    ($level:expr) => {
        $crate::dispatch::enabled($level, module_path!())
    };
}

/// `if_log_enabled!(LEVEL, { A } else { B })` expands to `{ B }`: this
/// runtime forwards nothing to another logging backend.
#[macro_export]
macro_rules! if_log_enabled {
    ($level:expr, { $($enabled:tt)* } else { $($disabled:tt)* }) => {
        { $($disabled)* }
    };
    ($level:expr, { $($enabled:tt)* }) => {
        {}
    };
}

//! The `span!` and `event!` macros, their per-level shorthands, and
//! `level_enabled!` and `if_log_enabled!`.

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
//
// Expansion cost: these macros run once per instrumented function in every
// build of a user's crate, so the shapes that `#[instrument]` writes
// (`target: T, LEVEL, NAME, a = v, b = ::kestrin::field::debug(&b),` and
// `return = ?v` / `error = %e` events) are each matched by one arm that emits
// the final code directly. Other field lists go through `__fields!`, which
// munches them a field (or a run of plain fields) per step.
#[macro_export]
macro_rules! span {
    (target: $target:expr, parent: $parent:expr, $level:expr, $name:expr $(, $($fields:tt)*)?) => {{
        let level: $crate::Level = $level;
        let target: &'static str = $target;
        let name: &'static str = $name;
        if $crate::__private::span_enabled(level, target, name) {
            $crate::__private::span_in(level, target, name, module_path!(), $crate::__private::explicit_parent($parent), &$crate::__fields!([] $($($fields)*)?))
        } else {
            $crate::Span::none()
        }
    }};
    (target: $target:expr, $level:expr, $name:expr $(, $($field:ident = $value:expr),* $(,)?)?) => {{
        let level: $crate::Level = $level;
        let target: &'static str = $target;
        let name: &'static str = $name;
        if $crate::__private::span_enabled(level, target, name) {
            $crate::__private::span_in(level, target, name, module_path!(), $crate::__private::Parent::Current, &[$($(($crate::__private::unraw(stringify!($field)), $crate::__private::value(&($value)))),*)?])
        } else {
            $crate::Span::none()
        }
    }};
    (target: $target:expr, $level:expr, $name:expr $(, $($fields:tt)*)?) => {{
        let level: $crate::Level = $level;
        let target: &'static str = $target;
        let name: &'static str = $name;
        if $crate::__private::span_enabled(level, target, name) {
            $crate::__private::span_in(level, target, name, module_path!(), $crate::__private::Parent::Current, &$crate::__fields!([] $($($fields)*)?))
        } else {
            $crate::Span::none()
        }
    }};
    (parent: $parent:expr, $level:expr, $name:expr $(, $($fields:tt)*)?) => {{
        let level: $crate::Level = $level;
        let target: &'static str = module_path!();
        let name: &'static str = $name;
        if $crate::__private::span_enabled(level, target, name) {
            $crate::__private::span_in(level, target, name, module_path!(), $crate::__private::explicit_parent($parent), &$crate::__fields!([] $($($fields)*)?))
        } else {
            $crate::Span::none()
        }
    }};
    ($level:expr, $name:expr $(, $($field:ident = $value:expr),* $(,)?)?) => {{
        let level: $crate::Level = $level;
        let target: &'static str = module_path!();
        let name: &'static str = $name;
        if $crate::__private::span_enabled(level, target, name) {
            $crate::__private::span_in(level, target, name, module_path!(), $crate::__private::Parent::Current, &[$($(($crate::__private::unraw(stringify!($field)), $crate::__private::value(&($value)))),*)?])
        } else {
            $crate::Span::none()
        }
    }};
    ($level:expr, $name:expr $(, $($fields:tt)*)?) => {{
        let level: $crate::Level = $level;
        let target: &'static str = module_path!();
        let name: &'static str = $name;
        if $crate::__private::span_enabled(level, target, name) {
            $crate::__private::span_in(level, target, name, module_path!(), $crate::__private::Parent::Current, &$crate::__fields!([] $($($fields)*)?))
        } else {
            $crate::Span::none()
        }
    }};
}

/// Emits an event.
///
/// `event!(target: T, parent: P, LEVEL, FIELDS)`, with the optional parts
/// and the field syntax of [`span!`]. The fields may end with a message, a
/// format string and its arguments as `format!` takes them, recorded as the
/// field `message`: `event!(Level::INFO, "user {} logged in", id)`,
/// `event!(Level::WARN, attempts = 3, "retrying {url}")`. The event belongs
/// to the explicit `parent:` or else to the current span; `parent: None`
/// makes a root event even inside an entered span. When the level is not
/// enabled no value is evaluated and the message is not formatted.
///
/// [`trace!`](crate::trace!), [`debug!`](crate::debug!), [`info!`](crate::info!), [`warn!`](crate::warn!) and [`error!`](crate::error!) are the same
/// with the level in the name.
///
/// ```
/// use kestrin::{event, Level};
///
/// let (_, records) = kestrin::testing::capture(|| {
///     let url = "https://example.org";
///     event!(Level::WARN, attempts = 3, "retrying {}", url);
/// });
/// let kestrin::testing::Record::Event { fields, .. } = &records[0] else { panic!() };
/// assert_eq!(fields[1], ("message".to_owned(), Some("retrying https://example.org".to_owned())));
/// ```
#[macro_export]
macro_rules! event {
    (target: $target:expr, parent: $parent:expr, $level:expr $(, $($fields:tt)*)?) => {{
        let level: $crate::Level = $level;
        let target: &'static str = $target;
        if $crate::__private::event_enabled(level, target) {
            $crate::__private::event_in(level, target, module_path!(), $crate::__private::explicit_parent($parent), &$crate::__fields!([] $($($fields)*)?));
        }
    }};
    (target: $target:expr, $level:expr $(, $($field:ident = $value:expr),* $(,)?)?) => {{
        let level: $crate::Level = $level;
        let target: &'static str = $target;
        if $crate::__private::event_enabled(level, target) {
            $crate::__private::event_in(level, target, module_path!(), $crate::__private::Parent::Current, &[$($(($crate::__private::unraw(stringify!($field)), $crate::__private::value(&($value)))),*)?]);
        }
    }};
    (target: $target:expr, $level:expr, $field:ident = ?$value:expr $(,)?) => {{
        let level: $crate::Level = $level;
        let target: &'static str = $target;
        if $crate::__private::event_enabled(level, target) {
            $crate::__private::event_in(level, target, module_path!(), $crate::__private::Parent::Current, &[($crate::__private::unraw(stringify!($field)), $crate::__private::value(&$crate::field::debug(&($value))))]);
        }
    }};
    (target: $target:expr, $level:expr, $field:ident = %$value:expr $(,)?) => {{
        let level: $crate::Level = $level;
        let target: &'static str = $target;
        if $crate::__private::event_enabled(level, target) {
            $crate::__private::event_in(level, target, module_path!(), $crate::__private::Parent::Current, &[($crate::__private::unraw(stringify!($field)), $crate::__private::value(&$crate::field::display(&($value))))]);
        }
    }};
    (target: $target:expr, $level:expr $(, $($fields:tt)*)?) => {{
        let level: $crate::Level = $level;
        let target: &'static str = $target;
        if $crate::__private::event_enabled(level, target) {
            $crate::__private::event_in(level, target, module_path!(), $crate::__private::Parent::Current, &$crate::__fields!([] $($($fields)*)?));
        }
    }};
    (parent: $parent:expr, $level:expr $(, $($fields:tt)*)?) => {{
        let level: $crate::Level = $level;
        let target: &'static str = module_path!();
        if $crate::__private::event_enabled(level, target) {
            $crate::__private::event_in(level, target, module_path!(), $crate::__private::explicit_parent($parent), &$crate::__fields!([] $($($fields)*)?));
        }
    }};
    ($level:expr $(, $($field:ident = $value:expr),* $(,)?)?) => {{
        let level: $crate::Level = $level;
        let target: &'static str = module_path!();
        if $crate::__private::event_enabled(level, target) {
            $crate::__private::event_in(level, target, module_path!(), $crate::__private::Parent::Current, &[$($(($crate::__private::unraw(stringify!($field)), $crate::__private::value(&($value)))),*)?]);
        }
    }};
    ($level:expr $(, $($fields:tt)*)?) => {{
        let level: $crate::Level = $level;
        let target: &'static str = module_path!();
        if $crate::__private::event_enabled(level, target) {
            $crate::__private::event_in(level, target, module_path!(), $crate::__private::Parent::Current, &$crate::__fields!([] $($($fields)*)?));
        }
    }};
}

/// Turns a field list into an array of `(name, &dyn Value)` pairs:
/// `__fields!([] FIELDS)`. Each step takes one field, or every remaining
/// field when they are all plain `name = value`, or a run of four plain
/// fields, so that the recursion depth stays well below the number of
/// fields. Names are written out in each arm rather than by a helper macro.
#[doc(hidden)]
#[macro_export]
macro_rules! __fields {
    ([$($done:tt)*]) => {
        [$($done)*]
    };

    // The rest is plain `name = value` fields.
    ([$($done:tt)*] $($name:ident = $value:expr),+ $(,)?) => {
        [$($done)* $(($crate::__private::unraw(stringify!($name)), $crate::__private::value(&($value))),)+]
    };
    // Four plain fields, then more.
    ([$($done:tt)*] $n0:ident = $v0:expr, $n1:ident = $v1:expr, $n2:ident = $v2:expr, $n3:ident = $v3:expr, $($rest:tt)*) => {
        $crate::__fields!([$($done)*
            ($crate::__private::unraw(stringify!($n0)), $crate::__private::value(&($v0))),
            ($crate::__private::unraw(stringify!($n1)), $crate::__private::value(&($v1))),
            ($crate::__private::unraw(stringify!($n2)), $crate::__private::value(&($v2))),
            ($crate::__private::unraw(stringify!($n3)), $crate::__private::value(&($v3))),
        ] $($rest)*)
    };

    // a = v, a = ?v, a = %v
    ([$($done:tt)*] $name:ident = $value:expr $(, $($rest:tt)*)?) => {
        $crate::__fields!([$($done)* ($crate::__private::unraw(stringify!($name)), $crate::__private::value(&($value))),] $($($rest)*)?)
    };
    ([$($done:tt)*] $name:ident = ?$value:expr $(, $($rest:tt)*)?) => {
        $crate::__fields!([$($done)* ($crate::__private::unraw(stringify!($name)), $crate::__private::value(&$crate::field::debug(&($value)))),] $($($rest)*)?)
    };
    ([$($done:tt)*] $name:ident = %$value:expr $(, $($rest:tt)*)?) => {
        $crate::__fields!([$($done)* ($crate::__private::unraw(stringify!($name)), $crate::__private::value(&$crate::field::display(&($value)))),] $($($rest)*)?)
    };

    // ?a, %a, a: the field is named after the variable it records.
    ([$($done:tt)*] ?$name:ident $(, $($rest:tt)*)?) => {
        $crate::__fields!([$($done)* ($crate::__private::unraw(stringify!($name)), $crate::__private::value(&$crate::field::debug(&($name)))),] $($($rest)*)?)
    };
    ([$($done:tt)*] %$name:ident $(, $($rest:tt)*)?) => {
        $crate::__fields!([$($done)* ($crate::__private::unraw(stringify!($name)), $crate::__private::value(&$crate::field::display(&($name)))),] $($($rest)*)?)
    };
    ([$($done:tt)*] $name:ident $(, $($rest:tt)*)?) => {
        $crate::__fields!([$($done)* ($crate::__private::unraw(stringify!($name)), $crate::__private::value(&($name))),] $($($rest)*)?)
    };

    // a.b = v, a.b = ?v, a.b = %v: the name is the dotted path as written.
    ([$($done:tt)*] $head:ident $(. $tail:ident)+ = $value:expr $(, $($rest:tt)*)?) => {
        $crate::__fields!([$($done)* (concat!(stringify!($head) $(, ".", stringify!($tail))+), $crate::__private::value(&($value))),] $($($rest)*)?)
    };
    ([$($done:tt)*] $head:ident $(. $tail:ident)+ = ?$value:expr $(, $($rest:tt)*)?) => {
        $crate::__fields!([$($done)* (concat!(stringify!($head) $(, ".", stringify!($tail))+), $crate::__private::value(&$crate::field::debug(&($value)))),] $($($rest)*)?)
    };
    ([$($done:tt)*] $head:ident $(. $tail:ident)+ = %$value:expr $(, $($rest:tt)*)?) => {
        $crate::__fields!([$($done)* (concat!(stringify!($head) $(, ".", stringify!($tail))+), $crate::__private::value(&$crate::field::display(&($value)))),] $($($rest)*)?)
    };

    // ?a.b, %a.b, a.b: named after the place they record.
    ([$($done:tt)*] ?$head:ident $(. $tail:ident)+ $(, $($rest:tt)*)?) => {
        $crate::__fields!([$($done)* (concat!(stringify!($head) $(, ".", stringify!($tail))+), $crate::__private::value(&$crate::field::debug(&($head $(. $tail)+)))),] $($($rest)*)?)
    };
    ([$($done:tt)*] %$head:ident $(. $tail:ident)+ $(, $($rest:tt)*)?) => {
        $crate::__fields!([$($done)* (concat!(stringify!($head) $(, ".", stringify!($tail))+), $crate::__private::value(&$crate::field::display(&($head $(. $tail)+)))),] $($($rest)*)?)
    };
    ([$($done:tt)*] $head:ident $(. $tail:ident)+ $(, $($rest:tt)*)?) => {
        $crate::__fields!([$($done)* (concat!(stringify!($head) $(, ".", stringify!($tail))+), $crate::__private::value(&($head $(. $tail)+))),] $($($rest)*)?)
    };

    // "format {}", args: the message, recorded as the field `message`;
    // always last, since the format arguments take the rest.
    ([$($done:tt)*] $message:literal $(, $($args:tt)*)?) => {
        [$($done)* ("message", $crate::__private::value(&$crate::field::display(::core::format_args!($message $(, $($args)*)?)))),]
    };

    // { K } = v, { K } = ?v, { K } = %v
    ([$($done:tt)*] { $key:expr } = $value:expr $(, $($rest:tt)*)?) => {
        $crate::__fields!([$($done)* ($key, $crate::__private::value(&($value))),] $($($rest)*)?)
    };
    ([$($done:tt)*] { $key:expr } = ?$value:expr $(, $($rest:tt)*)?) => {
        $crate::__fields!([$($done)* ($key, $crate::__private::value(&$crate::field::debug(&($value)))),] $($($rest)*)?)
    };
    ([$($done:tt)*] { $key:expr } = %$value:expr $(, $($rest:tt)*)?) => {
        $crate::__fields!([$($done)* ($key, $crate::__private::value(&$crate::field::display(&($value)))),] $($($rest)*)?)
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

/// True when the current subscriber records events at `LEVEL` for the
/// calling module, or for `target:` when given: `enabled!(Level::DEBUG)`,
/// `enabled!(target: "app::db", Level::TRACE)`. Nothing is evaluated
/// beyond the check, so it guards work done only to be logged.
///
/// ```
/// use kestrin::{enabled, Level};
/// let (seen, _) = kestrin::testing::capture_at(Level::INFO, || (enabled!(Level::INFO), enabled!(Level::DEBUG)));
/// assert_eq!(seen, (true, false));
/// assert!(!enabled!(Level::ERROR)); // no subscriber here
/// ```
#[macro_export]
macro_rules! enabled {
    (target: $target:expr, $level:expr $(,)?) => {
        $crate::__private::event_enabled($level, $target)
    };
    ($level:expr $(,)?) => {
        $crate::__private::event_enabled($level, module_path!())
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

/// Writes the per-level shorthands of `event!` and `span!`. The `$` of the
/// inner macros comes in as a token, since nested macro definitions cannot
/// write it themselves.
macro_rules! level_shorthands {
    ($d:tt $($event:ident $span:ident $level:ident $name:literal;)*) => {$(
        #[doc = concat!("Emits an event at level `", $name, "`: `", stringify!($event), "!(...)` is `event!(Level::", stringify!($level), ", ...)`, with the same `target:` and `parent:` forms, fields and message.")]
        ///
        /// ```
        #[doc = concat!("let (_, records) = kestrin::testing::capture(|| kestrin::", stringify!($event), "!(n = 1, \"seen {}\", 2));")]
        #[doc = concat!("assert!(matches!(&records[0], kestrin::testing::Record::Event { level: kestrin::Level::", stringify!($level), ", .. }));")]
        /// ```
        #[macro_export]
        macro_rules! $event {
            (target: $d target:expr, parent: $d parent:expr $d(, $d($d rest:tt)*)?) => {
                $crate::event!(target: $d target, parent: $d parent, $crate::Level::$level $d(, $d($d rest)*)?)
            };
            (target: $d target:expr $d(, $d($d rest:tt)*)?) => {
                $crate::event!(target: $d target, $crate::Level::$level $d(, $d($d rest)*)?)
            };
            (parent: $d parent:expr $d(, $d($d rest:tt)*)?) => {
                $crate::event!(parent: $d parent, $crate::Level::$level $d(, $d($d rest)*)?)
            };
            ($d($d rest:tt)*) => {
                $crate::event!($crate::Level::$level, $d($d rest)*)
            };
        }

        #[doc = concat!("Creates a span at level `", $name, "`: `", stringify!($span), "!(...)` is `span!(Level::", stringify!($level), ", ...)`, with the same `target:` and `parent:` forms and fields.")]
        ///
        /// ```
        #[doc = concat!("let (_, records) = kestrin::testing::capture(|| drop(kestrin::", stringify!($span), "!(\"work\", n = 1)));")]
        #[doc = concat!("assert!(matches!(&records[0], kestrin::testing::Record::NewSpan { level: kestrin::Level::", stringify!($level), ", .. }));")]
        /// ```
        #[macro_export]
        macro_rules! $span {
            (target: $d target:expr, parent: $d parent:expr, $d($d rest:tt)+) => {
                $crate::span!(target: $d target, parent: $d parent, $crate::Level::$level, $d($d rest)+)
            };
            (target: $d target:expr, $d($d rest:tt)+) => {
                $crate::span!(target: $d target, $crate::Level::$level, $d($d rest)+)
            };
            (parent: $d parent:expr, $d($d rest:tt)+) => {
                $crate::span!(parent: $d parent, $crate::Level::$level, $d($d rest)+)
            };
            ($d($d rest:tt)+) => {
                $crate::span!($crate::Level::$level, $d($d rest)+)
            };
        }
    )*};
}

level_shorthands! {
    $
    trace trace_span TRACE "TRACE";
    debug debug_span DEBUG "DEBUG";
    info info_span INFO "INFO";
    warn warn_span WARN "WARN";
    error error_span ERROR "ERROR";
}

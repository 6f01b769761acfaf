//! Which levels, targets and spans are recorded: the `KESTRIN_LOG`
//! directives.
//!
//! A filter is a comma-separated list of entries:
//!
//! - `LEVEL`: the default level, for every target that no other entry names;
//! - `TARGET=LEVEL`: the level for `TARGET` and every target under it, so
//!   `my_crate::db=trace` matches `my_crate::db` and `my_crate::db::pool`
//!   but not `my_crate::dbx`;
//! - `TARGET` (or any entry below) without `=LEVEL`: the same at every
//!   level, as `TARGET=trace`;
//! - `[SPAN]=LEVEL`: the level of the span named `SPAN` and of everything
//!   that happens inside it, whatever its target;
//! - `[SPAN{FIELD=VALUE,...}]=LEVEL`: the same, for a span whose fields have
//!   these values (a value is compared as text: a string unquoted, anything
//!   else as it displays; `"..."` quotes may be written around it, and
//!   then it may hold commas, brackets, braces and `=`);
//!   `[SPAN{FIELD}]` asks only that the field has a value;
//! - `TARGET[SPAN...]=LEVEL`: the same, for spans of `TARGET` or under it.
//!
//! `LEVEL` is `trace`, `debug`, `info`, `warn`, `error` or `off`, in any
//! case. `TARGET` is a module path: names joined by `::`.
//!
//! **Precedence.** Inside a span that a span entry matches, the span entry
//! decides: the innermost such span, and among the entries matching it the
//! most specific (a longer target, then more fields), the later one between
//! equals. Elsewhere the target entry with the longest target decides,
//! the later one between equal targets, and without one the `LEVEL` entry
//! (`info` when there is none). A span entry also enables the span it names
//! up to its level, besides what enables that span otherwise; when a span
//! is created its fields are not known yet, so this holds whatever its
//! fields, and its fields then decide for what happens inside it.
//!
//! Spaces around entries are ignored, and so are empty entries. An entry of
//! another form is reported and ignored, the others still apply. That
//! includes a target that cannot be a module path (`app:db`) and a bare
//! word meant as a level that is none of the above (`warning`, `verbose`,
//! `all`, `none`, ...: read as a target, it would silently enable nothing).
//!
//! Parsing takes time linear in the length of the text; answering for a
//! target takes one hash probe per `::` segment of the target (and one per
//! span in scope when there are span entries), whatever the number of
//! entries.
//!
//! ```
//! use kestrin::filter::EnvFilter;
//! use kestrin::Level;
//!
//! let filter: EnvFilter = "warn,my_crate=info,my_crate::db=trace".parse().unwrap();
//! assert!(filter.enabled(Level::TRACE, "my_crate::db::pool"));
//! assert!(filter.enabled(Level::INFO, "my_crate::web"));
//! assert!(!filter.enabled(Level::INFO, "other_crate"));
//! assert!(!filter.enabled(Level::TRACE, "my_crate::dbx"));
//! ```

mod parse;
mod reload;

use std::collections::HashMap;
use std::fmt;
use std::hash::{BuildHasherDefault, Hasher};
use std::str::FromStr;

use crate::callsite::{Interest, Kind, Metadata};
use crate::fmt::dropped::report;
use crate::field::FieldSet;
use crate::span::{Attributes, Id};
use crate::level::{Level, LevelFilter};
use crate::registry::{self, Context, SpanRef};

pub use parse::DirectiveError;
pub use reload::{ReloadError, ReloadFilter, ReloadHandle};

/// The environment variable that [`EnvFilter::from_env`] reads first.
pub const FILTER_VARIABLE: &str = "KESTRIN_LOG";

/// The environment variable that [`EnvFilter::from_env`] reads when
/// [`FILTER_VARIABLE`] is not set.
pub const FALLBACK_FILTER_VARIABLE: &str = "RUST_LOG";

/// The level of a target or of the default: a [`Level`], or `None` for
/// `off`.
pub(crate) type Ceiling = Option<Level>;

/// The name this filter had before span entries: the same type.
pub type Filter = EnvFilter;

/// A default level, per-target levels and span entries; see the
/// [module docs](self).
#[derive(Clone)]
pub struct EnvFilter {
    default: Ceiling,
    // Target entries by target; a target is looked up once per `::` prefix
    // whose length some entry has.
    targets: HashMap<String, Ceiling, BuildHasherDefault<FxHasher>>,
    // Bit `n % 256` set when some target entry is `n` bytes long.
    target_lengths: [u64; 4],
    // Span entries by span name.
    spans: HashMap<String, Vec<SpanDirective>>,
    // Every entry that took effect, in the order written (a target entry
    // only once, where it was first written), for `Display`.
    written: Vec<Written>,
    max_level: Ceiling,
    // The most verbose level of any span entry.
    span_max_level: Ceiling,
}

#[derive(Clone, PartialEq, Eq)]
enum Written {
    Target(String),
    Span(String, usize),
}

/// An entry with a span part.
#[derive(Clone, Debug, PartialEq, Eq)]
pub(crate) struct SpanDirective {
    pub(crate) target: Option<String>,
    pub(crate) name: String,
    /// Field names with the text their value must have; `None` asks only
    /// for a value.
    pub(crate) fields: Vec<(String, Option<String>)>,
    pub(crate) level: Ceiling,
}

impl SpanDirective {
    /// Longer targets, then more fields, are more specific.
    fn specificity(&self) -> (usize, usize) {
        (self.target.as_ref().map_or(0, String::len), self.fields.len())
    }
}

/// What a span filter needs to know of a span in scope: its name, its
/// target and the text of its recorded fields.
pub trait ScopeSpan {
    /// The span's name.
    fn name(&self) -> &str;
    /// The span's target.
    fn target(&self) -> &str;
    /// Whether the field `name` has a value and, when `expected` is given,
    /// whether its text (a string unquoted) is `expected`.
    fn field_matches(&self, name: &str, expected: Option<&str>) -> bool;
}

impl EnvFilter {
    /// Records `level` and everything less verbose, for every target.
    pub fn new(level: Level) -> EnvFilter {
        EnvFilter::with_default(Some(level))
    }

    /// Records nothing.
    pub fn off() -> EnvFilter {
        EnvFilter::with_default(None)
    }

    fn with_default(default: Ceiling) -> EnvFilter {
        EnvFilter {
            default,
            targets: HashMap::default(),
            target_lengths: [0; 4],
            spans: HashMap::new(),
            written: Vec::new(),
            max_level: default,
            span_max_level: None,
        }
    }

    /// Sets the level of `target` and the targets under it; `None` turns
    /// them off.
    pub fn with_target(mut self, target: &str, level: Option<Level>) -> EnvFilter {
        self.set_target(target, level);
        self
    }

    /// Parses `text`, keeping every entry that parses; the others are
    /// returned with it, in order, and change nothing.
    pub fn parse_lenient(text: &str) -> (EnvFilter, Vec<DirectiveError>) {
        let mut filter = EnvFilter::new(Level::INFO);
        let mut errors = Vec::new();
        for entry in parse::entries(text) {
            match parse::entry(entry) {
                Ok(parse::Entry::Default(level)) => filter.default = level,
                Ok(parse::Entry::Target(target, level)) => filter.set_target(target, level),
                Ok(parse::Entry::Span(directive)) => filter.add_span(directive),
                Err(error) => errors.push(error),
            }
        }
        filter.max_level = filter.compute_max_level();
        (filter, errors)
    }

    /// The filter that the environment asks for: `KESTRIN_LOG`, or
    /// `RUST_LOG` when `KESTRIN_LOG` is not set; `info` when neither is.
    /// Entries that do not parse are reported on stderr, one line each
    /// naming the variable, and ignored; a report that stderr does not take
    /// is dropped (and counted, see [`crate::fmt::dropped`]).
    pub fn from_env() -> EnvFilter {
        let name = if std::env::var_os(FILTER_VARIABLE).is_some() {
            FILTER_VARIABLE
        } else {
            FALLBACK_FILTER_VARIABLE
        };
        EnvFilter::from_env_var(name)
    }

    /// The filter that the variable `name` asks for, `info` when it is not
    /// set; reported as [`from_env`](EnvFilter::from_env) does.
    pub fn from_env_var(name: &str) -> EnvFilter {
        let text = match std::env::var(name) {
            Ok(text) => text,
            Err(std::env::VarError::NotPresent) => return EnvFilter::new(Level::INFO),
            Err(std::env::VarError::NotUnicode(_)) => {
                report(format_args!("ignoring `{name}`: the value is not valid UTF-8"));
                return EnvFilter::new(Level::INFO);
            }
        };
        let (filter, errors) = EnvFilter::parse_lenient(&text);
        for error in errors {
            report(format_args!("`{name}`: {error}"));
        }
        filter
    }

    /// Whether `level` is recorded for `target`, outside any span that a
    /// span entry matches.
    #[inline]
    pub fn enabled(&self, level: Level, target: &str) -> bool {
        self.target_ceiling(target)
            .is_some_and(|max| level.is_enabled_by(max))
    }

    /// Whether a span (`span_name` is its name) or an event (`None`) at
    /// `level` from `target` is recorded, inside `scope` (the current span
    /// first, then its parents).
    pub fn enabled_in<'s, S: ScopeSpan + 's>(
        &self,
        level: Level,
        target: &str,
        span_name: Option<&str>,
        scope: impl IntoIterator<Item = S>,
    ) -> bool {
        self.ceiling_in(target, span_name, scope)
            .is_some_and(|max| level.is_enabled_by(max))
    }

    /// True when some entry names a span: only then does the scope matter.
    pub fn has_span_entries(&self) -> bool {
        !self.spans.is_empty()
    }

    /// The span entries naming `name`.
    pub(crate) fn span_directives(&self, name: &str) -> &[SpanDirective] {
        self.spans.get(name).map_or(&[], Vec::as_slice)
    }

    fn ceiling_in<S: ScopeSpan>(
        &self,
        target: &str,
        span_name: Option<&str>,
        scope: impl IntoIterator<Item = S>,
    ) -> Ceiling {
        if self.spans.is_empty() {
            return self.target_ceiling(target);
        }
        // The span being created: its fields are not known yet. An entry
        // naming it can only add to what enables it otherwise, so that its
        // level decides inside the span without hiding the span itself.
        let own = span_name.and_then(|name| {
            best(
                self.span_directives(name)
                    .iter()
                    .filter(|d| d.target.as_deref().map_or(true, |t| covers(t, target))),
            )
        });
        let around = self.scope_ceiling(target, scope);
        match own {
            Some(level) => level.max(around),
            None => around,
        }
    }

    fn scope_ceiling<S: ScopeSpan>(&self, target: &str, scope: impl IntoIterator<Item = S>) -> Ceiling {
        for span in scope {
            let found = best(self.span_directives(span.name()).iter().filter(|d| {
                d.target.as_deref().map_or(true, |t| covers(t, span.target()))
                    && d
                        .fields
                        .iter()
                        .all(|(name, value)| span.field_matches(name, value.as_deref()))
            }));
            if let Some(level) = found {
                return level;
            }
        }
        self.target_ceiling(target)
    }

    /// The most verbose level that anything may record; `None` when
    /// everything is off.
    pub fn max_level(&self) -> Option<Level> {
        self.max_level
    }

    fn compute_max_level(&self) -> Ceiling {
        self.targets
            .values()
            .copied()
            .chain(self.spans.values().flatten().map(|d| d.level))
            .chain([self.default])
            .max()
            .flatten()
    }

    /// The level of the longest target entry covering `target`, else the
    /// default: one probe per `::` prefix, from the longest that an entry
    /// can have.
    fn target_ceiling(&self, target: &str) -> Ceiling {
        if self.targets.is_empty() {
            return self.default;
        }
        let mut prefix = target;
        loop {
            let length = prefix.len();
            if self.target_lengths[length / 64 % 4] & (1 << (length % 64)) != 0 {
                if let Some(level) = self.targets.get(prefix) {
                    return *level;
                }
            }
            match last_separator(prefix) {
                Some(at) => prefix = &prefix[..at],
                None => return self.default,
            }
        }
    }

    fn set_target(&mut self, target: &str, level: Ceiling) {
        if self.targets.insert(target.to_owned(), level).is_none() {
            self.written.push(Written::Target(target.to_owned()));
            let length = target.len();
            self.target_lengths[length / 64 % 4] |= 1 << (length % 64);
        }
        self.max_level = self.max_level.max(level);
    }

    fn add_span(&mut self, directive: SpanDirective) {
        self.max_level = self.max_level.max(directive.level);
        self.span_max_level = self.span_max_level.max(directive.level);
        let list = self.spans.entry(directive.name.clone()).or_default();
        self.written
            .push(Written::Span(directive.name.clone(), list.len()));
        list.push(directive);
    }
}

/// Where the last `::` of `path` starts: a byte scan from the end, cheaper
/// than a substring search for so short a needle.
#[inline]
fn last_separator(path: &str) -> Option<usize> {
    let bytes = path.as_bytes();
    let mut at = bytes.len();
    while at >= 2 {
        if bytes[at - 1] == b':' && bytes[at - 2] == b':' {
            return Some(at - 2);
        }
        at -= 1;
    }
    None
}

/// The level of the most specific directive, the later one between equals.
fn best<'a>(directives: impl Iterator<Item = &'a SpanDirective>) -> Option<Ceiling> {
    let mut found: Option<&SpanDirective> = None;
    for directive in directives {
        if found.map_or(true, |f| directive.specificity() >= f.specificity()) {
            found = Some(directive);
        }
    }
    found.map(|d| d.level)
}

/// True when `target` is `prefix` or a path under it.
pub(crate) fn covers(prefix: &str, target: &str) -> bool {
    target
        .strip_prefix(prefix)
        .is_some_and(|rest| rest.is_empty() || rest.starts_with("::"))
}

impl PartialEq for EnvFilter {
    fn eq(&self, other: &Self) -> bool {
        self.default == other.default && self.targets == other.targets && self.spans == other.spans
    }
}

impl Eq for EnvFilter {}

impl FromStr for EnvFilter {
    type Err = DirectiveError;

    /// Parses a filter, failing at the first entry that does not parse.
    fn from_str(text: &str) -> Result<Self, Self::Err> {
        let (filter, mut errors) = EnvFilter::parse_lenient(text);
        if errors.is_empty() {
            Ok(filter)
        } else {
            Err(errors.remove(0))
        }
    }
}

impl From<Level> for EnvFilter {
    fn from(level: Level) -> Self {
        EnvFilter::new(level)
    }
}

fn level_name(level: Ceiling) -> String {
    level.map_or("off", Level::as_str).to_ascii_lowercase()
}

impl fmt::Debug for EnvFilter {
    /// Writes the filter in the syntax it parses from.
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(&level_name(self.default))?;
        for written in &self.written {
            match written {
                Written::Target(target) => {
                    write!(f, ",{target}={}", level_name(self.targets[target]))?;
                }
                Written::Span(name, index) => {
                    let d = &self.spans[name][*index];
                    write!(f, ",{}[{}", d.target.as_deref().unwrap_or(""), d.name)?;
                    if !d.fields.is_empty() {
                        f.write_str("{")?;
                        for (i, (field, value)) in d.fields.iter().enumerate() {
                            if i > 0 {
                                f.write_str(",")?;
                            }
                            f.write_str(field)?;
                            if let Some(value) = value {
                                // Quoted when the bare text would not parse
                                // back as this value.
                                let bare = !value.is_empty()
                                    && value.trim() == value
                                    && !value.contains([',', '[', ']', '{', '}', '=', '"']);
                                if bare {
                                    write!(f, "={value}")?;
                                } else {
                                    write!(f, "=\"{value}\"")?;
                                }
                            }
                        }
                        f.write_str("}")?;
                    }
                    write!(f, "]={}", level_name(d.level))?;
                }
            }
        }
        Ok(())
    }
}

impl fmt::Display for EnvFilter {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Debug::fmt(self, f)
    }
}

/// Called after a reload: the answers each call site keeps are forgotten.
fn filter_changed() {
    crate::callsite::rebuild_interest();
}

/// The text of the fields that field entries name, kept with a span in
/// the registry's extensions by the filters whose entries name them.
struct FilterFields(Vec<(&'static str, String)>);

/// A span of the registry, as span entries see it.
struct RegistrySpan<'a>(SpanRef<'a>);

impl ScopeSpan for RegistrySpan<'_> {
    fn name(&self) -> &str {
        self.0.name()
    }

    fn target(&self) -> &str {
        self.0.metadata().target()
    }

    fn field_matches(&self, name: &str, expected: Option<&str>) -> bool {
        let extensions = self.0.extensions();
        let Some(FilterFields(fields)) = extensions.get::<FilterFields>() else {
            return false;
        };
        // The last value recorded counts.
        fields
            .iter()
            .rev()
            .find(|(field, _)| *field == name)
            .is_some_and(|(_, text)| expected.map_or(true, |e| text == e))
    }
}

impl EnvFilter {
    /// Keeps the text of the fields of `values` that some field entry
    /// naming the span `name` asks about.
    fn keep_fields(&self, name: &str, values: &FieldSet<'_>, span: Option<SpanRef<'_>>) {
        let directives = self.span_directives(name);
        if directives.iter().all(|d| d.fields.is_empty()) {
            return;
        }
        // Formatting runs user code: done before the extensions are locked.
        let kept: Vec<(&'static str, String)> = values
            .iter()
            .filter(|(field, _)| {
                directives
                    .iter()
                    .any(|d| d.fields.iter().any(|(wanted, _)| wanted == field))
            })
            .filter_map(|(field, value)| Some((field, crate::fmt::plain_text(value?))))
            .collect();
        let Some(span) = span else { return };
        if kept.is_empty() {
            return;
        }
        let mut extensions = span.extensions_mut();
        match extensions.get_mut::<FilterFields>() {
            Some(FilterFields(fields)) => fields.extend(kept),
            None => {
                extensions.insert(FilterFields(kept));
            }
        }
    }
}

/// On a registry layer: the scope is that of the span current on this
/// thread (an event with an explicit `parent:` is judged in the current
/// scope too). For field entries the filter keeps the text of the fields
/// they name with each span it enables.
impl registry::Filter for EnvFilter {
    fn enabled(&self, meta: &Metadata<'_>, ctx: &Context<'_>) -> bool {
        let (level, target) = (meta.level(), meta.target());
        if meta.kind() == Kind::Hint {
            // Anything at this level and target, in any span.
            return self.enabled(level, target)
                || self.span_max_level.is_some_and(|max| level.is_enabled_by(max));
        }
        if self.spans.is_empty() {
            return self.enabled(level, target);
        }
        let name = meta.is_span().then(|| meta.name());
        let scope = ctx.current_span().into_iter().flat_map(|span| span.scope());
        self.enabled_in(level, target, name, scope.map(RegistrySpan))
    }

    fn callsite_interest(&self, meta: &Metadata<'_>) -> Interest {
        if self.spans.is_empty() {
            Interest::from_enabled(self.enabled(meta.level(), meta.target()))
        } else {
            Interest::Sometimes
        }
    }

    fn max_level_hint(&self) -> Option<LevelFilter> {
        Some(self.max_level.into())
    }

    fn on_new_span(&self, attrs: &Attributes<'_>, id: &Id, ctx: Context<'_>) {
        if !self.spans.is_empty() {
            self.keep_fields(attrs.name(), attrs.fields(), ctx.span(id));
        }
    }

    fn on_record(&self, id: &Id, values: &FieldSet<'_>, ctx: Context<'_>) {
        if !self.spans.is_empty() {
            if let Some(span) = ctx.span(id) {
                self.keep_fields(span.name(), values, Some(span));
            }
        }
    }
}

impl registry::Filter for ReloadFilter {
    fn enabled(&self, meta: &Metadata<'_>, ctx: &Context<'_>) -> bool {
        registry::Filter::enabled(&*self.current(), meta, ctx)
    }

    fn callsite_interest(&self, meta: &Metadata<'_>) -> Interest {
        // A reload forgets every call site's interest.
        self.current().callsite_interest(meta)
    }

    fn max_level_hint(&self) -> Option<LevelFilter> {
        // A reload may enable any level.
        None
    }

    fn on_new_span(&self, attrs: &Attributes<'_>, id: &Id, ctx: Context<'_>) {
        registry::Filter::on_new_span(&*self.current(), attrs, id, ctx)
    }

    fn on_record(&self, id: &Id, values: &FieldSet<'_>, ctx: Context<'_>) {
        registry::Filter::on_record(&*self.current(), id, values, ctx)
    }
}

/// A fast hash for target lookups: the keys come from the operator's own
/// filter, so no hash flooding needs resisting.
#[derive(Default, Clone, Copy)]
struct FxHasher(u64);

impl Hasher for FxHasher {
    #[inline]
    fn write(&mut self, bytes: &[u8]) {
        const SEED: u64 = 0x51_7c_c1_b7_27_22_0a_95;
        let mut chunks = bytes.chunks_exact(8);
        for chunk in &mut chunks {
            let word = u64::from_le_bytes(chunk.try_into().expect("eight bytes"));
            self.0 = (self.0.rotate_left(5) ^ word).wrapping_mul(SEED);
        }
        for &byte in chunks.remainder() {
            self.0 = (self.0.rotate_left(5) ^ u64::from(byte)).wrapping_mul(SEED);
        }
    }

    #[inline]
    fn finish(&self) -> u64 {
        self.0
    }
}

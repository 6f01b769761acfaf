//! How the build script groups the core's sources into unity translation
//! units. A pure function of the sources' paths and sizes and of the jobs
//! cargo allows, so that a test target can check the grouping.
//!
//! Two tiers, by folder: the code that runs once per token (the token
//! buffer, the parser, the wire format: `tokens/`, `syntax/`, `bridge/`)
//! is built for speed; the code that runs a few times per function
//! (arguments, item model, code generation, driver, and the few sources of
//! those folders named in `PER_FUNCTION_FILES`) is built for build time,
//! which costs the expansion nothing measurable. A unit holds sources of
//! one tier only, since the tier sets its optimisation flag. A new source
//! takes its folder's tier.

#![allow(dead_code)] // the test target uses all of it, the build script most

/// The two optimisation levels the core is built at.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub enum Tier {
    /// Runs for every token: `-O1`.
    PerToken,
    /// Runs per function: `-Og`.
    PerFunction,
}

/// The folders, under `core/src`, of the code that runs for every token.
pub const PER_TOKEN_DIRS: &[&str] = &["tokens/", "syntax/", "bridge/"];

/// The sources in those folders whose code runs about once per function
/// (items and signatures, generics, literal values of the arguments, the C
/// entry point). Left at -Og they cost the expansion nothing measurable and
/// bring the two tiers to about the same build time, which is what two
/// jobs wait for.
pub const PER_FUNCTION_FILES: &[&str] = &[
    "bridge/c_api.cpp",
    "syntax/parse_adt.cpp",
    "syntax/parse_decl.cpp",
    "syntax/parse_fn.cpp",
    "syntax/parse_generics.cpp",
    "syntax/parse_trait_impl.cpp",
    "tokens/literal.cpp",
];

/// The most units: past about eight, each unit's share of the standard
/// headers costs more than the parallel compile saves.
pub const MAX_UNITS: usize = 8;

/// The tier of a source, by its path relative to `core/src` (either
/// slash).
pub fn tier_of(relative: &str) -> Tier {
    let mut path = String::new();
    for c in relative.chars() {
        path.push(if c == '\\' { '/' } else { c });
    }
    let mut per_token = false;
    for dir in PER_TOKEN_DIRS {
        per_token |= path.as_bytes().starts_with(dir.as_bytes());
    }
    for file in PER_FUNCTION_FILES {
        per_token &= path != *file;
    }
    if per_token {
        Tier::PerToken
    } else {
        Tier::PerFunction
    }
}

/// One translation unit: its tier and the sources it includes, by index
/// into the list given to `plan_units`.
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct Unit {
    pub tier: Tier,
    pub sources: Vec<usize>,
    /// The sources' bytes, the estimate of its compile time.
    pub bytes: u64,
}

/// Groups `sources` (path relative to `core/src`, size in bytes) into
/// units for `jobs` parallel compiles, largest unit first (the order to
/// start them in). `units` overrides the number of units (it is raised to
/// one per tier present). Within a tier the sources are spread largest
/// first onto the lightest unit, so units come out of about equal size; a
/// tier's share of units follows its share of the bytes.
///
/// Plain loops and one insertion sort of indices: this is compiled for
/// every clean build, where the standard library's sorts and iterator
/// adapters would cost more to compile than they could ever save here.
pub fn plan_units(sources: &[(String, u64)], jobs: usize, units: Option<usize>) -> Vec<Unit> {
    let tiers = [Tier::PerToken, Tier::PerFunction];
    let mut members: [Vec<usize>; 2] = [Vec::new(), Vec::new()];
    let mut bytes = [0u64; 2];
    for (i, source) in sources.iter().enumerate() {
        let t = if tier_of(&source.0) == Tier::PerToken { 0 } else { 1 };
        members[t].push(i);
        bytes[t] += source.1;
    }
    let present = (!members[0].is_empty()) as usize + (!members[1].is_empty()) as usize;
    if present == 0 {
        return Vec::new();
    }
    let asked = match units {
        Some(n) => n,
        None => jobs,
    };
    let total = asked.max(1).min(MAX_UNITS).max(present);

    // The units of each tier: its share of `total`, at least one, at most
    // its number of sources.
    let mut counts = [0usize; 2];
    if present == 1 {
        let t = if members[0].is_empty() { 1 } else { 0 };
        counts[t] = total;
    } else {
        let all = (bytes[0] + bytes[1]).max(1);
        let first = ((total as u64 * bytes[0] + all / 2) / all) as usize;
        counts[0] = first.max(1).min(total - 1);
        counts[1] = total - counts[0];
    }

    let mut out: Vec<Unit> = Vec::new();
    for t in 0..tiers.len() {
        let n = counts[t].min(members[t].len());
        if n == 0 {
            continue;
        }
        let mut order = members[t].clone();
        // Largest first; ties by path, so that the grouping is stable.
        sort_indices(&mut order, &|a, b| {
            sources[a].1 > sources[b].1 || (sources[a].1 == sources[b].1 && sources[a].0 < sources[b].0)
        });
        let first = out.len();
        for _ in 0..n {
            out.push(Unit { tier: tiers[t], sources: Vec::new(), bytes: 0 });
        }
        for i in order {
            let mut lightest = first;
            for g in first..out.len() {
                if out[g].bytes < out[lightest].bytes {
                    lightest = g;
                }
            }
            out[lightest].sources.push(i);
            out[lightest].bytes += sources[i].1;
        }
        for unit in &mut out[first..] {
            // The include order within a unit follows the paths.
            sort_indices(&mut unit.sources, &|a, b| sources[a].0 < sources[b].0);
        }
    }
    // Largest first, equal ones in the order made.
    for k in 1..out.len() {
        let mut j = k;
        while j > 0 && out[j].bytes > out[j - 1].bytes {
            out.swap(j, j - 1);
            j -= 1;
        }
    }
    out
}

/// Sorts `v` so that `before(a, b)` puts `a` ahead of `b`, equal ones in
/// their order: an insertion sort, for the few dozen sources there are.
pub fn sort_indices(v: &mut [usize], before: &dyn Fn(usize, usize) -> bool) {
    for k in 1..v.len() {
        let mut j = k;
        while j > 0 && before(v[j], v[j - 1]) {
            v.swap(j, j - 1);
            j -= 1;
        }
    }
}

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
    let path = relative.replace('\\', "/");
    if PER_TOKEN_DIRS.iter().any(|d| path.starts_with(d))
        && !PER_FUNCTION_FILES.contains(&path.as_str())
    {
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
pub fn plan_units(sources: &[(String, u64)], jobs: usize, units: Option<usize>) -> Vec<Unit> {
    let tiers = [Tier::PerToken, Tier::PerFunction];
    let members: Vec<Vec<usize>> = tiers
        .iter()
        .map(|t| (0..sources.len()).filter(|&i| tier_of(&sources[i].0) == *t).collect())
        .collect();
    let bytes: Vec<u64> =
        members.iter().map(|m| m.iter().map(|&i| sources[i].1).sum()).collect();
    let present = members.iter().filter(|m| !m.is_empty()).count();
    if present == 0 {
        return Vec::new();
    }
    let total = units.unwrap_or(jobs).clamp(1, MAX_UNITS).max(present);

    // The units of each tier: its share of `total`, at least one, at most
    // its number of sources.
    let mut counts = vec![0usize; tiers.len()];
    if present == 1 {
        let t = members.iter().position(|m| !m.is_empty()).unwrap_or(0);
        counts[t] = total;
    } else {
        let all: u64 = bytes.iter().sum::<u64>().max(1);
        let first = (total as u64 * bytes[0] + all / 2) / all;
        counts[0] = (first as usize).clamp(1, total - 1);
        counts[1] = total - counts[0];
    }

    let mut out = Vec::new();
    for (t, tier) in tiers.iter().enumerate() {
        let n = counts[t].min(members[t].len());
        if n == 0 {
            continue;
        }
        let mut order = members[t].clone();
        // Largest first; ties by path, so that the grouping is stable.
        order.sort_by(|&a, &b| sources[b].1.cmp(&sources[a].1).then(sources[a].0.cmp(&sources[b].0)));
        let mut group: Vec<Unit> =
            (0..n).map(|_| Unit { tier: *tier, sources: Vec::new(), bytes: 0 }).collect();
        for i in order {
            let lightest = (0..n).min_by_key(|&g| group[g].bytes).unwrap_or(0);
            group[lightest].sources.push(i);
            group[lightest].bytes += sources[i].1;
        }
        for unit in &mut group {
            // The include order within a unit follows the paths.
            unit.sources.sort_by(|&a, &b| sources[a].0.cmp(&sources[b].0));
        }
        out.extend(group);
    }
    out.sort_by(|a, b| b.bytes.cmp(&a.bytes));
    out
}

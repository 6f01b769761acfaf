//! Parse time and the cost of one `enabled` question of an `EnvFilter`,
//! for filters of growing size: the parse should grow linearly with the
//! entries, the question not at all.
//!
//! `cargo run --release -- [QUESTIONS]`

use std::hint::black_box;
use std::time::Instant;

use kestrin::filter::EnvFilter;
use kestrin::Level;

fn filter_text(entries: usize, spans: bool) -> String {
    let mut text = String::from("warn");
    for n in 0..entries {
        text.push_str(&format!(",crate_{n}::module_{n}=debug"));
        if spans {
            text.push_str(&format!(",[span_{n}{{user=u{n}}}]=trace"));
        }
    }
    text
}

fn main() {
    let questions: u64 = std::env::args()
        .nth(1)
        .and_then(|s| s.parse().ok())
        .unwrap_or(10_000_000);
    println!("entries   parse (ms)   ns/entry   enabled, hit (ns)   enabled, miss (ns)");
    for entries in [1usize, 10, 1_000, 100_000, 200_000] {
        let text = filter_text(entries, true);
        let start = Instant::now();
        let (filter, errors) = EnvFilter::parse_lenient(black_box(&text));
        let parse = start.elapsed();
        assert!(errors.is_empty());
        let hit = format!("crate_{0}::module_{0}::deep", entries / 2);
        let miss = "other_crate::some::module";
        let time = |target: &str, level: Level| {
            let start = Instant::now();
            let mut yes = 0u64;
            for _ in 0..questions {
                yes += u64::from(filter.enabled(black_box(level), black_box(target)));
            }
            black_box(yes);
            start.elapsed().as_nanos() as f64 / questions as f64
        };
        let (hit_ns, miss_ns) = (time(&hit, Level::DEBUG), time(miss, Level::INFO));
        println!(
            "{entries:>7}   {:>10.2}   {:>8.1}   {hit_ns:>17.1}   {miss_ns:>18.1}",
            parse.as_secs_f64() * 1e3,
            parse.as_nanos() as f64 / (2 * entries) as f64,
        );
    }
    println!("(each entry count has as many `[span{{field=value}}]` entries besides; the question is asked outside any span)");
}

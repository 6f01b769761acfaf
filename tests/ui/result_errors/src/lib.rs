use kestrin::instrument;

fn fallible() -> Result<u32, String> {
    Ok(1)
}

// `err` on a function that returns no `Result`.
#[instrument(err)]
pub fn not_a_result(a: u32) -> u32 {
    a
}

// A value at the tail of a unit function: reported at the value.
#[instrument(ret)]
pub fn unit_with_value(a: u32) {
    a
}

// A closure would name its own location to `Location::caller()`.
#[track_caller]
#[instrument(err)]
pub fn caller_with_question() -> Result<u32, String> {
    let n = fallible()?;
    Ok(n + std::panic::Location::caller().line())
}

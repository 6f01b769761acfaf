// Help lines after the messages of the argument parser: a misspelled
// keyword or skipped name names the one meant, and a value the parser
// refuses says what it accepts. The messages and their places stay.
use kestrin::instrument;

#[instrument(levle = "debug")]
pub fn misspelled_keyword(a: u32) -> u32 {
    a
}

#[instrument(skipp(password), Fields(a = 1))]
pub fn misspelled_keywords(password: &str) -> usize {
    password.len()
}

#[instrument(skip(pasword))]
pub fn misspelled_skip(user: &str, password: &str) -> usize {
    user.len() + password.len()
}

#[instrument(target = 5)]
pub fn target_not_a_name() {}

#[instrument(level = "verbose", ret)]
pub fn unknown_level() {}

#[instrument(level = "verbose")]
pub fn unknown_level_at_the_end() {}

//! The exporter's own reports on stderr.
//!
//! What they quote comes from outside the program (the environment, a
//! collector's answer), so control characters in it are escaped and one
//! report stays one line; a report that stderr does not take is dropped.

use std::io::Write;

/// Writes `kestrin-otlp: <text>` on stderr, with `text` escaped as
/// kestrin's fmt output escapes user text.
pub(crate) fn report(text: &str) {
    let _ = writeln!(std::io::stderr().lock(), "kestrin-otlp: {}", kestrin::fmt::escaped(text));
}

/// `url` with the credentials of its authority (`user:password@`) left out.
pub(crate) fn without_userinfo(url: &str) -> String {
    let (scheme, rest) = match url.find("://") {
        Some(at) => url.split_at(at + 3),
        None => ("", url),
    };
    // The authority ends at `/`, `?` or `#`; a raw `?` or `#` inside a
    // password is taken as part of it here, so that nothing before the
    // last `@` of the host part is ever shown.
    let authority_end = rest.find('/').unwrap_or(rest.len());
    match rest[..authority_end].rfind('@') {
        Some(at) => format!("{scheme}<credentials>@{}", &rest[at + 1..]),
        None => url.to_owned(),
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn controls_are_escaped_and_the_rest_kept() {
        assert_eq!(kestrin::fmt::escaped("a\nb\r\u{1b}[2Jc\u{7f}\u{85}\u{202e}dé"), "a\\nb\\r\\u{1b}[2Jc\\u{7f}\\u{85}\\u{202e}dé");
    }

    #[test]
    fn credentials_leave_the_url() {
        let table = [
            ("http://user:token@host:4318/v1/traces", "http://<credentials>@host:4318/v1/traces"),
            ("https://token@host", "https://<credentials>@host"),
            ("http://host/a@b", "http://host/a@b"),
            ("http://host:4318", "http://host:4318"),
            ("user:pw@host", "<credentials>@host"),
            // A raw `?` or `#` inside a password is no end of it here.
            ("http://user:p?w@host/v1", "http://<credentials>@host/v1"),
            ("http://user:p#w@host", "http://<credentials>@host"),
        ];
        for (url, shown) in table {
            assert_eq!(without_userinfo(url), shown, "{url}");
        }
    }
}

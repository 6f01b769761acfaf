//! `set_global_default`: one test per process, since it installs the global
//! subscriber for good.

use kestrin::testing::capture;
use kestrin::{dispatch, event, fmt::FmtSubscriber, Level};

#[test]
fn global_default_serves_every_thread_and_is_set_once() {
    assert!(!kestrin::level_enabled!(Level::ERROR));
    dispatch::set_global_default(FmtSubscriber::new(Level::WARN, std::io::sink())).unwrap();
    assert!(
        dispatch::set_global_default(FmtSubscriber::new(Level::TRACE, std::io::sink())).is_err()
    );

    assert!(kestrin::level_enabled!(Level::WARN));
    assert!(!kestrin::level_enabled!(Level::INFO));
    std::thread::spawn(|| assert!(kestrin::level_enabled!(Level::ERROR)))
        .join()
        .unwrap();

    // A scoped subscriber takes precedence over the global one.
    let (_, records) = capture(|| {
        assert!(kestrin::level_enabled!(Level::TRACE));
        event!(Level::INFO, n = 1u8);
    });
    assert_eq!(records.len(), 1);
}

//! A filter that can be replaced while the program runs.

use std::fmt;
use std::sync::{Arc, RwLock, RwLockReadGuard, Weak};

use super::EnvFilter;

/// An [`EnvFilter`] behind a lock, replaced through its [`ReloadHandle`];
/// made by [`EnvFilter::reloadable`]. A replacement takes effect for the
/// next span or event, on every thread.
#[derive(Clone)]
pub struct ReloadFilter {
    shared: Arc<RwLock<EnvFilter>>,
}

/// Replaces the filter of a [`ReloadFilter`].
#[derive(Clone)]
pub struct ReloadHandle {
    shared: Weak<RwLock<EnvFilter>>,
}

/// The error of [`ReloadHandle::reload`] when the filter is gone (its
/// subscriber was dropped).
#[derive(Debug, Clone, PartialEq, Eq)]
pub struct ReloadError;

impl fmt::Display for ReloadError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("the filter to reload no longer exists")
    }
}

impl std::error::Error for ReloadError {}

impl EnvFilter {
    /// This filter, made replaceable at run time, and the handle that
    /// replaces it.
    ///
    /// ```
    /// use kestrin::filter::EnvFilter;
    /// use kestrin::Level;
    ///
    /// let (filter, handle) = EnvFilter::new(Level::WARN).reloadable();
    /// assert!(!filter.current().enabled(Level::INFO, "app"));
    /// handle.reload("info".parse::<EnvFilter>().unwrap()).unwrap();
    /// assert!(filter.current().enabled(Level::INFO, "app"));
    /// ```
    pub fn reloadable(self) -> (ReloadFilter, ReloadHandle) {
        let shared = Arc::new(RwLock::new(self));
        let handle = ReloadHandle {
            shared: Arc::downgrade(&shared),
        };
        (ReloadFilter { shared }, handle)
    }
}

impl ReloadFilter {
    /// The filter in effect, locked for reading while the guard lives.
    pub fn current(&self) -> RwLockReadGuard<'_, EnvFilter> {
        self.shared
            .read()
            .unwrap_or_else(|poisoned| poisoned.into_inner())
    }
}

impl ReloadHandle {
    /// Replaces the filter.
    pub fn reload(&self, filter: impl Into<EnvFilter>) -> Result<(), ReloadError> {
        self.modify(|current| *current = filter.into())
    }

    /// Changes the filter in place.
    pub fn modify(&self, change: impl FnOnce(&mut EnvFilter)) -> Result<(), ReloadError> {
        let shared = self.shared.upgrade().ok_or(ReloadError)?;
        {
            let mut filter = shared
                .write()
                .unwrap_or_else(|poisoned| poisoned.into_inner());
            change(&mut filter);
        }
        super::filter_changed();
        Ok(())
    }

    /// A copy of the filter in effect.
    pub fn current(&self) -> Result<EnvFilter, ReloadError> {
        let shared = self.shared.upgrade().ok_or(ReloadError)?;
        let filter = shared
            .read()
            .unwrap_or_else(|poisoned| poisoned.into_inner());
        Ok(filter.clone())
    }
}

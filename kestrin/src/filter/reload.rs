//! A filter that can be replaced while the program runs.

use std::fmt;
use std::sync::{Arc, Mutex, RwLock, RwLockReadGuard, Weak};

use super::EnvFilter;

/// An [`EnvFilter`] behind a lock, replaced through its [`ReloadHandle`];
/// made by [`EnvFilter::reloadable`]. A replacement takes effect for the
/// next span or event, on every thread.
#[derive(Clone)]
pub struct ReloadFilter {
    shared: Arc<Shared>,
}

/// Replaces the filter of a [`ReloadFilter`].
#[derive(Clone)]
pub struct ReloadHandle {
    shared: Weak<Shared>,
}

struct Shared {
    filter: RwLock<EnvFilter>,
    // Held while a change is made on a copy of the filter: changes are
    // made one after the other, and none runs under the lock that every
    // span and event reads (a change that logs would wait for itself).
    changing: Mutex<()>,
}

impl Shared {
    fn read(&self) -> RwLockReadGuard<'_, EnvFilter> {
        self.filter
            .read()
            .unwrap_or_else(|poisoned| poisoned.into_inner())
    }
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
        let shared = Arc::new(Shared {
            filter: RwLock::new(self),
            changing: Mutex::new(()),
        });
        let handle = ReloadHandle {
            shared: Arc::downgrade(&shared),
        };
        (ReloadFilter { shared }, handle)
    }
}

impl ReloadFilter {
    /// The filter in effect, locked for reading while the guard lives.
    pub fn current(&self) -> RwLockReadGuard<'_, EnvFilter> {
        self.shared.read()
    }
}

impl ReloadHandle {
    /// Replaces the filter.
    pub fn reload(&self, filter: impl Into<EnvFilter>) -> Result<(), ReloadError> {
        let filter = filter.into();
        self.change(|_| filter)
    }

    /// Changes the filter: `change` is given a copy of the filter in
    /// effect, which then replaces it. The filter in effect still serves
    /// meanwhile, so `change` may log. Changes through handles of one
    /// filter are made one after the other.
    pub fn modify(&self, change: impl FnOnce(&mut EnvFilter)) -> Result<(), ReloadError> {
        self.change(|shared| {
            // The copy is taken, and the read lock released, before
            // `change` runs.
            let mut filter = shared.read().clone();
            change(&mut filter);
            filter
        })
    }

    /// Replaces the filter with what `make` makes, holding only the lock
    /// that keeps changes apart while it runs.
    fn change(&self, make: impl FnOnce(&Shared) -> EnvFilter) -> Result<(), ReloadError> {
        let shared = self.shared.upgrade().ok_or(ReloadError)?;
        {
            let _changing = shared
                .changing
                .lock()
                .unwrap_or_else(|poisoned| poisoned.into_inner());
            let filter = make(&shared);
            let mut current = shared
                .filter
                .write()
                .unwrap_or_else(|poisoned| poisoned.into_inner());
            // The old filter drops after the lock is released.
            let _old = std::mem::replace(&mut *current, filter);
            drop(current);
        }
        super::filter_changed();
        Ok(())
    }

    /// A copy of the filter in effect.
    pub fn current(&self) -> Result<EnvFilter, ReloadError> {
        let shared = self.shared.upgrade().ok_or(ReloadError)?;
        let filter = shared.read().clone();
        Ok(filter)
    }
}

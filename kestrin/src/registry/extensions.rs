//! Data that layers keep with a span: one value per type.

use std::any::{Any, TypeId};
use std::sync::{RwLockReadGuard, RwLockWriteGuard};

/// The values kept with one span. Empty until a layer inserts one, so that
/// a span nobody adds to allocates nothing.
#[derive(Default)]
pub(crate) struct ExtensionMap {
    entries: Vec<(TypeId, Box<dyn Any + Send + Sync>)>,
}

impl ExtensionMap {
    pub(crate) const fn new() -> Self {
        ExtensionMap { entries: Vec::new() }
    }

    fn get<T: 'static>(&self) -> Option<&T> {
        let id = TypeId::of::<T>();
        self.entries
            .iter()
            .find(|(key, _)| *key == id)
            .and_then(|(_, value)| value.downcast_ref())
    }
}

/// Read access to a span's extensions; made by
/// [`SpanRef::extensions`](super::SpanRef::extensions). Holding it blocks
/// [`ExtensionsMut`] of the same span.
pub struct Extensions<'a> {
    pub(crate) map: RwLockReadGuard<'a, ExtensionMap>,
}

impl Extensions<'_> {
    /// The value of type `T`, if one was inserted.
    pub fn get<T: 'static>(&self) -> Option<&T> {
        self.map.get()
    }
}

/// Write access to a span's extensions; made by
/// [`SpanRef::extensions_mut`](super::SpanRef::extensions_mut). Values
/// are dropped after every layer has seen the span close.
pub struct ExtensionsMut<'a> {
    pub(crate) map: RwLockWriteGuard<'a, ExtensionMap>,
}

impl ExtensionsMut<'_> {
    /// Keeps `value`, replacing (and returning) one of the same type.
    pub fn insert<T: Send + Sync + 'static>(&mut self, value: T) -> Option<T> {
        let old = self.remove::<T>();
        self.map.entries.push((TypeId::of::<T>(), Box::new(value)));
        old
    }

    /// The value of type `T`, if one was inserted.
    pub fn get<T: 'static>(&self) -> Option<&T> {
        self.map.get()
    }

    /// The value of type `T`, mutably.
    pub fn get_mut<T: 'static>(&mut self) -> Option<&mut T> {
        let id = TypeId::of::<T>();
        self.map
            .entries
            .iter_mut()
            .find(|(key, _)| *key == id)
            .and_then(|(_, value)| value.downcast_mut())
    }

    /// Takes the value of type `T` out.
    pub fn remove<T: 'static>(&mut self) -> Option<T> {
        let id = TypeId::of::<T>();
        let position = self.map.entries.iter().position(|(key, _)| *key == id)?;
        let (_, value) = self.map.entries.swap_remove(position);
        value.downcast().ok().map(|boxed| *boxed)
    }
}

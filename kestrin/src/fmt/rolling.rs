//! A file writer that starts a new file each minute, hour or day.

use std::fs::{File, OpenOptions};
use std::io::{self, Write};
use std::path::{Path, PathBuf};
use std::sync::{Mutex, MutexGuard};
use std::time::{SystemTime, UNIX_EPOCH};

use super::time::rfc3339;
use super::writer::LineSink;

/// How often a [`RollingFile`] starts a new file, at the boundaries of UTC
/// time.
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub enum Rotation {
    /// `PREFIX.YYYY-MM-DD-HH-MM`, a file per minute.
    Minutely,
    /// `PREFIX.YYYY-MM-DD-HH`, a file per hour.
    Hourly,
    /// `PREFIX.YYYY-MM-DD`, a file per day.
    Daily,
    /// `PREFIX`, one file.
    Never,
}

impl Rotation {
    fn seconds(self) -> Option<i64> {
        match self {
            Rotation::Minutely => Some(60),
            Rotation::Hourly => Some(3_600),
            Rotation::Daily => Some(86_400),
            Rotation::Never => None,
        }
    }

    /// The length of the date suffix taken from an RFC 3339 time.
    fn suffix_len(self) -> usize {
        match self {
            Rotation::Minutely => 16,
            Rotation::Hourly => 13,
            Rotation::Daily => 10,
            Rotation::Never => 0,
        }
    }
}

/// Appends lines to `DIRECTORY/PREFIX.DATE`, a new file at each period of
/// its [`Rotation`]; files are created as needed and appended to when they
/// exist. A line that cannot be written (the directory is gone, the disk is
/// full) is dropped and counted, and the next line tries again. Give it to
/// [`Builder::with_writer`](super::Builder::with_writer), or to
/// [`non_blocking`](super::non_blocking) so that no logging thread waits
/// for the disk.
///
/// ```no_run
/// use kestrin::fmt::{RollingFile, Rotation};
///
/// let (writer, _guard) = kestrin::fmt::non_blocking(RollingFile::new(Rotation::Daily, "/var/log/app", "app.log"));
/// kestrin::fmt::builder().with_writer(writer).init();
/// ```
pub struct RollingFile {
    rotation: Rotation,
    directory: PathBuf,
    prefix: String,
    clock: Box<dyn Fn() -> SystemTime + Send + Sync>,
    open: Mutex<Option<(i64, File)>>,
}

impl RollingFile {
    /// A writer of `directory/prefix.DATE` files, rotated by `rotation`.
    pub fn new(rotation: Rotation, directory: impl AsRef<Path>, prefix: impl Into<String>) -> Self {
        RollingFile {
            rotation,
            directory: directory.as_ref().to_owned(),
            prefix: prefix.into(),
            clock: Box::new(SystemTime::now),
            open: Mutex::new(None),
        }
    }

    /// Takes the time that chooses the file from `clock` instead of the
    /// system clock.
    pub fn with_clock(mut self, clock: impl Fn() -> SystemTime + Send + Sync + 'static) -> Self {
        self.clock = Box::new(clock);
        self
    }

    /// The file a line written at `time` goes to.
    pub fn path_at(&self, time: SystemTime) -> PathBuf {
        let suffix = &rfc3339(time)[..self.rotation.suffix_len()];
        let name = if suffix.is_empty() {
            self.prefix.clone()
        } else {
            format!("{}.{}", self.prefix, suffix.replace(['T', ':'], "-"))
        };
        self.directory.join(name)
    }

    fn period(&self, time: SystemTime) -> i64 {
        let Some(length) = self.rotation.seconds() else {
            return 0;
        };
        let seconds = match time.duration_since(UNIX_EPOCH) {
            Ok(after) => after.as_secs() as i64,
            Err(before) => -(before.duration().as_secs_f64().ceil() as i64),
        };
        seconds.div_euclid(length)
    }

    fn lock(&self) -> MutexGuard<'_, Option<(i64, File)>> {
        self.open
            .lock()
            .unwrap_or_else(|poisoned| poisoned.into_inner())
    }
}

impl LineSink for RollingFile {
    fn write_line(&self, line: &[u8]) -> io::Result<()> {
        let now = (self.clock)();
        let period = self.period(now);
        let mut open = self.lock();
        if !matches!(&*open, Some((current, _)) if *current == period) {
            // The old file is closed first: a failing open then leaves
            // nothing half-rotated.
            *open = None;
            std::fs::create_dir_all(&self.directory)?;
            let file = OpenOptions::new()
                .create(true)
                .append(true)
                .open(self.path_at(now))?;
            *open = Some((period, file));
        }
        let (_, file) = open.as_mut().expect("opened above");
        file.write_all(line)
    }

    fn flush(&self) -> io::Result<()> {
        match &mut *self.lock() {
            Some((_, file)) => file.flush(),
            None => Ok(()),
        }
    }
}

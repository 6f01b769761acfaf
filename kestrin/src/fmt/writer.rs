//! Where formatted lines go: a writer value, a function that makes a
//! writer per line, the test harness's captured output, or a [`LineSink`]
//! of this crate (the non-blocking and the rolling file writers).

use std::io::{self, Write};
use std::panic::{catch_unwind, AssertUnwindSafe};
use std::sync::{Mutex, MutexGuard};

/// Takes whole lines, each ending in a newline. Called from any thread,
/// possibly at the same time.
pub trait LineSink: Send + Sync + 'static {
    /// Writes one line; an error drops it (and counts it, see
    /// [`dropped`](super::dropped)).
    fn write_line(&self, line: &[u8]) -> io::Result<()>;

    /// Makes what was written so far durable, as far as the sink can.
    fn flush(&self) -> io::Result<()> {
        Ok(())
    }
}

impl<S: LineSink + ?Sized> LineSink for std::sync::Arc<S> {
    fn write_line(&self, line: &[u8]) -> io::Result<()> {
        (**self).write_line(line)
    }
    fn flush(&self) -> io::Result<()> {
        (**self).flush()
    }
}

/// What [`Builder::with_writer`](super::Builder::with_writer) accepts: a
/// writer value (`std::io::stdout()`, a `File`, a buffer), a function or
/// closure that makes one for each line (`std::io::stderr`), or a
/// [`LineSink`]. `Marker` only tells the three apart; it is inferred.
pub trait IntoLineSink<Marker> {
    /// The sink.
    fn into_line_sink(self) -> Box<dyn LineSink>;
}

/// [`IntoLineSink`] marker of a writer value.
pub enum ByValue {}
/// [`IntoLineSink`] marker of a function that makes a writer.
pub enum ByFunction {}
/// [`IntoLineSink`] marker of a [`LineSink`].
pub enum BySink {}

impl<W: Write + Send + 'static> IntoLineSink<ByValue> for W {
    fn into_line_sink(self) -> Box<dyn LineSink> {
        Box::new(Shared(Mutex::new(self)))
    }
}

impl<F, W> IntoLineSink<ByFunction> for F
where
    F: Fn() -> W + Send + Sync + 'static,
    W: Write,
{
    fn into_line_sink(self) -> Box<dyn LineSink> {
        Box::new(Made(self))
    }
}

impl<S: LineSink> IntoLineSink<BySink> for S {
    fn into_line_sink(self) -> Box<dyn LineSink> {
        Box::new(self)
    }
}

/// A writer value behind a lock.
struct Shared<W>(Mutex<W>);

fn lock<T>(mutex: &Mutex<T>) -> MutexGuard<'_, T> {
    // Writing goes on after a panic elsewhere.
    mutex
        .lock()
        .unwrap_or_else(|poisoned| poisoned.into_inner())
}

impl<W: Write + Send + 'static> LineSink for Shared<W> {
    fn write_line(&self, line: &[u8]) -> io::Result<()> {
        let mut writer = lock(&self.0);
        writer.write_all(line)?;
        writer.flush()
    }
    fn flush(&self) -> io::Result<()> {
        lock(&self.0).flush()
    }
}

/// A function making a writer for each line.
struct Made<F>(F);

impl<F, W> LineSink for Made<F>
where
    F: Fn() -> W + Send + Sync + 'static,
    W: Write,
{
    fn write_line(&self, line: &[u8]) -> io::Result<()> {
        let mut writer = (self.0)();
        writer.write_all(line)?;
        writer.flush()
    }
}

/// Writes lines through `print!`, so that the test harness captures them
/// with the rest of a test's output: a passing test shows nothing, a
/// failing one shows its lines.
///
/// ```
/// let subscriber = kestrin::fmt::builder().with_writer(kestrin::fmt::TestWriter).finish();
/// kestrin::dispatch::with_default(subscriber, || kestrin::info!("shown only if the test fails"));
/// ```
#[derive(Debug, Clone, Copy, Default)]
pub struct TestWriter;

impl LineSink for TestWriter {
    fn write_line(&self, line: &[u8]) -> io::Result<()> {
        let text = String::from_utf8_lossy(line);
        // `print!` panics when stdout cannot be written (it is not captured
        // then): the line is dropped instead.
        catch_unwind(AssertUnwindSafe(|| print!("{text}")))
            .map_err(|_| io::Error::other("stdout cannot be written"))
    }
}

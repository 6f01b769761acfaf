//! A writer that hands lines to a worker thread through a bounded queue, so
//! that the logging thread never waits for a disk or a pipe.

use std::collections::VecDeque;
use std::io;
use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::{Arc, Condvar, Mutex, MutexGuard, OnceLock};
use std::thread::{JoinHandle, ThreadId};

use super::dropped::count_queue_full;
use super::writer::{IntoLineSink, LineSink};

/// The queue's capacity, in lines, unless [`NonBlockingBuilder::capacity`]
/// says otherwise.
pub const DEFAULT_CAPACITY: usize = 128_000;

/// The sending side of a non-blocking writer: give it to
/// [`Builder::with_writer`](super::Builder::with_writer). Clones share the
/// queue. Made by [`non_blocking`].
#[derive(Clone)]
pub struct NonBlocking {
    shared: Arc<Shared>,
}

/// Keeps the worker thread running; dropping it writes every queued line,
/// flushes the writer and stops the thread. Keep it alive for as long as
/// lines are logged (in `main`: `let _guard = ...;`, not `let _ = ...;`).
/// Lines sent after it is dropped are dropped and counted.
#[must_use = "dropping the guard stops the worker: keep it in a variable"]
pub struct WorkerGuard {
    shared: Arc<Shared>,
    worker: Option<JoinHandle<()>>,
}

struct Shared {
    state: Mutex<State>,
    // Signalled when a line is queued, and when the guard drops.
    queued: Condvar,
    // Signalled when the worker took lines off the queue.
    taken: Condvar,
    capacity: usize,
    lossy: bool,
    dropped: AtomicU64,
    // The worker's thread: a line its own writing makes must not wait for
    // room that only the worker can make.
    worker: OnceLock<ThreadId>,
}

struct State {
    lines: VecDeque<Vec<u8>>,
    closed: bool,
}

fn lock(shared: &Shared) -> MutexGuard<'_, State> {
    shared
        .state
        .lock()
        .unwrap_or_else(|poisoned| poisoned.into_inner())
}

/// A non-blocking writer over `writer` (any writer
/// [`with_writer`](super::Builder::with_writer) takes), with a queue of
/// [`DEFAULT_CAPACITY`] lines that drops (and counts) lines when full.
///
/// ```
/// let (writer, guard) = kestrin::fmt::non_blocking(std::io::stdout());
/// let subscriber = kestrin::fmt::builder().with_writer(writer).finish();
/// kestrin::dispatch::with_default(subscriber, || kestrin::info!("written by the worker"));
/// drop(guard); // every line is written when this returns
/// ```
pub fn non_blocking<M>(writer: impl IntoLineSink<M>) -> (NonBlocking, WorkerGuard) {
    NonBlockingBuilder::default().finish(writer)
}

/// Chooses the queue of a non-blocking writer.
#[derive(Debug, Clone)]
pub struct NonBlockingBuilder {
    capacity: usize,
    lossy: bool,
    thread_name: String,
}

impl Default for NonBlockingBuilder {
    fn default() -> Self {
        NonBlockingBuilder {
            capacity: DEFAULT_CAPACITY,
            lossy: true,
            thread_name: "kestrin-writer".to_owned(),
        }
    }
}

impl NonBlockingBuilder {
    /// How many lines the queue holds (at least one).
    pub fn capacity(mut self, lines: usize) -> Self {
        self.capacity = lines.max(1);
        self
    }

    /// When the queue is full: drop the line and count it (`true`, the
    /// default), or make the logging thread wait for room (`false`; a line
    /// that the writer's own logging makes on the worker thread is still
    /// dropped, since only that thread makes room).
    pub fn lossy(mut self, lossy: bool) -> Self {
        self.lossy = lossy;
        self
    }

    /// The worker thread's name, `kestrin-writer` by default.
    pub fn thread_name(mut self, name: impl Into<String>) -> Self {
        self.thread_name = name.into();
        self
    }

    /// Starts the worker thread writing to `writer`.
    ///
    /// # Panics
    /// When the thread cannot be started.
    pub fn finish<M>(self, writer: impl IntoLineSink<M>) -> (NonBlocking, WorkerGuard) {
        let sink = writer.into_line_sink();
        let shared = Arc::new(Shared {
            state: Mutex::new(State {
                lines: VecDeque::new(),
                closed: false,
            }),
            queued: Condvar::new(),
            taken: Condvar::new(),
            capacity: self.capacity,
            lossy: self.lossy,
            dropped: AtomicU64::new(0),
            worker: OnceLock::new(),
        });
        let worker = {
            let shared = Arc::clone(&shared);
            std::thread::Builder::new()
                .name(self.thread_name)
                .spawn(move || work(&shared, &*sink))
                .expect("kestrin: cannot start the non-blocking writer's thread")
        };
        let _ = shared.worker.set(worker.thread().id());
        (
            NonBlocking {
                shared: Arc::clone(&shared),
            },
            WorkerGuard {
                shared,
                worker: Some(worker),
            },
        )
    }
}

/// Writes what is queued until the guard closes the queue and it is empty.
fn work(shared: &Shared, sink: &dyn LineSink) {
    loop {
        let (batch, closed) = {
            let mut state = lock(shared);
            while state.lines.is_empty() && !state.closed {
                state = shared
                    .queued
                    .wait(state)
                    .unwrap_or_else(|poisoned| poisoned.into_inner());
            }
            (std::mem::take(&mut state.lines), state.closed)
        };
        shared.taken.notify_all();
        for line in &batch {
            super::layer::writing(|| sink.write_line(line));
        }
        if closed {
            let _ = sink.flush();
            return;
        }
    }
}

impl NonBlocking {
    /// Lines this writer dropped because its queue was full or its guard
    /// was gone.
    pub fn dropped_lines(&self) -> u64 {
        self.shared.dropped.load(Ordering::Relaxed)
    }

    fn drop_line(&self) -> io::Result<()> {
        self.shared.dropped.fetch_add(1, Ordering::Relaxed);
        count_queue_full();
        // Counted here: the caller must not count it again.
        Ok(())
    }
}

impl LineSink for NonBlocking {
    fn write_line(&self, line: &[u8]) -> io::Result<()> {
        let shared = &*self.shared;
        let mut state = lock(shared);
        loop {
            if state.closed {
                drop(state);
                return self.drop_line();
            }
            if state.lines.len() < shared.capacity {
                break;
            }
            if shared.lossy || shared.worker.get() == Some(&std::thread::current().id()) {
                drop(state);
                return self.drop_line();
            }
            state = shared
                .taken
                .wait(state)
                .unwrap_or_else(|poisoned| poisoned.into_inner());
        }
        state.lines.push_back(line.to_vec());
        drop(state);
        shared.queued.notify_one();
        Ok(())
    }
}

impl Drop for WorkerGuard {
    fn drop(&mut self) {
        lock(&self.shared).closed = true;
        self.shared.queued.notify_all();
        // Writers waiting for room see the queue closed.
        self.shared.taken.notify_all();
        if let Some(worker) = self.worker.take() {
            let _ = worker.join();
        }
    }
}

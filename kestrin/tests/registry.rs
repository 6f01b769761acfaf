//! The registry and its layers: per-layer filters, what layers can look up
//! (metadata, parents, extensions), and ids.

use std::sync::{Arc, Mutex};

use kestrin::dispatch::with_default;
use kestrin::registry::{self, filter_fn, Context, Layer};
use kestrin::{event, info_span, span, trace_span, warn, Attributes, Event, Id, Level, LevelFilter};

/// Writes one line per callback it receives, named after itself.
#[derive(Clone)]
struct Log {
    name: &'static str,
    lines: Arc<Mutex<Vec<String>>>,
}

impl Log {
    fn new(name: &'static str, lines: &Arc<Mutex<Vec<String>>>) -> Self {
        Log { name, lines: Arc::clone(lines) }
    }
    fn push(&self, line: String) {
        self.lines.lock().unwrap().push(format!("{} {line}", self.name));
    }
}

impl Layer for Log {
    fn on_new_span(&self, attrs: &Attributes<'_>, _id: &Id, ctx: Context<'_>) {
        let parent = ctx.current_span().map(|span| span.name());
        self.push(format!("new {} in {parent:?}", attrs.name()));
    }
    fn on_event(&self, event: &Event<'_>, ctx: Context<'_>) {
        let scope: Vec<_> = ctx
            .current_span()
            .map(|span| span.scope().map(|s| s.name()).collect())
            .unwrap_or_default();
        self.push(format!("event {} in {scope:?}", event.level()));
    }
    fn on_enter(&self, id: &Id, ctx: Context<'_>) {
        self.push(format!("enter {}", ctx.span(id).unwrap().name()));
    }
    fn on_exit(&self, id: &Id, ctx: Context<'_>) {
        self.push(format!("exit {}", ctx.span(id).unwrap().name()));
    }
    fn on_close(&self, id: Id, ctx: Context<'_>) {
        // Still found, with its extensions, while layers hear of the close.
        let name = ctx.span(&id).map(|span| span.name());
        self.push(format!("close {name:?}"));
    }
}

fn lines_of(lines: &Arc<Mutex<Vec<String>>>, prefix: &str) -> Vec<String> {
    lines
        .lock()
        .unwrap()
        .iter()
        .filter_map(|line| line.strip_prefix(prefix).map(str::to_owned))
        .collect()
}

#[test]
fn each_layer_sees_what_its_filter_enables_and_the_registry_the_union() {
    let lines = Arc::new(Mutex::new(Vec::new()));
    let subscriber = kestrin::registry()
        .with(Log::new("all", &lines))
        .with(Log::new("warn", &lines).with_filter(LevelFilter::WARN))
        .with(Log::new("off", &lines).with_filter(LevelFilter::OFF))
        .with(Log::new("named", &lines).with_filter(filter_fn(|meta| meta.is_event() || meta.name() == "outer")));
    with_default(subscriber, || {
        let outer = info_span!("outer");
        let _outer = outer.enter();
        let inner = trace_span!("inner");
        let _inner = inner.enter();
        warn!("careful");
        event!(Level::DEBUG, "detail");
    });
    assert_eq!(
        lines_of(&lines, "all "),
        [
            "new outer in None",
            "enter outer",
            "new inner in Some(\"outer\")",
            "enter inner",
            "event WARN in [\"inner\", \"outer\"]",
            "event DEBUG in [\"inner\", \"outer\"]",
            "exit inner",
            "close Some(\"inner\")",
            "exit outer",
            "close Some(\"outer\")",
        ]
    );
    // No span at WARN: the layer sees the event, outside any span it saw.
    assert_eq!(lines_of(&lines, "warn "), ["event WARN in []"]);
    assert!(lines_of(&lines, "off ").is_empty());
    // `inner` is invisible to this layer: the chain skips it.
    assert_eq!(
        lines_of(&lines, "named "),
        [
            "new outer in None",
            "enter outer",
            "event WARN in [\"outer\"]",
            "event DEBUG in [\"outer\"]",
            "exit outer",
            "close Some(\"outer\")",
        ]
    );
}

#[test]
fn metadata_carries_the_location_of_the_call() {
    let seen = Arc::new(Mutex::new(Vec::new()));
    struct Where(Arc<Mutex<Vec<(String, String, Option<String>, Option<u32>, Vec<&'static str>)>>>);
    impl Layer for Where {
        fn on_new_span(&self, attrs: &Attributes<'_>, _id: &Id, _ctx: Context<'_>) {
            let m = attrs.metadata();
            assert!(m.is_span());
            self.0.lock().unwrap().push((
                m.name().to_owned(),
                m.module_path().unwrap_or_default().to_owned(),
                m.file().map(str::to_owned),
                m.line(),
                m.fields().to_vec(),
            ));
        }
        fn on_event(&self, event: &Event<'_>, _ctx: Context<'_>) {
            let m = event.metadata();
            assert!(m.is_event());
            self.0.lock().unwrap().push((
                "event".into(),
                m.module_path().unwrap_or_default().to_owned(),
                m.file().map(str::to_owned),
                m.line(),
                m.fields().to_vec(),
            ));
        }
    }
    let span_line = line!() + 2;
    with_default(kestrin::registry().with(Where(Arc::clone(&seen))), || {
        let span = span!(target: "elsewhere", Level::INFO, "located", a = 1u8, b = "x");
        span.in_scope(|| warn!(n = 2, "here"));
    });
    let seen = seen.lock().unwrap();
    let file = Some(file!().to_owned());
    assert_eq!(
        seen[0],
        ("located".into(), module_path!().into(), file.clone(), Some(span_line), vec!["a", "b"])
    );
    assert_eq!(
        seen[1],
        ("event".into(), module_path!().into(), file, Some(span_line + 1), vec!["n", "message"])
    );
}

#[derive(Debug, PartialEq)]
struct Note(&'static str);

#[test]
fn layers_keep_their_data_in_extensions_until_every_layer_saw_the_close() {
    struct Writer;
    impl Layer for Writer {
        fn on_new_span(&self, _attrs: &Attributes<'_>, id: &Id, ctx: Context<'_>) {
            ctx.span(id).unwrap().extensions_mut().insert(Note("kept"));
        }
    }
    struct Reader(Arc<Mutex<Vec<Option<&'static str>>>>);
    impl Layer for Reader {
        fn on_close(&self, id: Id, ctx: Context<'_>) {
            let note = ctx.span(&id).and_then(|span| span.extensions().get::<Note>().map(|n| n.0));
            self.0.lock().unwrap().push(note);
        }
    }
    let read = Arc::new(Mutex::new(Vec::new()));
    let subscriber = kestrin::registry().with(Writer).with(Reader(Arc::clone(&read)));
    let id = with_default(subscriber, || {
        let span = info_span!("noted");
        let id = span.id().unwrap();
        // From user code, through the current subscriber.
        let name = registry::with_span(&id, |span| (span.name(), span.extensions().get::<Note>().map(|n| n.0)));
        assert_eq!(name, Some(("noted", Some("kept"))));
        id
    });
    assert_eq!(*read.lock().unwrap(), [Some("kept")]);
    // Closed: no longer found; and outside any registry, never.
    assert_eq!(registry::with_span(&id, |_| ()), None);
}

#[test]
fn ids_stay_unique_after_close_and_across_threads() {
    let ids = Arc::new(Mutex::new(Vec::new()));
    let subscriber = Arc::new(kestrin::registry());
    let threads: Vec<_> = (0..4)
        .map(|_| {
            let (ids, subscriber) = (Arc::clone(&ids), Arc::clone(&subscriber));
            std::thread::spawn(move || {
                with_default(subscriber, || {
                    for _ in 0..2000 {
                        let id = info_span!("short").id().unwrap();
                        ids.lock().unwrap().push(id.into_u64());
                    }
                })
            })
        })
        .collect();
    for thread in threads {
        thread.join().unwrap();
    }
    let mut ids = ids.lock().unwrap().clone();
    let count = ids.len();
    ids.sort_unstable();
    ids.dedup();
    assert_eq!(ids.len(), count, "an id was given twice");
}

#[test]
fn boxed_and_shared_subscribers_and_layers_compose() {
    let lines = Arc::new(Mutex::new(Vec::new()));
    let boxed: Box<dyn Layer> = Box::new(Log::new("boxed", &lines));
    let subscriber: Box<dyn kestrin::Subscriber> = Box::new(kestrin::registry().with(boxed).with(Arc::new(Log::new("arc", &lines))));
    with_default(subscriber, || warn!("once"));
    assert_eq!(*lines.lock().unwrap(), ["boxed event WARN in []", "arc event WARN in []"]);
}

// A span's extensions across many spans on several threads, whose cells
// are reused: each new span starts with none of the values of the span the
// cell held before, every value is dropped once after its span closed, and
// the span a layer is told about is found in each callback, whether the
// runtime calls the registry directly or through a subscriber wrapping it.
#[test]
fn extensions_start_empty_in_reused_cells_and_are_dropped_once() {
    use std::sync::atomic::{AtomicUsize, Ordering};

    #[derive(Default)]
    struct Counts {
        stale: AtomicUsize,
        missing: AtomicUsize,
        dropped: AtomicUsize,
    }
    // Small (kept in the cell), big (boxed) and a value per layer of one
    // type: the counts are per span.
    struct Entered(usize, Arc<Counts>);
    impl Drop for Entered {
        fn drop(&mut self) {
            self.1.dropped.fetch_add(1, Ordering::Relaxed);
        }
    }
    struct Big([u64; 32]);
    struct Keeper(Arc<Counts>);
    impl Layer for Keeper {
        fn on_new_span(&self, _attrs: &Attributes<'_>, id: &Id, ctx: Context<'_>) {
            let span = ctx.span(id).unwrap();
            let mut ext = span.extensions_mut();
            if ext.get::<Entered>().is_some() || ext.get::<Big>().is_some() {
                self.0.stale.fetch_add(1, Ordering::Relaxed);
            }
            ext.insert(Entered(0, Arc::clone(&self.0)));
            ext.insert(Big([id.into_u64(); 32]));
        }
        fn on_enter(&self, id: &Id, ctx: Context<'_>) {
            match ctx.span(id).as_ref().map(|span| span.extensions_mut()) {
                Some(mut ext) => ext.get_mut::<Entered>().unwrap().0 += 1,
                None => _ = self.0.missing.fetch_add(1, Ordering::Relaxed),
            }
        }
        fn on_close(&self, id: Id, ctx: Context<'_>) {
            let span = ctx.span(&id).unwrap();
            let ext = span.extensions();
            let whole = ext.get::<Entered>().map(|e| e.0) == Some(2)
                && ext.get::<Big>().is_some_and(|big| big.0.iter().all(|&v| v == id.into_u64()));
            if !whole {
                self.0.missing.fetch_add(1, Ordering::Relaxed);
            }
        }
    }
    // Forwards every callback: the runtime cannot call the registry directly.
    struct Wrapper(kestrin::registry::Registry);
    impl kestrin::Subscriber for Wrapper {
        fn enabled(&self, level: Level, target: &str) -> bool {
            self.0.enabled(level, target)
        }
        fn new_span(&self, attrs: &Attributes<'_>) -> Id {
            self.0.new_span(attrs)
        }
        fn record(&self, span: Id, fields: &kestrin::field::FieldSet<'_>) {
            self.0.record(span, fields)
        }
        fn event(&self, event: &Event<'_>) {
            self.0.event(event)
        }
        fn enter(&self, span: Id) {
            self.0.enter(span)
        }
        fn exit(&self, span: Id) {
            self.0.exit(span)
        }
        fn close(&self, span: Id) {
            self.0.close(span)
        }
    }
    for wrapped in [false, true] {
        let counts = Arc::new(Counts::default());
        let registry = kestrin::registry().with(Keeper(Arc::clone(&counts)));
        let subscriber: Arc<dyn kestrin::Subscriber> =
            if wrapped { Arc::new(Wrapper(registry)) } else { Arc::new(registry) };
        let threads: Vec<_> = (0..4)
            .map(|_| {
                let subscriber = Arc::clone(&subscriber);
                std::thread::spawn(move || {
                    with_default(subscriber, || {
                        for _ in 0..200 {
                            let outer = info_span!("outer");
                            let inner = info_span!(parent: &outer, "inner");
                            outer.in_scope(|| inner.in_scope(|| ()));
                            // Closed on another thread than it was made on.
                            let moved = std::thread::spawn(move || inner.in_scope(|| ()));
                            outer.in_scope(|| ());
                            moved.join().unwrap();
                        }
                    })
                })
            })
            .collect();
        for thread in threads {
            thread.join().unwrap();
        }
        let what = if wrapped { "wrapped" } else { "direct" };
        assert_eq!(counts.stale.load(Ordering::Relaxed), 0, "{what}: a new span saw old values");
        assert_eq!(counts.missing.load(Ordering::Relaxed), 0, "{what}: a value was lost or not found");
        assert_eq!(counts.dropped.load(Ordering::Relaxed), 4 * 200 * 2, "{what}: values dropped");
    }
}

#[test]
fn a_filter_that_logs_while_it_answers_is_asked_down_to_the_nesting_limit() {
    // Records the target of each event it sees.
    struct Targets(Arc<Mutex<Vec<String>>>);
    impl Layer for Targets {
        fn on_event(&self, event: &Event<'_>, _: Context<'_>) {
            self.0.lock().unwrap().push(event.target().to_owned());
        }
    }
    let seen = Arc::new(Mutex::new(Vec::new()));
    let chatty = filter_fn(|meta| {
        warn!(target: "filter", "asked");
        meta.target() != "hidden"
    });
    let before = kestrin::dispatch::dropped().past_nesting_limit;
    // Each answer logs, which asks the filter again: without a bound, the
    // stack overflows at the first question.
    let span_made = with_default(registry::registry().with(Targets(Arc::clone(&seen)).with_filter(chatty)), || {
        warn!(target: "app", "shown");
        warn!(target: "hidden", "refused");
        info_span!(target: "app", "s").is_enabled()
    });
    assert!(span_made);
    let seen = seen.lock().unwrap();
    assert_eq!(seen.iter().filter(|t| **t == "app").count(), 1, "{seen:?}");
    assert!(!seen.iter().any(|t| t == "hidden"), "{seen:?}");
    assert!(seen.iter().any(|t| t == "filter"), "{seen:?}");
    assert!(kestrin::dispatch::dropped().past_nesting_limit > before);
}

#[test]
fn a_filter_on_field_names_or_location_sees_them_once_the_record_is_made() {
    // The questions the filter was asked: (partial, file known, fields).
    let asked = Arc::new(Mutex::new(Vec::new()));
    let lines = Arc::new(Mutex::new(Vec::new()));
    let record = Arc::clone(&asked);
    let with_user = filter_fn(move |meta| {
        record.lock().unwrap().push((meta.is_partial(), meta.file().is_some(), meta.fields().to_vec()));
        meta.is_partial() || (meta.fields().contains(&"user") && meta.file() == Some(file!()))
    });
    with_default(registry::registry().with(Log::new("l", &lines).with_filter(with_user)), || {
        warn!(user = "ada", "kept");
        warn!("refused");
        drop(info_span!("with_user", user = "bob"));
        drop(info_span!("without"));
    });
    assert_eq!(
        *lines.lock().unwrap(),
        ["l event WARN in []", "l new with_user in None", "l close Some(\"with_user\")"]
    );
    // Each record is asked about twice: in its level check, with partial
    // metadata, then with all of it.
    let asked = asked.lock().unwrap();
    let complete: Vec<_> = asked.iter().filter(|(partial, _, _)| !partial).cloned().collect();
    assert!(asked.iter().all(|(partial, file, fields)| !partial || (!file && fields.is_empty())));
    assert_eq!(
        complete,
        [
            (false, true, vec!["user", "message"]),
            (false, true, vec!["message"]),
            (false, true, vec!["user"]),
            (false, true, vec![]),
        ]
    );
}

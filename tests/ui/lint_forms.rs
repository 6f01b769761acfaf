use kestrin::instrument;

#[derive(Debug, Default)]
pub struct S {
    pub hits: u32,
}

impl S {
    #[must_use]
    #[instrument]
    pub fn plain(&self, a: u8) -> u8 {
        a
    }

    #[must_use]
    #[instrument(ret)]
    pub fn borrow(&mut self) -> &mut u32 {
        &mut self.hits
    }

    /// # Errors
    /// When asked to fail.
    #[instrument(ret, err, fields(h = self.hits), follows_from = [kestrin::Span::none()])]
    pub fn early(&mut self, fail: bool) -> Result<u32, String> {
        if fail {
            return Err("no".into());
        }
        let v: u32 = "1".parse().map_err(|_| String::from("bad"))?;
        Ok(v + self.hits)
    }
}

/// # Errors
/// When asked to fail.
#[instrument(err(Debug), level = "debug")]
pub fn err_only(fail: bool) -> Result<(), String> {
    if fail { Err("x".into()) } else { Ok(()) }
}

#[instrument(ret)]
pub fn unit() {}

#[instrument(ret)]
pub fn never(code: i32) -> ! {
    std::process::exit(code)
}

#[instrument(ret)]
pub fn iter(n: u8) -> impl Iterator<Item = u8> {
    0..n
}

/// # Errors
/// Never.
#[instrument(ret, err)]
pub async fn fetch(id: u32) -> Result<u32, std::num::ParseIntError> {
    std::future::ready(()).await;
    "7".parse::<u32>().map(|v| v + id)
}

#[instrument(ret)]
pub async fn fetch_early(id: u32) -> u32 {
    std::future::ready(()).await;
    if id == 0 {
        return 1;
    }
    id
}

#[instrument]
pub async fn nothing() {
    std::future::ready(()).await;
}

#[must_use]
#[instrument(ret)]
pub fn own_returns(n: u32) -> u32 {
    for i in 0..n {
        if i == 3 {
            return i;
        }
    }
    n
}

#[must_use]
#[track_caller]
#[instrument(ret, level = "debug")]
pub fn caller_line(early: bool) -> u32 {
    if early {
        return std::panic::Location::caller().line();
    }
    std::panic::Location::caller().line()
}

// Synchronous bodies: plain, `ret`, `err`, both.
#[instrument]
fn plain(a: u64, b: Vec<u8>) -> u64 {
    a + b.len() as u64
}

#[instrument(ret)]
fn ret_only() -> u32 {
    5
}

#[instrument(err(Debug))]
fn err_only() -> Result<(), String> {
    Ok(())
}

#[kestrin::instrument(level = "debug", ret(Display), err)]
fn both(x: u8) -> Result<u8, String> {
    Ok(x)
}

#[instrument]
fn empty() {}

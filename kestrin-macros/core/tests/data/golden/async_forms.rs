// `async fn`s: the future-based body with and without events.
#[instrument]
async fn plain(n: u8) -> u8 {
    n
}

#[instrument(err)]
async fn err_only() -> Result<(), String> {
    Ok(())
}

#[kestrin::instrument(ret, err, follows_from = causes)]
async fn both() -> Result<u8, String> {
    Ok(1)
}

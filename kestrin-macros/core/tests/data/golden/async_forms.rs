// `async fn`s: the future-based body with and without events; a body that
// never suspends is entered as a plain function's.
#[instrument]
async fn plain(n: u8) -> u8 {
    ready(n).await
}

#[instrument(err)]
async fn err_only() -> Result<(), String> {
    Ok(())
}

#[kestrin::instrument(ret, err, follows_from = causes)]
async fn both() -> Result<u8, String> {
    Ok(ready(1).await)
}

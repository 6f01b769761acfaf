use kestrin::instrument;

#[instrument]
pub fn broken(a: u8) -> u8 {
    let x = a +;
    x
}

// `err` on a future whose output is no result: reported at the block.
#[instrument(err)]
pub fn not_a_result(a: u8) -> impl std::future::Future<Output = u8> {
    async move { a }
}

use kestrin::instrument;

#[instrument]
pub fn broken(a: u8) -> u8 {
    let x = a +;
    x
}

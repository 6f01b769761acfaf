// Signatures come out as written; the fake return adapts to the return
// type.
pub(crate) struct S;

impl S {
    /// Documented.
    #[instrument(skip(self), fields(len = self.len()))]
    #[inline]
    pub unsafe extern "C" fn method<'a, T: Copy>(&'a mut self, (a, b): (u8, u8), mut t: T) -> impl Iterator<Item = u8> + 'a
    where
        T: Default,
    {
        #![allow(unused)]
        std::iter::empty()
    }
}

trait Tr {
    #[instrument]
    fn default_method(&self) -> Result<impl Display, String> {
        Ok(1)
    }
}

#[instrument]
fn diverges() -> ! {
    loop {}
}

#[instrument(name = "n", bogus)]
fn configured(#[cfg(any())] gone: u8, r#type: u8) {}

#[instrument]
const fn rejected() -> u8 {
    1
}

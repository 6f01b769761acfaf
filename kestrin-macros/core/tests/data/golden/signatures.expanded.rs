pub (crate) struct S;
impl S {
    #[doc = " Documented."] #[inline] pub unsafe extern "C" fn method < 'a, T: Copy >(& 'a mut self, (a, b): (u8, u8), mut t: T) -> impl Iterator < Item = u8 > + 'a where T: Default, {
        #![allow(unused)] let __kestrin_attr_guard = {
            static __KESTRIN_CALLSITE: ::kestrin::__private::Callsite = ::kestrin::__private::Callsite::span("method", module_path!(), ::kestrin::Level::INFO, module_path!(), file!(), line!(), & ["a", "b", "t", "len",]);
            ::kestrin::__private::site_entered_with(& __KESTRIN_CALLSITE, | __kestrin_span | __kestrin_span.build(& [("a", & ::kestrin::__private::debug(& a)), ("b", & ::kestrin::__private::debug(& b)), ("t", & ::kestrin::__private::debug(& t)), ("len", ::kestrin::__private::value(& (self.len()))),]))
        };
        std::iter::empty()
    }
}
trait Tr {
    fn default_method(& self) -> Result < impl Display, String > {
        let __kestrin_attr_guard = {
            static __KESTRIN_CALLSITE: ::kestrin::__private::Callsite = ::kestrin::__private::Callsite::span("default_method", module_path!(), ::kestrin::Level::INFO, module_path!(), file!(), line!(), & ["self",]);
            if ::kestrin::__private::site_may_enable(& __KESTRIN_CALLSITE) {
                ::kestrin::__private::site_try_entered(& __KESTRIN_CALLSITE, (::kestrin::__private::debug(& self),))
            } else {
                ::kestrin::__private::none_entered()
            }
        };
        Ok(1)
    }
}
fn diverges() -> ! {
    let __kestrin_attr_guard = {
        static __KESTRIN_CALLSITE: ::kestrin::__private::Callsite = ::kestrin::__private::Callsite::span("diverges", module_path!(), ::kestrin::Level::INFO, module_path!(), file!(), line!(), & []);
        if ::kestrin::__private::site_may_enable(& __KESTRIN_CALLSITE) {
            ::kestrin::__private::site_try_entered(& __KESTRIN_CALLSITE, ())
        } else {
            ::kestrin::__private::none_entered()
        }
    };
    loop {}
}
fn configured(#[cfg(any())] gone: u8, r#type: u8) {
    {
        {
            #[deprecated(note = "found unrecognized input, expected one of: `name`, string literal, `target`, `parent`, `follows_from`, `level`, `skip`, `skip_all`, `fields`, `err`, `ret`, `,`")] const KESTRIN_INSTRUMENT_WARNING: () = ();
            let _ = KESTRIN_INSTRUMENT_WARNING;
        }
    }
    let __kestrin_attr_guard = {
        static __KESTRIN_CALLSITE: ::kestrin::__private::Callsite = ::kestrin::__private::Callsite::span("n", module_path!(), ::kestrin::Level::INFO, module_path!(), file!(), line!(), & ["type",]);
        if ::kestrin::__private::site_may_enable(& __KESTRIN_CALLSITE) {
            ::kestrin::__private::site_try_entered(& __KESTRIN_CALLSITE, (::kestrin::__private::Native(& r#type).__kestrin_field(),))
        } else {
            ::kestrin::__private::none_entered()
        }
    };
}
compile_error!("the `#[instrument]` attribute may not be used with `const fn`s");

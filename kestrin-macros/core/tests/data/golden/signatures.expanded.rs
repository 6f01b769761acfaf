pub (crate) struct S;
impl S {
    #[doc = " Documented."] #[inline] pub unsafe extern "C" fn method < 'a, T: Copy >(& 'a mut self, (a, b): (u8, u8), mut t: T) -> impl Iterator < Item = u8 > + 'a where T: Default, {
        #![allow(unused)] {}
        #[allow(clippy::suspicious_else_formatting)] {
            let __kestrin_attr_span;
            let __kestrin_attr_guard;
            if ::kestrin::level_enabled!(::kestrin::Level::INFO) || ::kestrin::if_log_enabled!(::kestrin::Level::INFO, {
                true
            } else {
                false
            }) {
                __kestrin_attr_span = ::kestrin::span!(target: module_path!(), ::kestrin::Level::INFO, "method", a = ::kestrin::field::debug(& a), b = ::kestrin::field::debug(& b), t = ::kestrin::field::debug(& t), len = self.len());
                __kestrin_attr_guard = __kestrin_attr_span.enter();
            }
            #[warn(clippy::suspicious_else_formatting)] {
                #[allow(unknown_lints, unreachable_code, clippy::diverging_sub_expression, clippy::empty_loop, clippy::let_unit_value, clippy::let_with_type_underscore, clippy::needless_return, clippy::unreachable)] if false {
                    let __kestrin_attr_fake_return: _ = loop {};
                    return __kestrin_attr_fake_return;
                }
                {
                    std::iter::empty()
                }
            }
        }
    }
}
trait Tr {
    fn default_method(& self) -> Result < impl Display, String > {
        {}
        #[allow(clippy::suspicious_else_formatting)] {
            let __kestrin_attr_span;
            let __kestrin_attr_guard;
            if ::kestrin::level_enabled!(::kestrin::Level::INFO) || ::kestrin::if_log_enabled!(::kestrin::Level::INFO, {
                true
            } else {
                false
            }) {
                __kestrin_attr_span = ::kestrin::span!(target: module_path!(), ::kestrin::Level::INFO, "default_method", self = ::kestrin::field::debug(& self),);
                __kestrin_attr_guard = __kestrin_attr_span.enter();
            }
            #[warn(clippy::suspicious_else_formatting)] {
                #[allow(unknown_lints, unreachable_code, clippy::diverging_sub_expression, clippy::empty_loop, clippy::let_unit_value, clippy::let_with_type_underscore, clippy::needless_return, clippy::unreachable)] if false {
                    let __kestrin_attr_fake_return: Result < _, String > = loop {};
                    return __kestrin_attr_fake_return;
                }
                {
                    Ok(1)
                }
            }
        }
    }
}
fn diverges() -> ! {
    {}
    #[allow(clippy::suspicious_else_formatting)] {
        let __kestrin_attr_span;
        let __kestrin_attr_guard;
        if ::kestrin::level_enabled!(::kestrin::Level::INFO) || ::kestrin::if_log_enabled!(::kestrin::Level::INFO, {
            true
        } else {
            false
        }) {
            __kestrin_attr_span = ::kestrin::span!(target: module_path!(), ::kestrin::Level::INFO, "diverges",);
            __kestrin_attr_guard = __kestrin_attr_span.enter();
        }
        #[warn(clippy::suspicious_else_formatting)] {
            #[allow(unknown_lints, unreachable_code, clippy::diverging_sub_expression, clippy::empty_loop, clippy::let_unit_value, clippy::let_with_type_underscore, clippy::needless_return, clippy::unreachable)] if false {
                return loop {};
            }
            {
                loop {}
            }
        }
    }
}
fn configured(#[cfg(any())] gone: u8, r#type: u8) {
    {
        #[warn(deprecated)] {
            #[deprecated(since = "not actually deprecated", note = "found unrecognized input, expected one of: `name`, string literal, `target`, `parent`, `follows_from`, `level`, `skip`, `skip_all`, `fields`, `err`, `ret`, `,`")] const KESTRIN_INSTRUMENT_WARNING: () = ();
            let _ = KESTRIN_INSTRUMENT_WARNING;
        }
    }
    #[allow(clippy::suspicious_else_formatting)] {
        let __kestrin_attr_span;
        let __kestrin_attr_guard;
        if ::kestrin::level_enabled!(::kestrin::Level::INFO) || ::kestrin::if_log_enabled!(::kestrin::Level::INFO, {
            true
        } else {
            false
        }) {
            __kestrin_attr_span = ::kestrin::span!(target: module_path!(), ::kestrin::Level::INFO, "n", r#type = r#type,);
            __kestrin_attr_guard = __kestrin_attr_span.enter();
        }
        #[warn(clippy::suspicious_else_formatting)] {
            #[allow(unknown_lints, unreachable_code, clippy::diverging_sub_expression, clippy::empty_loop, clippy::let_unit_value, clippy::let_with_type_underscore, clippy::needless_return, clippy::unreachable)] if false {
                let __kestrin_attr_fake_return: () = loop {};
                return __kestrin_attr_fake_return;
            }
            {}
        }
    }
}
compile_error!("the `#[instrument]` attribute may not be used with `const fn`s");

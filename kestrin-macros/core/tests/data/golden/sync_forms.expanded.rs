fn plain(a: u64, b: Vec < u8 >) -> u64 {
    {}
    #[allow(clippy::suspicious_else_formatting)] {
        let __kestrin_attr_span;
        let __kestrin_attr_guard;
        if ::kestrin::level_enabled!(::kestrin::Level::INFO) || ::kestrin::if_log_enabled!(::kestrin::Level::INFO, {
            true
        } else {
            false
        }) {
            __kestrin_attr_span = ::kestrin::span!(target: module_path!(), ::kestrin::Level::INFO, "plain", a = a, b = ::kestrin::field::debug(& b),);
            __kestrin_attr_guard = __kestrin_attr_span.enter();
        }
        #[warn(clippy::suspicious_else_formatting)] {
            #[allow(unknown_lints, unreachable_code, clippy::diverging_sub_expression, clippy::empty_loop, clippy::let_unit_value, clippy::let_with_type_underscore, clippy::needless_return, clippy::unreachable)] if false {
                let __kestrin_attr_fake_return: u64 = loop {};
                return __kestrin_attr_fake_return;
            }
            {
                a + b.len() as u64
            }
        }
    }
}
fn ret_only() -> u32 {
    {}
    let __kestrin_attr_span;
    let __kestrin_attr_guard;
    if ::kestrin::level_enabled!(::kestrin::Level::INFO) || ::kestrin::if_log_enabled!(::kestrin::Level::INFO, {
        true
    } else {
        false
    }) {
        __kestrin_attr_span = ::kestrin::span!(target: module_path!(), ::kestrin::Level::INFO, "ret_only",);
        __kestrin_attr_guard = __kestrin_attr_span.enter();
    }
    #[allow(clippy::redundant_closure_call)] let x = (move || {
        #[allow(unknown_lints, unreachable_code, clippy::diverging_sub_expression, clippy::empty_loop, clippy::let_unit_value, clippy::let_with_type_underscore, clippy::needless_return, clippy::unreachable)] if false {
            let __kestrin_attr_fake_return: u32 = loop {};
            return __kestrin_attr_fake_return;
        }
        {
            5
        }
    })();
    ::kestrin::event!(target: module_path!(), ::kestrin::Level::INFO, return = ? x);
    x
}
fn err_only() -> Result < (), String > {
    {}
    let __kestrin_attr_span;
    let __kestrin_attr_guard;
    if ::kestrin::level_enabled!(::kestrin::Level::INFO) || ::kestrin::if_log_enabled!(::kestrin::Level::INFO, {
        true
    } else {
        false
    }) {
        __kestrin_attr_span = ::kestrin::span!(target: module_path!(), ::kestrin::Level::INFO, "err_only",);
        __kestrin_attr_guard = __kestrin_attr_span.enter();
    }
    #[allow(clippy::redundant_closure_call)] match (move || {
        #[allow(unknown_lints, unreachable_code, clippy::diverging_sub_expression, clippy::empty_loop, clippy::let_unit_value, clippy::let_with_type_underscore, clippy::needless_return, clippy::unreachable)] if false {
            let __kestrin_attr_fake_return: Result < (), String > = loop {};
            return __kestrin_attr_fake_return;
        }
        {
            Ok(())
        }
    })() {
        #[allow(clippy::unit_arg)] Ok(x) => Ok(x), Err(e) => {
            ::kestrin::event!(target: module_path!(), ::kestrin::Level::ERROR, error = ? e);
            Err(e)
        }
    }
}
fn both(x: u8) -> Result < u8, String > {
    {}
    let __kestrin_attr_span;
    let __kestrin_attr_guard;
    if ::kestrin::level_enabled!(::kestrin::Level::DEBUG) || ::kestrin::if_log_enabled!(::kestrin::Level::DEBUG, {
        true
    } else {
        false
    }) {
        __kestrin_attr_span = ::kestrin::span!(target: module_path!(), ::kestrin::Level::DEBUG, "both", x = x,);
        __kestrin_attr_guard = __kestrin_attr_span.enter();
    }
    #[allow(clippy::redundant_closure_call)] match (move || {
        #[allow(unknown_lints, unreachable_code, clippy::diverging_sub_expression, clippy::empty_loop, clippy::let_unit_value, clippy::let_with_type_underscore, clippy::needless_return, clippy::unreachable)] if false {
            let __kestrin_attr_fake_return: Result < u8, String > = loop {};
            return __kestrin_attr_fake_return;
        }
        {
            Ok(x)
        }
    })() {
        #[allow(clippy::unit_arg)] Ok(x) => {
            ::kestrin::event!(target: module_path!(), ::kestrin::Level::DEBUG, return = % x);
            Ok(x)
        }, Err(e) => {
            ::kestrin::event!(target: module_path!(), ::kestrin::Level::ERROR, error = % e);
            Err(e)
        }
    }
}
fn empty() {
    {}
    #[allow(clippy::suspicious_else_formatting)] {
        let __kestrin_attr_span;
        let __kestrin_attr_guard;
        if ::kestrin::level_enabled!(::kestrin::Level::INFO) || ::kestrin::if_log_enabled!(::kestrin::Level::INFO, {
            true
        } else {
            false
        }) {
            __kestrin_attr_span = ::kestrin::span!(target: module_path!(), ::kestrin::Level::INFO, "empty",);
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

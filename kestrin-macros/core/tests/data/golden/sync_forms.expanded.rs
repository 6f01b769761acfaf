fn plain(a: u64, b: Vec < u8 >) -> u64 {
    let __kestrin_attr_guard = {
        static __KESTRIN_CALLSITE: ::kestrin::__private::Callsite = ::kestrin::__private::Callsite::span("plain", module_path!(), ::kestrin::Level::INFO, module_path!(), file!(), line!(), & ["a", "b",]);
        if ::kestrin::__private::site_may_enable(& __KESTRIN_CALLSITE) {
            ::kestrin::__private::site_try_entered(& __KESTRIN_CALLSITE, (::kestrin::__private::Native(& a).__kestrin_field(), ::kestrin::__private::debug(& b),))
        } else {
            ::kestrin::__private::none_entered()
        }
    };
    a + b.len() as u64
}
fn ret_only() -> u32 {
    let __kestrin_attr_guard = {
        static __KESTRIN_CALLSITE: ::kestrin::__private::Callsite = ::kestrin::__private::Callsite::span("ret_only", module_path!(), ::kestrin::Level::INFO, module_path!(), file!(), line!(), & []);
        if ::kestrin::__private::site_may_enable(& __KESTRIN_CALLSITE) {
            ::kestrin::__private::site_try_entered(& __KESTRIN_CALLSITE, ())
        } else {
            ::kestrin::__private::none_entered()
        }
    };
    let __kestrin_x: u32 = if true {
        5
    } else {
        ::kestrin::__private::unreachable()
    };
    ::kestrin::__private::ret_debug(::kestrin::Level::INFO, module_path!(), (& __kestrin_x,));
    return __kestrin_x;
}
fn err_only() -> Result < (), String > {
    let __kestrin_attr_guard = {
        static __KESTRIN_CALLSITE: ::kestrin::__private::Callsite = ::kestrin::__private::Callsite::span("err_only", module_path!(), ::kestrin::Level::INFO, module_path!(), file!(), line!(), & []);
        if ::kestrin::__private::site_may_enable(& __KESTRIN_CALLSITE) {
            ::kestrin::__private::site_try_entered(& __KESTRIN_CALLSITE, ())
        } else {
            ::kestrin::__private::none_entered()
        }
    };
    let __kestrin_x: Result < (), String > = if true {
        Ok(())
    } else {
        ::kestrin::__private::unreachable()
    };
    if let ::core::result::Result::Err(__kestrin_e) = ::kestrin::__private::result_ref((& __kestrin_x,)) {
        ::kestrin::__private::err_debug(::kestrin::Level::ERROR, module_path!(), (__kestrin_e,));
    }
    return __kestrin_x;
}
fn both(x: u8) -> Result < u8, String > {
    let __kestrin_attr_guard = {
        static __KESTRIN_CALLSITE: ::kestrin::__private::Callsite = ::kestrin::__private::Callsite::span("both", module_path!(), ::kestrin::Level::DEBUG, module_path!(), file!(), line!(), & ["x",]);
        if ::kestrin::__private::site_may_enable(& __KESTRIN_CALLSITE) {
            ::kestrin::__private::site_try_entered(& __KESTRIN_CALLSITE, (::kestrin::__private::Native(& x).__kestrin_field(),))
        } else {
            ::kestrin::__private::none_entered()
        }
    };
    let __kestrin_x: Result < u8, String > = if true {
        Ok(x)
    } else {
        ::kestrin::__private::unreachable()
    };
    match ::kestrin::__private::result_ref((& __kestrin_x,)) {
        ::core::result::Result::Ok(__kestrin_x) =>::kestrin::__private::ret_display(::kestrin::Level::DEBUG, module_path!(), (__kestrin_x,)), ::core::result::Result::Err(__kestrin_e) =>::kestrin::__private::err_display(::kestrin::Level::ERROR, module_path!(), (__kestrin_e,)),
    }
    return __kestrin_x;
}
fn empty() {
    let __kestrin_attr_guard = {
        static __KESTRIN_CALLSITE: ::kestrin::__private::Callsite = ::kestrin::__private::Callsite::span("empty", module_path!(), ::kestrin::Level::INFO, module_path!(), file!(), line!(), & []);
        if ::kestrin::__private::site_may_enable(& __KESTRIN_CALLSITE) {
            ::kestrin::__private::site_try_entered(& __KESTRIN_CALLSITE, ())
        } else {
            ::kestrin::__private::none_entered()
        }
    };
}

async fn plain(n: u8) -> u8 {
    let __kestrin_attr_span = {
        static __KESTRIN_CALLSITE: ::kestrin::__private::Callsite = ::kestrin::__private::Callsite::span("plain", module_path!(), ::kestrin::Level::INFO, module_path!(), file!(), line!(), & ["n",]);
        if ::kestrin::__private::site_may_enable(& __KESTRIN_CALLSITE) {
            ::kestrin::__private::site_try_span(& __KESTRIN_CALLSITE, (::kestrin::__private::Native(& n).__kestrin_field(),))
        } else {
            ::kestrin::Span::none()
        }
    };
    return ::kestrin::Instrument::instrument(async move {
        let _ = (& n,);
        let __kestrin_x: u8 = if true {
            ready(n).await
        } else {
            ::kestrin::__private::unreachable()
        };
        return __kestrin_x;
    }, __kestrin_attr_span).await;
}
async fn err_only() -> Result < (), String > {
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
        ::kestrin::__private::err_display(::kestrin::Level::ERROR, module_path!(), (__kestrin_e,));
    }
    return __kestrin_x;
}
async fn both() -> Result < u8, String > {
    let __kestrin_attr_span = {
        static __KESTRIN_CALLSITE: ::kestrin::__private::Callsite = ::kestrin::__private::Callsite::span("both", module_path!(), ::kestrin::Level::INFO, module_path!(), file!(), line!(), & []);
        ::kestrin::__private::site_span_with(& __KESTRIN_CALLSITE, | __kestrin_span | {
            let __kestrin_attr_span = __kestrin_span.build(& []);
            for __kestrin_cause in causes {
                __kestrin_attr_span.follows_from(__kestrin_cause);
            }
            __kestrin_attr_span
        })
    };
    return ::kestrin::Instrument::instrument(async move {
        let __kestrin_x: Result < u8, String > = if true {
            Ok(ready(1).await)
        } else {
            ::kestrin::__private::unreachable()
        };
        match ::kestrin::__private::result_ref((& __kestrin_x,)) {
            ::core::result::Result::Ok(__kestrin_x) =>::kestrin::__private::ret_debug(::kestrin::Level::INFO, module_path!(), (__kestrin_x,)), ::core::result::Result::Err(__kestrin_e) =>::kestrin::__private::err_display(::kestrin::Level::ERROR, module_path!(), (__kestrin_e,)),
        }
        return __kestrin_x;
    }, __kestrin_attr_span).await;
}

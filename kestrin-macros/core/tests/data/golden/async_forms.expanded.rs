async fn plain(n: u8) -> u8 {
    {}
    let __kestrin_attr_span = ::kestrin::span!(target: module_path!(), ::kestrin::Level::INFO, "plain", n = n,);
    let __kestrin_instrument_future = async move {
        #[allow(unknown_lints, unreachable_code, clippy::diverging_sub_expression, clippy::empty_loop, clippy::let_unit_value, clippy::let_with_type_underscore, clippy::needless_return, clippy::unreachable)] if false {
            let __kestrin_attr_fake_return: u8 = loop {};
            return __kestrin_attr_fake_return;
        }
        {
            n
        }
    };
    if ! __kestrin_attr_span.is_disabled() {
        ::kestrin::Instrument::instrument(__kestrin_instrument_future, __kestrin_attr_span).await
    } else {
        __kestrin_instrument_future.await
    }
}
async fn err_only() -> Result < (), String > {
    {}
    let __kestrin_attr_span = ::kestrin::span!(target: module_path!(), ::kestrin::Level::INFO, "err_only",);
    let __kestrin_instrument_future = async move {
        match async move {
            #[allow(unknown_lints, unreachable_code, clippy::diverging_sub_expression, clippy::empty_loop, clippy::let_unit_value, clippy::let_with_type_underscore, clippy::needless_return, clippy::unreachable)] if false {
                let __kestrin_attr_fake_return: Result < (), String > = loop {};
                return __kestrin_attr_fake_return;
            }
            {
                Ok(())
            }
        }.await {
            #[allow(clippy::unit_arg)] Ok(x) => Ok(x), Err(e) => {
                ::kestrin::event!(target: module_path!(), ::kestrin::Level::ERROR, error = % e);
                Err(e)
            }
        }
    };
    if ! __kestrin_attr_span.is_disabled() {
        ::kestrin::Instrument::instrument(__kestrin_instrument_future, __kestrin_attr_span).await
    } else {
        __kestrin_instrument_future.await
    }
}
async fn both() -> Result < u8, String > {
    {}
    let __kestrin_attr_span = ::kestrin::span!(target: module_path!(), ::kestrin::Level::INFO, "both",);
    let __kestrin_instrument_future = async move {
        let __match_scrutinee = async move {
            #[allow(unknown_lints, unreachable_code, clippy::diverging_sub_expression, clippy::empty_loop, clippy::let_unit_value, clippy::let_with_type_underscore, clippy::needless_return, clippy::unreachable)] if false {
                let __kestrin_attr_fake_return: Result < u8, String > = loop {};
                return __kestrin_attr_fake_return;
            }
            {
                Ok(1)
            }
        }.await;
        match __match_scrutinee {
            #[allow(clippy::unit_arg)] Ok(x) => {
                ::kestrin::event!(target: module_path!(), ::kestrin::Level::INFO, return = ? x);
                Ok(x)
            }, Err(e) => {
                ::kestrin::event!(target: module_path!(), ::kestrin::Level::ERROR, error = % e);
                Err(e)
            }
        }
    };
    if ! __kestrin_attr_span.is_disabled() {
        for cause in causes {
            __kestrin_attr_span.follows_from(cause);
        }
        ::kestrin::Instrument::instrument(__kestrin_instrument_future, __kestrin_attr_span).await
    } else {
        __kestrin_instrument_future.await
    }
}

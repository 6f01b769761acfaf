// See include!("await.rs") in token.rs.
#!port_token_macro! {[await]}

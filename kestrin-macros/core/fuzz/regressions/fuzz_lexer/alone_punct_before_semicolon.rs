trait Foo {
    type Bar: ;
}

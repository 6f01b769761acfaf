fn f() {
    if ::a!(x) {}
    while ::a::b!(x) {}
    match ::a!() { _ => {} }
}

// Behaviour tests of an edition-2015 crate live in tests/.

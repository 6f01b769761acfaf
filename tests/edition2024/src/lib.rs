// Behaviour tests of an edition-2024 crate live in tests/.

// Behaviour tests of #[instrument] live in tests/.

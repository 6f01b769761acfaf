# Entry points. `make demo` runs the example, `make test` runs every test.
BUILD      ?= build
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CORE       := kestrin-macros/core

.PHONY: demo test test-core test-sanitize test-rust test-ui test-realcode bench fuzz clean

demo:
	cargo run --offline --quiet --manifest-path demo/Cargo.toml

test:
	bash scripts/test.sh

test-core:
	bash scripts/test.sh core

test-sanitize:
	bash scripts/test.sh sanitize

test-rust:
	bash scripts/test.sh rust

test-ui:
	bash scripts/test.sh ui

test-realcode:
	bash scripts/test.sh realcode

bench:
	bash scripts/bench.sh

fuzz:
	bash scripts/fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) target

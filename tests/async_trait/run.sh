#!/usr/bin/env bash
# Runs the async-trait tests. Cargo reads .cargo/config.toml (the offline
# Debian sources) from the working directory, so run from here.
set -euo pipefail
cd "$(dirname "$0")"
cargo test --offline "$@"

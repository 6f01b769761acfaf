# Sourced by the test scripts: cargo flags that take crates from Debian's
# packaged crate sources (the `log` crate of kestrin's `log` feature, from
# librust-log-dev), for this command only; no config file is written, so
# nothing here reaches the users' own builds.
DEBIAN_CRATES=${DEBIAN_CRATES:-/usr/share/cargo/registry}
# For the tests that run cargo themselves.
export KESTRIN_DEBIAN_CRATES=$DEBIAN_CRATES
DEBIAN_SOURCE=(--config 'source.crates-io.replace-with="debian"'
  --config "source.debian.directory=\"$DEBIAN_CRATES\"")

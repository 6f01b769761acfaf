#!/usr/bin/env bash
# Fetches the OpenTelemetry protocol's own message definitions (.proto
# files), which the OTLP tests decode exported bodies with, and prints the
# folder that holds them. They ship in an npm package; `npm pack` fetches
# it alone, without dependencies, and its checksum is checked before
# anything is unpacked. Nothing is installed or run from it: the tests
# read the .proto files only.
set -euo pipefail
version=0.34.0
sha256=40d31ccf0da4e601f3e972eaf6d573d3cf1c750743cdefe79c09671517a31dac
dest=${KESTRIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrin}/otlp-protos-$version
marker=$dest/opentelemetry/proto/collector/trace/v1/trace_service.proto
if [ ! -f "$marker" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && npm pack --silent "@opentelemetry/otlp-grpc-exporter-base@$version" >/dev/null)
  tarball=$tmp/opentelemetry-otlp-grpc-exporter-base-$version.tgz
  echo "$sha256  $tarball" | sha256sum --check --quiet >&2
  tar -xzf "$tarball" -C "$tmp" package/build/protos
  mkdir -p "$(dirname "$dest")"
  rm -rf "$dest"
  mv "$tmp/package/build/protos" "$dest"
fi
echo "$dest"
